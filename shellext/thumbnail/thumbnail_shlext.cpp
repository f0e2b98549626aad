/*
 * Turns the picture stored in a document into a bitmap for the shell. Initialize must come first
 * and keeps a reference on the stream; GetThumbnail wraps that stream in an IStreamDevice so that
 * the document reader can use it, decodes the picture found and copies its pixels into a bitmap
 * that passes to the caller. A failure at any step gives an error code and a null bitmap.
 */
#include "shellext/thumbnail/thumbnail_shlext.h"

#include "platform/shell/extension_gdi.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace teskshellext {

const teskcom::CLSID CLSID_TeskThumbnailShlExt = {
    0x3c8f4b2e, 0x6a51, 0x4d0e, {0x9b, 0x7c, 0x1e, 0x2d, 0x5a, 0x4f, 0x6c, 0x02}};

using namespace teskcom;

namespace {

constexpr ULONG kChunk = 0x100000;

// The image-format plug-ins may be installed next to the extension's own library.
void addOwnFolderToLibraryPaths()
{
    // Looking up the address of a function in this library yields the library's own path; the
    // application's folder would be that of the host process.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&addOwnFolderToLibraryPaths), &info) == 0 || !info.dli_fname)
        return;
    const QString path = QFile::decodeName(info.dli_fname);
    if (path.isEmpty() || path.size() >= 1040)
        return;
    QCoreApplication::addLibraryPath(QFileInfo(path).absolutePath());
}

} // namespace

IStreamDevice::IStreamDevice(IStream *stream) : m_stream(stream)
{
    // The device holds its own reference, apart from the extension's, and the destructor gives it
    // back.
    if (m_stream)
        m_stream->AddRef();
}

IStreamDevice::~IStreamDevice()
{
    close();
    if (m_stream)
        m_stream->Release();
}

bool IStreamDevice::isSequential() const
{
    return false;
}

qint64 IStreamDevice::size() const
{
    if (!m_stream)
        return 0;
    STATSTG stat;
    if (!succeeded(m_stream->Stat(&stat, STATFLAG_NONAME)))
        return 0;
    // A size beyond the signed range is capped, since a plain cast would make it negative.
    return qint64(std::min<std::uint64_t>(stat.cbSize, std::uint64_t(INT64_MAX)));
}

bool IStreamDevice::seek(qint64 position)
{
    if (position < 0 || !m_stream)
        return false;
    // The stream moves first. If it refuses, QIODevice keeps its old position, so the device does
    // not report a place the stream never reached.
    if (!succeeded(m_stream->Seek(position, STREAM_SEEK_SET, nullptr)))
        return false;
    return QIODevice::seek(position);
}

qint64 IStreamDevice::readData(char *data, qint64 maxSize)
{
    if (!m_stream)
        return -1;
    // Reads in steps of at most 1 MiB, which also keeps each request within ULONG: 2.5 MiB becomes
    // requests of 1, 1 and 0.5 MiB. A short read ends the loop as end of data. An error after some
    // bytes still returns those bytes; -1 is reported only when there are none.
    qint64 total = 0;
    while (total < maxSize) {
        const ULONG ask = ULONG(std::min<qint64>(maxSize - total, kChunk));
        ULONG got = 0;
        if (!succeeded(m_stream->Read(data + total, ask, &got)))
            return total > 0 ? total : -1;
        total += got;
        if (got < ask)
            break;
    }
    return total;
}

qint64 IStreamDevice::writeData(const char *, qint64)
{
    return -1;
}

CTeskThumbnailShlExt::~CTeskThumbnailShlExt()
{
    if (stream)
        stream->Release();
}

void *CTeskThumbnailShlExt::interfaceFor(const IID &iid)
{
    if (iid == IID_IUnknown || iid == IID_IInitializeWithStream)
        return static_cast<IInitializeWithStream *>(this);
    if (iid == IID_IThumbnailProvider)
        return static_cast<IThumbnailProvider *>(this);
    return nullptr;
}

HRESULT CTeskThumbnailShlExt::Initialize(IStream *newStream, DWORD)
{
    // An object serves one stream for its whole life; replacing it would need the first reference
    // released.
    if (stream)
        return HRESULT_ALREADY_INITIALIZED;
    if (!newStream)
        return E_INVALIDARG;
    newStream->AddRef();
    stream = newStream;
    return S_OK;
}

