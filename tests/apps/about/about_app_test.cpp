// The control channel of AboutApp, in process, with a test sender.
#include "apps/about/about_app.h"
#include "apps/about/about_dialog.h"
#include "platform/process/local_server.h"
#include "tests/apps/about/about_fixtures.h"
#include "tests/support/stream_bytes.h"

#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using aboutfixtures::waitFor;

namespace {

QString uniqueIdent()
{
    return "tesk-about-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

class AboutChannel : public ::testing::Test {
protected:
    void start(const QString &name)
    {
        ident = name;
        app = std::make_unique<AboutApp>(AboutArguments{{"ident", ident}, {"animate", "0"}, {"min-show-time", "0"}});
    }
    QString status() const { return app->aboutDialog()->findChild<QLabel *>("statusLabel")->text(); }
    std::unique_ptr<QLocalSocket> connectSender()
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath());
        EXPECT_TRUE(socket->waitForConnected(30000)) << socket->errorString().toStdString();
        return socket;
    }
    // Sends one message on a connection of its own and waits until it was read.
    void send(const QVariant &value)
    {
        auto socket = connectSender();
        socket->write(testsupport::streamedVariant(value));
        socket->flush();
        const QString before = status();
        const int finishedBefore = finished ? finished->count() : 0;
        waitFor([&] { return status() != before || (finished && finished->count() != finishedBefore); }, 1000);
        QTest::qWait(50);
    }
    QString socketPath() const { return teskplatform::localServerPath(ident); }

    QString ident;
    std::unique_ptr<AboutApp> app;
    std::unique_ptr<QSignalSpy> finished;
};

const QString shown = "<p><span style=\"color:#ff0000\">shown</span>";
const QString cleared = "<p><span style=\"color:#ff0000\"></span>";

} // namespace

TEST_F(AboutChannel, AppliesMessagesAndQuit)
{
    start(uniqueIdent());
    ASSERT_TRUE(app->isListening());
    finished = std::make_unique<QSignalSpy>(app.get(), &AboutApp::finish);

    send(QVariantMap{{"message", "shown"}});
    EXPECT_EQ(status(), shown);
    EXPECT_EQ(finished->count(), 0);

    send(QVariantMap{{"quit", 1}, {"message", "ignored"}});
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(status(), shown);

    for (const QVariant &other : {QVariant(QVariantMap{{"other", "x"}}), QVariant(QString("text"))}) {
        send(QVariantMap{{"message", "shown"}});
        send(other);
        EXPECT_EQ(status(), cleared);
    }
    // Bytes naming no known type cannot be decoded: they clear the line too.
    send(QVariantMap{{"message", "shown"}});
    {
        auto socket = connectSender();
        socket->write(QByteArray::fromHex("0000fff00000000000"));
        socket->flush();
        EXPECT_TRUE(waitFor([&] { return status() == cleared; }, 1000));
    }

    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
}

TEST_F(AboutChannel, ReadsEachConnectionOnItsOwn)
{
    start(uniqueIdent());
    const QByteArray message = testsupport::streamedVariant(QVariantMap{{"message", "shown"}});

    auto split = connectSender();
    split->write(message.left(5));
    split->flush();
    QTest::qWait(300);
    EXPECT_EQ(status(), QString());
    split->write(message.mid(5));
    split->write(testsupport::streamedVariant(QVariantMap{{"message", "second"}}));
    split->flush();
    ASSERT_TRUE(waitFor([&] { return status() == shown; }, 1000));
    QTest::qWait(200);
    EXPECT_EQ(status(), shown) << "a second message on the connection applied";

    auto silent = connectSender();
    silent->write(message.left(3));
    silent->flush();
    auto other = connectSender();
    other->write(testsupport::streamedVariant(QVariantMap{{"message", "other"}}));
    other->flush();
    EXPECT_TRUE(waitFor([&] { return status().contains(">other<"); }, 1000));

    // Bytes that never form a value clear the line when the connection closes.
    silent->disconnectFromServer();
    EXPECT_TRUE(waitFor([&] { return status() == cleared; }, 1000));
}

