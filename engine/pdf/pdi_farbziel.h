// The colour target of a PDF output: what the page import does with colours and transparency
// groups. The converter makes it and hands it to the engine, which holds it shared.
//
// The conversion itself belongs to the converter (it needs colour management above the
// engine); the converter installs it here as two function objects, which the page import
// calls for each page's content and resources.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdi_import.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <memory>

namespace teskpdf {

class PdfOutput;
class PdiDocument;
class PsIccProfile;
struct PdiFarbziel;

// The content bytes of a page, form or glyph with its colours converted; `resources` is the
// Resources value in force (a dictionary, a reference to one, or null).
using ConvertContentStreamFn =
    std::function<QByteArray(PdiDocument &document, const CosObj &resources, const QByteArray &content,
                             PdiObjectMap &objectNumbers, PdfOutput &output, PdiFarbziel &target)>;
// The converted copy of a value of the input document written through `output`; references
// become references to output objects, each source object written once per object map.
using ConvertPdfObjectFn = std::function<CosObj(PdiDocument &document, const CosObj &value, PdiObjectMap &objectNumbers,
                                                PdfOutput &output, PdiFarbziel &target, const CosObj &resources)>;

struct PdiFarbziel {
    // The CMYK output profile colours are converted to; none = nothing is converted.
    std::shared_ptr<PsIccProfile> profile;
    // Transparency groups are left out of the copy and counted.
    bool dropTransparencyGroups = true;
    // What the colour conversion has converted so far: colour operators rewritten in content
    // streams, image XObjects and inline images, colour spaces replaced, shadings.
    int colourValues = 0;
    int images = 0;
    int colourSpaces = 0;
    int shadings = 0;
    // Transparency groups left out so far (by the conversion and by the page import).
    int droppedGroups = 0;

    // Converted colour spaces by the source object number of an indirect colour space, and
    // parsed ICC profiles by the object number of their stream (null: no usable profile).
    // Keys are object numbers of the one input document this output imports from.
    QHash<int, CosObj> colourSpaceCache;
    QHash<int, std::shared_ptr<PsIccProfile>> profileCache;
    // Evaluation units spent on resampling functions in this output; past the converter's
    // budget further functions stay as in the input.
    qint64 resampleCost = 0;

    ConvertContentStreamFn convertContentStream;
    ConvertPdfObjectFn convertPdfObject;

    bool hasConversion() const { return profile && convertContentStream && convertPdfObject; }
};

} // namespace teskpdf
