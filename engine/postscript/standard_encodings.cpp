// StandardEncoding and ISOLatin1Encoding as arrays of glyph names.
#include "engine/postscript/interp.h"

#include <array>
#include <utility>

namespace teskpdf {

namespace {

// Codes 32 to 126.
constexpr std::array<const char *, 95> kAsciiNames = {"space",       "exclam",
                                                      "quotedbl",    "numbersign",
                                                      "dollar",      "percent",
                                                      "ampersand",   "quoteright",
                                                      "parenleft",   "parenright",
                                                      "asterisk",    "plus",
                                                      "comma",       "hyphen",
                                                      "period",      "slash",
                                                      "zero",        "one",
                                                      "two",         "three",
                                                      "four",        "five",
                                                      "six",         "seven",
                                                      "eight",       "nine",
                                                      "colon",       "semicolon",
                                                      "less",        "equal",
                                                      "greater",     "question",
                                                      "at",          "A",
                                                      "B",           "C",
                                                      "D",           "E",
                                                      "F",           "G",
                                                      "H",           "I",
                                                      "J",           "K",
                                                      "L",           "M",
                                                      "N",           "O",
                                                      "P",           "Q",
                                                      "R",           "S",
                                                      "T",           "U",
                                                      "V",           "W",
                                                      "X",           "Y",
                                                      "Z",           "bracketleft",
                                                      "backslash",   "bracketright",
                                                      "asciicircum", "underscore",
                                                      "quoteleft",   "a",
                                                      "b",           "c",
                                                      "d",           "e",
                                                      "f",           "g",
                                                      "h",           "i",
                                                      "j",           "k",
                                                      "l",           "m",
                                                      "n",           "o",
                                                      "p",           "q",
                                                      "r",           "s",
                                                      "t",           "u",
                                                      "v",           "w",
                                                      "x",           "y",
                                                      "z",           "braceleft",
                                                      "bar",         "braceright",
                                                      "asciitilde"};

// StandardEncoding has holes above 160, so this table is sparse: codes such as 176, 181, 190 and
// 209 to 224 have no pair and keep the .notdef that buildStandardEncodings fills in first. Each
// pair carries its own code, so the order of the rows does not affect the result. A code must stay
// below 256 to fit the names array, and a code listed twice would end up with the later name.
constexpr std::pair<int, const char *> kStandardUpper[] = {{161, "exclamdown"},
                                                           {162, "cent"},
                                                           {163, "sterling"},
                                                           {164, "fraction"},
                                                           {165, "yen"},
                                                           {166, "florin"},
                                                           {167, "section"},
                                                           {168, "currency"},
                                                           {169, "quotesingle"},
                                                           {170, "quotedblleft"},
                                                           {171, "guillemotleft"},
                                                           {172, "guilsinglleft"},
                                                           {173, "guilsinglright"},
                                                           {174, "fi"},
                                                           {175, "fl"},
                                                           {177, "endash"},
                                                           {178, "dagger"},
                                                           {179, "daggerdbl"},
                                                           {180, "periodcentered"},
                                                           {182, "paragraph"},
                                                           {183, "bullet"},
                                                           {184, "quotesinglbase"},
                                                           {185, "quotedblbase"},
                                                           {186, "quotedblright"},
                                                           {187, "guillemotright"},
                                                           {188, "ellipsis"},
                                                           {189, "perthousand"},
                                                           {191, "questiondown"},
                                                           {193, "grave"},
                                                           {194, "acute"},
                                                           {195, "circumflex"},
                                                           {196, "tilde"},
                                                           {197, "macron"},
                                                           {198, "breve"},
                                                           {199, "dotaccent"},
                                                           {200, "dieresis"},
                                                           {202, "ring"},
                                                           {203, "cedilla"},
                                                           {205, "hungarumlaut"},
                                                           {206, "ogonek"},
                                                           {207, "caron"},
                                                           {208, "emdash"},
                                                           {225, "AE"},
                                                           {227, "ordfeminine"},
                                                           {232, "Lslash"},
                                                           {233, "Oslash"},
                                                           {234, "OE"},
                                                           {235, "ordmasculine"},
                                                           {241, "ae"},
                                                           {245, "dotlessi"},
                                                           {248, "lslash"},
                                                           {249, "oslash"},
                                                           {250, "oe"},
                                                           {251, "germandbls"}};

// Codes 144 to 159.
constexpr std::array<const char *, 16> kLatin1Accents = {
    "dotlessi", "grave",   "acute", "circumflex", "tilde",   "macron",       "breve",  "dotaccent",
    "dieresis", ".notdef", "ring",  "cedilla",    ".notdef", "hungarumlaut", "ogonek", "caron"};

// Codes 160 to 255.
constexpr std::array<const char *, 96> kLatin1Upper = {
    "space",       "exclamdown",  "cent",           "sterling",     "currency",      "yen",           "brokenbar",
    "section",     "dieresis",    "copyright",      "ordfeminine",  "guillemotleft", "logicalnot",    "hyphen",
    "registered",  "macron",      "degree",         "plusminus",    "twosuperior",   "threesuperior", "acute",
    "mu",          "paragraph",   "periodcentered", "cedilla",      "onesuperior",   "ordmasculine",  "guillemotright",
    "onequarter",  "onehalf",     "threequarters",  "questiondown", "Agrave",        "Aacute",        "Acircumflex",
    "Atilde",      "Adieresis",   "Aring",          "AE",           "Ccedilla",      "Egrave",        "Eacute",
    "Ecircumflex", "Edieresis",   "Igrave",         "Iacute",       "Icircumflex",   "Idieresis",     "Eth",
    "Ntilde",      "Ograve",      "Oacute",         "Ocircumflex",  "Otilde",        "Odieresis",     "multiply",
    "Oslash",      "Ugrave",      "Uacute",         "Ucircumflex",  "Udieresis",     "Yacute",        "Thorn",
    "germandbls",  "agrave",      "aacute",         "acircumflex",  "atilde",        "adieresis",     "aring",
    "ae",          "ccedilla",    "egrave",         "eacute",       "ecircumflex",   "edieresis",     "igrave",
    "iacute",      "icircumflex", "idieresis",      "eth",          "ntilde",        "ograve",        "oacute",
    "ocircumflex", "otilde",      "odieresis",      "divide",       "oslash",        "ugrave",        "uacute",
    "ucircumflex", "udieresis",   "yacute",         "thorn",        "ydieresis"};

} // namespace

// Builds a 256-element array object in which the position is the character code and the element is
// the glyph name. Index 1 selects ISOLatin1Encoding; any other value, including the 0 that
// fillSystemDict passes, gives StandardEncoding. The names go in by layers: .notdef everywhere,
// then the shared codes 32 to 126, then the codes that differ, and a later layer overrides an
// earlier one. Code 65 takes kAsciiNames[33], A, in both encodings, while code 225 becomes AE in
// StandardEncoding and aacute in ISOLatin1Encoding.
PsObject buildStandardEncodings(int index)
{
    std::array<const char *, 256> names;
    // The array has no initializer, so its pointers are indeterminate until this fill, which
    // therefore has to come before the partial layers. Codes that no layer touches keep .notdef: 0
    // to 31 and 127 in both encodings, 128 to 143 in ISOLatin1Encoding, and 128 to 160 in
    // StandardEncoding.
    names.fill(".notdef");
    // The offset 32 turns a table index into a code: index 0 is space at 32 and index 94 is
    // asciitilde at 126. The bound repeats the size of kAsciiNames, so the two must change
    // together. Both encodings thus get quoteright at 39 and quoteleft at 96.
    for (int i = 0; i < 95; ++i)
        names[32 + i] = kAsciiNames[i];
    if (index == 1) {
        // The loop above has just put hyphen, kAsciiNames[13], at 45, and ISOLatin1Encoding has
        // minus there. Done before that loop, this assignment would be overwritten. The name
        // hyphen is still reachable in this encoding, because kLatin1Upper[13] puts it at code
        // 173.
        names[45] = "minus";
        // The two .notdef entries in the table, at indexes 9 and 12, hold places: they leave 153
        // and 156 unnamed so that ring lands on 154 and hungarumlaut on 157. Some accents occur
        // twice in the finished encoding, such as acute at 146 and again at 180.
        for (int i = 0; i < 16; ++i)
            names[144 + i] = kLatin1Accents[i];
        // The last pass writes 160 + 95 = 255, the final slot of names, so a longer table would
        // run past the array. Code 160 gets space a second time, after 32, so a map from names
        // back to codes has to choose between the two.
        for (int i = 0; i < 96; ++i)
            names[160 + i] = kLatin1Upper[i];
    } else {
        // The pairs are written straight to names[code] with no range check, which holds because
        // the table's codes run from 161 to 251. Code 45 keeps the hyphen of the shared table in
        // this branch.
        for (const auto &[code, name] : kStandardUpper)
            names[code] = name;
    }
    PsElementList list;
    list.reserve(256);
    // Elements are appended in code order because the resulting array stores no codes: position is
    // the only link between a code and its glyph. The .notdef entries have to be appended too,
    // since leaving out one at code 176 would move endash from 177 to 176 and shift everything
    // after it.
    for (const char *name : names)
        list.append(PsObject::makeName(QByteArray(name)));
    // The list is not used again, so it is moved instead of copied. Nothing is cached between
    // calls: each call assembles its own list from the constant tables.
    return PsObject::makeArray(std::move(list), false);
}

} // namespace teskpdf
