// A reporter that writes one text line per slot call: the slot number, the slot's name, then
// its arguments (integers in decimal, floats in the shortest form that reads back as the same
// float, texts in double quotes with C escapes, bytes in lowercase hex, matrices as six
// numbers). Used by tests and by the probe's structured command.
#pragma once

#include "engine/context/engine_context.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <charconv>
#include <functional>

namespace testsupport {

// Turns drawing and layout callbacks into lines of text, kept in call order, so that a run can be
// compared with expected output. An override formats its arguments, with num, quoted or matrix
// where these apply, and hands them to add, the only place that extends lines. progress,
// wantsLayout and layoutTolerance also answer the caller, from public fields that are to be set
// before the run. The recorded names are literals in the overrides and often differ from the
// method names, so expected text has to follow the literals.
class RecordingReporter : public teskpdf::PsReporter {
public:
    // Grows until the owner clears it; an object used for two runs holds the lines of both.
    QByteArrayList lines;
    bool layout = false;        // answer of slot 37
    double tolerance = 1.5;     // answer of slot 38
    int cancelAt = 0;           // slot 2 answers true from this call on (1-based); 0: never
    bool recordMessages = true; // slot 1 lines
    int progressCalls = 0;

    static QByteArray num(float v)
    {
        char text[64];
        // Without a format argument to_chars picks the shortest text that reads back exactly and
        // ignores the locale: 0.1f gives 0.1 and 1.0f gives 1. It writes no terminating zero, so
        // the length has to come from result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, v);
        return QByteArray(text, int(result.ptr - text));
    }
    // Escaping line breaks keeps a call on one line whatever its text holds.
    static QByteArray quoted(const QByteArray &utf8)
    {
        QByteArray out = "\"";
        for (char ch : utf8) {
            // Compared as unsigned: where char is signed, the bytes of a multi-byte UTF-8
            // character would be negative, fall below 0x20 and be escaped instead of passing
            // through unchanged.
            const uchar c = uchar(ch);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Control characters get two hex digits, so byte 1 becomes \x01.
                if (c < 0x20 || c == 0x7f)
                    out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
                else
                    out += ch;
            }
        }
        return out + '"';
    }
    static QByteArray quoted(const QString &text) { return quoted(text.toUtf8()); }
    // Reads exactly six floats from m, which must point to at least that many.
    static QByteArray matrix(const float *m)
    {
        QByteArray out;
        for (int i = 0; i < 6; ++i)
            out += (i ? " " : "") + num(m[i]);
        return out;
    }

    void add(int slot, const char *name, const QByteArray &args = QByteArray())
    {
        QByteArray line = QByteArray::number(slot) + ' ' + name;
        // Calls without arguments get no trailing space, as in "8 pageEnd". An empty text still
        // counts as an argument, because quoted turns it into a pair of quotes.
        if (!args.isEmpty())
            line += ' ' + args;
        lines.append(line);
    }

