// The command line, the translations chosen for the system language and the process check.
#include "apps/about/about_arguments.h"
#include "platform/process/process_alive.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// An argument counts only with exactly one equals sign, so "plain" and "a=b=c" are dropped. The
// later of two equal keys wins. That leaves seven keys: empty, bgcolor, centerX, info1, info2,
// video-path and fgcolor.
TEST(AboutArguments, SplitsKeysAndValues)
{
    // The info1 value ends in "zz", which are no hex digits and are skipped in decoding. The info2
    // text contains an equals sign, which gets through because it is hex-encoded and so does not
    // count as a second separator.
    const AboutArguments parsed = parseAboutArguments({
        "plain",
        "a=b=c",
        "empty=",
        "bgcolor=#0000FF",
        "centerX=1",
        "centerX=2",
        "info1=48656c6c6fzz",
        "info2=" + QString::fromLatin1(QByteArray("x=y ü").toHex()),
        "video-path=2f746d702f612e7765626d",
        "fgcolor=4142",
    });
    EXPECT_FALSE(parsed.contains("plain"));
    EXPECT_FALSE(parsed.contains("a"));
    EXPECT_EQ(parsed.value("empty"), QString());
    EXPECT_TRUE(parsed.contains("empty"));
    EXPECT_EQ(parsed.value("bgcolor"), "#0000FF");
    EXPECT_EQ(parsed.value("centerX").toInt(), 2);
    EXPECT_EQ(parsed.value("info1"), "Hello");
    EXPECT_EQ(parsed.value("info2"), QString::fromUtf8("x=y ü"));
    EXPECT_EQ(parsed.value("video-path"), "/tmp/a.webm");
    EXPECT_EQ(parsed.value("fgcolor"), "4142"); // not a hex-encoded key
    EXPECT_EQ(parsed.size(), 7);
}

namespace {

// Writes a one-message .ts file for the context and compiles it to `qm`.
void makeQm(const QString &qm, const QString &context, const QString &translation)
{
    // The ASSERT macros return from this helper only; after a failure here the calling test goes
    // on and fails later on the missing translation.
    QDir().mkpath(QFileInfo(qm).absolutePath());
    const QString ts = qm + ".ts";
    QFile file(ts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                              "<TS version=\"2.1\" language=\"de\"><context><name>%1</name>"
                              "<message><source>Hello</source><translation>%2</translation>"
                              "</message></context></TS>\n")
                   .arg(context, translation)
                   .toUtf8());
    // Closing writes out the buffered text, which lrelease must find complete on disk.
    file.close();
    const auto result = testsupport::runTool(LRELEASE_PATH, {"-silent", ts, "-qm", qm});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QFile::remove(ts);
}

} // namespace

// Each file carries a context of its own, so a translated "Hello" proves that this very file was
// loaded, and an untranslated one that it was not. The names cover a subfolder, a bare language
// code, an upper-case suffix (accepted), an upper-case language code (not accepted) and another
// language.
TEST(AboutArguments, LoadsTranslationsOfTheSystemLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/Translations";
    makeQm(root + "/sub/base.de.qm", "sub", "Hallo sub");
    makeQm(root + "/de.qm", "plain", "Hallo plain");
    makeQm(root + "/z.de.QM", "upper", "Hallo upper");
    makeQm(root + "/x.DE.qm", "wrongcase", "Hallo wrongcase");
    makeQm(root + "/base.fr.qm", "french", "Bonjour");
    // The name matches German but the content is no translation; the valid files must load all the
    // same.
    QFile junk(root + "/y.de.qm");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a translation file");
    junk.close();

    // The probe runs as a process of its own, so the language comes from the environment given to
    // it and not from the locale of the test run.
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables take precedence over LANG and would hide the value set below.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(name);
    env.insert("LANG", "de_DE.UTF-8");
    probe.setProcessEnvironment(env);
    probe.start(TRANSLATIONS_PROBE_PATH,
                {root, "sub:Hello", "plain:Hello", "upper:Hello", "wrongcase:Hello", "french:Hello"});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
    // The first line is the language code, followed by one line for each of the five queries.
    ASSERT_GE(lines.size(), 6) << lines.join('|').toStdString();
    EXPECT_EQ(lines.at(0), "de");
    EXPECT_EQ(lines.at(1), "Hallo sub");
    EXPECT_EQ(lines.at(2), "Hallo plain");
    EXPECT_EQ(lines.at(3), "Hallo upper");
    EXPECT_EQ(lines.at(4), "Hello");
    EXPECT_EQ(lines.at(5), "Hello");
}

TEST(AboutArguments, SystemLanguagePicksItsTranslationFile)
{
    // The translation files use the product's own language codes, several of them not the
    // ISO ones; a language without translations falls back to English.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/Translations";
    // LANG value and expected file code. Malay, for example, uses "id" and Galician "ga", while
    // Slovenian, Finnish and the C locale end at "en".
    const struct {
        const char *lang;
        const char *code;
    } cases[] = {
        {"de_DE.UTF-8", "de"}, {"cs_CZ.UTF-8", "cz"}, {"da_DK.UTF-8", "dk"}, {"ja_JP.UTF-8", "jp"},
        {"sv_SE.UTF-8", "se"}, {"uk_UA.UTF-8", "ua"}, {"zh_CN.UTF-8", "cn"}, {"gl_ES.UTF-8", "ga"},
        {"ms_MY.UTF-8", "id"}, {"nb_NO.UTF-8", "no"}, {"sl_SI.UTF-8", "en"}, {"fi_FI.UTF-8", "en"},
        {"C", "en"},
    };
    // All files exist before the first probe, so each probe has to choose among eleven codes. Each
    // translation contains its code and so tells which file was picked; the "en" file is written
    // three times with the same content.
    for (const auto &c : cases)
        makeQm(root + "/About." + c.code + ".qm", "about", QStringLiteral("Hello %1").arg(c.code));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(name);
        env.insert("LANG", c.lang);
        probe.setProcessEnvironment(env);
        probe.start(TRANSLATIONS_PROBE_PATH, {root, "about:Hello"});
        ASSERT_TRUE(probe.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.at(0), c.code);
        EXPECT_EQ(lines.at(1), QStringLiteral("Hello %1").arg(c.code));
    }
}

TEST(ProcessAlive, ReadsLivingEndedAndInvalidIds)
{
    EXPECT_TRUE(teskplatform::processAlive(getpid()));
    EXPECT_TRUE(teskplatform::processAlive(1)); // another user's process: not signalled, alive
    // None of these names a single process: to kill(), 0 and negative numbers mean process groups
    // or all processes. 1 << 40 does not fit a 32-bit process id and would become 0 if cut down to
    // one.
    for (qint64 invalid : {qint64(0), qint64(-1), qint64(-getpid()), qint64(1) << 40})
        EXPECT_FALSE(teskplatform::processAlive(invalid)) << invalid;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        // _exit ends the child without running the exit handlers and buffered output it inherited
        // from the test process.
        _exit(0);
    }
    EXPECT_TRUE(teskplatform::processAlive(child));
    kill(child, SIGKILL);
    int status = 0;
    // A killed child keeps its process id as a zombie until its parent has waited for it, so the
    // id may be checked as ended only after this call.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(teskplatform::processAlive(child));
}
