#include "font_test_support.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/resources/font_resources.h"
#include "engine/resources/pdf_font.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace teskpdf;

namespace fonttest {
namespace {

QStringList *capturedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(text);
}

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

QByteArray patchTableU16(const QByteArray &program, const char tag[4], int at, quint16 value)
{
    QByteArray copy = program;
    const int tables = (uchar(program[4]) << 8) | uchar(program[5]);
    for (int i = 0; i < tables; ++i) {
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
    QDir().mkpath(base);
    auto dir = std::make_unique<QTemporaryDir>(base + "/fonts-XXXXXX");
    EXPECT_TRUE(dir->isValid());
    return dir;
}

QString writeFontPdf(PdfFont &font, const QByteArray &codes, const QString &dir, const QByteArray &version,
                     bool vertical)
{
    static int serial = 0;
    const QString path = dir + QStringLiteral("/font-%1.pdf").arg(++serial);
    PdfOutput out;
    out.setVersion(version);
    EXPECT_TRUE(out.openFile(path));
    const int catalog = out.newObjNum();
    const int pages = out.newObjNum();
    const int page = out.newObjNum();
    font.objNum = out.newObjNum();

    QByteArray hex;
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

QByteArray run(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

PdfObjects::PdfObjects(const QString &pdf) : m_pdf(pdf)
{
    const QByteArray json = run("qpdf", {"--json", "--json-key=qpdf", pdf});
    m_objects = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
    EXPECT_FALSE(m_objects.isEmpty()) << qPrintable(pdf);
}

QJsonValue PdfObjects::value(const QString &ref) const
{
    const QJsonObject entry = m_objects.value("obj:" + ref).toObject();
    return entry.contains("value") ? entry.value("value") : entry.value("stream").toObject().value("dict");
}

QJsonValue PdfObjects::get(const QJsonObject &dict, const QString &key) const
{
    QJsonValue v = dict.value(key);
    if (v.isString() && v.toString().endsWith(" 0 R"))
        v = value(v.toString());
    return v;
}

QByteArray PdfObjects::streamData(const QString &ref) const
{
    return run("qpdf", {"--show-object=" + ref.section(' ', 0, 0), "--filtered-stream-data", m_pdf});
}

} // namespace fonttest
