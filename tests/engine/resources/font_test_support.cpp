/*
 * Loads font programs, writes them into small PDFs, reads those back through qpdf, and builds tiny
 * TrueType fonts in memory, so that font tests need few fixtures. A usual path starts with a font
 * from disk or from the byte builders, goes through writeFontPdf, and ends in PdfObjects, which
 * queries the resulting file. Problems met along the way are recorded as gtest failures and
 * execution then continues, so callers may receive empty data or null. Warning capture goes
 * through file-level globals, because a Qt message handler is a plain function without an object
 * of its own.
 */
#include "font_test_support.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/resources/font_resources.h"
#include "engine/resources/pdf_font.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

using namespace teskpdf;

namespace fonttest {
namespace {

QStringList *capturedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

// While installed, this replaces the previous handler without forwarding to it, so messages other
// than warnings are dropped.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(text);
}

// The uchar casts stop bytes of 0x80 and above from sign-extending into the higher bits. Bytes 00
// 01 02 00 give 0x00010200. The caller guarantees four readable bytes at `at`.
quint32 be32(const QByteArray &b, qsizetype at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) | (quint32(uchar(b[at + 2])) << 8)
           | quint32(uchar(b[at + 3]));
}

} // namespace

QByteArray readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path) << " is missing (run scripts/setup.sh)";
    return file.readAll();
}

// The program must begin with the sfnt header itself, not a collection header. The checksums in
// the directory stay as they were, and a missing tag fails the test and returns an unchanged copy.
QByteArray patchTableU16(const QByteArray &program, const char tag[4], int at, quint16 value)
{
    QByteArray copy = program;
    const int tables = (uchar(program[4]) << 8) | uchar(program[5]);
    for (int i = 0; i < tables; ++i) {
        // The directory follows a 12-byte header in 16-byte records, with the table's offset 8
        // bytes into each. The second record (i = 1) starts at 28, so its offset is read at 36.
        const qsizetype record = 12 + 16 * i;
        if (memcmp(program.constData() + record, tag, 4) == 0) {
            const qsizetype offset = be32(program, record + 8) + at;
            copy[offset] = char(value >> 8);
            copy[offset + 1] = char(value & 0xFF);
            return copy;
        }
    }
    ADD_FAILURE() << "no table " << tag;
    return copy;
}

std::unique_ptr<PdfFont> loadFont(const QString &path, const QString &encoding, int faceIndex)
{
    try {
        return readFontProgram(readFile(path), faceIndex, QFileInfo(path).completeBaseName(), encoding);
    } catch (const PdfException &e) {
        ADD_FAILURE() << "loading " << qPrintable(path) << ": " << qPrintable(e.message);
        return nullptr;
    }
}

WarningCapture::WarningCapture()
{
    // The target is set before the handler is installed, and the destructor undoes this in
    // reverse. One capture may live at a time, since the globals hold a single list and a single
    // previous handler.
    capturedWarnings = &warnings;
    previousHandler = qInstallMessageHandler(captureMessage);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(previousHandler);
    capturedWarnings = nullptr;
}

std::unique_ptr<QTemporaryDir> tempDir()
{
    const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    // QTemporaryDir does not create missing parents, so the base has to exist first.
    QDir().mkpath(base);
    auto dir = std::make_unique<QTemporaryDir>(base + "/fonts-XXXXXX");
    EXPECT_TRUE(dir->isValid());
    return dir;
}

