/*
 * Turns option text into a colour value and a colour value into PDF content operators. Parsing
 * tries the "#" form first, then the keywords, the named colours and finally a bare number, and
 * throws when none fits. It needs the document's resources just for a spot colour given by name.
 * Writing needs them for Lab, spot, pattern and profile-based colours, which must be registered
 * under a resource name before the operators can refer to them; the device colours are written as
 * plain numbers.
 */
#include "engine/resources/pdf_color.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"

#include <QStringList>
#include <QVarLengthArray>

#include <cctype>

namespace teskpdf {

namespace {

struct NamedColor {
    const char *name;
    int red;
    int green;
    int blue;
};

// Channels run from 0 to 255 and are divided by 255 when used, so orange becomes 1, 0.647, 0.
// Names must be lower case here because they are compared with a lower-cased keyword.
const NamedColor namedColors[] = {
    {"black", 0, 0, 0},        {"white", 255, 255, 255},     {"red", 255, 0, 0},           {"green", 0, 128, 0},
    {"blue", 0, 0, 255},       {"yellow", 255, 255, 0},      {"cyan", 0, 255, 255},        {"magenta", 255, 0, 255},
    {"orange", 255, 165, 0},   {"pink", 255, 192, 203},      {"purple", 128, 0, 128},      {"brown", 165, 42, 42},
    {"silver", 192, 192, 192}, {"gold", 255, 215, 0},        {"darkred", 139, 0, 0},       {"darkgreen", 0, 100, 0},
    {"darkblue", 0, 0, 139},   {"lightgray", 211, 211, 211}, {"lightgrey", 211, 211, 211},
};

// The word at index as a number; defaultValue when there is no such word, 2102 when the word
// is not a number.
double component(const QStringList &words, int index, double defaultValue)
{
    // Word 0 is the keyword, so the first value has index 1. In "rgb 1" the words 2 and 3 are
    // absent and take the default.
    if (index >= words.size())
        return defaultValue;
    bool ok = false;
    const double value = words[index].toDouble(&ok);
    if (!ok)
        throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal color component '%1'").arg(words[index]));
    return value;
}

// Truncated toward zero like a C cast, without undefined behaviour for huge values or NaN.
int truncatedHandle(double value)
{
    return int(CosObj(value).toInteger());
}

// The numbers separated by blanks, put together on the stack (a colour has at most four).
QByteArray numbers(const double *values, int count)
{
    // Each number gets room for its longest text plus one blank. The raw pointers below stay valid
    // because the array is not resized after this.
    QVarLengthArray<char, 4 * (kMaxNumberChars + 1)> text(qsizetype(count) * (kMaxNumberChars + 1));
    char *const begin = text.data();
    char *end = begin;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            *end++ = ' ';
        end = writeNumber(values[i], end);
    }
    return QByteArray(begin, end - begin);
}

} // namespace

PdfColor parseColor(const QString &value, ColorResources &resources)
{
    const QString text = value.trimmed();
    PdfColor color;
    // Text of another length, such as "#FFF", goes on to the later forms and ends as an unknown
    // color.
    if (text.startsWith(QLatin1Char('#')) && text.size() == 7) {
        color.kind = PdfColor::Rgb;
        // Two hexadecimal digits exactly: toInt alone would also take a sign ("-1", "+f").
        for (int i = 0; i < 3; ++i) {
            const QString pair = text.mid(1 + 2 * i, 2);
            // The range test comes first because isxdigit is defined only for unsigned char values
            // and EOF.
            auto isHex = [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); };
            const bool hex = isHex(pair[0]) && isHex(pair[1]);
            // A pair that is not hexadecimal counts as 0 instead of throwing: "#GG8000" gives 0,
            // 0.502, 0.
            color.components[i] = hex ? pair.toInt(nullptr, 16) / 255.0 : 0.0;
        }
        return color;
    }
    const QStringList words = splitWhitespace(text);
    if (words.isEmpty())
        throwPdfException(PdfErrOptionValue, QStringLiteral("Empty color value"));
    // Only this copy is lower-cased; the words keep their case, so a spot colour's name reaches
    // the resources as typed.
    const QString keyword = words[0].toLower();

    auto device = [&](int kind, int count) {
        color.kind = kind;
        // Words beyond count are ignored, and values are neither clamped nor checked for range.
        for (int i = 0; i < count; ++i)
            color.components[i] = component(words, i + 1, 0);
        return color;
    };
    if (keyword == QLatin1String("gray") || keyword == QLatin1String("grey"))
        return device(PdfColor::Gray, 1);
    if (keyword == QLatin1String("rgb"))
        return device(PdfColor::Rgb, 3);
    if (keyword == QLatin1String("cmyk"))
        return device(PdfColor::Cmyk, 4);
    if (keyword == QLatin1String("lab"))
        return device(PdfColor::Lab, 3);
    if (keyword == QLatin1String("spot")) {
        color.kind = PdfColor::Spot;
        // Without a handle the result is -1, and without a tint it is 1.
        color.handle = truncatedHandle(component(words, 1, -1));
        color.tint = component(words, 2, 1);
        return color;
    }
    if (keyword == QLatin1String("spotname")) {
        // The tint is read before spotColorIndex is called, so an illegal tint throws before a new
        // spot colour gets defined.
        const double tint = component(words, 2, 1);
        color.kind = PdfColor::Spot;
        color.handle = resources.spotColorIndex(words.value(1));
        color.tint = tint;
        return color;
    }
    if (keyword == QLatin1String("pattern")) {
        color.kind = PdfColor::Pattern;
        color.handle = truncatedHandle(component(words, 1, -1));
        return color;
    }
    if (keyword == QLatin1String("iccbased")) {
        color.kind = PdfColor::IccBased;
        color.handle = truncatedHandle(component(words, 1, -1));
        // Counts the words after keyword and handle, held to 1 to 4: "iccbased 7 0.1 0.2 0.3" has
        // five words and gives 3, while "iccbased 7" gives 1.
        color.componentCount = int(qBound(qsizetype(1), words.size() - 2, qsizetype(4)));
        for (int i = 0; i < 4; ++i)
            color.components[i] = component(words, i + 2, 0);
        return color;
    }
    for (const NamedColor &named : namedColors) {
        if (keyword == QLatin1String(named.name)) {
            color.kind = PdfColor::Rgb;
            color.components = {named.red / 255.0, named.green / 255.0, named.blue / 255.0, 0};
            return color;
        }
    }
    // The number comes last, so "0.5" is a gray; words after it are ignored.
    bool ok = false;
    const double gray = words[0].toDouble(&ok);
    if (ok) {
        color.kind = PdfColor::Gray;
        color.components[0] = gray;
        return color;
    }
    throwPdfException(PdfErrOptionValue, QStringLiteral("Unknown color '%1'").arg(value));
}

