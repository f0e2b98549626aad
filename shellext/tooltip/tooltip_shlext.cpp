/*
 * Turns a document's metadata into the text the shell shows as its info tip. Load only stores the
 * path. GetInfoTip then reads the document, infoTipFileLines formats the facts as rows,
 * infoTipText puts a label in the requested language before each value, and taskMemText copies the
 * joined lines into task memory. Load must therefore run before GetInfoTip, and the stored path is
 * the one piece of state passed between them. Both catch exceptions and turn them into error
 * codes, because a C++ exception must not cross a COM call.
 */
#include "shellext/tooltip/tooltip_shlext.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <cstring>

namespace teskshellext {

const teskcom::CLSID CLSID_TeskTooltipShlExt = {
    0x3c8f4b2e, 0x6a51, 0x4d0e, {0x9b, 0x7c, 0x1e, 0x2d, 0x5a, 0x4f, 0x6c, 0x01}};

using namespace teskcom;

// IUnknown is answered through the IPersistFile base each time: COM identifies an object by its
// IUnknown pointer, so it must not vary. The casts are needed because each interface base has its
// own address inside the object, and a plain conversion of this to void pointer would lose that
// adjustment.
void *CTeskTooltipShlExt::interfaceFor(const IID &iid)
{
    if (iid == IID_IUnknown || iid == IID_IPersistFile || iid == IID_IPersist)
        return static_cast<IPersistFile *>(this);
    if (iid == IID_IQueryInfo)
        return static_cast<IQueryInfo *>(this);
    return nullptr;
}

HRESULT CTeskTooltipShlExt::GetClassID(CLSID *classId)
{
    if (!classId)
        return E_POINTER;
    *classId = CLSID_TeskTooltipShlExt;
    return S_OK;
}

HRESULT CTeskTooltipShlExt::IsDirty()
{
    // S_FALSE is the COM answer for "no unsaved changes".
    return S_FALSE;
}

HRESULT CTeskTooltipShlExt::Load(const WCHAR *fileName, DWORD)
{
    if (!fileName)
        return E_INVALIDARG;
    try {
        filePath = QString::fromUtf16(fileName);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CTeskTooltipShlExt::Save(const WCHAR *, int)
{
    return E_NOTIMPL;
}

HRESULT CTeskTooltipShlExt::SaveCompleted(const WCHAR *)
{
    return E_NOTIMPL;
}

HRESULT CTeskTooltipShlExt::GetCurFile(WCHAR **)
{
    return E_NOTIMPL;
}

HRESULT CTeskTooltipShlExt::GetInfoTip(DWORD, WCHAR **tip)
{
    if (!tip)
        return E_POINTER;
    *tip = nullptr;
    try {
        DocumentMetadata metadata;
        if (!readDocumentFile(filePath, false, true, &metadata))
            return E_FAIL;
        const QString text = infoTipText(filePath, metadata, uiLanguageIndex());
        if (text.isEmpty())
            return E_FAIL;
        *tip = taskMemText(text);
        return *tip ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        // The pointer was cleared before the try, so here it is null, which CoTaskMemFree ignores,
        // or a block from taskMemText. Clearing it again keeps the caller from freeing it a second
        // time.
        CoTaskMemFree(*tip);
        *tip = nullptr;
        return E_FAIL;
    }
}

HRESULT CTeskTooltipShlExt::GetInfoFlags(DWORD *flags)
{
    if (!flags)
        return E_POINTER;
    *flags = 0;
    return S_OK;
}

WCHAR *taskMemText(const QString &text)
{
    // One extra unit is for the terminator: four characters of two bytes take (4 + 1) * 2 = 10
    // bytes, of which the memcpy fills 8.
    const std::size_t bytes = (std::size_t(text.size()) + 1) * sizeof(WCHAR);
    auto *copy = static_cast<WCHAR *>(CoTaskMemAlloc(bytes));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.utf16(), bytes - sizeof(WCHAR));
    copy[text.size()] = 0;
    return copy;
}

QString pageFormatText(float widthPoints, float heightPoints)
{
    const QLocale locale = QLocale::system();
    // A point is 1/72 inch and an inch 25.4 mm: 595 points give 209.9 and show as 210.
    auto millimetres = [&locale](float points) {
        // std::round rounds half away from zero; the text never passes through an integer.
        const double mm = std::round(double(points) * 25.4 / 72.0);
        return locale.toString(mm, 'f', 0);
    };
    return QStringLiteral("%1 x %2 mm").arg(millimetres(widthPoints), millimetres(heightPoints));
}

PropertyRows infoTipFileLines(const QString &filePath, const DocumentMetadata &m)
{
    const QFileInfo info(filePath);
    const QLocale locale = QLocale::system();
    // The number in each row is the label index that infoTipText passes to labelText; the order of
    // the calls is the order handed to addTipRow.
    PropertyRows rows;
    addTipRow(rows, 0, info.fileName());
    addTipRow(rows, 1, formatFileSize(std::uint64_t(info.size())));
    addTipRow(rows, 2, m.createdWith);
    addTipRow(rows, 3, m.modifiedWith);
    if (!m.modifyDate.isEmpty())
        addTipRow(rows, 4, formatDocumentDate(m.modifyDate));
    addTipRow(rows, 5, m.creator);
    if (m.pageWidth > 0 && m.pageHeight > 0)
        addTipRow(rows, 6, pageFormatText(m.pageWidth, m.pageHeight));
    if (m.pageCount > 0)
        addTipRow(rows, 7, locale.toString(m.pageCount));
    if (m.characterCount > 0)
        addTipRow(rows, 8, locale.toString(m.characterCount));
    addTipRow(rows, 9, m.outputScale);
    addTipRow(rows, 10, m.orderNumber);
    addTipRow(rows, 11, m.orderedBy);
    addTipRow(rows, 12, m.responsible);
    addTipRow(rows, 13, m.phone);
    addTipRow(rows, 14, m.fax);
    addTipRow(rows, 15, m.deadline);
    return rows;
}

QString infoTipText(const QString &filePath, const DocumentMetadata &metadata, int language)
{
    QStringList lines;
    for (const PropertyRow &row : infoTipFileLines(filePath, metadata))
        lines.append(QStringLiteral("%1: %2").arg(labelText(row.label, language), row.value));
    return lines.join(QLatin1Char('\n'));
}

} // namespace teskshellext
