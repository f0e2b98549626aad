// Installed fonts pinned for tests: the host font lookup of the programs a test starts (and of
// its own process) sees only the Liberation and DejaVu files while the scope lives.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace testsupport {

// Installed fonts pinned to the Liberation and DejaVu files for the lifetime of the scope; the
// description is written into folder.
class PinnedHostFonts {
public:
    explicit PinnedHostFonts(const QString &folder)
    {
        QByteArray fonts;
        for (const char *dir : {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"}) {
            for (const QFileInfo &file :
                 QDir(QLatin1String(dir)).entryInfoList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
                fonts += (fonts.isEmpty() ? "" : ",")
                         + ("{\"name\": \"" + file.completeBaseName().toUtf8() + " (TrueType)\", \"file\": \""
                            + file.filePath().toUtf8() + "\"}");
        }
        m_path = folder + QStringLiteral("/hostfonts.json");
        QFile json(m_path);
        EXPECT_TRUE(json.open(QIODevice::WriteOnly));
        json.write("{\"fontFolder\": \"" + folder.toUtf8() + "/none\", \"machineFonts\": [" + fonts + "]}");
        json.close();
        qputenv("TESK_HOST_FONTS", m_path.toLocal8Bit());
    }
    ~PinnedHostFonts() { qunsetenv("TESK_HOST_FONTS"); }
    PinnedHostFonts(const PinnedHostFonts &) = delete;
    PinnedHostFonts &operator=(const PinnedHostFonts &) = delete;

private:
    QString m_path;
};

} // namespace testsupport
