// Content streams with their colours converted, without interpreting the page: the text is
// scanned into tokens once, fill and stroke spaces are followed through cs/CS and q/Q, and only
// the operands and operator of each colour operator that changes are replaced; every other
// byte is copied as it stands.
#include "apps/pdfconv/colour_convert_internal.h"

#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"

#include <cmath>
#include <vector>

namespace teskpdf {

namespace {

// Operands kept before an operator (a colour of up to 32 components and a pattern name fit),
// and q levels saved with their colour spaces.
constexpr size_t kKeptOperands = 64;
constexpr size_t kMaxSavedStates = 4096;

struct ContentToken {
    enum Kind { Number, Name, Keyword, String, Open, Close };
    Kind kind = Keyword;
    qsizetype start = 0;
    qsizetype end = 0;
    double number = 0;
    QByteArray text;
};

class ContentTokenizer {
public:
    explicit ContentTokenizer(const QByteArray &bytes) : data(bytes) {}

    bool next(ContentToken &token);
    qsizetype offset() const { return pos; }
    void seek(qsizetype to) { pos = to; }

private:
    uchar at(qsizetype i) const { return uchar(data[i]); }
    qsizetype regularEnd(qsizetype from) const
    {
        while (from < data.size() && !isPdfWhitespace(char(at(from))) && !isPdfDelimiter(char(at(from))))
            ++from;
        return from;
    }

    const QByteArray &data;
    qsizetype pos = 0;
};

bool ContentTokenizer::next(ContentToken &token)
{
    const qsizetype size = data.size();
    pos = skipPdfWhitespace(data.constData(), size, pos);
    if (pos >= size)
        return false;
    token = ContentToken();
    token.start = pos;
    const uchar c = at(pos);
    if (c == '(') {
        int depth = 0;
        while (pos < size) {
            const uchar b = at(pos++);
            if (b == '\\') {
                if (pos < size)
                    ++pos;
            } else if (b == '(') {
                ++depth;
            } else if (b == ')') {
                if (depth == 1)
                    break;
                --depth;
            }
        }
        token.kind = ContentToken::String;
    } else if (c == '<' && pos + 1 < size && at(pos + 1) == '<') {
        pos += 2;
        token.kind = ContentToken::Open;
    } else if (c == '<') {
        const qsizetype close = data.indexOf('>', pos);
        pos = close < 0 ? size : close + 1;
        token.kind = ContentToken::String;
    } else if (c == '>' && pos + 1 < size && at(pos + 1) == '>') {
        pos += 2;
        token.kind = ContentToken::Close;
    } else if (c == '[' || c == '{') {
        ++pos;
        token.kind = ContentToken::Open;
    } else if (c == ']' || c == '}') {
        ++pos;
        token.kind = ContentToken::Close;
    } else if (c == '/') {
        const qsizetype end = regularEnd(pos + 1);
        QByteArray name;
        name.reserve(end - pos - 1);
        for (qsizetype i = pos + 1; i < end; ++i) {
            const int hi = at(i) == '#' && i + 2 < end ? hexValue(at(i + 1)) : -1;
            const int lo = hi >= 0 ? hexValue(at(i + 2)) : -1;
            if (lo >= 0) {
                name += char(hi * 16 + lo);
                i += 2;
            } else {
                name += char(at(i));
            }
        }
        pos = end;
        token.kind = ContentToken::Name;
        token.text = name;
    } else {
        qsizetype end = regularEnd(pos);
        if (end == pos)
            end = pos + 1;
        token.text = data.mid(pos, end - pos);
        bool ok = false;
        const double value = token.text.toDouble(&ok);
        // "nan" and "inf" convert, but are no numbers of the content syntax.
        if (ok && std::isfinite(value)) {
            token.kind = ContentToken::Number;
            token.number = value;
        } else {
            token.kind = ContentToken::Keyword;
        }
        pos = end;
    }
    token.end = std::min(pos, size);
    return true;
}

class TextSplicer {
public:
    explicit TextSplicer(const QByteArray &input) : in(input) { out.reserve(in.size() + in.size() / 8); }

    void replace(qsizetype start, qsizetype end, const QByteArray &text)
    {
        out.append(in.constData() + copied, start - copied);
        out.append(text);
        copied = end;
    }
    QByteArray finish()
    {
        out.append(in.constData() + copied, in.size() - copied);
        return std::move(out);
    }

private:
    const QByteArray &in;
    QByteArray out;
    qsizetype copied = 0;
};

struct ColorSpaceLookup {
    Kontext &k;
    CosObj spaces; // the resolved ColorSpace resources, or null