HRESULT CTeskThumbnailShlExt::GetThumbnail(UINT cx, HBITMAP *bitmap, WTS_ALPHATYPE *alpha)
{
    if (!bitmap || !alpha)
        return E_POINTER;
    *bitmap = nullptr;
    *alpha = WTSAT_UNKNOWN;
    if (!stream)
        return E_UNEXPECTED;
    try {
        // The caller may hand over the stream at any position, while a newly opened device counts
        // from 0; the seek brings the two together. Unbuffered leaves out QIODevice's own read
        // buffer.
        IStreamDevice device(stream);
        if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !device.seek(0))
            return E_FAIL;
        DocumentMetadata metadata;
        if (!readDocumentMetadata(&device, true, false, &metadata))
            return E_FAIL;
        const QImage image = decodeThumbnail(metadata);
        if (image.isNull())
            return E_FAIL;
        *bitmap = imageToBitmap(image, cx);
        if (!*bitmap)
            return E_OUTOFMEMORY;
        *alpha = WTSAT_RGB;
        return S_OK;
    } catch (...) {
        // No exception may cross the COM boundary, and a bitmap already made must not be left
        // behind with an error result.
        if (*bitmap) {
            DeleteObject(*bitmap);
            *bitmap = nullptr;
        }
        return E_FAIL;
    }
}

bool pngChunksFit(const QByteArray &png)
{
    constexpr qsizetype kSignature = 8;
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum, so 12
    // bytes plus the length. In a 45-byte file, a first chunk of length 13 moves the offset from 8
    // to 33; the 12 bytes left just hold an empty IEND, and the result is true. Checking for 12
    // bytes first keeps the subtraction below from going negative. Data that ends without IEND is
    // refused.
    qsizetype at = kSignature;
    while (at < png.size()) {
        if (png.size() - at < 12)
            return false;
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        const quint32 length = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        if (length > quint64(png.size() - at - 12))
            return false;
        if (std::memcmp(p + 4, "IEND", 4) == 0)
            return true;
        at += 12 + qsizetype(length);
    }
    return false;
}

QImage decodeThumbnail(const DocumentMetadata &metadata)
{
    // The plug-in folder has to be known before the first decode, and once per process is enough,
    // even with several threads.
    static std::once_flag once;
    std::call_once(once, addOwnFolderToLibraryPaths);
    QImage image;
    if (metadata.thumbnail.isEmpty() || !metadata.thumbnailFormat)
        return image;
    // A chunk that claims more bytes than the thumbnail holds would have the PNG reader set
    // aside that much memory (up to 4 GB) before it finds the data missing.
    if (std::strcmp(metadata.thumbnailFormat, "PNG") == 0 && !pngChunksFit(metadata.thumbnail))
        return image;
    image.loadFromData(metadata.thumbnail, metadata.thumbnailFormat);
    return image;
}

HBITMAP imageToBitmap(const QImage &source, UINT cx)
{
    if (source.isNull() || cx == 0)
        return nullptr;
    QImage image = source;
    // The cap keeps the conversion to int from turning negative. With cx 256, a 1024 x 512 picture
    // becomes 256 x 128, while one of 100 x 80 stays as it is.
    const int edge = int(std::min<UINT>(cx, 0x7fffffff));
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.width() <= 0 || image.height() <= 0)
        return nullptr;
    BITMAPINFOHEADER header;
    header.biWidth = image.width();
    // A negative height makes the bitmap top-down, matching QImage's row order; a positive one
    // would show the picture upside down.
    header.biHeight = -image.height();
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(&header, DIB_RGB_COLORS, &bits);
    if (!bitmap)
        return nullptr;
    if (!bits) {
        DeleteObject(bitmap);
        return nullptr;
    }
    // At 4 bytes per pixel bitmap rows need no padding, so row y starts at y * rowBytes. The
    // source is read by scan line, without relying on its stride.
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(static_cast<std::uint8_t *>(bits) + rowBytes * std::size_t(y), image.constScanLine(y), rowBytes);
    return bitmap;
}

} // namespace teskshellext
