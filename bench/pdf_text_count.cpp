// pdf_text_count FILE: runs every page of a PDF through the content interpreter onto a device
// that wants no glyph outlines and counts the glyphs and their text; prints "pages N glyphs G
// chars C". Timed by bench/pdf_text.sh beside pdftotext.
#include "bench/bench_input.h"
#include "engine/content/ps_content_interp.h"
#include "engine/cos/pdf_exception.h"
#include "engine/devices/null_geraet.h"

#include <cstdio>

namespace {

using namespace teskpdf;

// Draws nothing (as the mute device) but counts the glyph runs.
class CountingDevice : public NullGeraet {
public:
    void showGlyphs(const GlyphRun &run, const DeviceGState &, const QString &, int) override
    {
        glyphs += run.size();
        for (const GlyphShape &glyph : run)
            chars += glyph.text.size();
    }
    bool wantsGlyphOutlines() override { return false; }
    qint64 glyphs = 0;
    qint64 chars = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdf_text_count FILE\n");
        return 2;
    }
    try {
        const std::unique_ptr<PdiDocument> document = openBenchInput(QString::fromLocal8Bit(argv[1]));
        if (!document) {
            std::fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        CountingDevice device;
        PsContentInterp interp(document.get(), &device);
        for (int page = 1; page <= document->pageCount(); ++page) {
            QString error;
            if (!interp.renderPage(page, &error))
                std::fprintf(stderr, "page %d: %s\n", page, qPrintable(error));
            // As the page outputs do: what the page read of the file need not stay for the next.
            document->releasePageObjects();
        }
        std::printf("pages %d glyphs %lld chars %lld\n", document->pageCount(), device.glyphs, device.chars);
    } catch (const PdfException &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message));
        return 1;
    }
    return 0;
}
