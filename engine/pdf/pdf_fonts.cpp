// Fonts through the API: load_font, show_placed_glyphs and the entries that reach a font record
// through its handle.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"
#include "engine/resources/host_fonts.h"
#include "engine/resources/pdf_font.h"
#include "engine/resources/placed_text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace teskpdf {
namespace {

// A number as the content will hold it: its text, written on the stack (text writers format
// several numbers per glyph run).
struct NumberText {
    char text[kMaxNumberChars];
    qsizetype size = 0;
    QByteArrayView view() const { return QByteArrayView(text, size); }
};

// The number a reader gets back from value as written: its text in scratch (replaced) and
// the value of that text.
double formatted(double value, NumberText &scratch)
{
    double result = 0;
    const char *const end = writeNumber(value, scratch.text, &result);
    scratch.size = end - scratch.text;
    return result;
}

// value / divisor, without the division where the divisor is 1 (upright text): the same
// result, and the division's latency is much of a placed glyph's time.
inline double divided(double value, double divisor)
{
    return divisor == 1 ? value : value / divisor;
}

// Bytes written at a cursor into a buffer that keeps its room from one use to the next: the
// pieces of every glyph are put in place instead of being appended one call at a time.
class TextCursor {
public:
    explicit TextCursor(QByteArray &buffer) : m_buffer(buffer) {}
    // Room for n more bytes at the cursor; advance() then moves the cursor to what was written.
    char *room(qsizetype n)
    {
        if (m_buffer.size() - m_used < n)
            m_buffer.resize(std::max(2 * m_buffer.size(), m_used + n));
        return m_buffer.data() + m_used;
    }
    void advance(const char *end) { m_used = end - m_buffer.constData(); }
    void put(QByteArrayView bytes)
    {
        std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
        m_used += bytes.size();
    }
    QByteArrayView written() const { return QByteArrayView(m_buffer.constData(), m_used); }

private:
    QByteArray &m_buffer;
    qsizetype m_used = 0;
};

bool isDecimal(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

int PdfEngine::load_font(const QString &fontName, const QString &encoding, const QString &optionText)
{
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph}, "load_font");
    OptionList options(optionText);
    const QString policy = options.getString(QStringLiteral("errorpolicy"), errorPolicy);

    for (size_t handle = 0; handle < fonts.size(); ++handle) {
        const PdfFont *font = fonts[handle].get();
        if (font && font->fontName == fontName && font->encodingName == encoding) {
            for (const QString &key : options.keys())
                options.hasOption(key); // none applies, and none is reported as unused
            return int(handle);
        }
    }

    try {
        bool vertical = options.getBool(QStringLiteral("vertical"), false);
        auto exists = [this](const QString &name) { return pvf.contains(name) || QFileInfo(name).isFile(); };

        QString name = fontName;
        if (name.size() > 1 && name.startsWith(QLatin1Char('@')) && !exists(name)) {
            name.remove(0, 1);
            vertical = true;
        }

        int faceFromName = -1;
        const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
        if (colon > 1 && isDecimal(name.mid(colon + 1)) && !exists(name)) {
            bool ok = false;
            const int face = name.mid(colon + 1).toInt(&ok);
            if (ok) {
                faceFromName = face;
                name.truncate(colon);
            }
        }

        QByteArray program;
        int faceIndex = 0;
        if (exists(name)) {
            program = readFile(name, "load_font");
            if (faceFromName >= 0) {
                faceIndex = faceFromName;
            } else {
                const int found = findCollectionFace(program, name);
                faceIndex = found > 0 ? found : 0;
            }
        } else {
            int hostFace = 0;
            bool standard = false;
            const QString path = findHostFont(name, &hostFace, &standard);
            if (standard && encoding.compare(QLatin1String("glyphid"), Qt::CaseInsensitive) == 0) {
                throwPdfException(PdfErrFontMissing,
                                  QStringLiteral("Font '%1' is not installed; the substitute has different "
                                                 "glyph ids, so encoding=glyphid cannot be used")
                                      .arg(fontName));
            }
            if (path.isEmpty())
                throwPdfException(PdfErrFontMissing, QStringLiteral("Font '%1' not found").arg(fontName));
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throwPdfException(PdfErrInputRead, QStringLiteral("Couldn't read font file '%1'").arg(path));
            program = file.readAll();
            faceIndex = faceFromName >= 0 ? faceFromName : hostFace;
        }

        std::unique_ptr<PdfFont> font = readFontProgram(program, faceIndex, fontName, encoding);
        font->vertical = vertical;
        font->embed = options.getBool(QStringLiteral("embedding"), true);
        font->subset = options.getBool(QStringLiteral("subsetting"), true);
        if (!font->embed && encoding.compare(QLatin1String("glyphid"), Qt::CaseInsensitive) == 0)
            font->embed = true; // glyph ids mean nothing without the program
        if (!font->embed) {
            font->subset = false;
            font->chooseEncoding();
        }
        font->objNum = 0;
        fonts.push_back(std::move(font));
        return int(fonts.size() - 1);
    } catch (const PdfException &e) {
        if (policy == QLatin1String("exception"))
            throw;
        setLastError("load_font", e);
        return -1;
    }
}

