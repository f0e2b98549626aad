// File names as bytes: text made from any bytes gives the same bytes back.
#include "base/file_name.h"

#include <QFile>

#include <gtest/gtest.h>

using tesk::decodeFileName;
using tesk::encodeFileName;
using tesk::holdsRawBytes;

TEST(FileName, BytesComeBackAsTheyWere)
{
    struct Row {
        const char *what;
        QByteArray bytes;
        bool raw; // holds a byte that is not UTF-8
    } rows[] = {
        {"plain ASCII", "/tmp/out.pdf", false},
        {"UTF-8 accent", "caf\xC3\xA9.pdf", false},
        {"four-byte UTF-8 whose low surrogate lies in the escape range", "\xF0\x90\x82\x80.png", false},
        {"Latin-1 byte", "caf\xE9.pdf", true},
        {"byte at the end", "out\xFF", true},
        {"lone continuation byte", "a\x80z", true},
        {"sequence cut short", "a\xC3", true},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         true},
        {"encoded surrogate", "\xED\xB3\xA9", true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", true},
        {"every high byte",
         [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xFF; ++b)
                 all += char(b);
             return all;
         }(),
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = decodeFileName(row.bytes);
        EXPECT_EQ(encodeFileName(name), row.bytes);
        EXPECT_EQ(holdsRawBytes(name), row.raw);
        if (!row.raw) {
            EXPECT_EQ(name, QFile::decodeName(row.bytes));
        }
    }
    // Two names that differ only in a byte that is not UTF-8 stay two names.
    EXPECT_NE(decodeFileName("a\xE9"), decodeFileName("a\xE8"));
}
