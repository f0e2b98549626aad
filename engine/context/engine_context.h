// Per-thread engine state, the message channel, the host reporter and the result codes.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace teskpdf {

class PdiDocument;

// Results of an engine run (runPSEngine and the outputs). The values are part of the
// converter's interface: they become the process exit code.
enum EngineResult : int {
    EngineOk = 0,              // success, also when a reporter cancelled the PDF or structured output
    EngineNoFile = 1,          // no input file, or no output file without structured output
    EngineError = 2,           // PdfException, failed PostScript job, unrenderable page, failed page
    EngineCancelled = 3,       // cancelled through progress() during PostScript or EPS output
    EngineCannotWrite = 253,   // an output file cannot be created or written
    EngineInternalError = -1,  // the input cannot be opened, or an unexpected internal error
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
    virtual void beginPage(int pageNumber);
    virtual void endPage();
    // Page size in points, sent at the start of a page after the page-box markers.
    virtual void pageSize(float width, float height);
    virtual void reservedC();
    // count 3: RGB (r, g, b, 0); count 4: CMYK (c, m, y, k).
    virtual void setColor(int componentCount, float c0, float c1, float c2, float c3);
    // A spot colour: its tint and the tint times the first three CMYK-equivalent components.
    virtual void spotColor(const QString &name, float tint, float c0, float c1, float c2);
    virtual void opacity(float percent);
    virtual void lineWidth(float width);
    virtual void lineCap(int cap);
    virtual void lineJoin(float join);
    virtual void miterLimit(float limit);
    virtual void flatness(float flatness);
    // "[d1 d2 ...] phase", numbers in device units with four decimals.
    virtual void dashPattern(const QString &pattern);
    // kind 0 fill, 2 stroke, 3 clip.
    virtual void beginPath(int kind, int commandCount);
    virtual void pathOrigin(int x, int y);
    virtual void endPath();
    virtual void moveTo(float x, float y);
    virtual void lineTo(float x, float y);
    virtual void curveTo(float x1, float y1, float x2, float y2, float x3, float y3);
    virtual void closePath(int reserved);
    // matrix: six floats (placement); rect: six ints (width, 0, 0, -height, 0, height);
    // kind +1 for an image, -1 for a mask.
    virtual void beginImage(int width, int height, int bitsPerComponent, int componentCount,
                            const float *matrix, const int *rect, int componentCount2, int kind,
                            int one);
    virtual void imageResolution(float dpiX, float dpiY);
    virtual void endImage();
    virtual void imageRow(unsigned byteCount, int reserved, const unsigned char *bytes);
    virtual void reservedD();
    virtual void fontName(const QString &name);
    virtual void fontKind(int kind);
    // matrix: six floats.
    virtual void glyphMatrix(const float *matrix);
    // The glyph's text in Latin-1 ('?' for characters above 255).
    virtual void textBytes(qint64 length, const char *bytes);
    virtual void marker(const QString &text);
    // True asks for the layout records (page layout, text blocks, lines, words, glyphs).
    virtual bool wantsLayout();
    virtual double layoutTolerance();
    virtual double secondaryTolerance();
    virtual void beginPageLayout(int pageNumber, float width, float height);
    virtual void endPageLayout();
    virtual void beginTextBlock(float minX, float maxX, float minY, float maxY, float minZ,
                                float maxZ);
    virtual void endTextBlock();
    virtual void beginLine(int reserved, float v0, float v1, float v2, float v3, float v4,
                           float v5);
    virtual void endLine();
    virtual void lineRotation(float degrees, float v0, float v1, float v2, float v3);
    virtual void beginWord(int reserved);
    virtual void endWord();
    // utf8: the glyph's text in UTF-8.
    virtual void glyph(float v0, float v1, float v2, float v3, float v4, const QString &text,
                       float v5, bool flag, const QByteArray &utf8);
};

// The screen-image command's per-thread cache of the last opened document.
struct CachedDocument {
    QString path;                         // as given, compared exactly
    QDateTime modified;                   // the file's modification time when it was read
    std::shared_ptr<PdiDocument> document;
};

// State of the engine on one thread. The context owns none of the log buffer and the
// reporter: the buffer belongs to the running engine call, the reporter to the host.
struct EngineContext {
    QByteArray *logBuffer = nullptr;  // set for the duration of one engine run
    PsReporter *reporter = nullptr;   // null: the built-in reporter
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
