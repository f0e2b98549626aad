// The layout of a signed file: its content, then a signature block, then a 12-byte trailer
// (the block's length as a 4-byte big-endian number and the ASCII bytes "TESKSIG1").
// The signature check and the package reader both split a file here, so both see the same
// content.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace teskplatform {

inline constexpr char kSignatureMagic[] = "TESKSIG1";
inline constexpr int kSignatureTrailerSize = 12;
// Blocks are small JSON objects; a longer length marks a damaged trailer.
inline constexpr qint64 kMaxSignatureBlockSize = 65536;

struct SignedFileParts {
    qint64 contentSize = 0; // bytes before the block (the whole file when there is none)
    bool hasBlock = false;  // a trailer with a plausible length was found
    QByteArray block;
};

// Splits an open, readable file. Reads only the tail; the content is left to the caller.
SignedFileParts splitSignedFile(QIODevice &file);

// The trailer that follows a block of `blockSize` bytes.
QByteArray signatureTrailer(qint64 blockSize);

} // namespace teskplatform
