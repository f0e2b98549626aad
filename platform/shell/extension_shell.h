// What the shell gives the document extensions around selections and property pages: the
// drop handle with DragQueryFileW and a data object handing it out as CF_HDROP; property
// sheet pages with their life-cycle callback; dialogs whose control texts are recorded per id;
// dialog templates found through a module's instance handle and their id.
#pragma once

#include "platform/com/com.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace teskcom {

// The drop handle: the list of dropped files, in global memory of the stand-in.
struct DROPFILES;
using HDROP = DROPFILES *;
// The count of files for index 0xFFFFFFFF; else the length of that name (without its zero),
// copied into `buffer` (cut to `size` - 1 characters and terminated) when given. 0 for an
// index out of range or a null handle.
UINT DragQueryFileW(HDROP drop, UINT index, WCHAR *buffer, UINT size);
// Global memory of a medium as a drop handle; null when it is not one.
HDROP GlobalLockDrop(void *global);
void GlobalUnlock(void *global);

// A data object holding files, answering CF_HDROP in HGLOBAL (content aspect, index -1).
// Starts with one reference.
IDataObject *createFileDataObject(const QStringList &files);

// Dialogs.
using HWND = struct DIALOG_WINDOW *;
struct ModuleResources;
using HINSTANCE = const ModuleResources *;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using INT_PTR = std::intptr_t;
enum : UINT { WM_INITDIALOG = 0x0110 };
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

enum : DWORD { SS_NOPREFIX = 0x80, SS_ENDELLIPSIS = 0x4000 };
struct DialogControl {
    int id;
    int x, y, width, height; // dialog units
    DWORD style;
};
struct DialogTemplate {
    int width, height; // dialog units
    QList<DialogControl> controls;
};
// What a module carries as resources; its instance handle points here, so a host finds a
// template through the handle alone, whatever copy of this code the module links.
struct ModuleResources {
    QList<QPair<int, const DialogTemplate *>> dialogs;
};
const DialogTemplate *findDialogTemplate(HINSTANCE instance, int id);

// A dialog window of the stand-in: it records the texts its controls receive.
HWND createDialogWindow();
void destroyDialogWindow(HWND window);
int SetDlgItemTextW(HWND window, int id, const WCHAR *text);
// The recorded texts by control id.
QMap<int, QString> dialogTexts(HWND window);

// Property sheet pages.
enum : DWORD { PSP_USETITLE = 0x8, PSP_USECALLBACK = 0x80 };
enum : UINT { PSPCB_ADDREF = 0, PSPCB_RELEASE = 1, PSPCB_CREATE = 2 };
struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW *);
struct PROPSHEETPAGEW {
    DWORD dwSize = sizeof(PROPSHEETPAGEW);
    DWORD dwFlags = 0;
    HINSTANCE hInstance = nullptr;
    int pszTemplate = 0;
    const WCHAR *pszTitle = nullptr;
    DLGPROC pfnDlgProc = nullptr;
    LPARAM lParam = 0;
    LPFNPSPCALLBACKW pfnCallback = nullptr;
};
// Copies the page description and calls its callback with PSPCB_ADDREF; null on failure.
HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW *page);
// Calls the callback with PSPCB_RELEASE and frees the page.
int DestroyPropertySheetPage(HPROPSHEETPAGE page);
// The page as the sheet keeps it (its copy of the description).
PROPSHEETPAGEW *propertySheetPage(HPROPSHEETPAGE page);

} // namespace teskcom
