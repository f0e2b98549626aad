// Copying values of an input PdiDocument into a PDF file being written by a PdfOutput.
//
// Every indirect object a value reaches is written once under a new number; streams keep their
// stored (already encoded) bytes and their filters; references are rewritten through the
// caller's object-number map, which is kept across calls so that objects shared by several
// pages are written once per output. Structure keys ("StructParent", "StructParents") are
// always dropped.
//
// Optional adjustments:
// - groupCounter: when given, transparency groups ("Group" entries whose S is Transparency) are
//   left out and counted;
// - additions: when given and not empty, resource dictionaries reached through a "Resources"
//   entry get these colour spaces added to their ColorSpace dictionary (keys the input defines
//   itself are kept), and, when the additions hold DefaultCMYK, graphics states with overprint
//   mode 1 are written with OPM 0. The values are already in output terms.
//
// Nothing here raises an error of its own: broken objects are copied as the reader returns them
// and nesting deeper than 512 levels is cut off with null. Reader and writer errors pass
// through; the map keeps the entries recorded up to that point.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QHash>

namespace teskpdf {

class PdfOutput;
class PdiDocument;

// Source object number -> output object number.
using PdiObjectMap = QHash<int, int>;

CosObj importObject(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output, int *groupCounter,
                    const CosDict *additions);

// A Resources value: importObject unless additions are given and not empty.
CosObj importResources(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                       int *groupCounter, const CosDict *additions);

// One dictionary entry: a "Resources" entry that resolves to a dictionary goes through
// importResources when additions are given, everything else through importObject.
CosObj importEntry(const QByteArray &key, const CosObj &value, PdiDocument &source, PdiObjectMap &map,
                   PdfOutput &output, int *groupCounter, const CosDict *additions);

// A ColorSpace resource dictionary with the additions added.
CosObj importColorSpaces(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                         int *groupCounter, const CosDict *additions);

// An ExtGState resource dictionary (namedStates) or one graphics state, with OPM 1 written as 0.
CosObj importExtGStates(const CosObj &value, PdiDocument &source, PdiObjectMap &map, PdfOutput &output,
                        int *groupCounter, const CosDict *additions, bool namedStates);

bool isStructParentKey(const QByteArray &key);

// True when key is "Group" and the value resolves to a dictionary whose S is Transparency.
bool isTransparencyGroup(PdiDocument &source, const QByteArray &key, const CosObj &value);

} // namespace teskpdf
