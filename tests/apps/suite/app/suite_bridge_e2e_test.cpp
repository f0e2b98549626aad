// TeskSuite as a program in a real X server, steered through teskprobe's bridge and channel
// commands: a drop that installs TeskImpose through the setup stand-in (its job checked with
// jq) and then opens the document, a channel line, a screenshot checked with ImageMagick,
// and the quit.
#include "tests/support/tool_run.h"

#include "suite_probe.h"

#include <QCoreApplication>
#include <QProcess>

using namespace suitetest;
using testsupport::runTool;

// Runs the suite as a separate process against a scratch folder that holds its programs, product
// lists, update offer and document. The environment variables point the suite at these. The test
// then steers it through the bridge, whose instance file carries the process number. Each phase
// waits for the one before: the update check ends before the drop, the product log shows the
// opened document before the job is examined, and the quit comes last.
TEST(SuiteProgramXvfb, DropInstallsThroughTheSetupProgramThenOpens)
{
    const QString s = scratchFolder();
    const QString bin = s + "/bin";
    QDir().mkpath(bin);
    copyProgram(QStringLiteral(TESK_SUITE_PROGRAM), bin + "/TeskSuite");
    copyProgram(QStringLiteral(TESK_SETUP_STANDIN), bin + "/TeskSuiteSetup");
    copyProgram(QStringLiteral(TESK_UPDATER_STANDIN), bin + "/TeskUpdater");

    // Installed: TeskPDF. Offered: TeskImpose 12.0 build 9427 from the fixture folder.
    writeFile(s + "/apps/TeskPDF", "#!/bin/sh\n");
    // This file exists from the start, yet the drop must still answer "not installed yet", because
    // products.json lists only TeskPDF.
    writeFile(s + "/apps/TeskImpose", "#!/bin/sh\n");
    const QJsonObject pdf = installedProductEntry("pdf", "{11111111-0000-0000-0000-000000000001}", "12.0.9426",
                                                  s + "/apps/TeskPDF");
    const QJsonObject imp = installedProductEntry("imp", "{11111111-0000-0000-0000-000000000002}", "12.0.9427",
                                                  s + "/apps/TeskImpose");
    writeFile(s + "/products.json", QJsonDocument(QJsonObject{{"products", QJsonArray{pdf}}}).toJson());
    writeFile(s + "/products-after.json", QJsonDocument(QJsonObject{{"products", QJsonArray{pdf, imp}}}).toJson());
    QByteArray package(700000, '\0');
    // A repeating pattern instead of zeros: byte 1 is 31, byte 9 is 279 % 253 = 26. The largest
    // product, 699999 * 31, still fits in an int.
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 31 % 253);
    writeFile(s + "/U/TeskImpose.zip", package);
    // sha256sum prints the digest, then the file name; the first 64 characters are the hex digest.
    const QByteArray sha = runTool("sha256sum", {s + "/U/TeskImpose.zip"}).out.left(64);
    // Size and digest must match the package written above. The same two values are expected again
    // in the job's step.
    writeFile(s + "/U/imp.xml",
              "<!DOCTYPE vupd><vupd version=\"1.0\"><errorcode>WEBUPDATE_OK</errorcode><build>9427</build>"
              "<version>12.0</version><installer href=\"fixture:TeskImpose.zip\" size=\"700000\" sha256=\""
                  + sha + "\"/></vupd>");
    writeFile(s + "/D/x.tkmg", "document");
    // The line with products-after.json stands between "installing" and "done", so the list that
    // includes TeskImpose is named before the job reports its end.
    writeFile(s + "/script.txt",
              "{\"state\":\"installing\",\"installer\":\"imp\"}\n!products " + (s + "/products-after.json").toUtf8()
                  + "\n{\"state\":\"done\",\"installer\":\"imp\"}\n{\"state\":\"finished\",\"ok\":true}\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A short name: the socket lands in the temporary folder, within the path limit of sockets.
    const QString channel = QStringLiteral("tesk-e2e-channel-%1").arg(QCoreApplication::applicationPid());
    const std::pair<const char *, QString> vars[] = {
        {"TESK_BRIDGE", "1"},
        {"TESK_SUITE_BASE", s + "/B"},
        {"TESK_SUITE_SCREEN", "1024x768"},
        {"TESK_SUITE_REGISTRY", "system"},
        {"TESK_PLATFORM_PRODUCTS", s + "/products.json"},
        {"ProgramData", s + "/P"},
        {"TESK_SUITE_CHANNEL", channel},
        {"TESK_SIBLING_PRODUCT_LOG", s + "/L"},
        {"TESK_SUITE_UPDATES", s + "/U"},
        {"TESK_STANDIN_LOG", s + "/setup.log"},
        {"TESK_STANDIN_SCRIPT", s + "/script.txt"},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    for (const auto &[name, value] : vars)
        env.insert(QString::fromLatin1(name), value);
    // The expected dialog texts below are English, so a language set by the caller must not reach
    // the suite.
    env.remove("TESK_LANGUAGE");
    QProcess suite;
    suite.setProcessEnvironment(env);
    suite.setProcessChannelMode(QProcess::ForwardedChannels);
    suite.start(bin + "/TeskSuite", {"automation=1"});
    ASSERT_TRUE(suite.waitForStarted());
    const QString pid = QString::number(suite.processId());
    Probe probe{s + "/B/TeskBridge/instances/" + pid + ".json"};
    // The probe works through this file, so no call is made before it exists.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(probe.instance); }, 20000));

    const QJsonObject ping = probe.call("ping").value("result").toObject();
    EXPECT_EQ(ping.value("application").toString(), QStringLiteral("Tesk Suite"));
    EXPECT_EQ(ping.value("pid").toInteger(), suite.processId());
    EXPECT_TRUE(ping.value("window").toBool());

    // A missing value counts as busy, so an incomplete answer prolongs the wait instead of ending
    // it early.
    ASSERT_TRUE(waitUntil([&] { return !probe.state().value("updatesBusy").toBool(true); }, 20000));
    const QJsonObject dropped = probe.call("suite.drop", {{"target", "symbol"}, {"files", QJsonArray{s + "/D/x.tkmg"}}})
                                    .value("result")
                                    .toObject();
    // The whole object is compared, so an additional key fails too. The 700000 bytes appear as 1
    // MB.
    EXPECT_EQ(dropped.value("drop").toObject().value("install").toObject(),
              (QJsonObject{{"title", "TeskImpose is not installed yet"},
                           {"text", "The Suite downloads TeskImpose (1 MB) and opens “x.tkmg” afterwards."},
                           {"programs", QJsonArray{"teskimpose"}}}));
    ASSERT_TRUE(waitUntil([&] { return readFile(s + "/L").contains("x.tkmg"); }, 30000));
    const QString cache = s + "/P/Tesk/Suite/cache";
    // Equality with a single line also proves that setup ran exactly once. The pipe name ends in
    // the suite's process number.
    EXPECT_EQ(readFile(s + "/setup.log"),
              ("setup|--job|" + cache + "/job.json|--pipe|tesk-suite-setup-" + pid + "\n").toUtf8());
    // The job is read from setup.log.job, since job.json itself must be gone by now. The offer's
    // version 12.0 and build 9427 become 12.0.0.9427 in the file name.
    const auto jq = runTool(
        "jq", {"-c", "[(.steps | length), .steps[0].action, .steps[0].file, .steps[0].size, .steps[0].sha256]",
               s + "/setup.log.job"});
    EXPECT_EQ(jq.out.trimmed(),
              "[1,\"install\",\"" + (cache + "/TeskImpose-12.0.0.9427.zip").toUtf8() + "\",700000,\"" + sha + "\"]");
    EXPECT_FALSE(QFile::exists(cache + "/TeskImpose-12.0.0.9427.zip"));
    EXPECT_FALSE(QFile::exists(cache + "/job.json"));
    const QString launched = QString::fromUtf8(readFile(s + "/L"));
    EXPECT_TRUE(launched.contains("TeskImpose") && launched.contains(s + "/D/x.tkmg")) << launched.toStdString();

    QProcessEnvironment probeEnv = QProcessEnvironment::systemEnvironment();
    // The sender must use the same channel name as the suite, or its line would not arrive there.
    probeEnv.insert("TESK_SUITE_CHANNEL", channel);
    QProcess sender;
    sender.setProcessEnvironment(probeEnv);
    sender.start(QStringLiteral(TESKPROBE_PATH), {"suite-channel", "start teskpdf 42"});
    ASSERT_TRUE(sender.waitForFinished(20000));
    EXPECT_EQ(sender.readAllStandardOutput(), QByteArray("sent\n"));
    EXPECT_EQ(sender.exitCode(), 0);
    // "sent" only tells that the line went out; the suite takes it in on its own time, so its
    // state is polled.
    ASSERT_TRUE(waitUntil([&] { return !probe.state().value("running").toArray().isEmpty(); }));
    EXPECT_EQ(probe.state().value("running").toArray(), QJsonArray{"teskpdf:42"});

    const QJsonObject window = probe.state().value("window").toObject();
    const QJsonObject shot = probe.call("ui.screenshot", {{"path", s + "/shot.png"}}).value("result").toObject();
    // %k is the number of distinct colours; more than one means the picture is not a blank area.
    const auto identify = runTool("identify", {"-format", "%w %h %k", s + "/shot.png"});
    const QList<QByteArray> fields = identify.out.trimmed().split(' ');
    // Stops here on a malformed answer, because the checks below index all three fields.
    ASSERT_EQ(fields.size(), 3) << identify.out.toStdString();
    EXPECT_EQ(fields[0].toInt(), window.value("width").toInt());
    EXPECT_EQ(fields[1].toInt(), window.value("height").toInt());
    EXPECT_EQ(fields[0].toInt(), shot.value("width").toInt());
    EXPECT_GT(fields[2].toInt(), 1);

    probe.call("app.quit");
    ASSERT_TRUE(suite.waitForFinished(20000));
    EXPECT_EQ(suite.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(suite.exitCode(), 0);
    // A normal quit also removes the instance file.
    EXPECT_FALSE(QFile::exists(probe.instance));
}
