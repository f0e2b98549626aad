// Installer archives for the tests of the archive checks and of the setup program: built
// with the zip tool, or with Python's zipfile for names zip will not write, and listed with
// unzip to show what they hold.
#pragma once

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "[\"" << list.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}

namespace installtest {

using Entries = QList<QPair<QString, QByteArray>>; // entry name -> bytes

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An archive made by the zip tool from files laid out in a staging folder. `folderEntries`
// keeps zip's entries for folders (a top folder "T/" comes first). `extra` goes to zip
// before the names (for example "-y" to store links as links).
inline void zipWithTool(const QString &archive, const QString &staging, const QStringList &names, bool folderEntries,
                        const QStringList &extra = {})
{
    QFile::remove(archive);
    QProcess process;
    process.setWorkingDirectory(staging);
    QStringList args = extra;
    args << QStringLiteral("-q") << QStringLiteral("-r");
    if (!folderEntries)
        args << QStringLiteral("-D");
    args << archive << names;
    process.start(QStringLiteral("zip"), args);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

inline void zipEntriesWithTool(const QString &archive, const QString &staging, const Entries &entries,
                               bool folderEntries = false)
{
    QStringList tops;
    for (const auto &[name, bytes] : entries) {
        writeFile(QDir(staging).filePath(name), bytes);
        const QString top = name.section(QLatin1Char('/'), 0, 0);
        if (!tops.contains(top))
            tops << top;
    }
    zipWithTool(archive, staging, tops, folderEntries);
}

// An archive written entry by entry with Python's zipfile (deflated). `declaredSizes` names
// entries whose uncompressed size in the archive's headers is set to another value.
inline void zipWithPython(const QString &archive, const Entries &entries, const QJsonObject &declaredSizes = {})
{
    static const char script[] = R"(
import base64, json, struct, sys, zipfile, io
job = json.load(sys.stdin)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in job["entries"]:
        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data), compress_type=zipfile.ZIP_DEFLATED)
data = bytearray(buf.getvalue())
for name, size in job["sizes"].items():
    raw = name.encode()
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        if pos < 0: break
        n = struct.unpack_from("<H", data, pos + 28)[0]
        if bytes(data[pos + 46:pos + 46 + n]) == raw:
            struct.pack_into("<I", data, pos + 24, size)
            local = struct.unpack_from("<I", data, pos + 42)[0]
            struct.pack_into("<I", data, local + 22, size)
        pos += 4
open(job["archive"], "wb").write(data)
)";
    QJsonArray list;
    for (const auto &[name, bytes] : entries)
        list.append(QJsonArray{name, QString::fromLatin1(bytes.toBase64())});
    const QJsonObject job{{QStringLiteral("archive"), archive},
                          {QStringLiteral("entries"), list},
                          {QStringLiteral("sizes"), declaredSizes}};
    const testsupport::ToolResult result = testsupport::runTool(
        QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)}, QJsonDocument(job).toJson());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

// The entry names that `unzip -Z1` lists, in archive order.
inline QStringList unzipNames(const QString &archive)
{
    const testsupport::ToolResult result = testsupport::runTool(QStringLiteral("unzip"),
                                                                {QStringLiteral("-Z1"), archive});
    return QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace installtest