QString writeFontPdf(PdfFont &font, const QByteArray &codes, const QString &dir, const QByteArray &version,
                     bool vertical)
{
    // Numbering across calls lets several PDFs share one directory without overwriting each other.
    static int serial = 0;
    const QString path = dir + QStringLiteral("/font-%1.pdf").arg(++serial);
    PdfOutput out;
    out.setVersion(version);
    EXPECT_TRUE(out.openFile(path));
    // Numbers are reserved up front because the objects refer to each other before they are
    // written. The font's number must be set before writeFontResources, as the page refers to it
    // as /F1.
    const int catalog = out.newObjNum();
    const int pages = out.newObjNum();
    const int page = out.newObjNum();
    font.objNum = out.newObjNum();

    QByteArray hex;
    // Two digits per byte keep the hex string aligned: code bytes 00 03 become 0003, whereas
    // unpadded digits would give 03 and read as one byte.
    for (char c : codes)
        hex += QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    const QByteArray content = "BT /F1 12 Tf " + QByteArray(vertical ? "300 750" : "72 700") + " Td <" + hex
                               + "> Tj ET\n";
    const int contentObj = out.writeStreamObj(CosDict(), content, true);

    writeFontResources(font, out);

    CosDict fonts;
    fonts.insert("F1", CosObj::makeRef(font.objNum));
    CosDict resources;
    resources.insert("Font", CosObj(fonts));
    CosDict pageDict;
    pageDict.insert("Type", CosObj::fromName("Page"));
    pageDict.insert("Parent", CosObj::makeRef(pages));
    pageDict.insert("MediaBox", rectObj(0, 0, 612, 792));
    pageDict.insert("Resources", CosObj(resources));
    pageDict.insert("Contents", CosObj::makeRef(contentObj));
    out.writeObj(CosObj(pageDict), page);
    CosDict pagesDict;
    pagesDict.insert("Type", CosObj::fromName("Pages"));
    pagesDict.insert("Kids", CosObj(CosArray{CosObj::makeRef(page)}));
    pagesDict.insert("Count", CosObj(1));
    out.writeObj(CosObj(pagesDict), pages);
    CosDict catalogDict;
    catalogDict.insert("Type", CosObj::fromName("Catalog"));
    catalogDict.insert("Pages", CosObj::makeRef(pages));
    out.writeObj(CosObj(catalogDict), catalog);
    out.writeXrefTrailer(catalog);
    return path;
}

// Output is returned whatever the exit code, so a caller that cares must pass exitCode. Failing to
// finish within 120 seconds fails the test.
QByteArray run(const QString &program, const QStringList &args, int *exitCode, const QString &workingDirectory)
{
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

PdfObjects::PdfObjects(const QString &pdf) : m_pdf(pdf)
{
    const QByteArray json = run("qpdf", {"--json", "--json-key=qpdf", pdf});
    // The "qpdf" entry is an array with a header first and the object map second. If qpdf yields
    // nothing, the chain ends in an empty object, which the next check reports.
    m_objects = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
    EXPECT_FALSE(m_objects.isEmpty()) << qPrintable(pdf);
}

QJsonValue PdfObjects::value(const QString &ref) const
{
    const QJsonObject entry = m_objects.value("obj:" + ref).toObject();
    // Plain objects carry "value", while streams carry "stream" with a nested "dict".
    return entry.contains("value") ? entry.value("value") : entry.value("stream").toObject().value("dict");
}

// Follows one reference; those nested inside the result remain strings such as "7 0 R".
QJsonValue PdfObjects::get(const QJsonObject &dict, const QString &key) const
{
    QJsonValue v = dict.value(key);
    if (v.isString() && v.toString().endsWith(" 0 R"))
        v = value(v.toString());
    return v;
}

QByteArray PdfObjects::streamData(const QString &ref) const
{
    // qpdf takes the bare object number here, so "12 0 R" is cut to "12".
    return run("qpdf", {"--show-object=" + ref.section(' ', 0, 0), "--filtered-stream-data", m_pdf});
}

} // namespace fonttest

namespace fonttest {
namespace {

// Keeps the low 16 bits, high byte first, so negative metrics come out in two's complement: -200
// is written as FF 38.
void put16(QByteArray &b, quint32 v)
{
    b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

} // namespace

QByteArray makeSymbolFont(const QString &family, const QString &postScriptName, quint32 baseOffset,
                          const QMap<QByteArray, QByteArray> &extraTables)
{
    const int glyphs = 4;
    // QMap iterates in key order, which gives the ascending tags that an sfnt directory requires.
    QMap<QByteArray, QByteArray> tables;

    QByteArray head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0);
    put32(head, 0x5F0F3CF5);
    put16(head, 0);
    put16(head, 1000);
    head.append(QByteArray(16, '\0')); // created, modified
    for (int v : {0, -200, 500, 800})
        put16(head, quint16(v));
    put16(head, 0);
    put16(head, 8);
    put16(head, 2);
    put16(head, 0); // short loca offsets
    put16(head, 0);
    tables["head"] = head;

    QByteArray hhea;
    put32(hhea, 0x00010000);
    for (int v : {800, -200, 0, 500, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0})
        put16(hhea, quint16(v));
    // This count of full metrics must match the number of pairs written to hmtx.
    put16(hhea, glyphs);
    tables["hhea"] = hhea;

    QByteArray maxp;
    put32(maxp, 0x00010000);
    put16(maxp, glyphs);
    maxp.append(QByteArray(26, '\0'));
    tables["maxp"] = maxp;

    QByteArray hmtx;
    for (int g = 0; g < glyphs; ++g) {
        put16(hmtx, 500);
        put16(hmtx, 0);
    }
    tables["hmtx"] = hmtx;

