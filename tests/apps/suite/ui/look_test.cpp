// The suite's look: the style sheet, the fonts, dialog flags and glyphs.
#include "apps/suite/ui/suite_look.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>

namespace {

// A Qt message handler is a plain function and cannot carry a capture, so the messages collect in
// a global that the test clears first.
QStringList g_warnings;

void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << text;
}

} // namespace

TEST(SuiteLook, StyleSheetParsesWithoutWarnings)
{
    const QString sheet = suiteStyleSheet();
    // The length and the count of opening braces pin the sheet's text: an edit to the sheet that
    // shifts them needs the figures changed here too.
    EXPECT_EQ(sheet.size(), 4928);
    EXPECT_EQ(sheet.count(u'{'), 51);
    g_warnings.clear();
    // Installed before the sheet is set, since Qt may complain while parsing, polishing or
    // painting; grab() forces the painting without a visible window. The earlier handler is put
    // back before the messages are checked.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    QWidget page;
    page.setObjectName("SuitePage");
    page.setStyleSheet(sheet);
    QLabel label(&page);
    // The role has to be set before the label is polished: property selectors are matched then,
    // and a later change would need a repolish.
    label.setProperty("suiteRole", "faint");
    page.ensurePolished();
    label.ensurePolished();
    page.grab();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0xac, 0xac, 0xac));
}

TEST(SuiteLook, Fonts)
{
    const QFont display = suiteDisplayFont(38);
    EXPECT_EQ(display.family(), QStringLiteral("Lato"));
    EXPECT_EQ(display.weight(), 300);
    EXPECT_EQ(display.pixelSize(), 38);
    // QFontInfo reports the font really matched; family() alone would repeat the request even if
    // Lato were not there.
    EXPECT_EQ(QFontInfo(display).family(), QStringLiteral("Lato"));
    EXPECT_EQ(suiteDisplayFont(12).family(), display.family());

    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    EXPECT_EQ(suiteFont(bold, 13, false).weight(), QFont::Bold);
    EXPECT_EQ(suiteFont(bold, 13, false).pixelSize(), 13);
    // With true the weight becomes 600; with false, as above, the caller's weight stays.
    EXPECT_EQ(suiteFont(QFont(), 13, true).weight(), 600);
    const QFont section = suiteSectionFont(QFont());
    EXPECT_EQ(section.pixelSize(), 11);
    EXPECT_EQ(section.weight(), 600);
    EXPECT_EQ(section.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_NEAR(section.letterSpacing(), 0.9, 1.0 / 64); // fonts keep spacing in 1/64 px
}

TEST(SuiteLook, DialogFlagsAndCaption)
{
    QMessageBox box;
    box.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    box.setWindowTitle("First");
    prepareSuiteDialog(&box);
    // Qt adds the system menu to a dialog with a title bar; nothing of the earlier flags stays.
    EXPECT_EQ(int(box.windowFlags() & ~Qt::WindowSystemMenuHint), 266499);
    // The caption is taken when prepareSuiteDialog runs, so the title has to be set before that
    // call; a later title does not reach the property.
    box.setWindowTitle("Second");
    EXPECT_EQ(box.property("CAPTION").toString(), QStringLiteral("First"));
}

TEST(SuiteLook, Glyphs)
{
    for (int glyph = Gear; glyph <= CancelDisc; ++glyph) {
        SCOPED_TRACE(glyph);
        // 18 px at a ratio of 1.5 gives 27 device pixels a side. Of those 729 pixels more than 15
        // must be over half opaque, which catches a glyph that draws nothing.
        const QPixmap pixmap = suiteGlyphPixmap(SuiteGlyph(glyph), Qt::white, 18, 1.5);
        EXPECT_EQ(pixmap.size(), QSize(27, 27));
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(18, 18));
        const QImage image = pixmap.toImage();
        int painted = 0;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 27; ++x)
                painted += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(painted, 15);
    }
    // The gear has a hole, the cancel disc a cross cut out of its centre.
    EXPECT_EQ(qAlpha(suiteGlyphPixmap(Gear, Qt::white, 40, 1).toImage().pixel(20, 20)), 0);
    EXPECT_EQ(qAlpha(suiteGlyphPixmap(CancelDisc, Qt::white, 40, 1).toImage().pixel(20, 20)), 0);
    EXPECT_EQ(qAlpha(suiteGlyphPixmap(CancelDisc, Qt::white, 40, 1).toImage().pixel(20, 8)), 255);
    // A value without a drawing still gives a pixmap of the full size, 18 × 2 = 36, with nothing
    // painted.
    const QImage none = suiteGlyphPixmap(SuiteGlyph(9), Qt::white, 18, 2).toImage();
    EXPECT_EQ(none.size(), QSize(36, 36));
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x)
            ASSERT_EQ(qAlpha(none.pixel(x, y)), 0);
    // The disabled state is grey whatever the caller's colours.
    const QIcon icon = suiteGlyphIcon(Dots, 18, Qt::red, Qt::green);
    const QImage disabled = icon.pixmap(QSize(18, 18), 1.0, QIcon::Disabled).toImage();
    const QImage active = icon.pixmap(QSize(18, 18), 1.0, QIcon::Active).toImage();
    // The mask drops the alpha byte, so only the colours are compared.
    EXPECT_EQ(QColor(disabled.pixel(9, 9)).rgb() & 0xFFFFFF, QColor(172, 172, 172).rgb() & 0xFFFFFF);
    EXPECT_EQ(QColor(active.pixel(9, 9)).rgb() & 0xFFFFFF, QColor(Qt::green).rgb() & 0xFFFFFF);
}
