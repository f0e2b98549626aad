// The thumbnail of a document: the picture stored in it (a JPEG in the XMP packet, or an old
// format's PNG), scaled down to the requested edge length, as a 32-bit bitmap.
#pragma once

#include "platform/com/com_module.h"
#include "shellext/common/document_reader.h"

#include <QIODevice>
#include <QImage>

namespace teskshellext {

// "{3c8f4b2e-6a51-4d0e-9b7c-1e2d5a4f6c02}"
extern const teskcom::CLSID CLSID_TeskThumbnailShlExt;

// A read-only random-access device over a stream; holds one reference on it.
class IStreamDevice final : public QIODevice {
public:
    explicit IStreamDevice(teskcom::IStream *stream);
    ~IStreamDevice() override;
    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    teskcom::IStream *m_stream;
};

class CTeskThumbnailShlExt final : public teskcom::IInitializeWithStream,
                                   public teskcom::IThumbnailProvider,
                                   public teskcom::ComObject<CTeskThumbnailShlExt> {
public:
    explicit CTeskThumbnailShlExt(teskcom::Module &module) : ComObject(module) {}
    ~CTeskThumbnailShlExt() override;

    void *interfaceFor(const teskcom::IID &iid);
    teskcom::HRESULT QueryInterface(const teskcom::IID &iid, void **object) override
    {
        return queryInterfaceImpl(iid, object);
    }
    teskcom::ULONG AddRef() override { return addRefImpl(); }
    teskcom::ULONG Release() override { return releaseImpl(); }

    teskcom::HRESULT Initialize(teskcom::IStream *stream, teskcom::DWORD mode) override;
    teskcom::HRESULT GetThumbnail(teskcom::UINT cx, teskcom::HBITMAP *bitmap, teskcom::WTS_ALPHATYPE *alpha) override;

private:
    teskcom::IStream *stream = nullptr;
};

// Null unless the metadata holds a thumbnail that decodes. Qt's allocation limit for images
// stays in force, so a small file that declares a huge picture is refused, and so is a PNG
// thumbnail whose chunks do not fit in it (pngChunksFit).
QImage decodeThumbnail(const DocumentMetadata &metadata);

// Whether the PNG data's chunks, from the one after the signature to IEND, each lie within it.
bool pngChunksFit(const QByteArray &png);
// Null for a null image or cx 0; pictures larger than cx x cx are scaled to fit, smaller ones
// are kept.
teskcom::HBITMAP imageToBitmap(const QImage &image, teskcom::UINT cx);

} // namespace teskshellext
