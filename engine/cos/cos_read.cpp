/*
 * Reads typed values out of CosObj, each document-taking form resolving first and then handing
 * over to the plain form, so the kind checks and fallbacks live in one place.
 */
#include "engine/cos/cos_read.h"

#include "engine/cos/pdi_document.h"

#include <cmath>

namespace teskpdf {

double scalarOf(const CosObj &value, double fallback)
{
    return value.isScalar() ? value.toDouble() : fallback;
}

double scalarOf(PdiDocument *doc, const CosObj &value, double fallback)
{
    return scalarOf(resolveOrCopy(doc, value), fallback);
}

double finiteNumberOf(const CosObj &value, double fallback)
{
    // No kind check here: a string gives 0 rather than the fallback, and a reference still
    // unresolved gives its object number.
    const double number = value.toDouble();
    return std::isfinite(number) ? number : fallback;
}

double finiteNumberOf(PdiDocument *doc, const CosObj &value, double fallback)
{
    return finiteNumberOf(resolveOrCopy(doc, value), fallback);
}

QByteArray nameOf(const CosObj &value)
{
    return value.kind == CosObj::Name ? value.byteValue : QByteArray();
}

QByteArray nameOf(PdiDocument *doc, const CosObj &value)
{
    return nameOf(resolveOrCopy(doc, value));
}

QByteArray nameOf(PdiDocument *doc, const CosObj &dict, const char *key)
{
    return nameOf(entryOf(doc, dict, key));
}

CosArray arrayOf(const CosObj &value)
{
    // A moved-from Array keeps its kind but has no storage, hence the pointer test.
    return value.kind == CosObj::Array && value.arrayData ? *value.arrayData : CosArray();
}

CosObj entryOf(PdiDocument *doc, const CosObj &dict, const char *key)
{
    // Only the entry is resolved; a `dict` that is itself a reference gives null.
    return resolveOrCopy(doc, dict.dictValue(key));
}

} // namespace teskpdf
