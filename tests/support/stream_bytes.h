#pragma once
// Bytes as QDataStream writes them (its default version), for tests that feed readers of
// streamed values: what `write` puts on a fresh stream, or one QVariant.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QVariant>

namespace testsupport {

template <typename Write>
QByteArray streamBytes(Write write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    write(out);
    return bytes;
}

inline QByteArray streamedVariant(const QVariant &value)
{
    return streamBytes([&value](QDataStream &out) { out << value; });
}

} // namespace testsupport
