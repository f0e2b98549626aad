/*
 * Carries file-name bytes through QString and back. decodeFileName alternates between runs that
 * validSequence accepts and single bytes it rejects; encodeFileName reverses this, cutting the
 * text at each unit isEscapedByte finds. Text without such units is left to QFile::encodeName.
 */
#include "base/file_name.h"

#include <QFile>

namespace tesk {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and values
// above U+10FFFF are not valid).
qsizetype validSequence(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    qsizetype length = 0;
    uint value = 0;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    // Some forms pass the lead and continuation checks: E0 80 80 gives 0, an overlong form, and ED
    // A0 80 gives D800, a surrogate.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF
        || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Whether the unit at `i` stands for a byte: U+DC80..U+DCFF not paired with a high surrogate.
bool isEscapedByte(const QString &name, qsizetype i)
{
    const char16_t unit = name.at(i).unicode();
    // After a high surrogate the unit is half of a real character: D83D DC80 is U+1F480, not byte
    // 80.
    return unit >= 0xDC80 && unit <= 0xDCFF && (i == 0 || !name.at(i - 1).isHighSurrogate());
}

} // namespace

QString decodeFileName(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype run = at;
        qsizetype length = 0;
        while (run < bytes.size() && (length = validSequence(bytes, run)) > 0)
            run += length;
        if (run > at)
            name += QString::fromUtf8(bytes.constData() + at, run - at);
        if (run < bytes.size()) {
            // Only one byte is consumed, so decoding resumes right after it: 41 FF 42 becomes "A",
            // U+DCFF, "B".
            name += QChar(char16_t(0xDC00 + uchar(bytes.at(run))));
            ++run;
        }
        at = run;
    }
    return name;
}

QByteArray encodeFileName(const QString &name)
{
    if (!holdsRawBytes(name))
        return QFile::encodeName(name);
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype from = 0;
    // Runs one step past the end so that the text after the last raw byte is flushed too.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool raw = i < name.size() && isEscapedByte(name, i);
        if (i < name.size() && !raw)
            continue;
        bytes += QStringView(name).mid(from, i - from).toUtf8();
        if (raw)
            bytes += char(name.at(i).unicode() - 0xDC00);
        from = i + 1;
    }
    return bytes;
}

bool holdsRawBytes(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isEscapedByte(name, i))
            return true;
    }
    return false;
}

} // namespace tesk
