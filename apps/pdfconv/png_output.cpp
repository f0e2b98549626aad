#include "apps/pdfconv/png_output.h"

#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/engine_entry.h"

#include "base/log_text.h"
#include "base/replacing_file.h"
#include "engine/codecs/encode_png.h"
#include "engine/content/page_render.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"

#include <QImage>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace teskpdf {

namespace {

// How a page came out of drawing and encoding.
enum class PageState {
    Encoded,      // the PNG bytes are ready
    DrawFailed,   // the page could not be rendered: the error says why
    EncodeFailed, // the image could not be encoded (reported as a file that cannot be written)
    DrawAgain,    // a worker could not give the page as the one document would: it failed
                  // (perhaps for want of memory that other pages held), or its document
                  // rebuilt its tables. This page and the rest are drawn on the one document.
};

struct PageOutcome {
    PageState state = PageState::DrawAgain;
    QByteArray png;
    QStringList logLines; // what drawing the page logged, in its order
    QStringList notes;    // what the reader noted while drawing the page
};

// The bytes of pixels drawn at a time: a page larger than this (Letter above 290 dpi) is drawn
// in bands of about this size, each handed to the PNG encoder when done, so that memory does
// not grow with the resolution. Smaller pages are drawn whole.
constexpr qint64 kBandBytes = qint64(32) << 20;
// The bytes of page or band images that the worker threads may hold together; a page waits
// for its share, and one larger than all of it still draws when it is the only one.
constexpr qint64 kRasterBudget = qint64(32) << 20;

// Renders the page as printed (annotation appearances such as stamps, notes and form fields
// included) on a transparent background and encodes it as PNG. `sized` (may be empty) is told
// the bytes of the band images before the first is made.
PageState drawPage(PdiDocument &document, int page, double dpi, const std::function<void(qint64)> &sized,
                   QByteArray *png, QString *error)
{
    PngRowEncoder encoder;
    QSize pageSize;
    bool started = false;
    bool encoding = true;
    const bool drawn = renderPageBands(
        &document, page, dpi, true, true, kBandBytes,
        [&](QSize size, qint64 bandBytes) {
            pageSize = size;
            if (sized)
                sized(bandBytes);
        },
        [&](QImage &rows) {
            if (!started) {
                started = true;
                encoding = encoder.begin(pageSize.width(), pageSize.height(), rows.dotsPerMeterX(),
                                         rows.dotsPerMeterY());
            }
            encoding = encoding && encoder.addRows(rows);
            return encoding;
        },
        error);
    if (!drawn)
        return encoding ? PageState::DrawFailed : PageState::EncodeFailed;
    *png = encoder.finish();
    return png->isEmpty() ? PageState::EncodeFailed : PageState::Encoded;
}

// Logs why the page failed (for a file, with the system's reason); the result code for the
// output.
int pageFailure(PageState state, const QString &error, const QString &file)
{
    if (state == PageState::DrawFailed) {
        logMessage(QStringLiteral("PSEngine ERROR: rendering page failed: ") + tesk::escapeLogText(error));
        return EngineError;
    }
    logMessage(QStringLiteral("PSEngine ERROR: couldn't write '%1'%2")
                   .arg(tesk::escapeLogText(file), error.isEmpty() ? QString() : QStringLiteral(": ") + error));
    return EngineCannotWrite;
}

// The page files of a run, written beside their names and put in place together when every
// page is done: a run that fails leaves no new page file, and older ones as they were.
class PageFiles {
public:
    // Writes the page's bytes to its new file; empty on success, else the system's reason.
    QString write(const QString &file, const QByteArray &png)
    {
        auto out = std::make_unique<tesk::ReplacingFile>();
        QString error = out->begin(file);
        if (error.isEmpty() && out->write(png) != png.size())
            error = out->writeErrorText();
        if (!error.isEmpty())
            return error;
        m_files.push_back(std::move(out));
        return {};
    }
    // Puts every page file in place; false with the file and the reason when one fails (the
    // files not yet in place are removed).
    bool commit(QString *file, QString *error)
    {
        for (std::unique_ptr<tesk::ReplacingFile> &out : m_files) {
            if (!out->commit()) {
                *file = out->target();
                *error = out->errorText();
                return false;
            }
        }
        m_files.clear();
        return true;
    }

private:
    std::vector<std::unique_ptr<tesk::ReplacingFile>> m_files;
};

// The number of threads that draw pages: TESKPDFCONV_RENDER_THREADS when set to a positive
// number (for tests and measurements), else one per core up to kDefaultThreads; never more than
// pages, nor than 64.
int renderThreadCount(int pages)
{
    constexpr int kMostThreads = 64;
    // Pages of 150 dpi draw at most three at a time within kRasterBudget, so more threads only
    // wait there, each holding its document and heap; small pages (icons at 600 dpi) take four
    // threads to stay well ahead of a single-threaded renderer.
    constexpr int kDefaultThreads = 4;
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("TESKPDFCONV_RENDER_THREADS", &ok);
    const int threads = ok && wanted > 0 ? wanted : std::min(QThread::idealThreadCount(), kDefaultThreads);
    return std::clamp(threads, 1, std::clamp(pages, 1, kMostThreads));
}

// Draws and encodes the pages first..last on worker threads, each with its own document opened
// from the same bytes (a document serves one thread at a time), while the calling thread
// writes the files and passes on log lines and reader notes in page order. At most one page
// per thread is in flight (being drawn, or drawn and not yet written), and the page and band
// images held together stay within kRasterBudget, which bounds memory.
class ParallelPages {
public:
    static constexpr uint kWorkerStackBytes = 8u << 20;

