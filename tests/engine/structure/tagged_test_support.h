// Helpers of the tagged-PDF tests: engine scripts run through teskprobe, text lines drawn with
// DejaVu Sans, and the structure of a written file as qpdf, pdfinfo and xmllint show it.
#pragma once

#include "engine/cos/cos_format.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"
#include "tests/engine/pdf/pdf_test_support.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace taggedtest {

using enginetest::makeTempDir;
using enginetest::runTool;
using enginetest::ToolResult;
using enginetest::writeFile;

inline constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr char kIcon[] = "/usr/share/icons/Tango/16x16/apps/access.png";

// Draws a small filled triangle: a painting operator ("f") in the current content.
void draw(teskpdf::PdfEngine &engine);

// Runs the script with teskprobe engine-script.
ToolResult runScript(QTemporaryDir &dir, const QString &script);
// A show_placed_glyphs line drawing the ASCII text with the font kept as $f at 12 points.
QString textLine(const QString &text, double x, double y);
// qpdf --check passes.
void expectQpdfCheck(const QString &pdf);
// pdfinfo -struct-text's standard output.
std::string structText(const QString &pdf);
// The text of the first XMP element with this local name (pdfinfo -meta, xmllint --xpath).
QString xmpValue(const QString &pdf, const QString &localName);

// The objects of a file through qpdf: pages, content streams and the structure tree.
class QpdfObjects {
public:
    explicit QpdfObjects(const QString &pdf);
    bool isValid() const { return json.isValid(); }
    QList<int> pages() const;
    // The decoded content of a page (its Contents stream).
    QByteArray pageContent(int pageObjNum) const;
    QJsonObject dict(const QJsonValue &value) const { return json.dict(value); }
    // The first StructElem whose S is the name ("/P").
    QJsonObject elementOfType(const QString &type) const;
    // Every MCID in every page content and every form with StructParents leads through the
    // parent tree to an element whose K holds an MCR with that MCID and page (and stream).
    void expectMcidsReachTheirElements() const;
    // Each IDTree id names an element carrying that ID; the ids are exactly those given.
    void expectIdsReachTheirElements(const QStringList &ids) const;

private:
    QString path;
    enginetest::PdfJson json;
};

// The written document, read back with the system's own reader.
struct Written {
    explicit Written(const QByteArray &pdf) : doc(teskpdf::PdiDocument::open(pdf, "written", {}, false))
    {
        catalog = doc->resolve(doc->trailer.value("Root"));
        root = doc->resolve(catalog.dictValue("StructTreeRoot"));
    }
    teskpdf::CosObj get(const teskpdf::CosObj &dict, const char *key) { return doc->resolve(dict.dictValue(key)); }
    // The elements of an array (or the single value) of a dictionary's key, resolved.
    QList<teskpdf::CosObj> list(const teskpdf::CosObj &dict, const char *key)
    {
        const teskpdf::CosObj value = get(dict, key);
        QList<teskpdf::CosObj> out;
        if (value.kind == teskpdf::CosObj::Array) {
            for (const teskpdf::CosObj &element : *value.arrayData)
                out.append(doc->resolve(element));
        } else if (value.kind != teskpdf::CosObj::Null) {
            out.append(value);
        }
        return out;
    }
    QByteArray types(const QList<teskpdf::CosObj> &elements)
    {
        QByteArray out;
        for (const teskpdf::CosObj &e : elements)
            out += (out.isEmpty() ? "" : " ") + e.dictValue("S").bytes();
        return out;
    }
    std::string text(const teskpdf::CosObj &value)
    {
        return teskpdf::serializeObj(value).replace('\n', ' ').toStdString();
    }
    std::unique_ptr<teskpdf::PdiDocument> doc;
    teskpdf::CosObj catalog;
    teskpdf::CosObj root;
};

} // namespace taggedtest
