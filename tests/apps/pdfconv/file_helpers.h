// Whole-file reads and writes for the converter's tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace pdfconvtest {

// The bytes of a file; a file that cannot be opened is a test failure.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Writes the bytes as the whole file; a file that cannot be written is a test failure.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A CMYK printer profile that cannot serve as an output profile: Ghostscript's ps_cmyk.icc with
// its B2A0 tag renamed, so it has no table from the connection space to the device.
inline QByteArray cmykProfileWithoutOutputTable()
{
    QByteArray bytes = fileBytes(QStringLiteral("/usr/share/color/icc/ghostscript/ps_cmyk.icc"));
    const qsizetype entry = bytes.indexOf("B2A0");
    EXPECT_GT(entry, 128) << "ps_cmyk.icc has no B2A0 tag";
    if (entry > 0)
        bytes.replace(entry, 4, "none");
    return bytes;
}

} // namespace pdfconvtest