PdfFont &PdfEngine::fontByHandle(int handle) const
{
    if (handle < 0 || size_t(handle) >= fonts.size() || !fonts[size_t(handle)])
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid font handle %1").arg(handle));
    return *fonts[size_t(handle)];
}

CosObj PdfEngine::fontObjectRef(PdfFont &font)
{
    if (font.objNum == 0)
        font.objNum = output.newObjNum();
    return CosObj::makeRef(font.objNum);
}

bool PdfEngine::fontCanEmbed(int handle, const QList<quint16> &glyphs, QString *reason)
{
    return fontByHandle(handle).canEmbed(glyphs, reason);
}

void PdfEngine::setFontName(int handle, const QByteArray &name)
{
    PdfFont &font = fontByHandle(handle);
    if (!name.isEmpty())
        font.postScriptName = QString::fromLatin1(name);
}

bool PdfEngine::replaceFontProgram(int handle, const QByteArray &program)
{
    return fontByHandle(handle).replaceProgram(program);
}

QString PdfEngine::glyphText(int handle, quint16 gid) const
{
    PdfFont &font = fontByHandle(handle);
    if (font.hasRecordedText(gid))
        return font.recordedGlyphText(gid);
    return font.glyphText(gid);
}

void PdfEngine::setGlyphText(int handle, quint16 gid, const QString &text)
{
    fontByHandle(handle).recordGlyphText(gid, text);
}

void PdfEngine::show_placed_glyphs(int fontHandle, const QList<PlacedGlyph> &glyphs)
{
    show_placed_glyphs(fontHandle, glyphs.constData(), glyphs.size());
}