    void message(const QString &text) override
    {
        if (recordMessages)
            add(1, "message", quoted(text));
    }
    bool progress(float percent) override
    {
        // Counted before the comparison below, which makes cancelAt 1-based. The count is not
        // reset here, so a second run with the same object continues it.
        ++progressCalls;
        add(2, "progress", num(percent));
        // With cancelAt 3, calls 1 and 2 answer false, and call 3 and those after it answer true.
        return cancelAt > 0 && progressCalls >= cancelAt;
    }
    void beginPage(int page) override { add(7, "pageBegin", QByteArray::number(page)); }
    void endPage() override { add(8, "pageEnd"); }
    void pageSize(float w, float h) override { add(9, "pageSize", num(w) + ' ' + num(h)); }
    void setColor(int n, float a, float b, float c, float d) override
    {
        add(11, "setColor", QByteArray::number(n) + ' ' + num(a) + ' ' + num(b) + ' ' + num(c) + ' ' + num(d));
    }
    void spotColor(const QString &name, float tint, float c, float m, float y) override
    {
        add(12, "setSpotColor", quoted(name) + ' ' + num(tint) + ' ' + num(c) + ' ' + num(m) + ' ' + num(y));
    }
    void opacity(float v) override { add(13, "setOpacity", num(v)); }
    void lineWidth(float v) override { add(14, "setLineWidth", num(v)); }
    void lineCap(int v) override { add(15, "setLineCap", QByteArray::number(v)); }
    void lineJoin(float v) override { add(16, "setLineJoin", num(v)); }
    void miterLimit(float v) override { add(17, "setMiterLimit", num(v)); }
    void flatness(float v) override { add(18, "setFlatness", num(v)); }
    void dashPattern(const QString &text) override { add(19, "setDash", quoted(text)); }
    void beginPath(int kind, int count) override
    {
        add(20, "pathBegin", QByteArray::number(kind) + ' ' + QByteArray::number(count));
    }
    void pathOrigin(int x, int y) override
    {
        add(21, "pathReset", QByteArray::number(x) + ' ' + QByteArray::number(y));
    }
    void endPath() override { add(22, "pathEnd"); }
    void moveTo(float x, float y) override { add(23, "moveTo", num(x) + ' ' + num(y)); }
    void lineTo(float x, float y) override { add(24, "lineTo", num(x) + ' ' + num(y)); }
    void curveTo(float a, float b, float c, float d, float e, float f) override
    {
        // Gathered into an array only to reuse matrix for the formatting; these are coordinates,
        // not a transformation.
        const float m[6] = {a, b, c, d, e, f};
        add(25, "curveTo", matrix(m));
    }
    void closePath(int v) override { add(26, "closePath", QByteArray::number(v)); }
    void beginImage(int w, int h, int bits, int comps, const float *m, const int *rect, int colorCode, int maskCode,
                    int one) override
    {
        // Both m and rect are read for six values, so each must point to at least six.
        QByteArray r;
        for (int i = 0; i < 6; ++i)
            r += (i ? " " : "") + QByteArray::number(rect[i]);
        add(27, "imageBegin",
            QByteArray::number(w) + ' ' + QByteArray::number(h) + ' ' + QByteArray::number(bits) + ' '
                + QByteArray::number(comps) + ' ' + matrix(m) + ' ' + r + ' ' + QByteArray::number(colorCode) + ' '
                + QByteArray::number(maskCode) + ' ' + QByteArray::number(one));
    }
    void imageResolution(float x, float y) override { add(28, "imageResolution", num(x) + ' ' + num(y)); }
    void endImage() override { add(29, "imageEnd"); }
    void imageRow(unsigned count, int reserved, const unsigned char *bytes) override
    {
        // The bytes are copied out as hex during the call, so the caller may reuse its row buffer
        // afterwards. A count of 0 leaves the line ending in a space.
        add(30, "imageRow",
            QByteArray::number(count) + ' ' + QByteArray::number(reserved) + ' '
                + QByteArray(reinterpret_cast<const char *>(bytes), int(count)).toHex());
    }
    void fontName(const QString &name) override { add(32, "setFontName", quoted(name)); }
    void fontKind(int v) override { add(33, "setFontNumber", QByteArray::number(v)); }
    void glyphMatrix(const float *m) override { add(34, "glyphMatrix", matrix(m)); }
    void textBytes(qint64 length, const char *bytes) override
    {
        add(35, "glyphText", QByteArray::number(length) + ' ' + QByteArray(bytes, int(length)).toHex());
    }
    void marker(const QString &text) override { add(36, "marker", quoted(text)); }
    bool wantsLayout() override
    {
        // Only the question is recorded, not the answer, so the line is the same whether layout is
        // true or false.
        add(37, "wantsTextStructure");
        return layout;
    }
    double layoutTolerance() override
    {
        add(38, "lineTolerance");
        return tolerance;
    }
    void beginPageLayout(int page, float w, float h) override
    {
        add(40, "pageInfo", QByteArray::number(page) + ' ' + num(w) + ' ' + num(h));
    }
    void endPageLayout() override { add(41, "pageInfoEnd"); }
    void beginTextBlock(float a, float b, float c, float d, float e, float f) override
    {
        const float m[6] = {a, b, c, d, e, f};
        add(42, "textBounds", matrix(m));
    }
    void endTextBlock() override { add(43, "textEnd"); }
    // Recorded one level up from its name: a line appears as blockBegin, a word as lineBegin and a
    // glyph as word.
    void beginLine(int reserved, float a, float b, float c, float d, float e, float f) override
    {
        const float m[6] = {a, b, c, d, e, f};
        add(44, "blockBegin", QByteArray::number(reserved) + ' ' + matrix(m));
    }
    void endLine() override { add(45, "blockEnd"); }
    void lineRotation(float deg, float a, float b, float c, float d) override
    {
        add(46, "blockRotation", num(deg) + ' ' + num(a) + ' ' + num(b) + ' ' + num(c) + ' ' + num(d));
    }
    void beginWord(int reserved) override { add(47, "lineBegin", QByteArray::number(reserved)); }
    void endWord() override { add(48, "lineEnd"); }
    void glyph(float a, float b, float c, float d, float e, const QString &font, float size, bool spaceAfter,
               const QByteArray &utf8) override
    {
        // font goes through the QString overload of quoted, while utf8 goes through the byte
        // overload and is escaped without being decoded, so malformed UTF-8 stays visible in the
        // record.
        add(49, "word",
            num(a) + ' ' + num(b) + ' ' + num(c) + ' ' + num(d) + ' ' + num(e) + ' ' + quoted(font) + ' ' + num(size)
                + ' ' + (spaceAfter ? "1" : "0") + ' ' + quoted(utf8));
    }
};

} // namespace testsupport
