/*
 * Locates a signature block by working backwards from the end of the file, and builds the trailer
 * that makes this possible. A failed check gives the same result as an unsigned file: no block,
 * and the whole size as content.
 */
#include "platform/signedfile/signed_file.h"

#include <QtEndian>

namespace teskplatform {

SignedFileParts splitSignedFile(QIODevice &file)
{
    SignedFileParts parts;
    const qint64 size = file.size();
    parts.contentSize = size;
    if (size < kSignatureTrailerSize || !file.seek(size - kSignatureTrailerSize))
        return parts;
    const QByteArray trailer = file.read(kSignatureTrailerSize);
    if (trailer.size() != kSignatureTrailerSize || !trailer.endsWith(kSignatureMagic))
        return parts;
    const qint64 blockSize = qFromBigEndian<quint32>(trailer.constData());
    if (blockSize > kMaxSignatureBlockSize || blockSize > size - kSignatureTrailerSize)
        return parts;
    // With size 1000 and a block length of 200, the content is 1000 - 12 - 200 = 788 bytes, so the
    // block starts at offset 788.
    const qint64 contentSize = size - kSignatureTrailerSize - blockSize;
    if (!file.seek(contentSize))
        return parts;
    parts.block = file.read(blockSize);
    // A short read has already put partial bytes in the block, so a fresh result is returned.
    if (parts.block.size() != blockSize)
        return SignedFileParts{size, false, {}};
    parts.contentSize = contentSize;
    parts.hasBlock = true;
    return parts;
}

QByteArray signatureTrailer(qint64 blockSize)
{
    QByteArray trailer(4, '\0');
    qToBigEndian<quint32>(quint32(blockSize), trailer.data());
    trailer.append(kSignatureMagic);
    return trailer;
}

} // namespace teskplatform
