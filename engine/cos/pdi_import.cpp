/*
 * Walks an input value recursively and builds its output form, writing the indirect objects it
 * meets on the way. importObject makes the plain copy and passes dictionary entries to
 * importEntry, which switches to the resource functions at a Resources key when there are
 * additions. Those change only the dictionaries they know and hand other values back to
 * importObject, so the two sides call each other. Both rely on the caller's map, where a number
 * must stand before the object's content is imported, and on importDepth, which bounds the
 * recursion.
 */
#include "engine/cos/pdi_import.h"

#include "engine/cos/depth_scope.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"

namespace teskpdf {

namespace {

constexpr int kMaxImportDepth = 512;

// importObject calls active on this thread.
thread_local int importDepth = 0;

bool hasAdditions(const CosDict *additions)
{
    return additions && !additions->isEmpty();
}

bool isStream(const PdiDocument &source, int objNum, const CosObj &loaded)
{
    // A stream's dictionary is loaded with the same kind as a plain one, so rawStreams has to tell
    // them apart; a stream taken for a dictionary would lose its data.
    return loaded.kind == CosObj::Dictionary && source.rawStreams.contains(objNum);
}

// The entries of a dictionary copied into a new one, without structure keys and (with a
// counter) without transparency groups. Length is left out for stream dictionaries.
CosDict importDictEntries(const CosDict &entries, bool dropLength, PdiDocument &source, PdiObjectMap &map,
                          PdfOutput &output, int *groupCounter, const CosDict *additions)
{
    CosDict result;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QByteArray &key = it.key();
        if (isStructParentKey(key) || (dropLength && key == "Length"))
            continue;
        // A skipped group is not walked, so objects that only it refers to are not written. An
        // object already in the map is not visited again, so its group counts once.
        if (groupCounter && isTransparencyGroup(source, key, it.value())) {
            ++*groupCounter;
            continue;
        }
        result.insert(key, importEntry(key, it.value(), source, map, output, groupCounter, additions));
    }
    return result;
}

// Reserves the output number for source object n and records it before anything is imported,
// so that references back to n (cycles included) resolve to it.
int reserveMapped(int objNum, PdiObjectMap &map, PdfOutput &output)
{
    const int mapped = output.newObjNum();
    map.insert(objNum, mapped);
    return mapped;
}

CosObj importResourcesDirect(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                             int *groupCounter, const CosDict *additions)
{
    // importResources lets only non-null, non-empty additions through, so they are used here
    // without a test.
    const bool withDefaultCmyk = additions->contains("DefaultCMYK");
    CosDict result;
    if (value.kind == CosObj::Dictionary) {
        for (auto it = value.dictData->cbegin(); it != value.dictData->cend(); ++it) {
            const QByteArray &key = it.key();
            if (key == "ColorSpace")
                result.insert(key, importColorSpaces(it.value(), source, map, output, groupCounter, additions));
            else if (key == "ExtGState" && withDefaultCmyk)
                result.insert(key, importExtGStates(it.value(), source, map, output, groupCounter, additions, true));
            else
                result.insert(key, importObject(it.value(), source, map, output, groupCounter, additions));
        }
    }
    // Resources without a ColorSpace entry must get the additions too: the null value passed here
    // gives a dictionary holding just them.
    if (!result.contains("ColorSpace"))
        result.insert("ColorSpace", importColorSpaces(CosObj(), source, map, output, groupCounter, additions));
    return CosObj(result);
}

CosObj importColorSpacesDirect(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                               int *groupCounter, const CosDict *additions)
{
    CosDict result;
    if (value.kind == CosObj::Dictionary) {
        for (auto it = value.dictData->cbegin(); it != value.dictData->cend(); ++it)
            result.insert(it.key(), importObject(it.value(), source, map, output, groupCounter, additions));
    }
    if (additions) {
        for (auto it = additions->cbegin(); it != additions->cend(); ++it) {
            // The input's own key wins. An added value skips importObject, which would take its
            // output numbers for source numbers and map them to other objects.
            if (!result.contains(it.key()))
                result.insert(it.key(), it.value());
        }
    }
    return CosObj(result);
}

CosObj importExtGStatesDirect(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                              int *groupCounter, const CosDict *additions, bool namedStates)
{
    CosDict result;
    // The outer level holds named states, the inner one the entries of a state: for /GS1 << /OPM 1
    // /OP true >> the first pass calls back with namedStates false, and the second writes OPM 0
    // and copies OP. The value must be a dictionary, which both callers check.
    for (auto it = value.dictData->cbegin(); it != value.dictData->cend(); ++it) {
        if (namedStates) {
            result.insert(it.key(), importExtGStates(it.value(), source, map, output, groupCounter, additions, false));
        } else if (it.key() == "OPM" && source.resolve(it.value()).toInteger() == 1) {
            // The number is written in place even where the input has a reference, so an object
            // shared with other users is not altered.
            result.insert(it.key(), CosObj(0));
        } else {
            result.insert(it.key(), importObject(it.value(), source, map, output, groupCounter, additions));
        }
    }
    return CosObj(result);
}

} // namespace

bool isStructParentKey(const QByteArray &key)
{
    return key == "StructParent" || key == "StructParents";
}

bool isTransparencyGroup(PdiDocument &source, const QByteArray &key, const CosObj &value)
{
    if (key != "Group")
        return false;
    const CosObj group = source.resolve(value);
    return group.kind == CosObj::Dictionary && source.resolve(group.dictValue("S")).bytes() == "Transparency";
}

