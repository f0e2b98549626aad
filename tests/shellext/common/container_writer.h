// A small big-endian writer of document containers for tests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

namespace teskshellext::testing {

inline void put32(QByteArray &out, qint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}
inline void put64(QByteArray &out, qint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}
inline void putTag(QByteArray &out, const char *tag)
{
    out.append(tag, 4);
}

struct Entry {
    const char *tag;
    qint64 offset;
};

// Current format: header, directory right after it, then the packet (unless empty). A
// directory offset of -1 is the real one; an entry offset of -1 points at the packet.
inline QByteArray currentContainer(qint32 versionWord, const QList<Entry> &entries, const QByteArray &packet,
                                   qint64 directoryOffset = -1, qint32 count = -1)
{
    int version = (quint32(versionWord) & 0xFFFF0000u) ? int(quint32(versionWord) >> 16) : versionWord;
    const bool wide = version >= 29240 || version == 29199;
    const int header = wide ? 28 : 20;
    const int dirSize = 4 + int(entries.size()) * (wide ? 12 : 8);
    const qint64 packetOffset = header + dirSize;
    const qint64 dir = directoryOffset == -1 ? header : directoryOffset;
    QByteArray out;
    putTag(out, "TDOC");
    putTag(out, "TESK");
    put32(out, wide ? 0 : qint32(dir));
    put32(out, versionWord);
    put32(out, 0x12345678);
    if (wide)
        put64(out, dir);
    put32(out, count == -1 ? qint32(entries.size()) : count);
    for (const Entry &e : entries) {
        putTag(out, e.tag);
        const qint64 offset = e.offset == -1 ? packetOffset : e.offset;
        if (wide)
            put64(out, offset);
        else
            put32(out, qint32(offset));
    }
    out.append(packet);
    return out;
}

// Old format: header of 33 bytes, then the thumbnail length and bytes. `thumbnailOffset` -1
// points right after the header; `length` -1 is the real length.
inline QByteArray oldContainer(qint32 versionWord, const QByteArray &png, qint32 thumbnailOffset = -1,
                               qint32 length = -1)
{
    QByteArray out;
    putTag(out, "OLDF");
    put32(out, versionWord);
    put32(out, 7);
    out.append(char(1));
    for (int i = 0; i < 4; ++i)
        put32(out, 0x3f800000);
    put32(out, thumbnailOffset == -1 ? 33 : thumbnailOffset);
    put32(out, length == -1 ? qint32(png.size()) : length);
    out.append(png);
    return out;
}

} // namespace teskshellext::testing
