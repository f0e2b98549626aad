// File names are bytes: a name that is not valid UTF-8 is carried in Qt text and given back to
// the system byte for byte.
#pragma once

#include <QByteArray>
#include <QString>

namespace tesk {

// The name's bytes as text: valid UTF-8 is decoded; every other byte b becomes the unpaired
// surrogate U+DC00 + b (b is 0x80 or above), which no decoded UTF-8 holds, so that
// encodeFileName gives the same bytes back.
QString decodeFileName(const QByteArray &bytes);
// The bytes of a name made by decodeFileName (or any text): U+DC80..U+DCFF alone become their
// byte, everything else UTF-8, as QFile::encodeName gives it.
QByteArray encodeFileName(const QString &name);
// Whether the name holds such a byte, so that Qt's own file access (QFile, QFileInfo) would
// reach another name.
bool holdsRawBytes(const QString &name);

} // namespace tesk
