// The automation bridge driven through a local socket client of the test: the instance
// file, tokens, request lines, window methods, clicks and finds, the recent panel.
#include "apps/suite/ui/suite_bridge.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_recent.h"
#include "apps/suite/ui/suite_window.h"

#include "suite_test_support.h"

#include <QLocalSocket>
#include <QPushButton>

#include <sys/stat.h>

using namespace suitetest;

namespace {

// Runs the suite application inside the test process with its automation bridge on, and talks to
// it over a local socket as an outside client would. Tests that need the bridge build a scratch:
// it sets the environment, starts the application, reads the socket name and token from the
// instance file and then connects, in that order. A request is one line of JSON carrying the
// token, and the answer is one line of JSON. Between sending and reading the helpers wait with
// waitUntil. Replies are then compared with the application's own objects and files.
struct BridgeScratch {
    QString folder = scratchFolder();
    // Members are destroyed in reverse order: first the socket, then the application, and only
    // then this environment scope. The application thus shuts down with the settings it was
    // started with still in place.
    EnvScope env;
    std::unique_ptr<SuiteApp> app;
    // A snapshot taken once in the constructor; the token and the socket name used by the requests
    // come from here.
    QJsonObject instance;
    QLocalSocket socket;

    // Passing false leaves the application without a window, for requests that must answer in that
    // state.
    explicit BridgeScratch(bool window = true)
    {
        // The variables have to be set before the application is constructed below. The base
        // folder lies in the scratch folder, so the instance file is written there too.
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_BRIDGE", "1")
            .unset("TESK_SUITE_REGISTRY")
            .unset("TESK_LANGUAGE")
            .set("TESK_SUITE_CHANNEL", folder + "/no-channel");
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        if (window)
            app->showWindow();
        // Read without waiting, so the file must exist by now. If it is missing, the object is
        // empty, the socket name is empty too and the connection check below fails.
        instance = QJsonDocument::fromJson(readFile(instanceFile())).object();
        socket.connectToServer(instance.value("socket").toString());
        // Fatal assertions return from the function and cannot be used in a constructor, so a
        // failed connection is recorded and the test goes on.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    }
    QString instanceFile() const
    {
        // The path is built here from the process id and not asked from the bridge, so reading it
        // also checks where the bridge puts the file.
        return folder + "/base/TeskBridge/instances/" + QString::number(QCoreApplication::applicationPid()) + ".json";
    }
    QByteArray requestLine(const QString &method, const QJsonObject &params = {},
                           const QJsonValue &token = QJsonValue())
    {
        QJsonObject request{{"id", 7}, {"method", method}, {"params", params}};
        // The default value is a JSON null and means the valid token of this instance. A request
        // with no token at all therefore cannot be made here and is written out as raw text by the
        // tests.
        request.insert("token", token.isUndefined() || token.isNull() ? instance.value("token") : token);
        // The compact form has no line breaks, which matters because a line break ends a request.
        // The caller adds the ending, so both "\n" and "\r\n" can be tried.
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }
    // Sends raw bytes and reads one reply line.
    QJsonObject exchange(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
        // On a timeout an empty object comes back, so the caller's comparison fails instead of
        // reading half a line. One reply is read per call; a second one would stay in the socket
        // and be taken for the answer to the next request.
        if (!waitUntil([&] { return socket.canReadLine(); }))
            return {};
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        return exchange(requestLine(method, params) + "\n");
    }
};

} // namespace

TEST(SuiteBridge, InstanceFileAndTokens)
{
    // Both are kept outside the inner scope, because they are compared after that suite has been
    // destroyed.
    QString firstToken;
    QString file;
    {
        BridgeScratch s;
        file = s.instanceFile();
        const QStringList keys{"application", "applicationPath", "pid",     "pipe", "platform",
                               "protocol",    "socket",          "started", "token"};
        // A JSON object returns its keys sorted, so the expected list is alphabetical. Comparing
        // the whole list also catches an additional key.
        EXPECT_EQ(s.instance.keys(), keys);
        EXPECT_EQ(s.instance.value("pid").toInteger(), QCoreApplication::applicationPid());
        EXPECT_EQ(s.instance.value("pipe").toString(),
                  QStringLiteral("tesk-suite-bridge-%1").arg(QCoreApplication::applicationPid()));
        EXPECT_EQ(s.instance.value("application").toString(), QStringLiteral("Tesk Suite"));
        // Holds only when the tests run on Qt's offscreen platform.
        EXPECT_EQ(s.instance.value("platform").toString(), QStringLiteral("offscreen"));
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(s.instance.value("token").toString()).hasMatch());
        struct stat info {};
        ASSERT_EQ(stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask removes the file type bits. Mode 0600 lets only the owner read the file, which
        // matters because it contains the token.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(readFile(file).endsWith('\n'));
        firstToken = s.instance.value("token").toString();
    }
    EXPECT_FALSE(QFile::exists(file)); // gone with the suite
    // The second suite runs under the same process id and so has the same pipe name; the token has
    // to be new all the same.
    BridgeScratch again;
    EXPECT_NE(again.instance.value("token").toString(), firstToken);

    // TESK_BRIDGE "0" or empty, or a normal start: no bridge.
    for (const char *value : {"0", ""}) {
        // The scope lives for one pass of the loop and overrides the "1" set by the scratch above.
        EnvScope env;
        env.set("TESK_BRIDGE", value);
        EXPECT_EQ(SuiteBridge::create(again.app.get()), nullptr);
    }
}

TEST(SuiteBridge, RequestLines)
{
    BridgeScratch s;
    QString token = s.instance.value("token").toString();
    QString wrong = token;
    // Changes only the last of the 32 digits, to one that surely differs: 0 becomes 1 and anything
    // else becomes 0. Length and form stay valid, so the token can be refused only by its value.
    wrong[31] = wrong[31] == u'0' ? u'1' : u'0';
    const QJsonObject badToken{{"code", "bad-token"}};
    // A wrong or missing token: refused, and "app.quit" does not run.
    EXPECT_EQ(s.exchange(s.requestLine("app.quit", {}, wrong) + "\n"),
              (QJsonObject{{"id", 7}, {"ok", false}, {"error", badToken}}));
    // The id comes back as the string it was sent as, and a missing token gives the same error
    // code as a wrong one.
    EXPECT_EQ(s.exchange(R"({"id": "x", "method": "app.quit"})"
                         "\n"),
              (QJsonObject{{"id", "x"}, {"ok", false}, {"error", badToken}}));
    // Gives a quit that was merely queued the chance to run; without this the window check could
    // pass too early.
    QCoreApplication::processEvents();
    EXPECT_NE(s.app->window(), nullptr);
    // Valid JSON that is not an object gets the same code as text that cannot be parsed.
    EXPECT_EQ(s.exchange("[1]\n").value("error").toObject().value("code").toString(), QStringLiteral("bad-json"));
    EXPECT_EQ(s.exchange("{nope\n").value("error").toObject().value("code").toString(), QStringLiteral("bad-json"));

    // "\r\n" endings and empty lines; no id, no id back.
    const QJsonObject ping = s.exchange("\r\n" + s.requestLine("ping") + "\r\n");
    // The empty line sent first must produce no reply. If it did, that reply would be the one read
    // here, and it would not carry id 7.
    EXPECT_EQ(ping.value("id").toInt(), 7);
    EXPECT_TRUE(ping.value("ok").toBool());
    EXPECT_EQ(ping.value("result").toObject().value("application").toString(), QStringLiteral("Tesk Suite"));
    EXPECT_TRUE(ping.value("result").toObject().value("window").toBool());
    const QJsonObject noId = s.exchange(R"({"token": ")" + token.toUtf8()
                                        + R"(", "method": "ping"})"
                                          "\n");
    EXPECT_FALSE(noId.contains("id"));
    EXPECT_TRUE(noId.value("ok").toBool());

    struct Case {
        const char *method;
        QJsonObject params;
        const char *error; // nullptr: ok
    };
    // The order counts: the first row sets the filter to "bild" and the second is refused, so the
    // state read after the loop must still say "bild". The scroll value of 40 is likewise checked
    // later.
    const Case cases[] = {
        {"suite.filter", {{"filter", "bild"}}, nullptr},
        {"suite.filter", {{"filter", "photos"}}, "unknown-filter"},
        {"suite.focus", {{"tile", "teskpdf"}}, "unknown-tile"},
        {"suite.activate", {{"tile", "nope"}, {"action", "install"}}, "unknown-tile-or-action"},
        {"suite.activate", {{"tile", "teskpdf"}, {"action", "bogus"}}, "unknown-tile-or-action"},
        {"suite.recentBogus", {}, "unknown-method"},
        {"no.such", {}, "unknown-method"},
        {"suite.scroll", {{"value", 40}}, nullptr},
        {"ui.screenshot", {{"path", ""}}, "not-saved"},
        {"suite.channel", {{"line", "start teskpdf 1"}}, "not-sent"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.method);
        const QJsonObject reply = s.call(item.method, item.params);
        EXPECT_EQ(reply.value("ok").toBool(), item.error == nullptr);
        if (item.error) {
            // The whole error object is compared, so it must hold the code and nothing else.
            EXPECT_EQ(reply.value("error").toObject(), (QJsonObject{{"code", item.error}}));
        }
    }
    const QJsonObject state = s.call("suite.state").value("result").toObject();
    EXPECT_EQ(state.value("filter").toString(), QStringLiteral("bild"));
    const QJsonObject scroll = state.value("scroll").toObject();
    // The scroll position is limited by its maximum: with a maximum of 25 the request for 40 ends
    // at 25, and with nothing to scroll it ends at 0.
    EXPECT_EQ(scroll.value("value").toInt(), std::min(40, scroll.value("maximum").toInt()));
    EXPECT_TRUE(state.contains("receivedFiles"));

    const QJsonObject negative = s.call("bridge.wait", {{"ms", -5}});
    EXPECT_TRUE(negative.value("ok").toBool());
    // A negative time counts as no wait and is not an error.
    EXPECT_EQ(negative.value("result").toObject().value("waited").toInt(), 0);
    // Only a lower bound is checked, since a timer may fire late.
    EXPECT_GE(s.call("bridge.wait", {{"ms", 150}}).value("result").toObject().value("waited").toInt(), 150);
}

