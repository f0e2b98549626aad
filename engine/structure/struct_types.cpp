/*
 * Decides whether a structure type name is standard in PDF 1.7 or PDF 2.0, and which namespace it
 * belongs to. Two fixed name tables are searched from start to end, and numbered headings of PDF
 * 2.0 are recognised by their form. The namespace choice builds on these two tests, while the role
 * map test works on its own with names given by the caller.
 */
#include "engine/structure/struct_types.h"

#include <cstring>

namespace teskpdf {

namespace {

const char *const kTypes17[] = {
    "Document",  "Part",    "Art",   "Sect",    "Div",       "BlockQuote", "Caption", "TOC",     "TOCI",  "Index",
    "NonStruct", "Private", "P",     "H",       "H1",        "H2",         "H3",      "H4",      "H5",    "H6",
    "L",         "LI",      "Lbl",   "LBody",   "Table",     "TR",         "TH",      "TD",      "THead", "TBody",
    "TFoot",     "Span",    "Quote", "Note",    "Reference", "BibEntry",   "Code",    "Link",    "Annot", "Ruby",
    "RB",        "RT",      "RP",    "Warichu", "WT",        "WP",         "Figure",  "Formula", "Form",
};

const char *const kTypes20[] = {
    "Document",  "DocumentFragment",
    "Part",      "Sect",
    "Div",       "Aside",
    "NonStruct", "P",
    "H",         "Title",
    "FENote",    "Sub",
    "Lbl",       "Span",
    "Em",        "Strong",
    "Link",      "Annot",
    "Form",      "Ruby",
    "RB",        "RT",
    "RP",        "Warichu",
    "WT",        "WP",
    "L",         "LI",
    "LBody",     "Table",
    "TR",        "TH",
    "TD",        "THead",
    "TBody",     "TFoot",
    "Caption",   "Figure",
    "Formula",   "Artifact",
};

template <size_t N>
bool inList(const QByteArray &type, const char *const (&list)[N])
{
    for (const char *name : list) {
        if (type == name)
            return true;
    }
    return false;
}

} // namespace

bool isStandardStructType17(const QByteArray &type)
{
    return inList(type, kTypes17);
}

bool isStandardStructType20(const QByteArray &type)
{
    if (inList(type, kTypes20))
        return true;
    // H alone was found in the table above. H1 and H10 pass, while H0 and H01 fail because the
    // first digit must not be zero.
    if (type.size() < 2 || type[0] != 'H' || type[1] < '1' || type[1] > '9')
        return false;
    for (qsizetype i = 2; i < type.size(); ++i) {
        if (type[i] < '0' || type[i] > '9')
            return false;
    }
    return true;
}

bool isStandardStructType(const QByteArray &type, bool pdf20)
{
    return isStandardStructType17(type) || (pdf20 && isStandardStructType20(type));
}

QByteArray standardNamespaceOf(const QByteArray &type)
{
    // The order decides for names in both tables: P belongs to PDF 2.0, while BlockQuote is only
    // in the older table and gets the PDF 1.7 namespace.
    if (isStandardStructType20(type))
        return QByteArray(kPdf20Namespace);
    if (isStandardStructType17(type))
        return QByteArray(kPdf17Namespace);
    return QByteArray();
}

bool mappedTypeIn(const QByteArray &type, const QMap<QByteArray, QByteArray> &roleMap,
                  std::initializer_list<const char *> names)
{
    // Takes a single step: with A mapped to B and B to P, type A is compared as B. An unmapped
    // type is compared as it is.
    const auto it = roleMap.constFind(type);
    const QByteArray &mapped = it != roleMap.constEnd() ? it.value() : type;
    for (const char *name : names) {
        if (mapped == name)
            return true;
    }
    return false;
}

} // namespace teskpdf
