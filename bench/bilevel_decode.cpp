// bilevel_decode [--runs N] [--pages N] [--dpi N]: the pages of groff's webpage example rendered
// by Ghostscript (300 dpi by default), decoded as CCITT (Ghostscript's tiffg4, tiffg3 and
// tiffg32d strips: decodeCcittFax beside libtiff) and as JBIG2 (the faxg4 pages wrapped as MMR
// generic regions, and arithmetic generic-region and text-region streams from the tests' writer:
// decodeJbig2 beside libjbig2dec). Each side runs in a child process of its own, several times;
// the program checks that both sides give the same pixels and prints the best times, the peak
// memory of each side and the ratios.
#include "engine/codecs/decode_ccitt.h"
#include "engine/codecs/decode_jbig2.h"

#include "bilevel_pages.h"
#include "jbig2_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <jbig2.h>
#include <tiffio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// posix_spawn takes the environment as an argument, and POSIX leaves declaring this variable to
// the program.
extern char **environ;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// Inputs of one kind: numbered files in the work folder, with a size file per page.
struct Page {
    // In pixels, from the page's .size file, which holds "WIDTH HEIGHT".
    int width = 0, height = 0;
    QByteArray data;
};

// Pages are numbered from 0 without gaps: the first missing .dat file ends the list. A missing
// .size file gives a size of 0 by 0, because value() returns an empty entry for an absent index.
std::vector<Page> loadInputs(const QString &dir, const QString &kind)
{
    std::vector<Page> pages;
    for (int i = 0;; ++i) {
        const QString base = QStringLiteral("%1/%2-%3").arg(dir, kind).arg(i);
        if (!QFile::exists(base + QStringLiteral(".dat")))
            break;
        const QList<QByteArray> size = readFile(base + QStringLiteral(".size")).split(' ');
        pages.push_back({size.value(0).toInt(), size.value(1).toInt(), readFile(base + QStringLiteral(".dat"))});
    }
    return pages;
}