    ParallelPages(PdiDocument &document, int first, int last, double dpi, int threads)
        : m_document(document), m_last(last), m_dpi(dpi), m_window(threads), m_nextPage(first), m_written(first)
    {
        m_threads.reserve(size_t(threads));
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back(QThread::create([this] { work(); }));
            // The stack a process's first thread usually has: drawing nests (forms, patterns,
            // soft masks) as deep on a worker as it would there.
            m_threads.back()->setStackSize(kWorkerStackBytes);
            m_threads.back()->start();
        }
    }
    ~ParallelPages() { stop(); }
    ParallelPages(const ParallelPages &) = delete;
    ParallelPages &operator=(const ParallelPages &) = delete;

    // The outcome of the page, waiting for it; pages are taken in order.
    PageOutcome take(int page)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done.count(page) > 0; });
        PageOutcome outcome = std::move(m_done[page]);
        m_done.erase(page);
        return outcome;
    }
    // The page's file is written: the next page may be started.
    void written(int page)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_written = page + 1;
        }
        m_changed.notify_all();
    }
    // Lets the pages being drawn end and the threads with them; no further page is started.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        for (const std::unique_ptr<QThread> &thread : m_threads)
            thread->wait();
    }

private:
    // Thrown out of drawing when the output stops while a page waits for its share.
    struct Stopped {};

    // Waits until `bytes` fit within the budget, or no other page holds any of it, and takes
    // them.
    void reserveRaster(qint64 bytes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_rasterBytes == 0 || m_rasterBytes + bytes <= kRasterBudget; });
        if (m_stopped)
            throw Stopped();
        m_rasterBytes += bytes;
    }
    // The share of the budget a page holds, given back when the page is done.
    class RasterShare {
    public:
        explicit RasterShare(ParallelPages &pages) : m_pages(pages) {}
        ~RasterShare()
        {
            if (m_bytes <= 0)
                return;
            {
                const std::lock_guard<std::mutex> lock(m_pages.m_mutex);
                m_pages.m_rasterBytes -= m_bytes;
            }
            m_pages.m_changed.notify_all();
        }
        RasterShare(const RasterShare &) = delete;
        RasterShare &operator=(const RasterShare &) = delete;
        void take(qint64 bytes)
        {
            m_pages.reserveRaster(bytes);
            m_bytes += bytes;
        }

    private:
        ParallelPages &m_pages;
        qint64 m_bytes = 0;
    };

    void work()
    {
        // The log lines of the worker, sent in page order by the writing thread.
        LogLineCollector collector;
        const ReporterScope reporter(&collector);
        std::unique_ptr<PdiDocument> document;
        for (;;) {
            int page = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock,
                               [&] { return m_stopped || m_nextPage > m_last || m_nextPage < m_written + m_window; });
                if (m_stopped || m_nextPage > m_last)
                    return;
                page = m_nextPage++;
            }
            PageOutcome outcome;
            collector.lines.clear();
            try {
                if (!document)
                    document = m_document.openAgain();
                const bool repairedBefore = document->repairTried;
                const qsizetype notesBefore = document->notes.size();
                QString error;
                RasterShare share(*this);
                outcome.state = drawPage(
                    *document, page, m_dpi, [&](qint64 bytes) { share.take(bytes); }, &outcome.png, &error);
                // The one document would have rebuilt its tables on the first page that needs it
                // and read every later page through them; a failure is met again there, with
                // the message and the state the pages before left.
                if (outcome.state != PageState::Encoded || (document->repairTried && !repairedBefore))
                    outcome.state = PageState::DrawAgain;
                outcome.notes = document->notes.mid(notesBefore);
                document->releaseFileObjects();
            } catch (...) {
                // Opening the document again failed (the first opening did not), or memory ran
                // out: the one document draws from here on and reports what it meets.
                outcome.state = PageState::DrawAgain;
            }
            outcome.logLines = std::move(collector.lines);
            const bool drawAgain = outcome.state == PageState::DrawAgain;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_done[page] = std::move(outcome);
            }
            m_changed.notify_all();
            if (drawAgain)
                return;
        }
    }

    PdiDocument &m_document;
    const int m_last;
    const double m_dpi;
    const int m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nextPage;
    int m_written;
    bool m_stopped = false;
    qint64 m_rasterBytes = 0; // of the page and band images being drawn
    std::map<int, PageOutcome> m_done;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace

