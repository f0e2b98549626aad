// Running the converter program from a test: its commands, their standard output and exit
// code, and a scratch folder per test.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace convrun {

struct RunResult {
    QByteArray out;
    int exitCode = -1; // the low 8 bits; -1000 when the program did not finish
};

// TeskPDFConv with these arguments, given at most five minutes.
inline RunResult runProgram(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(TESKPDFCONV_PATH), args);
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return {"<timed out>", -1000};
    }
    return {process.readAllStandardOutput(), process.exitCode() & 0xff};
}

inline QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// The conv command's argument for these option items (the program path first, as a host
// passes it), hex-encoded.
inline QString convArgument(const QStringList &items)
{
    QByteArray list = "<TeskPDFConv>";
    for (const QString &item : items)
        list += '<' + item.toLocal8Bit() + '>';
    return hex(list);
}

// The conv command with these option items.
inline RunResult runConv(const QStringList &items)
{
    return runProgram({QStringLiteral("call_teskpdf_conv"), convArgument(items)});
}

// What the conv command prints for a result and a log.
inline QByteArray convOutput(int result, const QByteArray &log)
{
    return "Result: " + QByteArray::number(result) + "\nOutput Log:\n" + log + "\nFinished\n"
           + (result == 0 ? "Ok\n" : "Not Ok!\n");
}

// A fresh folder under the test build's scratch area, removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const QString &prefix)
    {
        const QString base = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
        QDir().mkpath(base);
        dir = std::make_unique<QTemporaryDir>(base + "/" + prefix + "-XXXXXX");
        EXPECT_TRUE(dir->isValid());
    }
    QString path() const { return dir->path(); }
    QString path(const QString &name) const { return dir->filePath(name); }
    // Writes the bytes to the named file and returns its path.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

} // namespace convrun
