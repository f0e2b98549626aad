// Arbitrary bytes as a document container: the reader with each combination of its two
// flags, and a found thumbnail through the decoder and the bitmap conversion.
#include "platform/shell/extension_gdi.h"
#include "shellext/common/document_reader.h"
#include "shellext/thumbnail/thumbnail_shlext.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int flags = 0; flags < 4; ++flags) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        teskshellext::DocumentMetadata metadata;
        teskshellext::readDocumentMetadata(&buffer, flags & 1, flags & 2, &metadata);
        if (flags == 1 && !metadata.thumbnail.isEmpty()) {
            const QImage image = teskshellext::decodeThumbnail(metadata);
            if (teskcom::HBITMAP bitmap = teskshellext::imageToBitmap(image, 64))
                teskcom::DeleteObject(bitmap);
        }
    }
    return 0;
}
