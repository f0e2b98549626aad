// The teskprobe subcommands of this layer, run as the separate program the tests drive.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the teskprobe program as a child process and compares its exit code and standard output
// with tables of expected results. Each test builds rows of arguments, passes them through probe()
// behind a subcommand name, and checks both fields of the returned result. The ICC rows read
// profiles installed on the system, while the function rows read small PDF object files written to
// a temporary directory first.
struct ProbeResult {
    int exitCode = -1;
    QString out;
};

ProbeResult probe(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(TESKPROBE_PATH), args);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void. After a
    // timeout the code still goes on to read the exit code and output.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

TEST(ProbeIcc, PrintsHeaderAcceptanceAndSrgb)
{
    struct Row {
        QStringList args;
        int exitCode;
        QString out;
    };
    const QString dir = QStringLiteral("/usr/share/color/icc/");
    // Exit code 1 goes with a profile that is not accepted, even when the value count fits. Code 2
    // covers a missing file and a wrong value count: the gray row gives two values for one
    // channel, so the header is printed but no srgb line.
    const Row rows[] = {
        {{dir + "sRGB.icc", "1", "0", "0"},
         0,
         "space RGB\npcs XYZ\nclass mntr\nversion 2.3\naccepted yes\nsrgb-equivalent yes\noutput-table no\n"
         "srgb 255 0 0\n"},
        {{dir + "ghostscript/default_cmyk.icc"},
         0,
         "space CMYK\npcs Lab\nclass prtr\nversion 2.1\naccepted yes\nsrgb-equivalent no\noutput-table yes\n"},
        {{dir + "ghostscript/ps_cmyk.icc", "0", "0", "0", "0"},
         0,
         "space CMYK\npcs XYZ\nclass prtr\nversion 4.2\naccepted yes\nsrgb-equivalent no\noutput-table yes\n"
         "srgb 255 255 255\n"},
        {{dir + "ghostscript/lab.icc", "0.5", "0", "0"},
         1,
         "space Lab\npcs Lab\nclass spac\nversion 2.1\naccepted no\nsrgb-equivalent no\noutput-table no\n"},
        {{dir + "ghostscript/default_gray.icc", "0", "0"},
         2,
         "space GRAY\npcs XYZ\nclass mntr\nversion 2.1\naccepted yes\nsrgb-equivalent no\noutput-table no\n"},
        {{dir + "no-such.icc"}, 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const ProbeResult r = probe(QStringList{"icc"} + row.args);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(r.out.toStdString(), row.out.toStdString());
    }
}

TEST(ProbeFunction, EvaluatesTheFirstObjectOfAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // The QFile closes as the lambda returns, so the text is flushed before the child process
        // opens the path.
        return f.fileName();
    };
    const QByteArray program = "{ dup 0.5 mul exch }";
    const QString calc = write("calc.txt", "7 0 obj\n<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] /Length "
                                               + QByteArray::number(program.size()) + " >>\nstream\n" + program
                                               + "\nendstream\nendobj\n");
    // The stitching object must come first, since the first object is the one evaluated; its two
    // parts are found by reference later in the file.
    const QString stitch = write("stitch.txt",
                                 "1 0 obj << /FunctionType 3 /Domain [0 1] /Functions [2 0 R 3 0 R] /Bounds [0.5] "
                                 "/Encode [0 1 0 1] /Range [0 100] >> endobj\n"
                                 "2 0 obj << /FunctionType 2 /C0 [10] /C1 [11] /N 1 >> endobj\n"
                                 "3 0 obj << /FunctionType 2 /C0 [20] /C1 [21] /N 1 >> endobj\n");
    // Flate-compressed samples 0 and 255: the reader decodes the stream for the function.
    const QByteArray deflated = qCompress(QByteArray("\x00\xff", 2)).mid(4);
    // qCompress puts a four-byte length before the zlib data, and mid(4) drops it because
    // FlateDecode expects the bare zlib stream.
    const QString sampled = write("sampled.txt", "4 0 obj\n<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Domain [0 1] "
                                                 "/Range [0 1] /Filter /FlateDecode /Length "
                                                     + QByteArray::number(deflated.size()) + " >>\nstream\n" + deflated
                                                     + "\nendstream\nendobj\n");
    const QString notFunction = write("name.txt", "5 0 obj /Name endobj\n");
    struct Row {
        QStringList args;
        int exitCode;
        QString out;
    };
    // For 0.8 the program leaves 0.4 below 0.8, printed bottom first; asking for one output keeps
    // the top value. Input 2 is clamped to the domain end 1, giving 0.5 and 1, and the missing
    // third output becomes a leading 0. In the stitching rows 0.75 lies halfway through the second
    // interval, so 20 + 0.5 = 20.5.
    const Row rows[] = {
        {{calc, "0.8"}, 0, "0.4\n0.8\n"},
        {{calc, "--outputs", "1", "0.8"}, 0, "0.8\n"},
        {{calc, "--outputs", "3", "2"}, 0, "0\n0.5\n1\n"},
        {{stitch, "0.75"}, 0, "20.5\n"},
        {{stitch, "0.25"}, 0, "10.5\n"},
        {{sampled, "0.5"}, 0, "0.5\n"},
        {{notFunction, "1"}, 1, ""},
        {{calc}, 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const ProbeResult r = probe(QStringList{"function"} + row.args);
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(r.out.toStdString(), row.out.toStdString());
    }
}

} // namespace
