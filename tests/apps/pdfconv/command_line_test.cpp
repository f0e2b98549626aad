// The converter run as a program: argument vectors and environments against the exact
// standard output and exit code.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Spells the bytes as two lower-case hex digits each, so "<p>" becomes "3c703e" and the length is
// always even. The odd-length case below therefore has to append a lone "3" by hand.
QString hex(const QByteArray &text)
{
    return QString::fromLatin1(text.toHex());
}

// A run that had to be killed also counts as crashed, so one check of that flag covers both
// endings.
struct ProcessRun {
    QByteArray out;
    // Either 0 to 255 or, after a timeout, -1000, which lies outside that range and so matches no
    // expected code.
    int exitCode;
    bool crashed;
};

// Each env entry is NAME=value and is laid over the environment this test itself runs in. Standard
// error is not collected, so the cases say nothing about it.
ProcessRun runConverter(const QStringList &args, const QStringList &env)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Limits inherited from the caller's shell would change the results. They are removed before
    // the pairs go in, so a case can still set its own.
    environment.remove(QStringLiteral("TESKPDFCONV_TIME_LIMIT_MS"));
    environment.remove(QStringLiteral("TESKPDFCONV_MEMORY_LIMIT_MB"));
    // The split is at the first '=' only: "A=b=c" sets A to "b=c".
    for (const QString &pair : env)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESKPDFCONV_PATH), args);
    // Twenty seconds is far above the 400 ms limits set below, so reaching it means the
    // converter's own limit did not work. A program that cannot be started also returns false here
    // and is reported the same way.
    if (!process.waitForFinished(20000)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        return {QByteArray("<timed out>"), -1000, true};
    }
    // The mask keeps the low eight bits, so an exit code of -1 is compared as 255.
    return {process.readAllStandardOutput(), process.exitCode() & 0xff, process.exitStatus() == QProcess::CrashExit};
}

} // namespace

