// The converter's option record and the parser of option items.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <variant>

namespace teskpdf {

// Every conversion is steered by a list of "<item>"s in the style of a command line. The
// record is a plain value; a step that needs its own copy copies it.
struct PsEngineOptions {
    QString folder;                   // folder part of the first item when it is not an option (program path)
    QString tempFolder;               // -T: folder of the PostScript job's temporary PDF
    QString outputPath;               // -o
    QStringList inputs;               // every other item not beginning with '-'; only the first is converted
    bool skipFontInstall = false;     // -I: the engine call ends at once
    bool flagV = false;               // -v (accepted, unused)
    bool flag2 = false;               // -2 (accepted, unused)
    bool useBoundingBox = false;      // -g: PostScript page size from the bounding box
    bool flagI = false;               // -i
    bool flagT = false;               // -t
    bool flagK = false;               // -K
    bool flagF = false;               // -f
    bool flagC = false;               // -C
    bool flagB = false;               // -B
    int countC = 0;                   // each -c adds 1
    int optionA = 6;                  // -a
    int pageWidth = 2000;             // -w
    int pageHeight = 2000;            // -h
    int pngDpi = 0;                   // first number of -d (0 or less: 150)
    int dpi2 = 0;                     // second number of -d
    int dpi3 = 0;                     // third number of -d
    QHash<QString, QString> settings; // -M key=value, keys lower-cased
    QHash<QString, QString> extras;   // -m key=value, keys lower-cased
    int transmode = 0;
    int transdpi = 144;
    int forcepdflevel = 0;
    int firstPage = 0;
    int lastPage = 0;
    bool linearize = false;
    bool structured = false;
    bool genpnga = false;
    bool erewrite = false;
    bool prewrite = false;
    bool keeppdfboxes = false;
    QString xpdfx;
    QString xpdfxversion;
    QString xpdfa;
    QString xpdfaversion;
    QString xpdfua;
    QString xiccprofile;
    QString cmykprofile;
    QString rgbprofile;
    QString grayprofile;
    std::int64_t psMemoryBudget = 0;   // settings "psmemorybudget" (0: the job's default)
    std::int64_t psOperatorBudget = 0; // settings "psoperatorbudget" (0: the job's default)

    // Whether the -M settings hold the key (compared in lower case).
    bool hasKey(const QString &key) const;
};

// What an option item or a settings key does; see engineOptionTable.
enum class OptionKind {
    Flag,      // an item without a value that sets a flag
    Count,     // an item without a value that adds 1
    Number,    // an item whose value is a decimal integer (0 when it is none)
    Text,      // an item whose value is a text value (decodeOptionText)
    Numbers,   // -d: up to three decimal integers cut at '/' (pngDpi, dpi2, dpi3)
    Setting,   // -M, -m: a key=value setting stored in a hash
    Present,   // a key whose presence alone sets a flag
    KeyNumber, // a key whose value is a decimal integer, the default when absent
    KeyText,   // a key whose value is kept as text
    KeyLimit,  // a key whose positive integer value replaces one of the PostScript job's limits
    KeyRange,  // "pdfpagerange": first,last
    KeyAsked,  // a key its reader asks the settings for by name (hasKey)
};

enum class OptionFamily {
    Item,    // "-x", compared case-sensitively
    Setting, // a key of the -M settings
    Extra,   // a key of the -m extras
};

// One row of the converter's options: every option item and every settings key the
// converter knows is declared once here; the parser works from these rows, and the list of
// options in engine/context/README.md is made from them (a test holds the two together).
struct OptionSpec {
    OptionFamily family;
    const char *name; // "-o", or the lower-case key
    OptionKind kind;
    const char *defaultValue; // as a caller would write it; empty for none
    const char *readBy;       // who reads it; "nothing" for an option accepted and ignored
    std::variant<std::monostate, bool PsEngineOptions::*, int PsEngineOptions::*, std::int64_t PsEngineOptions::*,
                 QString PsEngineOptions::*, QHash<QString, QString> PsEngineOptions::*>
        field;
};

// The rows, option items first, then the -M keys, then the -m keys.
std::span<const OptionSpec> engineOptionTable();

// Cuts "<a><b>..." into items: from each '<' the bytes up to the next '>'; bytes outside
// brackets are skipped. A '<' without a later '>' ends the cutting; when `unbalanced` is
// given it is set to whether that happened.
QList<QByteArray> cutOptionItems(const QByteArray &text, bool *unbalanced = nullptr);

// Decodes a text value (the program path, -T, -o, inputs): trimmed of blanks; "{hex}"
// gives the hex bytes (non-hex characters skipped), as UTF-16BE after a leading FE FF,
// otherwise in the local 8-bit encoding; without braces the bytes in the local encoding.
QString decodeOptionText(const QByteArray &item);

// Resets the record to its defaults and fills it from the option text. Never fails: the
// one syntax problem (an unbalanced '<') is reported through `error` when given, and the
// items found before it are used.
void parseEngineOptions(PsEngineOptions &options, const QByteArray &text, QString *error);

// The first page and the last page of the range the outputs convert, for a document of
// `pageCount` pages: first at least 1 and at most the count; last the requested one when
// it is above 0 and below the count, otherwise the count.
int firstPageOfRange(const PsEngineOptions &options, int pageCount);
int lastPageOfRange(const PsEngineOptions &options, int pageCount);

} // namespace teskpdf
