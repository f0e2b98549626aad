// Per-thread engine state, the message channel, the host reporter and the result codes.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace teskpdf {

class PdiDocument;

// Results of an engine run (runPSEngine and the outputs). The values are part of the
// converter's interface: they become the process exit code.
enum EngineResult : int {
    EngineOk = 0,             // success, also when a reporter cancelled the PDF or structured output
    EngineNoFile = 1,         // no input file, or no output file without structured output
    EngineError = 2,          // PdfException, failed PostScript job, unrenderable page, failed page
    EngineCancelled = 3,      // cancelled through progress() during PostScript or EPS output
    EngineCannotWrite = 253,  // an output file cannot be created or written
    EngineInternalError = -1, // the input cannot be opened, or an unexpected internal error
};

// The callback interface through which a host receives messages, progress and, from the
// structured-content output, the page content itself. Every operation has a default body,
// so a host overrides only what it needs. The order of the declarations is part of the
// interface and must not change. Pointers passed in are valid only during the call.
class PsReporter {
public:
    virtual ~PsReporter();

    // One log line (without line feed), as sent through logMessage.
    virtual void message(const QString &text);
    // Progress in percent; returning true asks the caller to stop.
    virtual bool progress(float percent);
    virtual bool reservedQueryA();
    virtual bool reservedQueryB();
    virtual void reservedA();
    virtual void reservedB();
    // Slots 7 to 49 carry the structured page content, in the order the structured output
    // sends them. Page start (after the page-box markers and pageSize); page end, the last
    // record of a page.
    virtual void beginPage(int pageNumber);
    virtual void endPage();
    // Page size in points, sent at the start of a page after the page-box markers.
    virtual void pageSize(float width, float height);
    virtual void reservedC();
    // count 3: RGB (r, g, b, 0); count 4: CMYK (c, m, y, k).
    virtual void setColor(int componentCount, float c0, float c1, float c2, float c3);
    // A spot colour, sent before setColor: its tint and the tint times the C, M and Y of its
    // alternate CMYK.
    virtual void spotColor(const QString &name, float tint, float c0, float c1, float c2);
    // Alpha times 100, after the "TPY: ca" and "TPY: CA" markers.
    virtual void opacity(float percent);
    // Line state of strokes, each sent when it changed; the width is scaled like the path.
    virtual void lineWidth(float width);
    virtual void lineCap(int cap);
    virtual void lineJoin(float join);
    virtual void miterLimit(float limit);
    virtual void flatness(float flatness);
    // "[d1 d2 ...] phase", numbers in device units with four decimals.
    virtual void dashPattern(const QString &pattern);
    // A path: pathOrigin(0, 0), beginPath (kind 0 fill, 2 stroke, 3 clip; the count of move,
    // line and curve segments), the segments, endPath (its answer is not used).
    virtual void beginPath(int kind, int commandCount);
    virtual void pathOrigin(int x, int y);
    virtual void endPath();
    // Also the origin of every glyph.
    virtual void moveTo(float x, float y);
    virtual void lineTo(float x, float y);
    virtual void curveTo(float x1, float y1, float x2, float y2, float x3, float y3);
    virtual void closePath(int reserved);
    // Sent after imageResolution. matrix: six floats (unit square to page); rect: six ints
    // (width, 0, 0, -height, 0, height); componentCount2: the colour code (3 RGB samples,
    // 1 gray or one-bit stencil samples); kind: the mask code, 1 for a colour image, -1 for a
    // stencil or the alpha samples that follow a "TPY: SMask img follows" marker; one: 1.
    virtual void beginImage(int width, int height, int bitsPerComponent, int componentCount, const float *matrix,
                            const int *rect, int componentCount2, int kind, int one);
    virtual void imageResolution(float dpiX, float dpiY);
    virtual void endImage();
    // One row of samples, top row first.
    virtual void imageRow(unsigned byteCount, int reserved, const unsigned char *bytes);
    virtual void reservedD();
    // Font name and font number, sent when they change; no colour record precedes glyphs.
    virtual void fontName(const QString &name);
    virtual void fontKind(int kind);
    // The glyph's matrix, six floats; the first record of every glyph.
    virtual void glyphMatrix(const float *matrix);
    // The last record of a glyph: its text as one byte per UTF-16 code unit, '?' for a unit
    // above 255.
    virtual void textBytes(qint64 length, const char *bytes);
    virtual void marker(const QString &text);
    // True asks for the text structure (page info, then blocks, lines and words). Asked at page
    // start, for every glyph and at page end.
    virtual bool wantsLayout();
    // Line spacing tolerance, in multiples of the smaller line size, for joining lines into a
    // block; asked once per writing direction.
    virtual double layoutTolerance();
    virtual double secondaryTolerance();
    virtual void beginPageLayout(int pageNumber, float width, float height);
    virtual void endPageLayout();
    // The text structure of a page is framed by these two: bounds over all blocks (minZ and
    // maxZ: smallest and largest text size).
    virtual void beginTextBlock(float minX, float maxX, float minY, float maxY, float minZ, float maxZ);
    virtual void endTextBlock();
    // One block: its page-space bounds and smallest and largest text size (v0 to v5).
    virtual void beginLine(int reserved, float v0, float v1, float v2, float v3, float v4, float v5);
    virtual void endLine();
    // Before a turned block: its angle, the corner of its first line's start, width, height.
    virtual void lineRotation(float degrees, float v0, float v1, float v2, float v3);
    // One line of a block.
    virtual void beginWord(int reserved);
    virtual void endWord();
    // One word: minX, maxX, minY, maxY, baseline y (v0 to v4), font name (text), size (v5),
    // space after it (flag), and its text in UTF-8.
    virtual void glyph(float v0, float v1, float v2, float v3, float v4, const QString &text, float v5, bool flag,
                       const QByteArray &utf8);
};

