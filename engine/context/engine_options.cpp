/*
 * Turns an option string such as "<prog><-o><out.pdf>" into a filled option record. The text is
 * first cut into bracketed items; one pass applies them in order, and a second pass derives typed
 * fields from the key=value hashes the first one gathered. A static table drives both passes, each
 * row naming an item or key, how its value is read and which member it fills. The page-range
 * functions work on the finished record, once the page count of a document is known.
 */
#include "engine/context/engine_options.h"

#include "base/file_name.h"
#include "engine/cos/hex_digits.h"

#include <algorithm>

namespace teskpdf {

namespace {

// A whole decimal integer; 0 when the text is none.
int decimalOrZero(const QByteArray &text)
{
    bool ok = false;
    // The whole text must be a number that fits an int: " 12 " gives 12 and "-5" gives -5, but
    // "12pt" and "99999999999" give 0.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

int decimalOrZero(const QString &text)
{
    return decimalOrZero(text.toLatin1());
}

// The folder part of a path: everything before its last separator; empty without one.
QString folderOf(const QString &path)
{
    // A path may mix both separators, and the later one counts. lastIndexOf gives -1 for a missing
    // one, so the maximum is negative only when neither occurs.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : path.left(slash);
}

void storeSetting(QHash<QString, QString> &hash, const QByteArray &item)
{
    // Cut at the first '=', so the value may hold more of them: "CmykProfile=a=b" is stored as
    // "cmykprofile" with "a=b". Without '=' the whole item is the key and its value is empty,
    // which is enough for keys that count by presence. Blanks around the key are kept and become
    // part of it.
    const qsizetype eq = item.indexOf('=');
    const QByteArray key = eq < 0 ? item : item.left(eq);
    const QString value = eq < 0 ? QString() : QString::fromLocal8Bit(item.mid(eq + 1));
    // insert replaces an earlier value, so the last setting of a key wins.
    hash.insert(QString::fromLatin1(key).toLower(), value);
}

} // namespace

bool PsEngineOptions::hasKey(const QString &key) const
{
    // Matches because storeSetting lower-cases the keys it stores.
    return settings.contains(key.toLower());
}

QList<QByteArray> cutOptionItems(const QByteArray &text, bool *unbalanced)
{
    QList<QByteArray> items;
    if (unbalanced)
        *unbalanced = false;
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = text.indexOf('<', pos);
        if (open < 0)
            break;
        // Brackets do not nest: "<a<b>" gives the single item "a<b". An empty "<>" is kept as an
        // empty item, so it can serve as an option's value.
        const qsizetype close = text.indexOf('>', open + 1);
        if (close < 0) {
            if (unbalanced)
                *unbalanced = true;
            break;
        }
        items.append(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    return items;
}

QString decodeOptionText(const QByteArray &item)
{
    // The hex form can carry bytes the item syntax cannot: a '>' would end the item, but "{3e}"
    // decodes to one.
    const QByteArray trimmed = item.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith('{') || !trimmed.endsWith('}'))
        return tesk::decodeFileName(trimmed);

    QByteArray bytes;
    bytes.reserve(trimmed.size() / 2);
    // Holds the first digit of a pair, or -1 when none is waiting. Skipped characters do not break
    // a pair, so "{4 1}" gives byte 0x41; a digit left over at the end is dropped, so "{414}"
    // gives 0x41 alone.
    int high = -1;
    for (qsizetype i = 1; i + 1 < trimmed.size(); ++i) {
        const int v = hexValue(trimmed.at(i));
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char(high * 16 + v));
            high = -1;
        }
    }
    // "{FEFF0041}" yields four bytes, thus one code unit, 'A'. "{FEFF}" yields an empty string.
    if (bytes.size() >= 2 && uchar(bytes.at(0)) == 0xfe && uchar(bytes.at(1)) == 0xff) {
        QString text;
        const qsizetype units = (bytes.size() - 2) / 2; // a final odd byte is ignored
        text.reserve(units);
        for (qsizetype i = 0; i < units; ++i) {
            const qsizetype at = 2 + 2 * i;
            // The uchar casts matter where char is signed: a byte above 0x7f would otherwise be
            // sign-extended and spoil the upper half of the unit.
            text.append(QChar(char16_t(uchar(bytes.at(at)) << 8 | uchar(bytes.at(at + 1)))));
        }
        return text;
    }
    return tesk::decodeFileName(bytes);
}

