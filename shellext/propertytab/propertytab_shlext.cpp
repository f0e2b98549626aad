/*
 * Gathers nine facts about the one selected document and shows them on a tab of the shell's
 * properties dialog. Initialize takes the path from the selection, reads the document and keeps
 * the label and value texts; AddPages needs them and copies them into a PageData that belongs to
 * the page. From then on the dialog procedure fills the controls from that copy, and the page
 * callback frees it on release. Rows, template positions and control ids all follow one order, so
 * a change to one must be made in the others.
 */
#include "shellext/propertytab/propertytab_shlext.h"

#include <QFileInfo>
#include <QLocale>

#include <new>
#include <vector>

namespace teskshellext {

const teskcom::CLSID CLSID_TeskPropertyTabShlExt = {
    0x3c8f4b2e, 0x6a51, 0x4d0e, {0x9b, 0x7c, 0x1e, 0x2d, 0x5a, 0x4f, 0x6c, 0x03}};

using namespace teskcom;

const DialogTemplate &pageTemplate()
{
    // Row r has its label at id 201 + 2r and its value at 202 + 2r, so the last row uses 217 and
    // 218; propertyPageDialogProc computes the same ids. SS_NOPREFIX shows an ampersand in a value
    // as it is instead of underlining the next letter. The ellipsis rows are the free texts of
    // unbounded length: file name, creator, modifiedWith and createdWith.
    static const DialogTemplate page = [] {
        DialogTemplate t{237, 193, {}};
        const int rowY[9] = {10, 25, 40, 61, 76, 91, 114, 129, 144};
        const bool ellipsis[9] = {true, false, true, false, false, false, false, true, true};
        for (int row = 0; row < 9; ++row) {
            t.controls.append({201 + 2 * row, 7, rowY[row], 78, 8, 0});
            t.controls.append({202 + 2 * row, 88, rowY[row], 142, 8,
                               DWORD(SS_NOPREFIX) | (ellipsis[row] ? DWORD(SS_ENDELLIPSIS) : DWORD(0))});
        }
        return t;
    }();
    return page;
}

void registerPageTemplate(Module &module)
{
    // Static, because the module's instance handle points at it after this function has returned.
    static const ModuleResources resources{{{kPageTemplateId, &pageTemplate()}}};
    module.setInstance(&resources);
}

void *CTeskPropertyTabShlExt::interfaceFor(const IID &iid)
{
    // Both interface bases carry their own IUnknown. COM compares objects by that pointer, so the
    // same base must answer for it each time.
    if (iid == IID_IUnknown || iid == IID_IShellExtInit)
        return static_cast<IShellExtInit *>(this);
    if (iid == IID_IShellPropSheetExt)
        return static_cast<IShellPropSheetExt *>(this);
    return nullptr;
}

HRESULT CTeskPropertyTabShlExt::Initialize(const ITEMIDLIST *, IDataObject *data, HKEY)
{
    if (!data)
        return E_INVALIDARG;
    try {
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium;
        if (!succeeded(data->GetData(&format, &medium)))
            return E_INVALIDARG;
        UINT count = 0;
        QString path;
        if (HDROP drop = GlobalLockDrop(medium.hGlobal)) {
            // The index 0xFFFFFFFF asks for the number of files. With exactly one, the first call
            // for its name gives the length without the terminating null, hence the extra element.
            // If the copy has another length, path stays empty and the check below gives E_FAIL.
            count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
            if (count == 1) {
                const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
                std::vector<WCHAR> buffer(std::size_t(length) + 1);
                if (DragQueryFileW(drop, 0, buffer.data(), length + 1) == length)
                    path = QString::fromUtf16(buffer.data(), length);
            }
            GlobalUnlock(medium.hGlobal);
        }
        ReleaseStgMedium(&medium);
        if (count != 1 || path.isEmpty() || QFileInfo(path).isDir())
            return E_FAIL;
        filePath = path;
        DocumentMetadata metadata;
        if (!readDocumentFile(filePath, false, true, &metadata))
            return E_FAIL;
        const int lang = uiLanguageIndex();
        pageTitle.clear();
        pageLabels.clear();
        pageValues.clear();
        pageTitle = labelText(kBrandLabel, lang).toStdU16String();
        for (const PropertyRow &row : fillPropertyRows(filePath, metadata)) {
            pageLabels.append(labelText(row.label, lang) + QLatin1Char(':'));
            pageValues.append(row.value);
        }
        return pageLabels.size() == 9 ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CTeskPropertyTabShlExt::AddPages(LPFNADDPROPSHEETPAGE addPage, std::intptr_t param)
{
    if (!addPage || pageLabels.isEmpty())
        return E_UNEXPECTED;
    PageData *data = nullptr;
    try {
        // The page may outlive this object, so it gets its own copy of the texts. It must be on
        // the heap: pszTitle points into it and lParam carries it to the dialog procedure and the
        // callback.
        data = new PageData{&m_module, pageTitle, pageLabels, pageValues};
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    PROPSHEETPAGEW page;
    page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
    page.hInstance = static_cast<HINSTANCE>(m_module.instance());
    page.pszTemplate = kPageTemplateId;
    page.pszTitle = data->title.c_str();
    page.pfnDlgProc = propertyPageDialogProc;
    page.lParam = reinterpret_cast<LPARAM>(data);
    page.pfnCallback = propertyPageCallback;
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    // Without a page there is no release callback to free the data.
    if (!handle) {
        delete data;
        return E_OUTOFMEMORY;
    }
    // A page that was not taken is destroyed through its handle; its data is freed by the release
    // callback, so deleting it here as well would free it twice.
    if (!addPage(handle, param))
        DestroyPropertySheetPage(handle);
    return S_OK;
}

HRESULT CTeskPropertyTabShlExt::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, std::intptr_t)
{
    return E_NOTIMPL;
}

PropertyRows fillPropertyRows(const QString &filePath, const DocumentMetadata &m)
{
    const QFileInfo info(filePath);
    // The numbers select the label in labelText; the position selects the controls. A missing fact
    // gives an empty value, never a missing row, because Initialize accepts nine rows only.
    PropertyRows rows;
    rows.append({0, info.fileName()});
    rows.append({1, formatFileSize(std::uint64_t(info.size()))});
    rows.append({5, m.creator.trimmed()});
    rows.append({16, formatFileTime(info.birthTime())});
    // The date stored in the document takes precedence over the file's own, which changes when the
    // file is merely rewritten.
    rows.append({4, m.modifyDate.isEmpty() ? formatFileTime(info.lastModified()) : formatDocumentDate(m.modifyDate)});
    rows.append({17, formatFileTime(info.lastRead())});
    rows.append({7, m.pageCount > 0 ? QLocale::system().toString(m.pageCount) : QString()});
    rows.append({18, m.modifiedWith.trimmed()});
    rows.append({2, m.createdWith.trimmed()});
    return rows;
}

UINT propertyPageCallback(HWND, UINT message, PROPSHEETPAGEW *page)
{
    if (!page)
        return 1;
    auto *data = reinterpret_cast<PageData *>(page->lParam);
    if (message == PSPCB_ADDREF) {
        if (data)
            data->module->lock();
    } else if (message == PSPCB_RELEASE) {
        if (data) {
            // The module pointer is saved first because it lives in the data being deleted. The
            // unlock balances the lock taken on PSPCB_ADDREF.
            Module *module = data->module;
            delete data;
            page->lParam = 0;
            module->unlock();
        }
    }
    // For PSPCB_CREATE a nonzero result allows the page to be created; for the other messages it
    // is ignored.
    return 1;
}

INT_PTR propertyPageDialogProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return 0;
    const auto *page = reinterpret_cast<const PROPSHEETPAGEW *>(lParam);
    const auto *data = page ? reinterpret_cast<const PageData *>(page->lParam) : nullptr;
    if (!data)
        return 1;
    // The bound keeps the ids within the template's 201 to 218 and the index within the shorter
    // list.
    const int rows = std::min<int>(int(std::min(data->labels.size(), data->values.size())), 9);
    for (int j = 0; j < rows; ++j) {
        SetDlgItemTextW(window, 201 + 2 * j, reinterpret_cast<const WCHAR *>(data->labels.at(j).utf16()));
        SetDlgItemTextW(window, 202 + 2 * j, reinterpret_cast<const WCHAR *>(data->values.at(j).utf16()));
    }
    return 1;
}

} // namespace teskshellext
