/*
 * Plays the shell's side of a selection and of property pages with plain heap objects behind the
 * handles. A data object copies its file list into a new drop handle for each request, and
 * DragQueryFileW reads that handle. A property page is a copy of the caller's description, and its
 * callback brackets the life of that copy. Dialog windows just record texts, which dialogTexts
 * gives back.
 */
#include "platform/shell/extension_shell.h"

#include "platform/com/com_module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

struct teskcom::DROPFILES {
    QStringList files;
};

struct teskcom::DIALOG_WINDOW {
    QMap<int, QString> texts;
};

struct teskcom::PROPSHEETPAGE_HANDLE {
    PROPSHEETPAGEW page;
};

namespace teskcom {

UINT DragQueryFileW(HDROP drop, UINT index, WCHAR *buffer, UINT size)
{
    if (!drop)
        return 0;
    if (index == 0xFFFFFFFFu)
        return UINT(drop->files.size());
    if (index >= UINT(drop->files.size()))
        return 0;
    const QString &name = drop->files.at(int(index));
    // With a buffer the result is the count copied, not the full length: a name of 10 characters
    // in a buffer of 5 gives 4 characters, a zero and the result 4.
    if (buffer && size > 0) {
        const UINT copied = std::min<UINT>(UINT(name.size()), size - 1);
        std::memcpy(buffer, name.utf16(), copied * sizeof(WCHAR));
        buffer[copied] = 0;
        return copied;
    }
    return UINT(name.size());
}

HDROP GlobalLockDrop(void *global)
{
    return static_cast<HDROP>(global);
}

void GlobalUnlock(void *) {}

namespace {

void freeDrop(void *global)
{
    delete static_cast<HDROP>(global);
}

class FileDataObject final : public SingleInterfaceObject<IDataObject, IID_IDataObject> {
public:
    explicit FileDataObject(const QStringList &files) : m_files(files) {}
    HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        // tymed is a set of bits, so a caller that accepts several media is served as long as
        // HGLOBAL is among them.
        if (format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT || !(format->tymed & TYMED_HGLOBAL))
            return HRESULT(0x80040064u); // DV_E_FORMATETC
        auto *drop = new (std::nothrow) DROPFILES{m_files};
        if (!drop)
            return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = drop;
        // The receiver owns the drop from here and frees it through this function, so the memory
        // is deleted by the code that allocated it.
        medium->release = freeDrop;
        return S_OK;
    }

private:
    QStringList m_files;
};

} // namespace

IDataObject *createFileDataObject(const QStringList &files)
{
    return new FileDataObject(files);
}

const DialogTemplate *findDialogTemplate(HINSTANCE instance, int id)
{
    if (!instance)
        return nullptr;
    for (const auto &[templateId, dialog] : instance->dialogs) {
        if (templateId == id)
            return dialog;
    }
    return nullptr;
}

HWND createDialogWindow()
{
    return new DIALOG_WINDOW;
}

void destroyDialogWindow(HWND window)
{
    delete window;
}

int SetDlgItemTextW(HWND window, int id, const WCHAR *text)
{
    if (!window)
        return 0;
    // A later text for the same id replaces the earlier one, and a null text is recorded as an
    // empty entry.
    window->texts[id] = text ? QString::fromUtf16(text) : QString();
    return 1;
}

QMap<int, QString> dialogTexts(HWND window)
{
    return window ? window->texts : QMap<int, QString>();
}

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW *page)
{
    if (!page)
        return nullptr;
    // The copy is shallow: the title pointer and lParam still refer to the caller's data, which
    // must live as long as the page.
    auto *handle = new (std::nothrow) PROPSHEETPAGE_HANDLE{*page};
    if (!handle)
        return nullptr;
    // The callback gets the stored copy, so changes it makes there stay with the page.
    if ((handle->page.dwFlags & PSP_USECALLBACK) && handle->page.pfnCallback)
        handle->page.pfnCallback(nullptr, PSPCB_ADDREF, &handle->page);
    return handle;
}

int DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    if (!page)
        return 0;
    // Called before the delete, because the callback may still read lParam from the page to free
    // what belongs to it.
    if ((page->page.dwFlags & PSP_USECALLBACK) && page->page.pfnCallback)
        page->page.pfnCallback(nullptr, PSPCB_RELEASE, &page->page);
    delete page;
    return 1;
}

PROPSHEETPAGEW *propertySheetPage(HPROPSHEETPAGE page)
{
    return page ? &page->page : nullptr;
}

} // namespace teskcom