// Lower-case operators set the fill colour, upper-case ones the stroke colour. Kinds with a
// resource first select the colour space by name, then set the values on a second line.
QByteArray PdfColor::writeOperators(bool fill, ColorResources &resources) const
{
    const double *values = components.data();
    switch (kind) {
    case Rgb: return numbers(values, 3) + (fill ? " rg" : " RG");
    case Cmyk: return numbers(values, 4) + (fill ? " k" : " K");
    case Lab: {
        const CosObj space = resources.colorSpaceObject(Lab, handle);
        // The key has no handle in it, so all Lab colours of one content share a single entry.
        const QByteArray name = resources.contentResourceName("ColorSpace", 0x60000, space, "LAB");
        return "/" + name + (fill ? " cs\n" : " CS\n") + numbers(values, 3) + (fill ? " sc" : " SC");
    }
    case Spot: {
        // The object is fetched before the name is requested, so a handle that throws here leaves
        // the resources untouched.
        const CosObj space = resources.colorSpaceObject(Spot, handle);
        // Spot and ICC-based colours share the ColorSpace category, so each adds its handle to its
        // own base: handle 5 becomes 0x20005 here and 0x50005 for a profile.
        const QByteArray name = resources.contentResourceName("ColorSpace", 0x20000 + handle, space, "CS");
        return "/" + name + (fill ? " cs\n" : " CS\n") + formatNumber(tint) + (fill ? " scn" : " SCN");
    }
    case Pattern: {
        const CosObj pattern = resources.colorSpaceObject(Pattern, handle);
        const QByteArray name = resources.contentResourceName("Pattern", 0x30000 + handle, pattern, "P");
        // The built-in Pattern space is selected by its fixed name; only the pattern itself needs
        // a resource name.
        return QByteArray("/Pattern ") + (fill ? "cs" : "CS") + "\n/" + name + (fill ? " scn" : " SCN");
    }
    case IccBased:
        if (handle >= 1) {
            // The handle is itself the object number of the referenced colour space, so
            // colorSpaceObject is not called.
            const QByteArray name = resources.contentResourceName("ColorSpace", 0x50000 + handle,
                                                                  CosObj::makeRef(handle), "IC");
            QByteArray text = "/" + name + (fill ? " cs\n" : " CS\n");
            // Parsing leaves 1 to 4 here; a value set up elsewhere with the default count of 0 is
            // written with three components.
            const int count = componentCount < 1 ? 3 : qMin(componentCount, 4);
            for (int i = 0; i < count; ++i)
                text += formatNumber(components[i]) + ' ';
            return text + (fill ? "scn" : "SCN");
        } else {
            // Without a profile a copy is written as a device colour. The new kind is never
            // IccBased, so the call goes one level deep. Two components become RGB with a third of
            // 0: "iccbased 0 0.2 0.4" is written as 0.2, 0.4, 0.
            PdfColor device = *this;
            device.kind = componentCount == 1 ? Gray : componentCount == 4 ? Cmyk : Rgb;
            device.handle = -1;
            return device.writeOperators(fill, resources);
        }
    default: // gray, and a kind that parsing never leaves
        return formatNumber(components[0]) + (fill ? " g" : " G");
    }
}

} // namespace teskpdf
