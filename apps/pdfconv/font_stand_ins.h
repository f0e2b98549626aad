// Fonts of PDF/A and PDF/X outputs: their standards require every font's program in the file.
// A font the document does not embed gets the installed font that draws it, embedded into the
// engine's copy of the document before its pages are imported; a font that none can stand in
// for ends the run with an error instead of a file that claims the standard and breaks it.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace teskpdf {

class CosObj;
class PdiDocument;

class FontStandIns {
public:
    // `standard` names the output's standard in messages ("PDF/A-1b", "PDF/X-1a").
    FontStandIns(PdiDocument &document, QString standard) : document(document), standard(std::move(standard)) {}

    // Embeds a stand-in for every font without a program that page n (1-based) uses, in its
    // resources, forms, patterns, Type 3 glyphs, soft masks and annotation appearances. Raises
    // PdfException 1005 naming a font that cannot be given one.
    void preparePage(int pageNumber);

    // "Name (stand-in)" of each font embedded so far, in the order met.
    QStringList replaced;

private:
    void walkResources(const CosObj &value, int depth);
    void walkStream(const CosObj &value, int depth);
    void walkFont(const CosObj &value, int depth);
    // True (and the value's object number noted) the first time a referenced value is met.
    bool firstVisit(const CosObj &value);

    PdiDocument &document;
    QString standard;
    QSet<int> visited;
};

} // namespace teskpdf
