// Big-endian unsigned values read from font and image tables, bounds-checked.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tesk {

// The 16-bit value at offset; 0 when its two bytes do not both lie within the data.
inline quint32 readBigEndianU16(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset > qint64(bytes.size()) - 2)
        return 0;
    return (quint32(uchar(bytes[offset])) << 8) | uchar(bytes[offset + 1]);
}

// The 32-bit value at offset; 0 when its four bytes do not all lie within the data.
inline quint32 readBigEndianU32(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset > qint64(bytes.size()) - 4)
        return 0;
    return (readBigEndianU16(bytes, offset) << 16) | readBigEndianU16(bytes, offset + 2);
}

} // namespace tesk
