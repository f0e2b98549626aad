// What the converter loads: a PDF copied to PDF draws nothing and reads no font program, so it
// opens none of the drawing, image and font libraries; a job that draws opens them as it draws.
#include "conv_run.h"
#include "tests/support/test_pdf.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using convrun::ScratchDir;

TEST(StartUp, LibrariesOpenWhenAJobFirstNeedsThem)
{
#ifndef TESK_DELAY_LOAD
    GTEST_SKIP() << "built without TESK_DELAY_LOAD: every library loads at start";
#endif
    ScratchDir dir("startup");
    const QString input = dir.write("in.pdf", testsupport::TestPdf::onePage().build());
    const QStringList opened = {"libQt6Gui.so.6", "libfreetype.so.6", "libharfbuzz.so.0", "libharfbuzz-subset.so.0",
                                "libjpeg.so.62",  "libopenjp2.so.7",  "libpng16.so.16"};
    struct Case {
        const char *what;
        QStringList items;
        bool draws; // loads the GUI library (which needs the font and image libraries itself)
    };
    const Case cases[] = {
        {"PDF", {"-o", dir.path("out.pdf"), input}, false},
        {"PNG", {"-M", "genpnga", "-d", "20", "-o", dir.path("page"), input}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files")); // the loader's list, on stderr
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESKPDFCONV_PATH),
                      {QStringLiteral("call_teskpdf_conv"), convrun::convArgument(c.items)});
        ASSERT_TRUE(process.waitForFinished(300000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray loader = process.readAllStandardError();
        EXPECT_TRUE(out.contains("Result: 0\n")) << out.toStdString();
        QStringList loaded;
        for (const QString &library : opened) {
            if (loader.contains("file=" + library.toLatin1() + " "))
                loaded.append(library);
        }
        if (c.draws)
            EXPECT_TRUE(loaded.contains(QStringLiteral("libQt6Gui.so.6"))) << loaded.join(' ').toStdString();
        else
            EXPECT_EQ(loaded.join(' ').toStdString(), "");
    }
    EXPECT_GT(QFileInfo(dir.path("page.png")).size(), 0);
}

} // namespace
