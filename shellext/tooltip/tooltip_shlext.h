// The info tip of a document: one line per known fact, label, colon, blank and value.
#pragma once

#include "platform/com/com_module.h"
#include "shellext/common/document_labels.h"
#include "shellext/common/document_reader.h"
#include "shellext/common/file_info_shlext.h"

namespace teskshellext {

// "{3c8f4b2e-6a51-4d0e-9b7c-1e2d5a4f6c01}"
extern const teskcom::CLSID CLSID_TeskTooltipShlExt;

class CTeskTooltipShlExt final : public teskcom::IPersistFile,
                                 public teskcom::IQueryInfo,
                                 public TeskFileInfoShlExt,
                                 public teskcom::ComObject<CTeskTooltipShlExt> {
public:
    explicit CTeskTooltipShlExt(teskcom::Module &module) : ComObject(module) {}

    void *interfaceFor(const teskcom::IID &iid);

    teskcom::HRESULT QueryInterface(const teskcom::IID &iid, void **object) override
    {
        return queryInterfaceImpl(iid, object);
    }
    teskcom::ULONG AddRef() override { return addRefImpl(); }
    teskcom::ULONG Release() override { return releaseImpl(); }

    teskcom::HRESULT GetClassID(teskcom::CLSID *classId) override;
    teskcom::HRESULT IsDirty() override;
    teskcom::HRESULT Load(const teskcom::WCHAR *fileName, teskcom::DWORD mode) override;
    teskcom::HRESULT Save(const teskcom::WCHAR *fileName, int remember) override;
    teskcom::HRESULT SaveCompleted(const teskcom::WCHAR *fileName) override;
    teskcom::HRESULT GetCurFile(teskcom::WCHAR **fileName) override;

    teskcom::HRESULT GetInfoTip(teskcom::DWORD flags, teskcom::WCHAR **tip) override;
    teskcom::HRESULT GetInfoFlags(teskcom::DWORD *flags) override;
};

PropertyRows infoTipFileLines(const QString &filePath, const DocumentMetadata &metadata);
QString infoTipText(const QString &filePath, const DocumentMetadata &metadata, int language);
// "W x H mm": points x 25.4 / 72, rounded half away from zero, without decimals, in the
// system locale; computed in floating point so that any finite size gives its digits.
QString pageFormatText(float widthPoints, float heightPoints);

// A zero-terminated copy in task memory, for handing out; null when it cannot be allocated.
teskcom::WCHAR *taskMemText(const QString &text);

} // namespace teskshellext