// The screen-image command's per-thread cache of the last opened document.
struct CachedDocument {
    QString path;       // as given, compared exactly
    QDateTime modified; // the file's modification time when it was read
    std::shared_ptr<PdiDocument> document;
};

// State of the engine on one thread. The context owns none of the log buffer and the
// reporter: the buffer belongs to the running engine call, the reporter to the host.
struct EngineContext {
    QByteArray *logBuffer = nullptr;                  // set for the duration of one engine run
    PsReporter *reporter = nullptr;                   // null: the built-in reporter
    QList<QPair<QString, QString>> fontSubstitutions; // (missing font, substitute)
    CachedDocument documentCache;
};

// The calling thread's context, created empty on first use and freed with the thread.
EngineContext &engineContext();

// The process-wide reporter with all default bodies; created once, thread-safely.
PsReporter &builtInReporter();

// The calling thread's reporter, or the built-in one when none is installed.
PsReporter &currentReporter();

// The message channel. Appends the text as UTF-8 plus a line feed to the thread's log
// buffer when one is set, then always passes the text to currentReporter().message().
// Control characters (line breaks among them) are written as \xNN, so text taken from
// input cannot forge further log lines.
void logMessage(const QString &text);

// Asks the current reporter; true means the caller is to stop.
bool reportProgress(double percent);

// Appends (missing font, substitute) to the thread's substitution list.
void addFontSubstitution(const QString &missingFont, const QString &substitute);

// Installs a reporter on the calling thread for the lifetime of the guard (none given:
// the current one stays) and puts the earlier one back when the guard ends, also when an
// exception passes.
class ReporterScope {
public:
    explicit ReporterScope(PsReporter *reporter);
    ~ReporterScope();
    ReporterScope(const ReporterScope &) = delete;
    ReporterScope &operator=(const ReporterScope &) = delete;

private:
    PsReporter *m_previous;
};

// A reporter that keeps the log lines sent to it, in their order, and passes each on to
// `forward` when one is given (not owned; it must outlive the collector).
class LogLineCollector : public PsReporter {
public:
    explicit LogLineCollector(PsReporter *forward = nullptr) : m_forward(forward) {}
    void message(const QString &text) override;
    QStringList lines;

private:
    PsReporter *m_forward;
};

// Makes a buffer the thread's log buffer for the lifetime of the guard and puts the
// earlier pointer (null outside a run) back when it ends, also on exceptions.
class LogBufferScope {
public:
    explicit LogBufferScope(QByteArray *buffer);
    ~LogBufferScope();
    LogBufferScope(const LogBufferScope &) = delete;
    LogBufferScope &operator=(const LogBufferScope &) = delete;

private:
    QByteArray *m_previous;
};

} // namespace teskpdf
