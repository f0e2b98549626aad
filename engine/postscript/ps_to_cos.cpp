/*
 * Rebuilds a PostScript value as a tree of PDF objects. psValueToCos chooses the budget and
 * convert descends recursively, handing the same budget to each nested call, so siblings draw it
 * down in visiting order. Most results are plain values, but a dictionary with string data is
 * stored in the document's objectCache and rawStreams under one number, and its parent receives a
 * reference.
 */
#include "engine/postscript/ps_to_cos.h"

#include "engine/cos/pdi_document.h"

namespace teskpdf {

namespace {

constexpr int kMaxDepth = 16;

CosObj convert(const PsObject &value, PdiDocument &document, int depth, PsToCosBudget &budget)
{
    // Every value visited counts, also those beyond the depth bound, so that a wide value
    // nested deeper than the bound cannot make unbounded work.
    if (budget.values <= 0)
        return CosObj();
    --budget.values;
    if (depth > kMaxDepth)
        return CosObj();
    switch (value.type) {
    case PsObjectType::Number: return CosObj(value.number);
    case PsObjectType::Boolean: return CosObj(bool(value.boolValue));
    case PsObjectType::String: {
        const std::int64_t length = std::max(0, value.stringLength);
        // The length is checked before copying. A string that does not fit becomes null and leaves
        // the budget as it was, so a shorter one later can still fit.
        if (length > budget.stringBytes)
            return CosObj();
        budget.stringBytes -= length;
        return CosObj(value.stringBytes());
    }
    case PsObjectType::ExecutableName:
    case PsObjectType::LiteralName: return CosObj::fromName(value.text);
    case PsObjectType::Array:
    case PsObjectType::Procedure: {
        CosArray list;
        if (value.elements)
            for (const PsObject &element : *value.elements) {
                list.append(convert(element, document, depth + 1, budget));
                if (budget.values <= 0)
                    break; // the rest would be null anyway
            }
        return CosObj(list);
    }
    case PsObjectType::Dictionary: {
        if (!value.dictionary)
            return CosObj();
        CosDict map;
        // DataSource is held back because a string there becomes stream data, not a dictionary
        // entry.
        for (auto it = value.dictionary->cbegin(); it != value.dictionary->cend(); ++it)
            if (it.key() != "DataSource")
                map.insert(it.key(), convert(it.value(), document, depth + 1, budget));
        const CosObj dict(map);
        const PsObject source = value.dictionary->value(PsKey("DataSource"));
        if (!source.isString() || !source.stringBuffer)
            return dict;
        const std::int64_t length = std::max(0, source.stringLength);
        if (length > budget.stringBytes)
            return dict;
        budget.stringBytes -= length;
        // Taken after the entries are converted, since nested dictionaries may have added objects:
        // with two cached, a nested one gets 3 and this one 4.
        const int number = int(document.objectCache.size()) + 1;
        document.objectCache.insert(number, dict);
        document.rawStreams.insert(number, source.stringBytes());
        return CosObj::makeRef(number);
    }
    default: return CosObj();
    }
}

} // namespace

CosObj psValueToCos(const PsObject &value, PdiDocument &document, int depth, PsToCosBudget *budget)
{
    PsToCosBudget fresh;
    return convert(value, document, depth, budget ? *budget : fresh);
}

} // namespace teskpdf
