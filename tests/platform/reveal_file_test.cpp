// "Show in folder" with the session bus unreachable: the containing folder goes to the
// QDesktopServices handler for "file" URLs, as one URL.
#include "platform/shell/reveal/reveal_file.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class Catcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

TEST(RevealFile, FolderThroughDesktopServicesWithoutDBus)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a b;$(touch x).pdf");
    Catcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    EXPECT_TRUE(revealFile(file));
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // No session bus: the request must take the fallback.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesk-bus");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "reveal_file_test.moc"
