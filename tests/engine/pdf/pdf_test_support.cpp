/*
 * Runs qpdf on a written PDF and hands the engine tests its JSON or decoded stream data, with
 * small helpers that make the folder, write the file and catch an exception. readPdfJson fills the
 * object map; trailer, resolve and pages then look objects up in it by keys such as "obj:3 0 R". A
 * failing tool or file is reported as a test failure at this place, and the caller still goes on
 * with an empty or incomplete value.
 */
#include "pdf_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace enginetest {

std::unique_ptr<QTemporaryDir> makeTempDir()
{
    const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/engineXXXXXX"));
    EXPECT_TRUE(dir->isValid());
    return dir;
}

teskpdf::PdfException caught(const std::function<void()> &call)
{
    try {
        call();
    } catch (const teskpdf::PdfException &e) {
        return e;
    }
    return teskpdf::PdfException(0, QString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QJsonObject PdfJson::trailer() const
{
    return objects.value("trailer").toObject().value("value").toObject();
}

QJsonValue PdfJson::resolve(const QJsonValue &value) const
{
    const int num = refNum(value);
    if (num == 0)
        return value;
    // A number that the file lacks gives an empty entry and so an undefined value, which dict()
    // turns into an empty object.
    const QJsonObject entry = objects.value(QStringLiteral("obj:%1 0 R").arg(num)).toObject();
    if (entry.contains("stream"))
        return entry.value("stream").toObject().value("dict");
    return entry.value("value");
}

QList<QJsonObject> PdfJson::pages() const
{
    QList<QJsonObject> result;
    const QJsonObject pagesNode = dict(catalog().value("/Pages"));
    for (const QJsonValue &kid : pagesNode.value("/Kids").toArray())
        result.append(dict(kid));
    return result;
}

PdfJson readPdfJson(const QString &path, const QString &password)
{
    QStringList args{"--json=2", "--json-key=qpdf"};
    if (!password.isEmpty())
        args << QStringLiteral("--password=%1").arg(password);
    args << path;
    const ToolResult result = runTool("qpdf", args);
    // qpdf exits with 3 when it has nothing worse than warnings, and its JSON is then still
    // usable.
    if (result.exitCode != 0 && result.exitCode != 3) {
        ADD_FAILURE() << "qpdf --json failed: " << result.err.constData();
        return {};
    }
    // The array under the qpdf key holds the header data first and the map of objects second.
    const QJsonArray parts = QJsonDocument::fromJson(result.out).object().value("qpdf").toArray();
    return PdfJson(parts.at(1).toObject());
}

QByteArray streamData(const QString &path, int objNum, const QString &password)
{
    QStringList args{QStringLiteral("--show-object=%1").arg(objNum), "--filtered-stream-data"};
    if (!password.isEmpty())
        args << QStringLiteral("--password=%1").arg(password);
    args << path;
    const ToolResult result = runTool("qpdf", args);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out;
}

int refNum(const QJsonValue &value)
{
    const QString text = value.toString();
    if (!text.endsWith(QLatin1String(" 0 R")))
        return 0;
    return text.section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace enginetest