// Child: decodes every page of a kind with one side and prints "MS SHA1".
int runSide(const QString &side, const QString &kind, const QString &dir)
{
    // All pages are loaded before the timer starts, so file reading is not timed. The input bytes
    // do count towards the peak memory of both sides.
    const std::vector<Page> pages = loadInputs(dir, kind);
    const bool ccitt = kind.startsWith(QLatin1String("tiff"));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QElapsedTimer timer;
    timer.start();
    for (const Page &p : pages) {
        QByteArray rows;
        if (side == QLatin1String("ours") && ccitt) {
            // The K parameter as PDF defines it: negative for pure two-dimensional coding (Group
            // 4), 0 for one-dimensional rows, positive for mixed rows.
            const int k = kind == QLatin1String("tiffg4") ? -1 : kind == QLatin1String("tiffg32d") ? 1 : 0;
            rows = teskpdf::decodeCcittFax(p.data, p.width, p.height, k, false);
        } else if (side == QLatin1String("ours")) {
            rows = teskpdf::decodeJbig2(p.data, {}, p.width, p.height, nullptr);
        } else if (ccitt) {
            // libtiff decodes the same strip through a one-strip TIFF held in memory.
            struct Mem {
                // Points at the page's bytes without copying them; the TIFF is closed within the
                // same loop pass, so they outlive it.
                const QByteArray *d;
                toff_t pos;
            } mem{&p.data, 0};
            // The callbacks come in libtiff's order: read, write, seek, close, size, map, unmap.
            // The map callback returns 0, so libtiff falls back to the read callback.
            TIFF *tif = TIFFClientOpen(
                "mem", "rc", &mem,
                [](thandle_t h, tdata_t buf, tmsize_t n) -> tmsize_t {
                    Mem *m = static_cast<Mem *>(h);
                    const tmsize_t left = tmsize_t(m->d->size()) - tmsize_t(m->pos);
                    // A seek may have left the position past the end; the remainder is then
                    // negative and is raised to 0, so the read returns no bytes instead of copying
                    // from outside the data.
                    n = std::min(n, std::max<tmsize_t>(left, 0));
                    memcpy(buf, m->d->constData() + m->pos, size_t(n));
                    m->pos += toff_t(n);
                    return n;
                },
                [](thandle_t, tdata_t, tmsize_t) -> tmsize_t { return 0; },
                [](thandle_t h, toff_t off, int whence) -> toff_t {
                    Mem *m = static_cast<Mem *>(h);
                    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : toff_t(m->d->size()) + off;
                    return m->pos;
                },
                [](thandle_t) { return 0; },
                [](thandle_t h) -> toff_t { return toff_t(static_cast<Mem *>(h)->d->size()); },
                [](thandle_t, tdata_t *, toff_t *) { return 0; }, [](thandle_t, tdata_t, toff_t) {});
            if (tif) {
                // One strip is the whole page here, because prepare() sets the rows per strip to
                // the image height.
                rows.resize(qsizetype(TIFFStripSize(tif)));
                TIFFReadEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
                TIFFClose(tif);
            }
        } else {
            // Embedded mode expects a stream without the JBIG2 file header, as PDF stores it. The
            // empty callback keeps the library's messages off the output.
            Jbig2Ctx *ctx = jbig2_ctx_new(
                nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, [](void *, const char *, Jbig2Severity, uint32_t) {},
                nullptr);
            jbig2_data_in(ctx, reinterpret_cast<const unsigned char *>(p.data.constData()), size_t(p.data.size()));
            // An embedded stream need not carry an end-of-page segment, so the page is declared
            // complete before it is asked for.
            jbig2_complete_page(ctx);
            if (Jbig2Image *image = jbig2_page_out(ctx)) {
                // The library's rows may be wider than the packed width, so they are copied one by
                // one into the layout the digest is taken over.
                const int stride = (p.width + 7) / 8;
                rows.resize(qsizetype(stride) * p.height);
                for (int y = 0; y < p.height; ++y)
                    memcpy(rows.data() + qsizetype(y) * stride, image->data + size_t(y) * image->stride,
                           size_t(stride));
                jbig2_release_page(ctx, image);
            }
            jbig2_ctx_free(ctx);
        }
        // Padding bits of each row's last byte do not count.
        const int stride = (p.width + 7) / 8;
        // For a width of 2550, each row has 319 bytes and 2550 % 8 = 6 bits used in the last one,
        // so the mask is FC and the low two bits are cleared. The loop also stops at the end of
        // the rows present, in case a decoder returned fewer than the height.
        if (p.width % 8)
            for (int y = 0; y < p.height && qsizetype(y + 1) * stride <= rows.size(); ++y)
                rows[qsizetype(y) * stride + stride - 1] = char(uint8_t(rows[qsizetype(y) * stride + stride - 1])
                                                                & uint8_t(0xFF << (8 - p.width % 8)));
        // One digest runs over all pages in order, so a differing pixel on any page shows in it.
        // Masking and hashing fall within the timed span, alike for both sides.
        hash.addData(rows);
    }
    // runChild() parses this line by splitting it at the space, so the order and the single space
    // matter.
    std::printf("%lld %s\n", static_cast<long long>(timer.elapsed()), hash.result().toHex().constData());
    return 0;
}

struct RunResult {
    // -1 means no run has finished yet, which keeps a real time of 0 ms apart from it.
    long long bestMs = -1;
    // The largest peak of all runs, in KiB as Linux reports it.
    long maxRssKb = 0;
    // From the last run; empty when that run printed no digest.
    QByteArray digest;
};