TEST(SuiteBridge, ClickFindAndScreenshot)
{
    BridgeScratch s;
    QPushButton *chip = nullptr;
    // The chips share one object name, so the filter property picks the right one.
    for (auto *button : s.app->window()->findChildren<QPushButton *>("SuiteChip"))
        if (button->property("suiteFilter").toString() == "all")
            chip = button;
    ASSERT_NE(chip, nullptr);
    // Another filter is chosen first, so that the click on "all" causes a change that can be seen
    // in the state.
    ASSERT_TRUE(suiteWindowOf(s.app.get())->setFilter("online"));
    // The search text is "&All…" while the chip shows "All", so this finds it only if both are
    // normalized. A count of 1 also means that no other widget matches.
    const QJsonObject found = s.call("ui.find", {{"text", "&" + chip->text() + "…"}}).value("result").toObject();
    ASSERT_EQ(found.value("count").toInt(), 1);
    const QJsonObject match = found.value("matches").toArray()[0].toObject();
    EXPECT_EQ(match.value("objectName").toString(), QStringLiteral("SuiteChip"));
    int clicks = 0;
    QObject::connect(chip, &QPushButton::clicked, [&clicks] { ++clicks; });
    // The centre from the find reply is passed on unchanged, so both methods must use the same
    // coordinates.
    const QJsonObject click =
        s.call("ui.click", {{"x", match.value("centerX")}, {"y", match.value("centerY")}}).value("result").toObject();
    EXPECT_EQ(click, (QJsonObject{{"class", "QPushButton"}, {"objectName", "SuiteChip"}, {"text", "All"}}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(s.call("suite.state").value("result").toObject().value("filter").toString(), QStringLiteral("all"));

    // A click that deletes its target answers empty texts.
    QObject::connect(chip, &QPushButton::released, chip, [chip] { delete chip; });
    // A button emits released before clicked, so the chip is deleted while the bridge is still
    // delivering the click. The reply must then not read the widget, whose memory is gone, and its
    // texts stay empty.
    EXPECT_EQ(
        s.call("ui.click", {{"x", match.value("centerX")}, {"y", match.value("centerY")}}).value("result").toObject(),
        (QJsonObject{{"class", ""}, {"objectName", ""}, {"text", ""}}));

    const QString png = s.folder + "/shot.png";
    const QJsonObject shot = s.call("ui.screenshot", {{"path", png}}).value("result").toObject();
    EXPECT_EQ(shot.value("width").toInt(), s.app->window()->width());
    EXPECT_TRUE(QFile::exists(png));
}

TEST(SuiteBridge, NormalizeUiText)
{
    // Ampersands go even when doubled, so "A&&B" becomes "ab". Two dots or an ellipsis at the end
    // are dropped, but a single dot stays: "Open. " becomes "open." once the space is trimmed.
    const std::pair<const char *, const char *> cases[] = {
        {"&Open", "open"}, {"open..", "open"}, {"Open…", "open"}, {"Open. ", "open."}, {"  A&&B ", "ab"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(normalizeUiText(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

TEST(SuiteBridge, WithoutWindowAndRecentPanel)
{
    {
        // The inner scope ends this windowless suite before the next one starts in the same
        // process. Ping still answers without a window, while scrolling reports an error.
        BridgeScratch s(false);
        EXPECT_FALSE(s.call("ping").value("result").toObject().value("window").toBool());
        EXPECT_EQ(s.call("suite.scroll", {{"value", 1}}).value("error").toObject().value("code").toString(),
                  QStringLiteral("no-window"));
    }
    BridgeScratch s;
    const QString data = s.app->dataDir();
    // Only a.pdf is created; gone.pdf appears in the list below without a file behind it and must
    // be reported as missing.
    writeFile(s.folder + "/docs/a.pdf", "%PDF");
    writeFile(
        recentJsonPath(data),
        QJsonDocument(
            QJsonObject{{"entries", QJsonArray{QJsonObject{{"path", s.folder + "/docs/a.pdf"}, {"ident", "TPdf"}},
                                               QJsonObject{{"path", s.folder + "/docs/gone.pdf"}, {"ident", "TPdf"}}}}})
            .toJson());
    // The list was written to disk directly, so the running suite has to be told to read it again.
    QJsonArray rows = s.call("suite.recentReload").value("result").toObject().value("recent").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].toObject().value("checked").toBool());
    EXPECT_FALSE(rows[0].toObject().value("missing").toBool());
    EXPECT_TRUE(rows[1].toObject().value("missing").toBool());
    // An entry whose file is missing can still be revealed, and the reply records its path.
    const QJsonObject revealed = s.call("suite.recentReveal", {{"index", 1}}).value("result").toObject();
    EXPECT_EQ(revealed.value("recentRevealed").toArray(), QJsonArray({s.folder + "/docs/gone.pdf"}));
    rows = s.call("suite.recentRemove", {{"index", 1}}).value("result").toObject().value("recent").toArray();
    ASSERT_EQ(rows.size(), 1);
    // Read back from disk, which shows that the removal was saved and not just made in the panel.
    // Index 0 below therefore still means a.pdf.
    EXPECT_EQ(loadRecentEntries(data).size(), 1);
    // Opening routes the file; the reply carries the drop record.
    const QJsonObject opened = s.call("suite.recentOpen", {{"index", 0}}).value("result").toObject();
    EXPECT_TRUE(opened.contains("drop"));
}
