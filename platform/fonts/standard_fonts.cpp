/*
 * Turns a font name into an ordered list of face names to look for. The name is tried against the
 * standard table first and then against the aliases, whose target is looked up in the same
 * standard table. Both routes end at one StandardRow, from which the result is built; the alias
 * adds only the choice of which family comes first. The tables are constant and no state is kept,
 * so calls do not affect one another.
 */
#include "platform/fonts/standard_fonts.h"

namespace teskplatform {
namespace {

// Rows hold plain pointers to string literals, which live as long as the program, and are
// converted to QString only for the row that matches.
struct StandardRow {
    const char *name;
    // The URW face of the same design (its PostScript name).
    const char *urw;
    // The Liberation face with the same metrics (PostScript name and "family style"), or null.
    const char *liberation;
    // Set or null together with liberation: the lookup tests only that field and then uses both.
    // The text must already be lower case, since it is passed on unchanged, whereas the PostScript
    // names are lowered in code.
    const char *liberationFamily;
    // Copied to the result, where it tells the caller to use the font's own encoding. Only Symbol
    // and ZapfDingbats have it set.
    bool symbolic;
};

// clang-format off
const StandardRow kStandardFonts[] = {
    {"Times-Roman", "NimbusRoman-Regular", "LiberationSerif", "liberation serif", false},
    {"Times-Bold", "NimbusRoman-Bold", "LiberationSerif-Bold", "liberation serif bold", false},
    {"Times-Italic", "NimbusRoman-Italic", "LiberationSerif-Italic", "liberation serif italic", false},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic", "LiberationSerif-BoldItalic", "liberation serif bold italic", false},
    {"Helvetica", "NimbusSans-Regular", "LiberationSans", "liberation sans", false},
    {"Helvetica-Bold", "NimbusSans-Bold", "LiberationSans-Bold", "liberation sans bold", false},
    {"Helvetica-Oblique", "NimbusSans-Italic", "LiberationSans-Italic", "liberation sans italic", false},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", "LiberationSans-BoldItalic", "liberation sans bold italic", false},
    {"Helvetica-Narrow", "NimbusSansNarrow-Regular", "LiberationSansNarrow", "liberation sans narrow", false},
    {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold", "LiberationSansNarrow-Bold", "liberation sans narrow bold", false},
    {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique", "LiberationSansNarrow-Italic", "liberation sans narrow italic", false},
    {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique", "LiberationSansNarrow-BoldItalic", "liberation sans narrow bold italic", false},
    {"Courier", "NimbusMonoPS-Regular", "LiberationMono", "liberation mono", false},
    {"Courier-Bold", "NimbusMonoPS-Bold", "LiberationMono-Bold", "liberation mono bold", false},
    {"Courier-Oblique", "NimbusMonoPS-Italic", "LiberationMono-Italic", "liberation mono italic", false},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic", "LiberationMono-BoldItalic", "liberation mono bold italic", false},
    {"AvantGarde-Book", "URWGothic-Book", nullptr, nullptr, false},
    {"AvantGarde-BookOblique", "URWGothic-BookOblique", nullptr, nullptr, false},
    {"AvantGarde-Demi", "URWGothic-Demi", nullptr, nullptr, false},
    {"AvantGarde-DemiOblique", "URWGothic-DemiOblique", nullptr, nullptr, false},
    {"Bookman-Light", "URWBookman-Light", nullptr, nullptr, false},
    {"Bookman-LightItalic", "URWBookman-LightItalic", nullptr, nullptr, false},
    {"Bookman-Demi", "URWBookman-Demi", nullptr, nullptr, false},
    {"Bookman-DemiItalic", "URWBookman-DemiItalic", nullptr, nullptr, false},
    {"NewCenturySchlbk-Roman", "C059-Roman", nullptr, nullptr, false},
    {"NewCenturySchlbk-Italic", "C059-Italic", nullptr, nullptr, false},
    {"NewCenturySchlbk-Bold", "C059-Bold", nullptr, nullptr, false},
    {"NewCenturySchlbk-BoldItalic", "C059-BdIta", nullptr, nullptr, false},
    {"Palatino-Roman", "P052-Roman", nullptr, nullptr, false},
    {"Palatino-Italic", "P052-Italic", nullptr, nullptr, false},
    {"Palatino-Bold", "P052-Bold", nullptr, nullptr, false},
    {"Palatino-BoldItalic", "P052-BoldItalic", nullptr, nullptr, false},
    {"ZapfChancery-MediumItalic", "Z003-MediumItalic", nullptr, nullptr, false},
    {"Symbol", "StandardSymbolsPS", nullptr, nullptr, true},
    {"ZapfDingbats", "D050000L", nullptr, nullptr, true},
};

// Common other names of the standard fonts. Arial, Times New Roman and Courier New are the
// designs the Liberation fonts follow, so those names try Liberation before URW.
struct AliasRow {
    // Compared as a whole and without regard to case, so each spelling in use needs its own row;
    // "Arial-Bold" and "Arial-BoldMT" are separate entries.
    const char *alias;
    // Must be the name of a row in kStandardFonts, not another alias, because the target is looked
    // up just once. A target without a row makes the whole lookup return nothing.
    const char *standard;
    // True puts both Liberation names ahead of the URW name. It has an effect only when the target
    // row has a Liberation face.
    bool liberationFirst;
};
// An alias equal to a standard name would never be reached, since the standard table is searched
// first. Names without a style, such as "Times" and "Palatino", lead to the Roman face.
const AliasRow kAliases[] = {
    {"Arial", "Helvetica", true}, {"ArialMT", "Helvetica", true},
    {"Arial-Bold", "Helvetica-Bold", true}, {"Arial-BoldMT", "Helvetica-Bold", true},
    {"Arial-Italic", "Helvetica-Oblique", true}, {"Arial-ItalicMT", "Helvetica-Oblique", true},
    {"Arial-BoldItalic", "Helvetica-BoldOblique", true}, {"Arial-BoldItalicMT", "Helvetica-BoldOblique", true},
    {"TimesNewRoman", "Times-Roman", true}, {"TimesNewRomanPSMT", "Times-Roman", true},
    {"TimesNewRoman-Bold", "Times-Bold", true}, {"TimesNewRomanPS-BoldMT", "Times-Bold", true},
    {"TimesNewRoman-Italic", "Times-Italic", true}, {"TimesNewRomanPS-ItalicMT", "Times-Italic", true},
    {"TimesNewRoman-BoldItalic", "Times-BoldItalic", true}, {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic", true},
    {"CourierNew", "Courier", true}, {"CourierNewPSMT", "Courier", true},
    {"CourierNew-Bold", "Courier-Bold", true}, {"CourierNewPS-BoldMT", "Courier-Bold", true},
    {"CourierNew-Italic", "Courier-Oblique", true}, {"CourierNewPS-ItalicMT", "Courier-Oblique", true},
    {"CourierNew-BoldItalic", "Courier-BoldOblique", true}, {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique", true},
    {"Helvetica-Italic", "Helvetica-Oblique", false}, {"Helvetica-BoldItalic", "Helvetica-BoldOblique", false},
    {"Courier-Italic", "Courier-Oblique", false}, {"Courier-BoldItalic", "Courier-BoldOblique", false},
    {"Times", "Times-Roman", false}, {"Palatino", "Palatino-Roman", false},
    {"Dingbats", "ZapfDingbats", false},
};
// clang-format on

const StandardRow *standardRow(const QString &name)
{
    // The first match wins, so names in the table must differ by more than case.
    for (const StandardRow &row : kStandardFonts)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

} // namespace

std::optional<StandardFontFaces> standardFontFaces(const QString &fontName)
{
    // Only the ends are trimmed. " arialmt " is found, but "Times New Roman" is not, because no
    // table entry contains spaces.
    const QString name = fontName.trimmed();
    const StandardRow *row = standardRow(name);
    // Stays false for a name found directly, so a standard name prefers the URW face.
    bool liberationFirst = false;
    if (!row) {
        for (const AliasRow &alias : kAliases) {
            if (name.compare(QLatin1String(alias.alias), Qt::CaseInsensitive) == 0) {
                // The alias leads to a full row, so from here on both routes are handled alike.
                row = standardRow(QLatin1String(alias.standard));
                liberationFirst = alias.liberationFirst;
                break;
            }
        }
    }
    if (!row)
        return std::nullopt;
    StandardFontFaces result;
    // The name comes from the table and not from the caller, so "helvetica-italic" is reported as
    // "Helvetica-Oblique".
    result.standardName = QLatin1String(row->name);
    result.symbolic = row->symbolic;
    // Lower case is needed because the host font lookup keys its faces that way.
    const QStringList urw = {QString::fromLatin1(row->urw).toLower()};
    QStringList liberation;
    // Two keys for one face, the PostScript name and then family with style, so it can be found
    // under either. Rows without a Liberation face leave the list empty.
    if (row->liberation)
        liberation = {QString::fromLatin1(row->liberation).toLower(), QLatin1String(row->liberationFamily)};
    // "ArialMT" gives "liberationsans", "liberation sans", "nimbussans-regular", while "Helvetica"
    // reaches the same row but gives "nimbussans-regular" first. With an empty Liberation list
    // both orders give just the URW name, so the result has one face or three.
    result.faces = liberationFirst ? liberation + urw : urw + liberation;
    return result;
}

} // namespace teskplatform
