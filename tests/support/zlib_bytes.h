#pragma once
// Data compressed by zlib itself, as an independent maker of Flate streams: a new zlib state at
// the given level for each call. Empty bytes when zlib fails.
#include <QByteArray>

#include <zlib.h>

namespace testsupport {

inline QByteArray zlibCompress(const QByteArray &data, int level = 6)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
                  uLong(data.size()), level)
        != Z_OK)
        return QByteArray();
    out.truncate(qsizetype(size));
    return out;
}

} // namespace testsupport
