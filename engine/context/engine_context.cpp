/*
 * Holds the state that engine code shares on one thread without passing it along: the current
 * reporter, the log buffer and the font substitution list. Log lines and progress reports go
 * through free functions that look this state up at each call, so a guard on the stack redirects
 * them for whatever runs beneath it on the same thread. The guards save the earlier pointer when
 * built and write it back when destroyed, so nested guards must end in reverse order. A thread
 * with no reporter uses one shared object whose callbacks do nothing.
 */
#include "engine/context/engine_context.h"

namespace teskpdf {

PsReporter::~PsReporter() = default;
void PsReporter::message(const QString &) {}
// False means carry on, so a host that does not override this never stops a run.
bool PsReporter::progress(float)
{
    return false;
}
bool PsReporter::reservedQueryA()
{
    return false;
}
bool PsReporter::reservedQueryB()
{
    return false;
}
void PsReporter::reservedA() {}
void PsReporter::reservedB() {}
void PsReporter::beginPage(int) {}
void PsReporter::endPage() {}
void PsReporter::pageSize(float, float) {}
void PsReporter::reservedC() {}
void PsReporter::setColor(int, float, float, float, float) {}
void PsReporter::spotColor(const QString &, float, float, float, float) {}
void PsReporter::opacity(float) {}
void PsReporter::lineWidth(float) {}
void PsReporter::lineCap(int) {}
void PsReporter::lineJoin(float) {}
void PsReporter::miterLimit(float) {}
void PsReporter::flatness(float) {}
void PsReporter::dashPattern(const QString &) {}
void PsReporter::beginPath(int, int) {}
void PsReporter::pathOrigin(int, int) {}
void PsReporter::endPath() {}
void PsReporter::moveTo(float, float) {}
void PsReporter::lineTo(float, float) {}
void PsReporter::curveTo(float, float, float, float, float, float) {}
void PsReporter::closePath(int) {}
void PsReporter::beginImage(int, int, int, int, const float *, const int *, int, int, int) {}
void PsReporter::imageResolution(float, float) {}
void PsReporter::endImage() {}
void PsReporter::imageRow(unsigned, int, const unsigned char *) {}
void PsReporter::reservedD() {}
void PsReporter::fontName(const QString &) {}
void PsReporter::fontKind(int) {}
void PsReporter::glyphMatrix(const float *) {}
void PsReporter::textBytes(qint64, const char *) {}
void PsReporter::marker(const QString &) {}
bool PsReporter::wantsLayout()
{
    return false;
}
double PsReporter::layoutTolerance()
{
    return 1.5;
}
double PsReporter::secondaryTolerance()
{
    return 2.5;
}
void PsReporter::beginPageLayout(int, float, float) {}
void PsReporter::endPageLayout() {}
void PsReporter::beginTextBlock(float, float, float, float, float, float) {}
void PsReporter::endTextBlock() {}
void PsReporter::beginLine(int, float, float, float, float, float, float) {}
void PsReporter::endLine() {}
void PsReporter::lineRotation(float, float, float, float, float) {}
void PsReporter::beginWord(int) {}
void PsReporter::endWord() {}
void PsReporter::glyph(float, float, float, float, float, const QString &, float, bool, const QByteArray &) {}

EngineContext &engineContext()
{
    // A reporter or buffer installed on one thread is not seen by another; a new worker thread
    // starts with null pointers and an empty list.
    thread_local EngineContext context;
    return context;
}

PsReporter &builtInReporter()
{
    static PsReporter reporter; // initialised once, thread-safely
    return reporter;
}

PsReporter &currentReporter()
{
    PsReporter *reporter = engineContext().reporter;
    return reporter ? *reporter : builtInReporter();
}

namespace {

bool isLineForging(char16_t c)
{
    // Tab passes because it does not end a line. 0x85, 0x2028 and 0x2029 are the Unicode
    // next-line, line-separator and paragraph-separator characters, which some viewers also break
    // at.
    return (c < 0x20 && c != u'\t') || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Writes control characters as \xNN (\x{NNNN} above 0xff); other text unchanged.
QString escapeControls(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && !isLineForging(text.at(i).unicode()))
        ++i;
    if (i == text.size())
        return text;
    // The clean prefix is copied whole and the loop goes on from the first hit: "a", line feed,
    // "b" becomes a\x0ab, and U+2028 becomes \x{2028}.
    QString out = text.left(i);
    out.reserve(text.size() + 8);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isLineForging(c))
            out.append(QChar(c));
        else if (c <= 0xff)
            out.append(QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0')));
        else
            out.append(QStringLiteral("\\x{%1}").arg(unsigned(c), 4, 16, QLatin1Char('0')));
    }
    return out;
}

} // namespace

void logMessage(const QString &text)
{
    // Escaped once, before the two channels part, so both get the same text and the line feed
    // added below is the only one in the entry.
    const QString line = escapeControls(text);
    EngineContext &context = engineContext();
    if (context.logBuffer) {
        context.logBuffer->append(line.toUtf8());
        context.logBuffer->append('\n');
    }
    currentReporter().message(line);
}

bool reportProgress(double percent)
{
    return currentReporter().progress(float(percent));
}

void addFontSubstitution(const QString &missingFont, const QString &substitute)
{
    // Duplicates are kept: the same pair added twice gives two entries.
    engineContext().fontSubstitutions.append({missingFont, substitute});
}

// The initialiser reads the old pointer before the body replaces it. With a null argument the
// destructor simply writes the same value back.
ReporterScope::ReporterScope(PsReporter *reporter) : m_previous(engineContext().reporter)
{
    if (reporter)
        engineContext().reporter = reporter;
}

ReporterScope::~ReporterScope()
{
    engineContext().reporter = m_previous;
}

// Only messages are passed on. While the collector is the current reporter, progress() is the
// inherited default, so `forward` is not asked whether to stop.
void LogLineCollector::message(const QString &text)
{
    lines.append(text);
    if (m_forward)
        m_forward->message(text);
}

// Unlike ReporterScope, a null argument is installed too and switches buffering off until the
// guard ends.
LogBufferScope::LogBufferScope(QByteArray *buffer) : m_previous(engineContext().logBuffer)
{
    engineContext().logBuffer = buffer;
}

LogBufferScope::~LogBufferScope()
{
    engineContext().logBuffer = m_previous;
}

} // namespace teskpdf
