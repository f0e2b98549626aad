// The property page of a document: nine rows of file and document facts on one tab.
#pragma once

#include "platform/com/com_module.h"
#include "platform/shell/extension_shell.h"
#include "shellext/common/document_labels.h"
#include "shellext/common/document_reader.h"
#include "shellext/common/file_info_shlext.h"

#include <QStringList>

namespace teskshellext {

// "{3c8f4b2e-6a51-4d0e-9b7c-1e2d5a4f6c03}"
extern const teskcom::CLSID CLSID_TeskPropertyTabShlExt;

inline constexpr int kPageTemplateId = 107;
// Template 107: the page's 18 static texts in two columns. `registerPageTemplate` makes the
// module's instance handle point at resources holding it.
const teskcom::DialogTemplate &pageTemplate();
void registerPageTemplate(teskcom::Module &module);

// What a created page owns; freed when the page is released.
struct PageData {
    teskcom::Module *module;
    std::u16string title;
    QStringList labels;
    QStringList values;
};

class CTeskPropertyTabShlExt final : public teskcom::IShellExtInit,
                                     public teskcom::IShellPropSheetExt,
                                     public TeskFileInfoShlExt,
                                     public teskcom::ComObject<CTeskPropertyTabShlExt> {
public:
    explicit CTeskPropertyTabShlExt(teskcom::Module &module) : ComObject(module), m_module(module) {}

    void *interfaceFor(const teskcom::IID &iid);
    teskcom::HRESULT QueryInterface(const teskcom::IID &iid, void **object) override
    {
        return queryInterfaceImpl(iid, object);
    }
    teskcom::ULONG AddRef() override { return addRefImpl(); }
    teskcom::ULONG Release() override { return releaseImpl(); }

    teskcom::HRESULT Initialize(const teskcom::ITEMIDLIST *folder, teskcom::IDataObject *data,
                                teskcom::HKEY key) override;
    teskcom::HRESULT AddPages(teskcom::LPFNADDPROPSHEETPAGE addPage, std::intptr_t param) override;
    teskcom::HRESULT ReplacePage(teskcom::UINT pageId, teskcom::LPFNADDPROPSHEETPAGE replaceWith,
                                 std::intptr_t param) override;

private:
    teskcom::Module &m_module;
    std::u16string pageTitle;
    QStringList pageLabels;
    QStringList pageValues;
};

PropertyRows fillPropertyRows(const QString &filePath, const DocumentMetadata &metadata);
teskcom::UINT propertyPageCallback(teskcom::HWND window, teskcom::UINT message, teskcom::PROPSHEETPAGEW *page);
teskcom::INT_PTR propertyPageDialogProc(teskcom::HWND window, teskcom::UINT message, teskcom::WPARAM wParam,
                                        teskcom::LPARAM lParam);

} // namespace teskshellext