    QByteArray loca;
    // There is one entry more than there are glyphs, as a glyph's length is the difference of
    // neighbours. Equal offsets make each glyph empty.
    for (int g = 0; g <= glyphs; ++g)
        put16(loca, 0);
    tables["loca"] = loca;
    tables["glyf"] = QByteArray(4, '\0');

    // cmap: one Microsoft symbol subtable, format 4 with three segments.
    QByteArray sub;
    const quint16 ends[] = {0xF042, 0xF061, 0xFFFF};
    const quint16 starts[] = {0xF041, 0xF061, 0xFFFF};
    // The glyph is code plus delta modulo 65536: 0xF042 + 1 - 0xF041 = 2. The closing 0xFFFF
    // segment is mandatory in format 4, and its delta of 1 wraps to glyph 0.
    const quint16 deltas[] = {quint16(1 - 0xF041), quint16(3 - 0xF061), 1};
    put16(sub, 4);
    // The length is seven header words and one padding word (16 bytes) plus four 2-byte arrays of
    // three segments, 40 in total.
    put16(sub, 16 + 8 * 3);
    put16(sub, 0);
    put16(sub, 6);
    put16(sub, 4);
    put16(sub, 1);
    put16(sub, 2);
    for (quint16 v : ends)
        put16(sub, v);
    // Padding word that the format places between the end and start codes.
    put16(sub, 0);
    for (quint16 v : starts)
        put16(sub, v);
    for (quint16 v : deltas)
        put16(sub, v);
    // A zero range offset makes the lookup use the delta alone.
    for (int i = 0; i < 3; ++i)
        put16(sub, 0);
    QByteArray cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 0);
    put32(cmap, 12);
    tables["cmap"] = cmap + sub;

    QList<QPair<int, QByteArray>> names;
    auto utf16 = [](const QString &value) {
        QByteArray text;
        for (QChar c : value)
            put16(text, c.unicode());
        return text;
    };
    names.append({1, utf16(family)});
    if (!postScriptName.isEmpty())
        names.append({6, utf16(postScriptName)});
    QByteArray name;
    QByteArray strings;
    put16(name, 0);
    put16(name, names.size());
    // Strings start after the 6-byte header and the 12-byte records, at 30 when both names are
    // present.
    put16(name, 6 + 12 * names.size());
    for (const auto &[id, text] : names) {
        for (int v : {3, 1, 0x409, id})
            put16(name, v);
        put16(name, text.size());
        put16(name, strings.size());
        strings += text;
    }
    tables["name"] = name + strings;

    QByteArray post;
    // Version 3 carries no glyph names.
    put32(post, 0x00030000);
    post.append(QByteArray(28, '\0'));
    tables["post"] = post;
    // Runs after the built-in tables so that a matching tag replaces them, and before the
    // directory is laid out, whose offsets depend on the final count. Tags must be exactly four
    // bytes.
    for (auto it = extraTables.cbegin(); it != extraTables.cend(); ++it)
        tables[it.key()] = it.value();

    QByteArray font;
    put32(font, 0x00010000);
    put16(font, tables.size());
    put16(font, 0);
    put16(font, 0);
    put16(font, 0);
    qint64 offset = 12 + 16 * tables.size();
    QByteArray data;
    for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
        // Padding keeps tables on 4-byte boundaries, while the directory records the unpadded
        // length: the 10-byte loca takes up 12.
        QByteArray padded = it.value();
        while (padded.size() % 4)
            padded.append('\0');
        font.append(it.key());
        put32(font, 0);
        // Offsets count from the start of the whole file, hence baseOffset when the font sits
        // inside a collection.
        put32(font, quint32(baseOffset + offset + data.size()));
        put32(font, quint32(it.value().size()));
        data.append(padded);
    }
    return font + data;
}

QByteArray makeSymbolCollection(const QList<QPair<QString, QString>> &faces)
{
    QByteArray header("ttcf");
    put32(header, 0x00010000);
    put32(header, quint32(faces.size()));
    const quint32 headerSize = quint32(12 + 4 * faces.size());
    QByteArray body;
    for (const auto &[family, postScriptName] : faces) {
        put32(header, headerSize + quint32(body.size()));
        // The offset passed here equals the one just put in the header, because body grows only
        // after the call returns. With two faces the header is 20 bytes, so the first font starts
        // at 20 and the second at 20 plus the first one's size.
        body += makeSymbolFont(family, postScriptName, headerSize + quint32(body.size()));
    }
    return header + body;
}

} // namespace fonttest
