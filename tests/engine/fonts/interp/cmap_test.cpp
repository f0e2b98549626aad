// CMaps: code splitting and lookups of program text and the built-in identities, the store
// against the poppler-data CMaps it was made from, and its CID-to-Unicode tables against the
// Adobe-*-UCS2 mappings.
#include "engine/fonts/interp/interp_font.h"
#include "engine/fonts/interp/ps_cmap.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace teskpdf;

const QString kCMapRoot = QStringLiteral("/usr/share/poppler/cMap");

// Codes and CIDs of a byte string: "HEX=CID" joined by blanks.
QByteArray split(const PsCMap &map, const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    QByteArrayList parts;
    qsizetype pos = 0;
    quint32 code = 0;
    while (int n = map.readCode(bytes, pos, &code)) {
        parts.append(bytes.mid(pos, n).toHex() + '=' + QByteArray::number(map.lookup(code, n)));
        pos += n;
    }
    return parts.join(' ');
}

QString posterPath(const QString &name)
{
    for (const QString &dir : QDir(kCMapRoot).entryList({QStringLiteral("Adobe-*")}, QDir::Dirs)) {
        const QString path = kCMapRoot + '/' + dir + '/' + name;
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CMaps, ProgramTextAndIdentities)
{
    struct Case {
        const char *name;
        QByteArray program; // empty: the named CMap
        QByteArray cmapName;
        QByteArray hex;
        QByteArray expected;
    };
    const QByteArray twoSpaces = "1 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange ";
    const Case cases[] = {
        {"identity takes 2 then 1 byte", "", "Identity-H", "414243", "4142=16706 43=67"},
        {"RKSJ double byte, then a lone lead byte", "", "90ms-RKSJ-H", "814081", "8140=633 81=0"},
        {"no code-space range start: 1 byte", twoSpaces + "1 begincidrange <8140> <817e> 100 endcidrange", "", "ff8140",
         "ff=0 8140=100"},
        {"notdef range for uncovered codes", twoSpaces + "1 beginnotdefrange <00> <1f> 7 endnotdefrange", "", "0510",
         "05=7 10=7"},
        {"later overlapping entry wins",
         twoSpaces + "2 begincidrange <8140> <8150> 100 <8145> <8146> 900 endcidrange", "", "8144814581478150",
         "8144=104 8145=900 8147=107 8150=116"},
        {"no code space and no usecmap: 2 bytes", "1 begincidchar <0041> 5 endcidchar", "", "0041", "0041=5"},
        {"CID beyond 31 bits is skipped", "1 begincidrange <0000> <00ff> 4294967295 endcidrange", "", "0001", "0001=0"},
        {"range overflowing 31 bits gives 0", "1 begincidrange <0000> <ffff> 2147483647 endcidrange", "", "00000001",
         "0000=2147483647 0001=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PsCMapPtr map = c.program.isEmpty() ? cmapByName(c.cmapName) : parseCMapProgram(c.program, nullptr);
        ASSERT_TRUE(map);
        EXPECT_EQ(split(*map, c.hex), c.expected);
    }

    const PsCMapPtr vertical = parseCMapProgram("/Identity-V usecmap", nullptr);
    EXPECT_EQ(vertical->wmode, 1);
    EXPECT_EQ(parseCMapProgram("/WMode 0 def /Identity-V usecmap", nullptr)->wmode, 0);
    const PsCMapPtr uni = cmapByName("UniJIS-UCS2-H");
    ASSERT_TRUE(uni);
    EXPECT_TRUE(uni->unicodeCodes);
    EXPECT_EQ(uni->ordering, "Japan1");
    EXPECT_TRUE(cmapByName("Identity-H")->identity);
    EXPECT_FALSE(cmapByName("No-Such-CMap"));
    EXPECT_EQ(cidToUnicode("Japan1", 61), QString(QChar(0xa5)));
    EXPECT_TRUE(cidToUnicode("Nowhere", 61).isEmpty());
    EXPECT_TRUE(hasCidToUnicode("KR"));
}

// Every CMap of the store maps the bounds of every range of its source, and their neighbours,
// as the source parsed on its own does.
TEST(CMaps, StoreAgreesWithItsSources)
{
    const QList<QByteArray> names = predefinedCMapNames();
    ASSERT_EQ(names.size(), 59);
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.constData());
        const QByteArray text = fileBytes(posterPath(QString::fromLatin1(name)));
        ASSERT_FALSE(text.isEmpty());
        const PsCMapPtr stored = cmapByName(name);
        const PsCMapPtr parsed = parseCMapProgram(text, nullptr);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->wmode, parsed->wmode);
        for (const PsCMap *m = parsed.get(); m == parsed.get(); m = nullptr) {
            for (const CodeRange &r : m->cidRanges) {
                for (quint64 code : {quint64(r.low) - 1, quint64(r.low), quint64(r.high), quint64(r.high) + 1}) {
                    if (code >> (8 * r.numBytes))
                        continue;
                    ASSERT_EQ(stored->lookup(quint32(code), r.numBytes), parsed->lookup(quint32(code), r.numBytes))
                        << std::hex << code;
                }
            }
        }
    }
}

// The CID-to-Unicode tables hold the UCS2 mapping of every CID, multi-code-point texts included.
TEST(CMaps, CidTextsEqualTheUcs2Mappings)
{
    for (const char *ordering : {"GB1", "CNS1", "Japan1", "Korea1", "KR"}) {
        SCOPED_TRACE(ordering);
        const QHash<quint32, QString> expected =
            parseToUnicode(fileBytes(posterPath(QStringLiteral("Adobe-%1-UCS2").arg(QLatin1String(ordering)))));
        ASSERT_GT(expected.size(), 10000);
        int multi = 0;
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            multi += it.value().toUcs4().size() > 1;
            ASSERT_EQ(cidToUnicode(ordering, qint32(it.key())), it.value()) << it.key();
        }
        if (QByteArray(ordering) == "Japan1")
            EXPECT_GT(multi, 0);
    }
}

} // namespace
