// CIDFontType 0 resources in their file form: the StartData operator, which reads the binary
// section of a CIDFont (its CIDMap, subroutines and Type 1 charstrings, as binary or hex data)
// and defines the font, and the FreeType face that draws the glyphs of that data.
#include "engine/postscript/cidfonts/cid_fonts.h"

#include "engine/postscript/fonts/ps_fonts.h"
#include "engine/postscript/interp.h"
#include "engine/resources/font_library.h"

#include <cmath>

namespace teskpdf {

namespace {

// The glyph data of a CIDFont as StartData read it; copies of the dictionary share the string.
const QByteArray kStartDataKey = QByteArrayLiteral("__startdata");
// A CIDFont's binary section holds at most this much.
constexpr std::int64_t kMaxStartDataBytes = 0x4000000;
// FDArray entries written for FreeType; a CIDFont has at most 256 font dictionaries (FDBytes 1).
constexpr qsizetype kMaxFontDicts = 256;

bool isWhite(unsigned char c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

QByteArray numberText(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QByteArray::number(qint64(v));
    return QByteArray::number(std::isfinite(v) ? v : 0.0, 'g', 10);
}

// "/Key value def" for the entries of a dictionary whose values are numbers or arrays of
// numbers: all that FreeType reads of a CIDFont's dictionaries besides their structure. The
// FontMatrix entry is left to the caller.
void appendNumericEntries(const PsObject &dict, QByteArray &out)
{
    if (!dict.isDict())
        return;
    for (auto it = dict.dictionary->cbegin(); it != dict.dictionary->cend(); ++it) {
        const QByteArray &key = it.key();
        if (key.isEmpty() || key.startsWith("__") || key == "FontMatrix")
            continue;
        const PsObject &value = it.value();
        if (value.isNumber()) {
            out += '/' + key + ' ' + numberText(value.number) + " def\n";
        } else if (value.isArrayLike() && value.elementCount() <= 64) {
            QByteArray numbers;
            bool allNumbers = true;
            for (const PsObject &e : *value.elements) {
                if (!e.isNumber()) {
                    allNumbers = false;
                    break;
                }
                numbers += numberText(e.number) + ' ';
            }
            if (allNumbers)
                out += '/' + key + " [" + numbers + "] def\n";
        }
    }
}

// The CIDFont file FreeType's CID driver reads for a font dictionary and its binary section:
// the header, the numeric entries of the dictionary, of each FDArray dictionary and of its
// Private dictionary (each font dictionary opened by the comment the driver counts them by),
// and the data after StartData. Names, procedures and other values are left out.
QByteArray cidType1Program(const PsObject &font, const QByteArray &data)
{
    QByteArray out = "%!PS-Adobe-3.0 Resource-CIDFont\n/CIDInit /ProcSet findresource begin\n20 dict begin\n";
    const PsObject name = font.dictGet("CIDFontName");
    out += "/CIDFontName /" + (name.isName() && !name.text.isEmpty() ? name.text : QByteArrayLiteral("CIDFont"))
           + " def\n";
    // FreeType takes the units per em of the face from the last matrix it reads, a font
    // dictionary's: each of them gets its product with the CIDFont's matrix, and the CIDFont
    // the identity, so that the face measures its glyphs in the units they map to text space by
    // (1000 per em for the usual matrices), whichever of the two dictionaries held the scale.
    out += "/FontMatrix [1 0 0 1 0 0] def\n";
    appendNumericEntries(font, out);
    const PdfMatrix top = fontMatrixOf(font);
    const PsObject fdArray = font.dictGet("FDArray");
    const qsizetype count = fdArray.isArrayLike() ? std::min(fdArray.elementCount(), kMaxFontDicts) : 0;
    out += "/FDArray " + QByteArray::number(count) + " array\n";
    for (qsizetype i = 0; i < count; ++i) {
        const PsObject &fd = (*fdArray.elements)[i];
        out += "%ADOBeginFontDict\ndup " + QByteArray::number(i) + " 10 dict begin\n";
        const PdfMatrix m = top.concat(fontMatrixOf(fd));
        out += "/FontMatrix [" + numberText(m.a) + ' ' + numberText(m.b) + ' ' + numberText(m.c) + ' ' + numberText(m.d)
               + ' ' + numberText(m.e) + ' ' + numberText(m.f) + "] def\n";
        appendNumericEntries(fd, out);
        out += "/Private 20 dict begin\n";
        appendNumericEntries(fd.isDict() ? fd.dictGet("Private") : PsObject(), out);
        out += "currentdict end def\ncurrentdict end put\n%ADOEndFontDict\n";
    }
    out += "def\n(Binary) " + QByteArray::number(data.size()) + " StartData ";
    return out + data;
}

} // namespace

void Interp::startCidData()
{
    const PsObject lengthOperand = pop();
    const PsObject kind = pop();
    // A font set's StartData names the font set where a CIDFont's names the kind of its data.
    const PsObject top = dictStack.empty() ? PsObject() : dictStack.back();
    if (kind.isName() && !(top.isCidFont() && (kind.text == "Binary" || kind.text == "Hex"))) {
        startFontSetData(kind, lengthOperand);
        return;
    }
    const double requested = lengthOperand.isNumber() && std::isfinite(lengthOperand.number) ? lengthOperand.number
                                                                                             : -1;
    const QByteArray kindText = kind.isString() ? kind.stringBytes() : kind.isName() ? kind.text : QByteArray();
    const PsObject font = dictStack.empty() ? PsObject() : dictStack.back();
    const QByteArray label = font.isDict() ? fontLabel(font) : QByteArray();
    if (requested < 0 || requested > kMaxStartDataBytes || (kindText != "Binary" && kindText != "Hex")) {
        warnOnce(
            "cid-startdata " + label,
            QStringLiteral("CID font '%1': StartData of %2 bytes of '%3' data cannot be read, its text is left out")
                .arg(escapeLatin1LogText(label))
                .arg(qint64(requested))
                .arg(escapeLatin1LogText(kindText)));
        return;
    }
    const qsizetype length = qsizetype(requested);
    QByteArray data;
    bool complete = false;
    if (kindText == "Binary") {
        // One white-space byte ends the StartData token; the data follow it.
        skipReadSeparator(false, true);
        const qsizetype start = std::min<qsizetype>(readPosition, program.size());
        data = program.mid(start, std::min(length, program.size() - start));
        readPosition = start + data.size();
        complete = data.size() == length;
    } else {
        std::tie(data, complete) = readHexData(length);
        // The hex data end with '>'.
        qsizetype at = readPosition;
        while (at < program.size() && isWhite(static_cast<unsigned char>(program.at(at))))
            ++at;
        if (at < program.size() && program.at(at) == '>')
            readPosition = at + 1;
    }
    countWork(psByteWork(data.size()));
    if (!complete)
        warnOnce("cid-startdata " + label, QStringLiteral("CID font '%1': its data end after %2 of %3 bytes")
                                               .arg(escapeLatin1LogText(label))
                                               .arg(data.size())
                                               .arg(length));
    if (!font.isDict())
        return;
    font.dictPut(kStartDataKey, PsObject::makeString(data));
    // What the CIDInit procedure set's StartData ends with: the font becomes the CIDFont
    // resource of its name, and the font's and the procedure set's dictionaries are left.
    const PsObject name = font.dictGet("CIDFontName");
    resourceStore[QByteArrayLiteral("CIDFont")].insert(name.isName() ? name.text : name.toBytes(), font);
    checkMemory();
    executeName(QByteArrayLiteral("end"));
    if (dictStack.size() > 2)
        executeName(QByteArrayLiteral("end"));
}

FontFacePtr Interp::cidType1Face(const PsObject &font)
{
    const PsObject data = font.isDict() ? font.dictGet(kStartDataKey) : PsObject();
    if (!data.isString())
        return nullptr;
    PsFontStore &store = fontStore();
    const void *identity = data.stringBuffer.get();
    if (const auto kept = store.cidType1Faces.constFind(identity); kept != store.cidType1Faces.cend())
        return kept->face;
    auto face = std::make_shared<FontFace>();
    face->name = fontLabel(font);
    face->serial = ++store.lastFaceSerial;
    face->fromDocument = true;
    auto program = std::make_shared<const QByteArray>(cidType1Program(font, data.stringBytes()));
    fontStoreBytes += program->size();
    checkMemory();
    countWork(psByteWork(program->size()));
    const FT_Library library = initFontLibrary();
    FT_Face ft = nullptr;
    if (library
        && openFontFace(library, reinterpret_cast<const uchar *>(program->constData()), program->size(), 0, &ft) == 0) {
        face->face = ft;
        face->program = std::move(program);
    } else {
        warnOnce("cid-startdata " + face->name,
                 QStringLiteral("CID font '%1': its glyph data cannot be read, its text is left out")
                     .arg(escapeLatin1LogText(face->name)));
    }
    store.cidType1Faces.insert(identity, PsFontStore::CidType1Face{data, face});
    return face;
}

QString Interp::cidType1HostText(const PsObject &font, std::int64_t cid)
{
    const PsObject data = font.isDict() ? font.dictGet(kStartDataKey) : PsObject();
    if (!data.isString() || cid <= 0 || cid > 0xFFFF)
        return QString();
    PsFontStore &store = fontStore();
    const auto kept = store.cidType1Faces.find(data.stringBuffer.get());
    if (kept == store.cidType1Faces.end() || !kept->face || !kept->face->face)
        return QString();
    PsFontStore::CidType1Face &record = *kept;
    if (const auto known = record.glyphTexts.constFind(int(cid)); known != record.glyphTexts.cend())
        return *known;
    if (!record.hostIndexTried) {
        record.hostIndexTried = true;
        record.hostIndex = buildHostGlyphIndex(cidFontName(font), int(record.face->face->units_per_EM));
    }
    const QString text = record.hostIndex ? record.hostIndex->textForFaceGlyph(record.face->face, int(cid)) : QString();
    record.glyphTexts.insert(int(cid), text);
    return text;
}

} // namespace teskpdf