// Starts this same program with --side, once per run and one after another, so every measurement
// begins in a fresh process and the output file can be reused. It keeps the smallest time and the
// largest memory peak.
RunResult runChild(const char *self, const QString &side, const QString &kind, const QString &dir, int runs)
{
    RunResult result;
    for (int r = 0; r < runs; ++r) {
        // Named variables, because argv below holds bare pointers into them until the spawn
        // returns.
        const QByteArray s = side.toLocal8Bit(), k = kind.toLocal8Bit(), d = dir.toLocal8Bit();
        const QString outPath = dir + QStringLiteral("/child.out");
        const QByteArray o = outPath.toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 of the child goes to this file, truncated for each run, so that an earlier
        // result cannot be read again.
        posix_spawn_file_actions_addopen(&actions, 1, o.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char *argv[] = {const_cast<char *>(self),          const_cast<char *>("--side"),
                        const_cast<char *>(s.constData()), const_cast<char *>(k.constData()),
                        const_cast<char *>(d.constData()), nullptr};
        pid_t pid = 0;
        // When the very first spawn fails, the digest stays empty, which main() counts as a
        // mismatch.
        if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0)
            return result;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        struct rusage usage {};
        // wait4 is used because it also returns the resource usage of this one child, peak memory
        // included.
        wait4(pid, &status, 0, &usage);
        const QList<QByteArray> out = readFile(outPath).trimmed().split(' ');
        const long long ms = out.value(0).toLongLong();
        if (result.bestMs < 0 || ms < result.bestMs)
            result.bestMs = ms;
        result.maxRssKb = std::max(result.maxRssKb, usage.ru_maxrss);
        result.digest = out.value(1);
    }
    return result;
}