    Raum find(const QByteArray &name) const
    {
        if (name == "DeviceRGB" || name == "DeviceCMYK" || name == "DeviceGray" || name == "Pattern")
            return analyseColorSpace(*k.document, *k.target, CosObj::fromName(name), 0);
        if (spaces.kind == CosObj::Dictionary) {
            const auto it = spaces.dictData->constFind(name);
            if (it != spaces.dictData->constEnd())
                return analyseColorSpace(*k.document, *k.target, it.value(), 0);
        }
        return Raum();
    }
};

Raum deviceRecord(int components)
{
    Raum raum;
    raum.components = components;
    return raum;
}

// The offset of the EI that ends inline image data starting at `from`: "EI" preceded by white
// space and followed by white space or the end; -1 when there is none.
qsizetype findInlineImageEnd(const QByteArray &content, qsizetype from)
{
    qsizetype i = from + 1;
    while ((i = content.indexOf("EI", i)) >= 0) {
        if (isPdfWhitespace(content[i - 1]) && (i + 2 == content.size() || isPdfWhitespace(content[i + 2])))
            return i;
        ++i;
    }
    return -1;
}

// Rewrites one content stream: reads the operands before each operator, follows the fill and
// stroke spaces through the colour space operators and q/Q, replaces the colour operators whose
// values change and the inline images that convert, and copies every other byte.
class ContentColourRewriter {
public:
    ContentColourRewriter(Kontext &kontext, const CosObj &colourSpaces, const QByteArray &text)
        : k(kontext), content(text), spaces(colourSpaces), lookup{kontext, colourSpaces}, tokenizer(text), splicer(text)
    {
    }

    QByteArray run();

private:
    bool takeOperand(ContentToken &token);
    void pushOperand(ContentToken &&operand);
    bool applyOperator(const ContentToken &token);

    bool replaceInlineImage(const ContentToken &begin);
    void saveSpaces();
    void restoreSpaces();
    void convertRgb(const ContentToken &token, Raum &space);
    void setSpace(const ContentToken &token, Raum &space);
    void convertValues(const ContentToken &token, const Raum &current);

    Kontext &k;
    const QByteArray &content;
    const CosObj spaces;
    const ColorSpaceLookup lookup;

    Raum fill;
    Raum stroke;
    std::vector<std::pair<Raum, Raum>> stack;
    // q levels beyond the saved ones: a hostile stream of q operators costs a count, not a
    // saved state each; such levels restore the defaults.
    qint64 unsavedLevels = 0;

    std::vector<ContentToken> operands;
    // Nesting of the array or dictionary being read, and where its outermost one began.
    int depth = 0;
    qsizetype openStart = 0;