QString pngPageFileName(const QString &outputPath, int k)
{
    QString name = outputPath;
    if (!name.toLower().endsWith(QLatin1String(".png")))
        name += QLatin1String(".png");
    if (k > 1)
        name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("_%1").arg(k));
    return name;
}

int writePngOutput(const PsEngineOptions &options, PdiDocument &document)
{
    const int count = document.pageCountWithin(pageRangeBound(options));
    const int first = std::max(firstPageOfRange(options, count), 1);
    const int last = lastPageOfRange(options, count);
    // No page file may be the input, also through a link.
    if (!options.inputs.isEmpty()) {
        for (int page = first; page <= last; ++page)
            refuseOutputOverInput(pngPageFileName(options.outputPath, page - first + 1), options.inputs.first());
    }
    PageFiles files;
    const double dpi = options.pngDpi > 0 ? options.pngDpi : 150;
    int page = first;
    const int threads = renderThreadCount(last - first + 1);
    if (threads > 1) {
        ParallelPages pages(document, first, last, dpi, threads);
        for (; page <= last; ++page) {
            PageOutcome outcome = pages.take(page);
            if (outcome.state == PageState::DrawAgain)
                break;
            for (const QString &line : std::as_const(outcome.logLines))
                logMessage(line);
            for (const QString &note : std::as_const(outcome.notes)) {
                if (PdiDocument::isErrorNote(note))
                    document.noteError(PdiDocument::noteText(note));
                else
                    document.note(note);
            }
            const QString file = pngPageFileName(options.outputPath, page - first + 1);
            const QString error = files.write(file, outcome.png);
            if (!error.isEmpty())
                return pageFailure(PageState::EncodeFailed, error, file);
            pages.written(page);
        }
    }
    for (; page <= last; ++page) {
        QString error;
        QByteArray png;
        const PageState state = drawPage(document, page, dpi, nullptr, &png, &error);
        const QString file = pngPageFileName(options.outputPath, page - first + 1);
        if (state != PageState::Encoded)
            return pageFailure(state, error, file);
        const QString written = files.write(file, png);
        if (!written.isEmpty())
            return pageFailure(PageState::EncodeFailed, written, file);
        // Pages are drawn one at a time: what a page parsed need not stay for the next.
        document.releaseFileObjects();
    }
    QString file;
    QString error;
    if (!files.commit(&file, &error))
        return pageFailure(PageState::EncodeFailed, error, file);
    return EngineOk;
}

} // namespace teskpdf