namespace {

using O = PsEngineOptions;
using F = OptionFamily;
using K = OptionKind;

constexpr const char *kNothing = "nothing";
constexpr const char *kJob = "the PostScript job runner";
constexpr const char *kRun = "the run step";
constexpr const char *kPdf = "the PDF output";

// Key names must be written in lower case, because they are looked up in hashes with lower-cased
// keys. The member's type must fit the kind, as described at field(). The parser reads the default
// column for KeyNumber rows only; the other defaults come from the record's initialisers or from
// deriveKey, so a changed default for an item has to be changed in the struct as well.
const OptionSpec kOptionTable[] = {
    {F::Item, "-T", K::Text, "", "the PostScript job runner (folder of its temporary PDF)", &O::tempFolder},
    {F::Item, "-o", K::Text, "", "the run step and every output", &O::outputPath},
    {F::Item, "-I", K::Flag, "", "the engine entry (ends the call at once)", &O::skipFontInstall},
    {F::Item, "-g", K::Flag, "", "the PostScript job runner (page size from the bounding box)", &O::useBoundingBox},
    {F::Item, "-w", K::Number, "2000", "the PostScript job runner (page width)", &O::pageWidth},
    {F::Item, "-h", K::Number, "2000", "the PostScript job runner (page height)", &O::pageHeight},
    {F::Item, "-d", K::Numbers, "0", "the PNG output (first number; 0 or less: 150 dpi)", &O::pngDpi},
    {F::Item, "-M", K::Setting, "", "the -M keys below", &O::settings},
    {F::Item, "-m", K::Setting, "", "the -m keys below", &O::extras},
    {F::Item, "-v", K::Flag, "", kNothing, &O::flagV},
    {F::Item, "-2", K::Flag, "", kNothing, &O::flag2},
    {F::Item, "-i", K::Flag, "", kNothing, &O::flagI},
    {F::Item, "-t", K::Flag, "", kNothing, &O::flagT},
    {F::Item, "-K", K::Flag, "", kNothing, &O::flagK},
    {F::Item, "-f", K::Flag, "", kNothing, &O::flagF},
    {F::Item, "-C", K::Flag, "", kNothing, &O::flagC},
    {F::Item, "-B", K::Flag, "", kNothing, &O::flagB},
    {F::Item, "-c", K::Count, "0", kNothing, &O::countC},
    {F::Item, "-a", K::Number, "6", kNothing, &O::optionA},
    {F::Setting, "psdocument", K::KeyAsked, "", "the PostScript job runner (document mode)", {}},
    {F::Setting, "pstextoutlines", K::KeyAsked, "", "the PostScript job runner (text as outlines)", {}},
    {F::Setting, "psmemorybudget", K::KeyLimit, "", "the PostScript job runner (memory budget, bytes)",
     &O::psMemoryBudget},
    {F::Setting, "psoperatorbudget", K::KeyLimit, "", "the PostScript job runner (operator budget)",
     &O::psOperatorBudget},
    {F::Setting, "pdfpagerange", K::KeyRange, "", "the PDF, PNG, structured and PostScript outputs", &O::firstPage},
    {F::Setting, "genpnga", K::Present, "", kRun, &O::genpnga},
    {F::Setting, "linearize", K::Present, "", kPdf, &O::linearize},
    {F::Setting, "keeppdfboxes", K::Present, "", kPdf, &O::keeppdfboxes},
    {F::Setting, "transmode", K::KeyNumber, "0", kPdf, &O::transmode},
    {F::Setting, "transdpi", K::KeyNumber, "144", "the PDF output (flattening)", &O::transdpi},
    {F::Setting, "forcepdflevel", K::KeyNumber, "0", kPdf, &O::forcepdflevel},
    {F::Setting, "cmykprofile", K::KeyText, "", kPdf, &O::cmykprofile},
    {F::Setting, "rgbprofile", K::KeyText, "", kPdf, &O::rgbprofile},
    {F::Setting, "grayprofile", K::KeyText, "", kPdf, &O::grayprofile},
    {F::Extra, "structured", K::Present, "", kRun, &O::structured},
    {F::Extra, "erewrite", K::Present, "", kRun, &O::erewrite},
    {F::Extra, "prewrite", K::Present, "", kRun, &O::prewrite},
    {F::Extra, "xpdfx", K::KeyText, "", kPdf, &O::xpdfx},
    {F::Extra, "xpdfxversion", K::KeyText, "", kPdf, &O::xpdfxversion},
    {F::Extra, "xpdfa", K::KeyText, "", kPdf, &O::xpdfa},
    {F::Extra, "xpdfaversion", K::KeyText, "", kPdf, &O::xpdfaversion},
    {F::Extra, "xpdfua", K::KeyText, "", kPdf, &O::xpdfua},
    {F::Extra, "xiccprofile", K::KeyText, "", kPdf, &O::xiccprofile},
};

// std::get picks the member pointer by T and throws std::bad_variant_access when the row holds
// another type, so the T chosen for a kind in applyItem and deriveKey must match the rows of that
// kind.
template <typename T>
T &field(PsEngineOptions &options, const OptionSpec &spec)
{
    return options.*std::get<T PsEngineOptions::*>(spec.field);
}

// The whole item has to match, so an option and its value must be separate items: "<-oout.pdf>"
// finds no row.
const OptionSpec *findItem(const QByteArray &item)
{
    for (const OptionSpec &spec : kOptionTable)
        if (spec.family == F::Item && item == spec.name)
            return &spec;
    return nullptr;
}

// Applies one option item; `takeValue` consumes the value item of those that take one.
template <typename TakeValue>
void applyItem(PsEngineOptions &options, const OptionSpec &spec, TakeValue takeValue)
{
    // takeValue moves the caller's position in the list, so it may be called only for kinds that
    // take a value, and once for each.
    switch (spec.kind) {
    case K::Flag: field<bool>(options, spec) = true; break;
    case K::Count: ++field<int>(options, spec); break;
    case K::Number: field<int>(options, spec) = decimalOrZero(takeValue()); break;
    case K::Text: field<QString>(options, spec) = decodeOptionText(takeValue()); break;
    case K::Numbers: {
        // Missing parts leave their fields as they are.
        const QList<QByteArray> parts = takeValue().split('/');
        // "300/150" sets pngDpi to 300 and dpi2 to 150 and leaves dpi3 alone. An empty part is not
        // a missing one: "/150" sets pngDpi to 0. Parts after the third are ignored.
        int *fields[] = {&options.pngDpi, &options.dpi2, &options.dpi3};
        for (qsizetype p = 0; p < parts.size() && p < 3; ++p)
            *fields[p] = decimalOrZero(parts.at(p));
        break;
    }
    case K::Setting: storeSetting(field<QHash<QString, QString>>(options, spec), takeValue()); break;
    default: break;
    }
}

// Derives the typed field of one settings key from the hash it belongs to.
void deriveKey(PsEngineOptions &options, const OptionSpec &spec)
{
    const QHash<QString, QString> &hash = spec.family == F::Setting ? options.settings : options.extras;
    const QString key = QString::fromLatin1(spec.name);
    const auto found = hash.constFind(key);
    switch (spec.kind) {
    // The value is not looked at, so "linearize=0" sets the flag too.
    case K::Present: field<bool>(options, spec) = found != hash.constEnd(); break;
    case K::KeyNumber:
        // A key present with an empty or non-numeric value gives 0; the default only when absent.
        field<int>(options,
                   spec) = decimalOrZero(found != hash.constEnd() ? *found : QString::fromLatin1(spec.defaultValue));
        break;
    case K::KeyText: field<QString>(options, spec) = found != hash.constEnd() ? *found : QString(); break;
    case K::KeyLimit: {
        bool ok = false;
        // An absent key, text that is no number, an overflow, zero and negative values all end as
        // 0, which stands for the job's default.
        const qlonglong value = found != hash.constEnd() ? found->trimmed().toLongLong(&ok) : 0;
        field<std::int64_t>(options, spec) = ok && value > 0 ? value : 0;
        break;
    }
    case K::KeyRange:
        if (found != hash.constEnd()) {
            // split gives at least one part, so at(0) is valid even for an empty value. "3,7"
            // gives 3 and 7, and "5" gives 5 and 5. "3," gives 3 and 0, and lastPageOfRange turns
            // that 0 into the last page of the document.
            const QStringList parts = found->split(QLatin1Char(','));
            options.firstPage = decimalOrZero(parts.at(0));
            options.lastPage = parts.size() >= 2 ? decimalOrZero(parts.at(1)) : options.firstPage;
        }
        break;
    default: break; // KeyAsked: read where it is used
    }
}

} // namespace