CosObj importObject(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output, int *groupCounter,
                    const CosDict *additions)
{
    // At the limit even a reference becomes null, without a look at the map or a new number. The
    // test precedes the guard, so a call turned away is not counted.
    if (importDepth >= kMaxImportDepth)
        return CosObj();
    const DepthScope guard(importDepth);

    switch (value.kind) {
    case CosObj::Array: {
        CosArray result;
        result.reserve(value.arrayData->size());
        for (const CosObj &element : std::as_const(*value.arrayData))
            result.append(importObject(element, source, map, output, groupCounter, additions));
        return CosObj(result);
    }
    case CosObj::Dictionary:
        return CosObj(importDictEntries(*value.dictData, false, source, map, output, groupCounter, additions));
    case CosObj::Reference: {
        const int objNum = int(value.intValue);
        const auto found = map.constFind(objNum);
        if (found != map.constEnd())
            return CosObj::makeRef(found.value());
        // Once reserved, the number may be used by anything that refers back, so both branches
        // below write an object under it. If 5 and 7 refer to each other and 5 becomes 20, then 7
        // becomes 21, its reference back turns into 20, and 21 is written before 20.
        const int mapped = reserveMapped(objNum, map, output);
        const CosObj loaded = source.object(objNum);
        if (isStream(source, objNum, loaded)) {
            // The dictionary comes first, so the objects it refers to are written before the
            // stream. Its Filter entries are copied and the bytes stay encoded, so the two still
            // match.
            CosDict dict = importDictEntries(*loaded.dictData, true, source, map, output, groupCounter, additions);
            output.writeStreamObj(std::move(dict), source.rawStreamData(objNum), false, mapped, true);
        } else {
            // If this nested call hits the depth limit, null is written under the number and
            // references to it still have a target.
            output.writeObj(importObject(loaded, source, map, output, groupCounter, additions), mapped);
        }
        return CosObj::makeRef(mapped);
    }
    default: return value;
    }
}

CosObj importEntry(const QByteArray &key, const CosObj &value, PdiDocument &source, PdiObjectMap &map,
                   PdfOutput &output, int *groupCounter, const CosDict *additions)
{
    // The kind is tested through a reference, but the value is passed on as stored, so a shared
    // Resources object stays one object in the output.
    if (additions && key == "Resources" && source.resolve(value).kind == CosObj::Dictionary)
        return importResources(value, source, map, output, groupCounter, additions);
    return importObject(value, source, map, output, groupCounter, additions);
}

namespace {

// Imports a referenced plain dictionary once: a reference already in the map
// is reused; a dictionary that `accept` takes is written under a reserved
// number in the form `direct` builds; anything else goes through importObject.
template <typename Accept, typename Direct>
CosObj importMappedDict(const CosObj &ref, PdiDocument &source, PdiObjectMap &map, PdfOutput &output, int *groupCounter,
                        const CosDict *additions, Accept accept, Direct direct)
{
    const int objNum = int(ref.intValue);
    const auto found = map.constFind(objNum);
    if (found != map.constEnd())
        return CosObj::makeRef(found.value());
    const CosObj loaded = source.object(objNum);
    // The reference is handed on, not the loaded value, and nothing is reserved yet. Had the
    // number been reserved above, importObject would find it in the map and return it with no
    // object written.
    if (loaded.kind != CosObj::Dictionary || isStream(source, objNum, loaded) || !accept(loaded))
        return importObject(ref, source, map, output, groupCounter, additions);
    const int mapped = reserveMapped(objNum, map, output);
    output.writeObj(direct(loaded), mapped);
    return CosObj::makeRef(mapped);
}

bool acceptAny(const CosObj &)
{
    return true;
}

} // namespace

CosObj importResources(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                       int *groupCounter, const CosDict *additions)
{
    if (!hasAdditions(additions))
        return importObject(value, source, map, output, groupCounter, additions);
    const auto direct = [&](const CosObj &dict) {
        return importResourcesDirect(dict, source, map, output, groupCounter, additions);
    };
    if (value.kind == CosObj::Reference)
        return importMappedDict(value, source, map, output, groupCounter, additions, acceptAny, direct);
    return direct(value);
}

CosObj importColorSpaces(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                         int *groupCounter, const CosDict *additions)
{
    const auto direct = [&](const CosObj &dict) {
        return importColorSpacesDirect(dict, source, map, output, groupCounter, additions);
    };
    if (value.kind == CosObj::Reference)
        return importMappedDict(value, source, map, output, groupCounter, additions, acceptAny, direct);
    // The kind is not tested: the null that importResourcesDirect passes for a missing entry has
    // to reach the direct function.
    return direct(value);
}

CosObj importExtGStates(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                        int *groupCounter, const CosDict *additions, bool namedStates)
{
    const auto direct = [&](const CosObj &dict) {
        return importExtGStatesDirect(dict, source, map, output, groupCounter, additions, namedStates);
    };
    if (value.kind == CosObj::Reference) {
        // A single state is rebuilt only if its OPM is 1. The dictionary of named states is taken
        // unseen, since the decision falls at each state.
        const auto accept = [&](const CosObj &dict) {
            return namedStates || source.resolve(dict.dictValue("OPM")).toInteger() == 1;
        };
        return importMappedDict(value, source, map, output, groupCounter, additions, accept, direct);
    }
    // importExtGStatesDirect reads dictData unchecked, so other kinds take the plain copy.
    if (value.kind == CosObj::Dictionary)
        return direct(value);
    return importObject(value, source, map, output, groupCounter, additions);
}

} // namespace teskpdf
