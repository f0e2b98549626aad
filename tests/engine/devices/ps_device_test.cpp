// The base behaviour of the page-device interface, seen through a device that implements only
// the five required operations and records every call it receives.
#include "engine/devices/ps_device.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

// Records calls as text lines so the test can see what the base class does by itself. The test
// calls the device through a PsDevice reference: slots overridden here append to the trace, and
// the others run their base bodies. A base body that forwards to an overridden slot therefore
// leaves a line, while one that does nothing leaves none. The order of the lines is the order of
// the calls.
class TraceDevice : public PsDevice {
public:
    QStringList trace;

    void beginPage(int page, double w, double h, int rotate, const PageBoxes &boxes) override
    {
        trace << QStringLiteral("beginPage %1 %2x%3 %4 %5").arg(page).arg(w).arg(h).arg(rotate).arg(boxes.size());
    }
    void fillPath(const QPainterPath &, const DeviceGState &, bool evenOdd) override
    {
        trace << QStringLiteral("fillPath %1").arg(evenOdd);
    }
    void strokePath(const QPainterPath &, const DeviceGState &) override { trace << QStringLiteral("strokePath"); }
    void drawImage(const QImage &image, const PdfMatrix &m, const DeviceGState &, bool stencil) override
    {
        // Only the scale entries of the matrix are written, so a change in its offsets would not
        // show in the trace.
        trace << QStringLiteral("drawImage %1x%2 [%3 %4] stencil=%5")
                     .arg(image.width())
                     .arg(image.height())
                     .arg(m.a)
                     .arg(m.d)
                     .arg(stencil);
    }
    void showGlyphs(const GlyphRun &run, const DeviceGState &, const QString &font, int type) override
    {
        trace << QStringLiteral("showGlyphs %1 %2 %3").arg(run.size()).arg(font).arg(type);
    }
    void beginGroup(bool isolated, bool knockout, const QByteArray &blend) override
    {
        trace << QStringLiteral("beginGroup %1 %2 %3").arg(isolated).arg(knockout).arg(QString::fromLatin1(blend));
    }
};

TEST(PsDevice, BaseBodiesForwardOrAnswerTheirDefaults)
{
    TraceDevice device;
    PsDevice &base = device;
    const QImage image(3, 2, QImage::Format_ARGB32);
    const PdfMatrix matrix{30, 0, 0, 20, 5, 5};
    DeviceGState group;
    // The blend mode reaches beginGroup only through this state, as beginGroupWithState has no
    // argument for it.
    group.blendMode = "Multiply";

    // The two flags differ so that swapping them while forwarding would give "0 1" instead of "1
    // 0".
    base.beginGroupWithState(group, true, false);
    base.drawJpegImage("\xff\xd8 jpeg bytes", image, matrix, DeviceGState());
    // Four bytes for each of the 3 x 2 pixels, 24 in all. The base body falls back to the QImage
    // passed beside them, as it does for the JPEG bytes above.
    base.drawCmykImage(QByteArray(3 * 2 * 4, '\0'), 3, 2, image, matrix, DeviceGState());
    // Informational and bracketing slots do nothing by default.
    base.endPage();
    base.clipPath(QPainterPath(), DeviceGState(), true);
    base.beginText();
    base.endText();
    base.beginShading(2);
    base.endShading();
    base.setSoftMaskOptions(true, true);
    base.beginSoftMask(true);
    base.endGroup();
    base.beginForm();
    base.endForm();
    base.beginContentTrace(ContentTraceOrigin{0, 12, 1}, "q Q");
    base.beginOperator(0, "q");
    base.endOperator(1);
    base.endContentTrace();
    base.setPageRotation(90);
    base.placeGlyphs(GlyphRun(1), DeviceGState(), 0);

    // The whole list is compared, so an extra line from any bracketing slot, or from placeGlyphs
    // reaching showGlyphs, would fail here.
    EXPECT_EQ(device.trace, QStringList({
                                "beginGroup 1 0 Multiply",
                                "drawImage 3x2 [30 20] stencil=0",
                                "drawImage 3x2 [30 20] stencil=0",
                            }));

    EXPECT_TRUE(base.endSoftMask().isNull());
    EXPECT_FALSE(base.supportsShadings());
    EXPECT_FALSE(base.fillShading(DeviceShading(), QPainterPath(), DeviceGState()));
    EXPECT_FALSE(base.compositesGroups());
    // The one capability query in this test that answers true; a device that does not want
    // outlines has to override it.
    EXPECT_TRUE(base.wantsGlyphOutlines());
    EXPECT_FALSE(base.supportsSoftMasks());
    EXPECT_FALSE(base.wantsContentTrace());
    // No fonts: a load is refused with a reason, so text stays with showGlyphs.
    EXPECT_FALSE(base.takesFonts());
    // Starts empty, so the later check proves that the refusal itself wrote the text.
    QString reason;
    EXPECT_EQ(base.loadPsFont("font program", 0, "F", {1}, &reason, QByteArray()), -1);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(base.replaceFontProgram(0, "font program"));
}

} // namespace