std::span<const OptionSpec> engineOptionTable()
{
    return kOptionTable;
}

void parseEngineOptions(PsEngineOptions &options, const QByteArray &text, QString *error)
{
    options = PsEngineOptions();
    bool unbalanced = false;
    const QList<QByteArray> items = cutOptionItems(text, &unbalanced);
    // `error` is written only in this case and not cleared otherwise, so a caller that tests it
    // must pass in an empty string.
    if (unbalanced && error)
        *error = QStringLiteral("unbalanced '<' in option string");

    // A value-taking option consumes the next item whatever it looks like; at the end of
    // the list its value is empty.
    qsizetype i = 0;
    auto takeValue = [&]() -> QByteArray { return i + 1 < items.size() ? items.at(++i) : QByteArray(); };

    // takeValue advances this same index, so the loop resumes after a consumed value: in
    // "<-o><-g>" the "-g" becomes the output path and sets no flag.
    for (; i < items.size(); ++i) {
        const QByteArray &item = items.at(i);
        // Tested on the raw item before decoding, so an input whose name begins with '-' can be
        // given in hex: "{2d61}" is the input "-a".
        if (!item.startsWith('-')) {
            // The first item counts as the program path, even when it is the only one: "<in.ps>"
            // sets the folder and adds no input.
            if (i == 0)
                options.folder = folderOf(decodeOptionText(item));
            else
                options.inputs.append(decodeOptionText(item));
            continue;
        }
        if (const OptionSpec *spec = findItem(item))
            applyItem(options, *spec, takeValue);
        // any other option is ignored
    }
    // Has to follow the item loop, since a later -M or -m item may still replace a value:
    // "<-M><transdpi=72><-M><transdpi=300>" must end as 300.
    for (const OptionSpec &spec : kOptionTable)
        if (spec.family != F::Item)
            deriveKey(options, spec);
}

int firstPageOfRange(const PsEngineOptions &options, int pageCount)
{
    // The upper bound is applied last, so an empty document gives 0 rather than 1. With 5 pages, a
    // request for 0 gives 1 and one for 9 gives 5.
    return std::min(std::max(options.firstPage, 1), pageCount);
}

int lastPageOfRange(const PsEngineOptions &options, int pageCount)
{
    // With 10 pages, 3 stays 3, while 0 and 12 both give 10. The result is not compared with the
    // first page: "7,3" gives 7 and 3.
    return options.lastPage > 0 && options.lastPage < pageCount ? options.lastPage : pageCount;
}

} // namespace teskpdf