void PdfEngine::show_placed_glyphs(int fontHandle, const PlacedGlyph *glyphs, qsizetype count, bool invisible)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph}, "show_placed_glyphs");
    if (count <= 0)
        return;
    PdfFont &font = fontByHandle(fontHandle);
    const CosObj fontRef = fontObjectRef(font);
    PdfContent &content = currentContent();
    const QByteArray resource = content.resourceName(QByteArrayLiteral("Font"), fontHandle, fontRef,
                                                     QByteArrayLiteral("F"));
    PdfGraphicsState &state = content.currentState();

    // The buffer keeps its room from one run to the next; every glyph takes at most a kern
    // number and a code, and every text matrix six numbers.
    TextCursor out(placedText);
    out.put(invisible ? "BT\n3 Tr\n" : "BT\n");
    NumberText number;
    QByteArray bytes;
    const bool glyphIds = font.simple ? false : font.isGlyphIdEncoding();
    double t[6] = {1, 0, 0, 1, 0, 0};
    bool matrixWritten = false;
    // A TJ array is open from the glyph after a text matrix to the next matrix or the end.
    bool arrayOpen = false;
    // The last piece written is a glyph id string that the next code joins while no kern
    // comes between: one string of four digits a glyph instead of six characters.
    bool joinsCodes = false;
    double u = 0;
    double sigma = 0;
    auto flush = [&] {
        if (arrayOpen) {
            out.put("]TJ\n");
            arrayOpen = false;
        }
        joinsCodes = false;
    };

    // The size and direction of the glyph before: the glyphs of a run mostly share them, and
    // the square root and divisions are then not done again.
    double lastMatrix[4] = {0, 0, 0, 0};
    double s = 0;
    double n[4] = {0, 0, 0, 0};
    for (const PlacedGlyph &glyph : std::span(glyphs, size_t(count))) {
        const double a = glyph.glyphMatrix[0], b = glyph.glyphMatrix[1];
        const double c = glyph.glyphMatrix[2], d = glyph.glyphMatrix[3];
        if (a != lastMatrix[0] || b != lastMatrix[1] || c != lastMatrix[2] || d != lastMatrix[3] || s == 0) {
            lastMatrix[0] = a;
            lastMatrix[1] = b;
            lastMatrix[2] = c;
            lastMatrix[3] = d;
            s = std::sqrt(c * c + d * d);
            n[0] = a / s;
            n[1] = b / s;
            n[2] = c / s;
            n[3] = d / s;
        }
        if (s < 1e-6)
            continue;
        const double x = glyph.x, y = glyph.y;

        double h = 0;
        bool continues = false;
        if (matrixWritten && std::abs(s - u) < 0.001 && std::abs(n[0] - t[0]) < 1e-4 && std::abs(n[1] - t[1]) < 1e-4
            && std::abs(n[2] - t[2]) < 1e-4 && std::abs(n[3] - t[3]) < 1e-4) {
            const double det = t[0] * t[3] - t[1] * t[2];
            if (std::abs(det) >= 1e-9 && std::abs(divided(((y - t[5]) * t[0] - (x - t[4]) * t[1]), det)) < 0.002) {
                continues = true;
                h = divided((x - t[4]) * t[3] - (y - t[5]) * t[2], det);
            }
        }
        if (!continues) {
            flush();
            u = formatted(s, number);
            if (state.fontName != resource || state.fontSize != u) {
                out.put("/");
                out.put(resource);
                out.put(" ");
                out.put(number.view());
                out.put(" Tf\n");
                state.fontName = resource;
                state.fontSize = u;
            }
            t[0] = formatted(n[0], number);
            t[1] = formatted(n[1], number);
            t[2] = formatted(n[2], number);
            t[3] = formatted(n[3], number);
            t[4] = formatted(x, number);
            t[5] = formatted(y, number);
            // The six numbers, the operator and the array's opening in one piece.
            char *end = out.room(6 * (kMaxNumberChars + 1) + 4);
            for (double v : t) {
                end = writeNumber(v, end);
                *end++ = ' ';
            }
            std::memcpy(end, "Tm\n[", 4);
            out.advance(end + 4);
            arrayOpen = true;
            matrixWritten = true;
            const double det = t[0] * t[3] - t[1] * t[2];
            h = std::abs(det) < 1e-9 ? 0 : divided((x - t[4]) * t[3] - (y - t[5]) * t[2], det);
            sigma = 0;
        }

        const double kern = h - sigma;
        // Room for the kern number and a glyph id code.
        char *at = out.room(kMaxNumberChars + 6);
        if (std::abs(kern) > 0.0005) {
            double written = 0;
            at = writeNumber(-kern * 1000 / u, at, &written);
            sigma -= written * u / 1000;
            joinsCodes = false;
        }

        double w = 0;
        if (glyphIds) {
            // One code, without the text round trip of encodePlacedText, written in one piece.
            w = markPlacedGlyphId(font, glyph.code);
            const char id[2] = {char(glyph.code >> 8), char(glyph.code & 0xFF)};
            if (joinsCodes)
                --at; // over the closing '>' of the string before
            else
                *at++ = '<';
            at = writeHexDigits(QByteArrayView(id, 2), at, true);
            *at++ = '>';
            out.advance(at);
            joinsCodes = true;
        } else {
            out.advance(at);
            joinsCodes = false;
            bytes = encodePlacedText(font, QString(QChar(char16_t(glyph.code))), &w);
            char *code = out.room(2 * bytes.size() + 2);
            *code++ = '<';
            code = writeHexDigits(bytes, code, true);
            *code++ = '>';
            out.advance(code);
        }
        sigma += w * u / 1000;
    }
    flush();
    if (invisible)
        out.put("0 Tr\n");
    out.put("ET");
    content.writeOp(out.written());
}

} // namespace teskpdf