TEST(CommandLine, OutputAndExitCodes)
{
    // Only the last path component is created, so a folder named by TESK_TEST_TMP has to exist
    // already.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/pdfconv-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    // A named pipe nobody writes: opening it for reading blocks.
    const QString fifo = dir.filePath("blocked.pdf");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Never created, so cases that name it as input exercise the failure to open it.
    const QString missing = dir.filePath("missing.pdf");
    const QString out = dir.filePath("out.trf");
    // A program that loops for hours without growing: only the time limit ends it soon.
    const QString endless = dir.filePath("endless.ps");
    QFile endlessFile(endless);
    // Each pass pushes 1 and pops it again, so the operand stack keeps its depth.
    ASSERT_TRUE(endlessFile.open(QIODevice::WriteOnly)
                && endlessFile.write("%!PS\n{ { { 1 pop } loop } loop } loop\n") > 0);
    // Closing flushes the buffered text; the converter is a separate process and would otherwise
    // find an empty or partial file.
    endlessFile.close();
    // A PDF converted onto itself must survive the refusal.
    const QString own = dir.filePath("own.pdf");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf"), own));

    // The ending shared by the failing cases, except the time limit ones, which expect no output
    // at all and exit code 98.
    const QByteArray notOk = "Finished\nNot Ok!\n";
    struct Case {
        const char *name;
        QStringList args;
        QStringList env;
        QByteArray out;
        // Written as the masked value: the missing input case prints "Result: -1" but expects 255
        // here.
        int exitCode;
    } cases[] = {
        {"empty option list",
         {"call_teskpdf_conv", "EMPTY"},
         {},
         "Result: 1\nOutput Log:\nPSEngine ERROR: no input file\n\n" + notOk,
         1},
        {"no command", {}, {}, notOk, 255},
        {"conv with two option arguments", {"call_teskpdf_conv", "EMPTY", "EMPTY"}, {}, notOk, 255},
        {"command word compared case-sensitively", {"call_teskpdf_CONV", "EMPTY"}, {}, notOk, 255},
        {"pdf2pdfx4 with four arguments",
         {"call_teskpdf_pdf2pdfx4", "EMPTY", "EMPTY", "EMPTY", "EMPTY"},
         {},
         notOk,
         255},
        {"skip font installation",
         {"call_teskpdf_conv", hex("</usr/bin/host><-I>")},
         {},
         "Result: 0\nOutput Log:\nPSEngine: font installation not required, skipped.\n\nFinished\nOk\n",
         0},
        {"odd hex length drops the last character; an open '<' adds no item",
         {"call_teskpdf_conv", hex("<p><-I><x") + "3"},
         {},
         "Result: 0\nOutput Log:\nPSEngine: font installation not required, skipped.\n\nFinished\nOk\n",
         0},
        {"missing input",
         {"call_teskpdf_conv", hex("<p><-o><" + out.toUtf8() + "><" + missing.toUtf8() + ">")},
         {},
         "Result: -1\nOutput Log:\nPSEngine ERROR: couldn't open '" + missing.toUtf8() + "'\n\n" + notOk,
         255},
        {"no output file",
         {"call_teskpdf_conv", hex("<p><" + missing.toUtf8() + ">")},
         {},
         "Result: 1\nOutput Log:\nPSEngine ERROR: no output file (-o)\n\n" + notOk,
         1},
        {"pdf2pdfx4 with a missing input",
         {"call_teskpdf_pdf2pdfx4", hex(missing.toUtf8()), hex(out.toUtf8()), hex("secret"), "EMPTY", "EMPTY"},
         {},
         notOk,
         2},
        {"pdf2pdfx4 onto its own input",
         {"call_teskpdf_pdf2pdfx4", hex(own.toUtf8()), hex(own.toUtf8()), "EMPTY", "EMPTY", "EMPTY"},
         {},
         notOk,
         2},
        {"conv onto its own input",
         {"call_teskpdf_conv", hex("<p><-o><" + own.toUtf8() + "><" + own.toUtf8() + ">")},
         {},
         "Result: 253\nOutput Log:\nPSEngine ERROR: the output file '" + own.toUtf8() + "' is the input file\n\n"
             + notOk,
         253},
        {"screen image of a missing file",
         {"call_teskpdf_screen_image", hex(missing.toUtf8()), hex(out.toUtf8()), "1", "72", "0", "EMPTY", "EMPTY"},
         {},
         notOk,
         3},
        {"screen image whose engine step fails",
         {"call_teskpdf_screen_image", hex(missing.toUtf8()), hex(out.toUtf8()), "1", "72", "0",
          hex("prog\n" + missing.toUtf8()), "EMPTY"},
         {},
         notOk,
         2},
        {"screen image with a wrong argument count", {"call_teskpdf_screen_image", "EMPTY"}, {}, notOk, 255},
        {"screen image time limit",
         {"call_teskpdf_screen_image", hex(fifo.toUtf8()), hex(out.toUtf8()), "1", "72", "0", "EMPTY", "EMPTY"},
         {"TESKPDFCONV_TIME_LIMIT_MS=400"},
         "",
         98},
        {"conv time limit",
         {"call_teskpdf_conv", hex("<p><-T><" + dir.path().toUtf8() + "><-o><" + dir.filePath("endless.pdf").toUtf8()
                                   + "><" + endless.toUtf8() + ">")},
         {"TESKPDFCONV_TIME_LIMIT_MS=400"},
         "",
         98},
        // No display platform is loaded, so one that does not exist changes nothing.
        {"screen image under a display platform that does not exist",
         {"call_teskpdf_screen_image", hex(missing.toUtf8()), hex(out.toUtf8()), "1", "72", "0", "EMPTY", "EMPTY"},
         {"QT_QPA_PLATFORM=no-such-platform"},
         notOk,
         3},
    };
    // The checks in this loop are EXPECTs, so one failing case does not hide the later ones, and
    // the name tells which failed.
    for (const Case &c : cases) {
        const ProcessRun run = runConverter(c.args, c.env);
        // The time limit cases need this too: the converter must exit by itself with 98, not die
        // from a signal.
        EXPECT_FALSE(run.crashed) << c.name;
        EXPECT_EQ(run.out.toStdString(), c.out.toStdString()) << c.name;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    }
    // Read only after all the cases, so a single comparison covers both commands that were given
    // own.pdf as input and output.
    QFile sample(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf"));
    QFile kept(own);
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), sample.readAll());
}