    ContentTokenizer tokenizer;
    TextSplicer splicer;
};

QByteArray ContentColourRewriter::run()
{
    ContentToken token;
    while (tokenizer.next(token)) {
        if (takeOperand(token))
            continue;
        if (!applyOperator(token))
            break;
        operands.clear();
    }
    return splicer.finish();
}

// Takes a token that is no operator: an operand, or a piece of an array or dictionary, which
// becomes one operand when it closes (operators inside one are no operators). False for an
// operator, left to the caller.
bool ContentColourRewriter::takeOperand(ContentToken &token)
{
    if (token.kind == ContentToken::Open) {
        if (depth == 0)
            openStart = token.start;
        ++depth;
        return true;
    }
    if (token.kind == ContentToken::Close) {
        if (depth > 0 && --depth == 0) {
            ContentToken operand;
            operand.kind = ContentToken::String;
            operand.start = openStart;
            operand.end = token.end;
            pushOperand(std::move(operand));
        }
        return true;
    }
    if (depth > 0)
        return true;
    if (token.kind == ContentToken::Keyword)
        return false;
    pushOperand(std::move(token));
    token = ContentToken();
    return true;
}

// Only the last operands before an operator matter; a long run of operands keeps the last ones.
void ContentColourRewriter::pushOperand(ContentToken &&operand)
{
    if (operands.size() >= 2 * kKeptOperands)
        operands.erase(operands.begin(), operands.end() - kKeptOperands);
    operands.push_back(std::move(operand));
}

// Applies one operator to the colour state and rewrites it where its colour changes. False when
// the rest of the stream cannot be read (an inline image without its end), which is then copied.
bool ContentColourRewriter::applyOperator(const ContentToken &token)
{
    const QByteArray &op = token.text;
    if (op == "BI")
        return replaceInlineImage(token);
    if (op == "q")
        saveSpaces();
    else if (op == "Q")
        restoreSpaces();
    else if (op == "rg" || op == "RG")
        convertRgb(token, op == "rg" ? fill : stroke);
    else if (op == "g" || op == "k")
        fill = deviceRecord(op == "g" ? 1 : 4);
    else if (op == "G" || op == "K")
        stroke = deviceRecord(op == "G" ? 1 : 4);
    else if (op == "cs" || op == "CS")
        setSpace(token, op == "cs" ? fill : stroke);
    else if (op == "sc" || op == "scn")
        convertValues(token, fill);
    else if (op == "SC" || op == "SCN")
        convertValues(token, stroke);
    return true;
}

// BI's dictionary and data up to EI, replaced by the converted image when it converts.
bool ContentColourRewriter::replaceInlineImage(const ContentToken &begin)
{
    const qsizetype dictStart = begin.end;
    ContentToken id;
    bool found = false;
    while (tokenizer.next(id)) {
        if (id.kind == ContentToken::Keyword && id.text == "ID") {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    qsizetype dataStart = id.end;
    if (dataStart < content.size() && isPdfWhitespace(content[dataStart]))
        ++dataStart;
    if (content.size() - dataStart < 2)
        return false;
    const qsizetype end = findInlineImageEnd(content, dataStart);
    if (end < 0)
        return false;
    // The data end at the one white-space byte before EI; bytes before it are data.
    const QByteArray data = content.mid(dataStart, end - 1 - dataStart);
    const QByteArray replacement = convertInlineImage(k, spaces, content.mid(dictStart, id.start - dictStart), data);
    if (!replacement.isEmpty())
        splicer.replace(begin.start, end + 2, replacement);
    tokenizer.seek(end + 2);
    return true;
}

void ContentColourRewriter::saveSpaces()
{
    if (stack.size() < kMaxSavedStates)
        stack.emplace_back(fill, stroke);
    else
        ++unsavedLevels;
}

void ContentColourRewriter::restoreSpaces()
{
    if (unsavedLevels > 0) {
        --unsavedLevels;
        fill = Raum();
        stroke = Raum();
    } else if (!stack.empty()) {
        fill = std::move(stack.back().first);
        stroke = std::move(stack.back().second);
        stack.pop_back();
    }
}

// rg or RG with three numbers becomes k or K with their CMYK values; the space is CMYK after it
// either way.
void ContentColourRewriter::convertRgb(const ContentToken &token, Raum &space)
{
    const qsizetype count = qsizetype(operands.size());
    if (count >= 3 && operands[count - 3].kind == ContentToken::Number
        && operands[count - 2].kind == ContentToken::Number && operands[count - 1].kind == ContentToken::Number) {
        const double rgb[4] = {operands[count - 3].number, operands[count - 2].number, operands[count - 1].number, 0};
        double cmyk[4];
        Raum srgb;
        srgb.kind = Raum::Rgb;
        srgb.components = 3;
        srgb.toTarget(*k.profile, rgb, cmyk);
        splicer.replace(operands[count - 3].start, token.end,
                        formatCmykValues(cmyk) + (token.text == "rg" ? " k" : " K"));
        ++k.target->colourValues;
    }
    space = deviceRecord(4);
}

// cs or CS with a name: the space it names, its name replaced by the target space's where it
// converts.
void ContentColourRewriter::setSpace(const ContentToken &token, Raum &space)
{
    if (operands.empty() || operands.back().kind != ContentToken::Name)
        return;
    const ContentToken &name = operands.back();
    Raum named = lookup.find(name.text);
    if (named.kind != Raum::Keep)
        splicer.replace(name.start, token.end, '/' + targetColorSpaceName(named) + ' ' + token.text);
    space = std::move(named);
}

// sc, scn, SC or SCN: the values in the current space (a pattern's underlying space), converted
// when that space converts; a pattern name after them is kept.
void ContentColourRewriter::convertValues(const ContentToken &token, const Raum &current)
{
    const Raum *space = current.isPattern ? current.base.get() : &current;
    if (!space || !space->convertsValues())
        return;
    qsizetype j = qsizetype(operands.size());
    const ContentToken *pattern = nullptr;
    if (j > 0 && operands[j - 1].kind == ContentToken::Name)
        pattern = &operands[--j];
    const qsizetype n = space->components;
    bool numbers = n > 0 && j - n >= 0;
    for (qsizetype i = j - n; numbers && i < j; ++i)
        numbers = operands[i].kind == ContentToken::Number;
    if (!numbers)
        return;
    double values[4] = {};
    for (qsizetype i = 0; i < std::min<qsizetype>(n, 4); ++i)
        values[i] = operands[j - n + i].number;
    double cmyk[4];
    space->toTarget(*k.profile, values, cmyk);
    QByteArray text = formatCmykValues(cmyk);
    if (pattern)
        text += ' ' + content.mid(pattern->start, pattern->end - pattern->start);
    splicer.replace(operands[j - n].start, token.end, text + ' ' + token.text);
    ++k.target->colourValues;
}

} // namespace

QByteArray rewriteContentStream(Kontext &k, const CosObj &resources, const QByteArray &content)
{
    PdiDocument &document = *k.document;
    const CosObj resolvedResources = document.resolve(resources);
    const CosObj spaces = resolvedResources.kind == CosObj::Dictionary
                              ? document.resolve(resolvedResources.dictValue("ColorSpace"))
                              : CosObj();
    return ContentColourRewriter(k, spaces, content).run();
}

} // namespace teskpdf