// Renders and encodes the inputs into dir (run in a child, so that the driver stays small: a
// child's peak memory as wait4 reports it starts from its parent's size when it was spawned).
int prepare(const QString &dir, int maxPages, int dpi)
{
    const QString ps = bilevel::groffExample(QStringLiteral("webpage"), dir);
    // AdjustWidth=0 keeps Ghostscript's fax devices from changing the page width to a standard fax
    // width, so the fax pages stay as wide as the PBM pages they are paired with.
    const QStringList last{QStringLiteral("-dLastPage=%1").arg(maxPages), QStringLiteral("-dAdjustWidth=0")};
    std::fprintf(stderr, "rendering and encoding the pages...\n");
    const QStringList pbms = bilevel::renderPages(ps, dpi, QStringLiteral("pbmraw"), dir, QStringLiteral("p"), last);
    const QStringList g4 = bilevel::renderPages(ps, dpi, QStringLiteral("faxg4"), dir, QStringLiteral("r"), last);
    // The loop over the PBM pages below takes g4[i] by the same index, so both lists must have the
    // same length.
    if (pbms.isEmpty() || g4.size() != pbms.size()) {
        std::fprintf(stderr, "bilevel_decode: Ghostscript failed\n");
        return 2;
    }
    for (const char *device : {"tiffg4", "tiffg3", "tiffg32d"}) {
        const QString file = dir + QStringLiteral("/%1.tif").arg(QLatin1String(device));
        bilevel::renderToFile(ps, dpi, QString::fromLatin1(device), file, last);
        int i = 0;
        for (const bilevel::TiffStrip &s : bilevel::readTiffStrips(file)) {
            // Ours gets the raw strip; libtiff gets a one-page TIFF holding the same strip.
            const QString base = QStringLiteral("%1/%2-%3").arg(dir, QLatin1String(device)).arg(i++);
            writeFile(base + QStringLiteral(".size"), QByteArray::number(s.width) + ' ' + QByteArray::number(s.height));
            writeFile(base + QStringLiteral(".dat"), s.data);
        }
    }
    // From here on the same index names the PBM page, its faxg4 file and the numbered output files
    // of all three JBIG2 kinds.
    int i = 0;
    for (const QString &pbmFile : pbms) {
        const auto page = bilevel::readPbm(pbmFile);
        const QByteArray size = QByteArray::number(page->width) + ' ' + QByteArray::number(page->height);
        // The page information segment, numbered 0, opens each of the three streams; the segments
        // after it count from 1 and belong to page 1.
        const jbig2w::Segment info{0, 48, {}, 1, jbig2w::pageInfo(page->width, page->height), false};
        // The faxg4 data is Group 4 coded, which is what an MMR region holds, so it is wrapped
        // without being encoded again.
        const QByteArray mmr = readFile(g4[i]);
        const jbig2w::Image image = jbig2w::fromPacked(page->rows, page->width, page->height);
        std::vector<jbig2w::Image> symbols;
        std::vector<jbig2w::Instance> instances;
        // Fills symbols with the glyph shapes and instances with their uses on the page. The text
        // stream stores the shapes in segment 1, and its text region, segment 2, refers to that
        // segment.
        jbig2w::cutGlyphs(image, symbols, instances);
        const struct {
            const char *kind;
            QByteArray stream;
        } streams[] = {
            {"jbig2-mmr",
             jbig2w::embedded(
                 {info, {1, 38, {}, 1, jbig2w::genericRegionMmrData(page->width, page->height, 0, 0, 0, mmr), false}})},
            {"jbig2-generic",
             jbig2w::embedded(
                 {info,
                  {1, 38, {}, 1, jbig2w::genericRegionData(image, 0, 0, 0, 0, jbig2w::nominalAt(0), true), false}})},
            {"jbig2-text",
             jbig2w::embedded({info,
                               {1, 0, {}, 1, jbig2w::symbolDictionaryData(symbols, jbig2w::DictOptions{}), false},
                               {2,
                                6,
                                {1},
                                1,
                                jbig2w::textRegionData(page->width, page->height, 0, 0, 0, symbols, instances,
                                                       jbig2w::TextOptions{}),
                                false}})},
        };
        for (const auto &s : streams) {
            const QString base = QStringLiteral("%1/%2-%3").arg(dir, QLatin1String(s.kind)).arg(i);
            writeFile(base + QStringLiteral(".size"), size);
            writeFile(base + QStringLiteral(".dat"), s.stream);
        }
        ++i;
    }
    // libtiff reads whole TIFF files: wrap each strip into a one-page TIFF of its own.
    for (const char *device : {"tiffg4", "tiffg3", "tiffg32d"}) {
        // Leaves two files per strip: the bare strip as .raw and the one-page TIFF as .dat, the
        // name loadInputs() looks for. main() exchanges them when our side runs.
        for (int p = 0;; ++p) {
            const QString base = QStringLiteral("%1/%2-%3").arg(dir, QLatin1String(device)).arg(p);
            if (!QFile::exists(base + QStringLiteral(".dat")))
                break;
            const QList<QByteArray> size = readFile(base + QStringLiteral(".size")).split(' ');
            const QString tiffPath = base + QStringLiteral(".tif");
            TIFF *t = TIFFOpen(tiffPath.toLocal8Bit().constData(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size[0].toInt()));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size[1].toInt()));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            // As many rows per strip as the image has, so the file has exactly one strip, number
            // 0, which runSide() reads.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(size[1].toInt()));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            // tiffg3 and tiffg32d share one compression tag; only the options set next tell them
            // apart.
            TIFFSetField(t, TIFFTAG_COMPRESSION,
                         QByteArray(device) == "tiffg4" ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
            // Bit 0 marks two-dimensional coding and the 4 marks fill bits before the end-of-line
            // codes: tiffg32d gets 5, tiffg3 gets 4.
            if (QByteArray(device) != "tiffg4")
                TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t((QByteArray(device) == "tiffg32d" ? 1 : 0) | 4));
            const QByteArray raw = readFile(base + QStringLiteral(".dat"));
            // Stores the bytes as they are, without encoding them, so both decoders work on the
            // same compressed data.
            TIFFWriteRawStrip(t, 0, const_cast<char *>(raw.constData()), tmsize_t(raw.size()));
            TIFFClose(t);
            // The strip has to move away before the TIFF is written under the .dat name, or it
            // would be overwritten.
            QFile::rename(base + QStringLiteral(".dat"), base + QStringLiteral(".raw"));
            writeFile(base + QStringLiteral(".dat"), readFile(tiffPath));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The program starts itself again in two child modes, told apart by the first argument: --side
    // decodes and times one kind, --prepare makes the inputs. Without either it is the driver,
    // which only starts children and compares their results.
    if (argc == 5 && QByteArray(argv[1]) == "--side")
        return runSide(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                       QString::fromLocal8Bit(argv[4]));
    if (argc == 5 && QByteArray(argv[1]) == "--prepare")
        return prepare(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    int runs = 3, maxPages = 22, dpi = 300;
    // Options are read as name and value pairs; an unknown pair is skipped, and so is a last name
    // without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (QByteArray(argv[i]) == "--runs")
            runs = atoi(argv[i + 1]);
        else if (QByteArray(argv[i]) == "--pages")
            maxPages = atoi(argv[i + 1]);
        else if (QByteArray(argv[i]) == "--dpi")
            dpi = atoi(argv[i + 1]);
    }
    // Lives until main() returns, so the folder outlasts every child that works in it and is then
    // removed.
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    {
        const QByteArray d = dir.toLocal8Bit(), p = QByteArray::number(maxPages), r = QByteArray::number(dpi);
        char *args[] = {argv[0],
                        const_cast<char *>("--prepare"),
                        const_cast<char *>(d.constData()),
                        const_cast<char *>(p.constData()),
                        const_cast<char *>(r.constData()),
                        nullptr};
        pid_t pid = 0;
        int status = 1;
        // The order matters: the status is examined only once the child was started and waited
        // for. A child ended by a signal fails WIFEXITED and counts as a failure too.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ) != 0 || waitpid(pid, &status, 0) < 0
            || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bilevel_decode: preparing the inputs failed\n");
            return 2;
        }
    }
    std::printf("%-14s %10s %10s %8s %12s %12s %8s  %s\n", "input", "ours ms", "peer ms", "ratio", "ours KiB",
                "peer KiB", "ratio", "pixels");
    bool allSame = true;
    for (const char *kind : {"tiffg4", "tiffg3", "tiffg32d", "jbig2-mmr", "jbig2-generic", "jbig2-text"}) {
        // ours decodes the raw strips; swap them back in for our side
        const bool ccitt = QByteArray(kind).startsWith("tiff");
        // The .dat file is moved aside first, because QFile::rename does not replace an existing
        // file.
        if (ccitt)
            for (int p = 0;; ++p) {
                const QString base = QStringLiteral("%1/%2-%3").arg(dir, QLatin1String(kind)).arg(p);
                if (!QFile::exists(base + QStringLiteral(".raw")))
                    break;
                QFile::rename(base + QStringLiteral(".dat"), base + QStringLiteral(".tiffile"));
                QFile::rename(base + QStringLiteral(".raw"), base + QStringLiteral(".dat"));
            }
        const RunResult ours = runChild(argv[0], QStringLiteral("ours"), QString::fromLatin1(kind), dir, runs);
        // Puts the TIFF files back for libtiff. The bare strips are deleted, since our side has
        // finished with this kind.
        if (ccitt)
            for (int p = 0;; ++p) {
                const QString base = QStringLiteral("%1/%2-%3").arg(dir, QLatin1String(kind)).arg(p);
                if (!QFile::exists(base + QStringLiteral(".tiffile")))
                    break;
                QFile::remove(base + QStringLiteral(".dat"));
                QFile::rename(base + QStringLiteral(".tiffile"), base + QStringLiteral(".dat"));
            }
        const RunResult peer = runChild(argv[0], QStringLiteral("peer"), QString::fromLatin1(kind), dir, runs);
        // Two empty digests would compare equal, so a side that printed nothing is ruled out
        // first.
        const bool same = !ours.digest.isEmpty() && ours.digest == peer.digest;
        allSame = allSame && same;
        // Ratios are ours divided by the peer's, so below 1 means faster or smaller: 150 ms
        // against 200 ms prints 0.75. A peer value of 0 prints 0.00 instead of dividing by it.
        std::printf("%-14s %10lld %10lld %8.2f %12ld %12ld %8.2f  %s\n", kind, ours.bestMs, peer.bestMs,
                    peer.bestMs > 0 ? double(ours.bestMs) / double(peer.bestMs) : 0.0, ours.maxRssKb, peer.maxRssKb,
                    peer.maxRssKb > 0 ? double(ours.maxRssKb) / double(peer.maxRssKb) : 0.0,
                    same ? "same" : "DIFFERENT");
    }
    // 1 means that at least one kind gave different pixels; 2, returned above, that the inputs
    // could not be made.
    return allSame ? 0 : 1;
}
