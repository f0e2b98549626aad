// The frame of the colour conversion: the entries the page import calls, and the converting
// copy that sends every object a page reaches to the converter that applies to it.
#include "apps/pdfconv/colour_conversion.h"

#include "apps/pdfconv/colour_convert_internal.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"

namespace teskpdf {

namespace {

// Nesting limit of the converting copy. It counts every level, through arrays, dictionaries and
// references alike, so a deeply nested input ends in null values instead of exhausting the stack.
constexpr int kMaxCopyDepth = 512;

// copyConverted calls active on this thread.
thread_local int copyDepth = 0;

// Counts one level for as long as copyConverted runs. The destructor also runs when a PdfException
// passes through, so a failed page leaves the counter as it was for the next one.
class CopyDepthGuard {
public:
    CopyDepthGuard() { ++copyDepth; }
    ~CopyDepthGuard() { --copyDepth; }
    CopyDepthGuard(const CopyDepthGuard &) = delete;
    CopyDepthGuard &operator=(const CopyDepthGuard &) = delete;
};

bool isName(const CosObj &value, const char *name)
{
    return value.kind == CosObj::Name && value.byteValue == name;
}

// The profile pointer is borrowed from the target, which must keep its profile for the whole call.
// Both callers test it for null first.
Kontext makeKontext(PdiDocument &document, PdiObjectMap &objectNumbers, PdfOutput &output, PdiFarbziel &target)
{
    return Kontext{&document, &objectNumbers, &output, &target, target.profile.get()};
}

// True when the document holds stream data for the object (loading it first).
bool isStreamObject(PdiDocument &document, int objNum, const CosObj &loaded)
{
    return loaded.kind == CosObj::Dictionary && document.rawStreams.contains(objNum);
}

// A glyph procedure of a Type 3 font: rewritten like page content, written once under its own
// number with nothing in its dictionary but what the writer adds.
CosObj copyGlyphProcedure(Kontext &k, const CosObj &entry, const CosObj &resources)
{
    // A procedure held directly cannot be a stream, so the general copy handles it.
    if (entry.kind != CosObj::Reference)
        return copyConverted(k, entry, resources);
    const int objNum = int(entry.intValue);
    const auto found = k.objectNumbers->constFind(objNum);
    if (found != k.objectNumbers->constEnd())
        return CosObj::makeRef(found.value());
    const CosObj loaded = k.document->object(objNum);
    // This test comes before a number is reserved: copyConverted looks the object up in the map
    // itself and would take an early entry for a finished copy.
    if (!isStreamObject(*k.document, objNum, loaded))
        return copyConverted(k, entry, resources);
    const int mapped = k.output->newObjNum();
    // The entry goes in before the content is rewritten, so a glyph that reaches itself through
    // its resources gets this number back and does not recurse. Fonts sharing the glyph also share
    // this one copy, made with the resources of the first.
    k.objectNumbers->insert(objNum, mapped);
    QByteArray data = rewriteContentStream(k, resources, k.document->streamData(objNum));
    k.output->writeStreamObj(CosDict(), std::move(data), true, mapped);
    return CosObj::makeRef(mapped);
}

CosObj copyType3Font(Kontext &k, const CosDict &font, const CosObj &resources)
{
    // Glyph procedures look up names in the font's own Resources; without that entry the resources
    // of the surrounding content apply.
    const auto ownResources = font.constFind("Resources");
    const CosObj chosen = ownResources != font.constEnd() ? ownResources.value() : resources;
    CosDict result;
    for (auto it = font.cbegin(); it != font.cend(); ++it) {
        const CosObj procedures = it.key() == "CharProcs" ? k.document->resolve(it.value()) : CosObj();
        // Glyph streams have no Subtype or PatternType that copyIndirect could recognise them by,
        // so they are sent to their converter from here. The rebuilt CharProcs dictionary stands
        // directly in the font, even where the source had a reference.
        if (procedures.kind == CosObj::Dictionary) {
            CosDict glyphs;
            for (auto glyph = procedures.dictData->cbegin(); glyph != procedures.dictData->cend(); ++glyph)
                glyphs.insert(glyph.key(), copyGlyphProcedure(k, glyph.value(), chosen));
            result.insert(it.key(), CosObj(glyphs));
        } else {
            result.insert(it.key(), copyConverted(k, it.value(), chosen));
        }
    }
    return CosObj(result);
}

// An indirect object not yet in the map, written under the reserved number `mapped`.
void copyIndirect(Kontext &k, int objNum, int mapped, const CosObj &resources)
{
    PdiDocument &document = *k.document;
    const CosObj loaded = document.object(objNum);
    if (!isStreamObject(document, objNum, loaded)) {
        // Objects nested in the value are written while it is being copied, so their numbers exist
        // by the time this one is written.
        k.output->writeObj(copyConverted(k, loaded, resources), mapped);
        return;
    }
    const CosDict &dict = *loaded.dictData;
    const CosObj subtype = document.resolve(dict.value("Subtype"));
    bool keepColorSpace = false;
    if (isName(subtype, "Image")) {
        // On false nothing has been written under `mapped` yet, and the raw copy at the end of the
        // function uses the number.
        if (convertImageXObject(k, objNum, dict, mapped))
            return;
        // A declined image keeps its samples, so an RGB or Lab space must stay with them.
        keepColorSpace = dict.contains("ColorSpace")
                         && analyseColorSpace(document, *k.target, dict.value("ColorSpace"), 0).convertsValues();
    } else if (isName(subtype, "Form") || document.resolve(dict.value("PatternType")).toInteger() == 1) {
        // Forms and tiling patterns (PatternType 1) carry content of their own, read with their
        // own Resources if present, else with those of the caller.
        const auto own = dict.constFind("Resources");
        const CosObj chosen = own != dict.constEnd() ? own.value() : resources;
        QByteArray data = rewriteContentStream(k, chosen, document.streamData(objNum));
        // The rewritten data is no longer coded as in the source, so the entries that described
        // the old coding must go; otherwise a reader would decode it a second time.
        CosDict entries = dict;
        entries.remove("Length");
        entries.remove("Filter");
        entries.remove("DecodeParms");
        k.output->writeStreamObj(convertDictionaryEntries(k, entries, chosen), std::move(data), true, mapped);
        return;
    } else if (dict.contains("ShadingType")) {
        // A shading with stream data passes its decoded bytes and the reserved number on, and
        // verlaufKopieren takes over the writing.
        const QByteArray data = document.streamData(objNum);
        verlaufKopieren(k, dict, &data, mapped);
        return;
    }
    // Any other stream keeps its bytes exactly as coded. Filter and DecodeParms therefore stay,
    // and just Length is left to the writer.
    CosDict entries = dict;
    entries.remove("Length");
    k.output->writeStreamObj(convertDictionaryEntries(k, entries, resources, keepColorSpace),
                             document.rawStreamData(objNum), false, mapped);
}

} // namespace

CosObj copyConverted(Kontext &k, const CosObj &value, const CosObj &resources)
{
    // Tested before a reference is mapped, so a cut-off branch neither reserves a number nor
    // leaves a map entry without an object.
    if (copyDepth >= kMaxCopyDepth)
        return CosObj();
    const CopyDepthGuard guard;

    switch (value.kind) {
    case CosObj::Array: {
        CosArray result;
        result.reserve(value.arrayData->size());
        for (const CosObj &element : std::as_const(*value.arrayData))
            result.append(copyConverted(k, element, resources));
        return CosObj(result);
    }
    case CosObj::Dictionary: {
        const CosDict &dict = *value.dictData;
        // A Length entry marks the dictionary of a stream, whose mesh data copyIndirect supplies.
        // Without it the shading is complete in its dictionary and is converted here, with no data
        // and no reserved number.
        if (dict.contains("ShadingType") && !dict.contains("Length"))
            return verlaufKopieren(k, dict, nullptr, 0);
        if (!isName(k.document->resolve(dict.value("Subtype")), "Type3"))
            return CosObj(convertDictionaryEntries(k, dict, resources));
        return copyType3Font(k, dict, resources);
    }
    case CosObj::Reference: {
        const int objNum = int(value.intValue);
        const auto found = k.objectNumbers->constFind(objNum);
        if (found != k.objectNumbers->constEnd())
            return CosObj::makeRef(found.value());
        const int mapped = k.output->newObjNum();
        // Registered before the object is copied, which ends cycles: if object 5 refers to 8 and 8
        // back to 5, the inner visit finds 5 in the map and returns its new number.
        k.objectNumbers->insert(objNum, mapped);
        copyIndirect(k, objNum, mapped, resources);
        return CosObj::makeRef(mapped);
    }
    default: return value;
    }
}

CosObj resolvedEntry(Kontext &k, const CosDict &dict, const QByteArray &key)
{
    const auto it = dict.constFind(key);
    return it == dict.constEnd() ? CosObj() : k.document->resolve(it.value());
}

QByteArray convertContentStream(PdiDocument &document, const CosObj &resources, const QByteArray &content,
                                PdiObjectMap &objectNumbers, PdfOutput &output, PdiFarbziel &target)
{
    if (!target.profile)
        return content;
    Kontext k = makeKontext(document, objectNumbers, output, target);
    return rewriteContentStream(k, resources, content);
}

CosObj convertPdfObject(PdiDocument &document, const CosObj &value, PdiObjectMap &objectNumbers, PdfOutput &output,
                        PdiFarbziel &target, const CosObj &resources)
{
    // Without a profile the engine's own import does the work, and none of the converters in this
    // conversion run.
    if (!target.profile)
        return importObject(value, document, objectNumbers, output, nullptr, nullptr);
    Kontext k = makeKontext(document, objectNumbers, output, target);
    return copyConverted(k, value, resources);
}

void installColourConversion(PdiFarbziel &target)
{
    target.convertContentStream = convertContentStream;
    target.convertPdfObject = convertPdfObject;
}

} // namespace teskpdf