TEST_F(AboutChannel, NameAlreadyTaken)
{
    // A stale socket left by an ended process does not stop listening.
    {
        const QString name = uniqueIdent();
        const QByteArray path = QFile::encodeName(teskplatform::localServerPath(name));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        start(name);
        EXPECT_TRUE(app->isListening());
        send(QVariantMap{{"message", "shown"}});
        EXPECT_EQ(status(), shown);
        app.reset();
    }
    // A live server keeps its name and its connections.
    {
        QLocalServer live;
        const QString name = uniqueIdent();
        ASSERT_TRUE(live.listen(teskplatform::localServerPath(name)));
        start(name);
        EXPECT_FALSE(app->isListening());
        auto sender = connectSender();
        EXPECT_TRUE(waitFor([&] { return live.hasPendingConnections(); }, 1000));
        app.reset();
    }
    // A regular file at the name stays as it is.
    {
        const QString path = aboutfixtures::workDir() + "/regular-file";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
        file.close();
        QFile::copy(path, path + ".orig");
        start(path);
        EXPECT_FALSE(app->isListening());
        const auto cmp = testsupport::runTool("cmp", {path, path + ".orig"});
        EXPECT_EQ(cmp.exitCode, 0);
        app.reset();
        QFile::remove(path);
        QFile::remove(path + ".orig");
    }
}

// A file another user left at the name in the shared temporary folder does not matter: the
// socket of a bare name stands in the user's private runtime folder.
TEST_F(AboutChannel, NameTakenInTheSharedTemporaryFolder)
{
    const QString name = uniqueIdent();
    const QString shared = QDir::tempPath() + "/" + name;
    {
        QFile file(shared);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("another user's file\n");
    }
    start(name);
    ASSERT_TRUE(app->isListening());
    EXPECT_EQ(app->fullServerName(), teskplatform::userRuntimePath() + "/" + name);
    EXPECT_NE(app->fullServerName(), shared);
    send(QVariantMap{{"message", "shown"}});
    EXPECT_EQ(status(), shown);
    QFile file(shared);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("another user's file\n"));
    app.reset();
    QFile::remove(shared);
}

namespace {

// A list nested `depth` deep, written as QDataStream writes a QVariant: type id, null flag,
// count, and the one element; the innermost list is empty.
QByteArray nestedList(int depth)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (int i = 0; i < depth; ++i)
        out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(i + 1 < depth ? 1 : 0);
    return bytes;
}

} // namespace

// Messages beyond the bounds (nested 100,000 deep, or claiming four billion elements, or larger
// than a megabyte) close their connection and change nothing; About goes on and serves the
// next connection. Nesting within the bound is read.
TEST_F(AboutChannel, MessagesBeyondTheBoundsAreRefused)
{
    start(uniqueIdent());
    send(QVariantMap{{"message", "shown"}});
    ASSERT_EQ(status(), shown);

    QByteArray huge;
    {
        QDataStream out(&huge, QIODevice::WriteOnly);
        out << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(0xffffffffu);
    }
    QByteArray large;
    {
        QDataStream out(&large, QIODevice::WriteOnly);
        out << QVariant(QVariantMap{{"message", QString(600000, QChar(u'x'))}});
    }
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    const Row rows[] = {{"100,000 deep", nestedList(100000)}, {"four billion entries", huge}, {"1.2 MB", large}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto socket = connectSender();
        socket->write(row.bytes);
        socket->flush();
        EXPECT_TRUE(waitFor([&] { return socket->state() == QLocalSocket::UnconnectedState; }, 10000))
            << "the connection stays open";
        EXPECT_EQ(status(), shown);
    }
    // A list within the bound is a message that is not a map: it clears the line.
    send(QVariant(QVariantList{QVariantList{QVariantList{}}}));
    EXPECT_EQ(status(), cleared);
    send(QVariantMap{{"message", "shown"}});
    EXPECT_EQ(status(), shown);
}
