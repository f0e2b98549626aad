// The PDF output of the run step (plain PDF, PDF/X, PDF/A, tagged PDF) and the PDF/X-4
// rewrite, both writing the pages of an input PDF anew through a PdfEngine.
#pragma once

#include "engine/context/engine_options.h"
#include "engine/cos/cos_obj.h"
#include "engine/cos/page_box.h"

#include <QString>

#include <memory>
#include <optional>

namespace teskpdf {

class PdfEngine;
class PdiDocument;
class PsIccProfile;

// The option text for begin_document, and whether it asks for PDF/X or PDF/A.
struct DocumentOptions {
    QString text;
    bool requestsStandard = false;
};

// Builds the document options from the converter options: errorpolicy=exception, then
// PDF/X (the requested version when it names one, else PDF/X-1a:2003 for "1a" and
// PDF/X-3:2003 otherwise), or else PDF/A (the requested version, else PDF/A-1b:2005), or else
// a tagged document for PDF/UA; a forced PDF level when no standard decides it; linearization.
// Caller values are braced, so they cannot add options of their own.
DocumentOptions documentOptionText(const PsEngineOptions &options);

// "1.2" .. "1.7" for 12 .. 17; empty for every other value.
QString pdfVersionText(int level);

// The profile in the bytes (or the file) when it is a four-channel profile with an output
// (PCS to device) table; none otherwise, also for an unreadable or oversized file.
std::shared_ptr<PsIccProfile> cmykOutputProfile(const QByteArray &bytes);
std::shared_ptr<PsIccProfile> cmykOutputProfileFile(const QString &path);

// The CMYK output profile for colour conversion: the first of the cmykprofile file, the
// xiccprofile file and the source's output-intent profiles that is a four-channel profile
// with an output (PCS to device) table. Unreadable files and unfit profiles are passed over;
// a failure while reading the source ends the search. None when nothing fits.
std::shared_ptr<PsIccProfile> chooseCmykOutputProfile(const PsEngineOptions &options, PdiDocument &document);

// Page-box options ("cropbox={x0 y0 x1 y1} " and likewise trimbox, bleedbox, artbox) for the
// boxes the page (or an ancestor) has, shifted by the MediaBox origin (x0, y0) and turned by
// the page rotation (90, 180 or 270; anything else counts as 0) into the coordinates of the
// placed page of width w and height h (before rotation).
QString pageBoxOptions(PdiDocument &document, const CosObj &page, double x0, double y0, double w, double h,
                       int rotation);

// Whether the engine's document conforms to a standard without transparency: PDF/A-1, or a
// PDF/X version other than PDF/X-4 and PDF/X-5.
bool standardForbidsTransparency(const PdfEngine &engine);

// Makes the document's output intent: the first profile file given (xiccprofile,
// cmykprofile, rgbprofile, grayprofile) when it exists, else the source's output intent.
// Throws PdfException 1005 when a standard is requested and neither is there.
void setOutputIntent(PdfEngine &engine, const PsEngineOptions &options, int pdiDocument, bool requestsStandard);

// Imports page `pageNumber` of the engine's imported document `pdiDocument` as one output page
// of the same size; with keepBoxes its crop, trim, bleed and art boxes are carried over.
void importPage(PdfEngine &engine, PdiDocument &document, int pdiDocument, int pageNumber, bool keepBoxes);

} // namespace teskpdf
