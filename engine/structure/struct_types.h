// Standard structure types of PDF 1.7 and PDF 2.0, their namespaces, and the one-step
// role-mapped type test of begin_item's option checks.
#pragma once

#include <QByteArray>
#include <QMap>

#include <initializer_list>

namespace teskpdf {

// The standard structure namespaces and the program's own namespace for custom types.
inline constexpr char kPdf20Namespace[] = "http://iso.org/pdf2/ssn";
inline constexpr char kPdf17Namespace[] = "http://iso.org/pdf/ssn";
inline constexpr char kMakerStructureNamespace[] = "urn:tesk:pdf:structure";

// Exact, case-sensitive comparison with the 49 PDF 1.7 names.
bool isStandardStructType17(const QByteArray &type);
// The 40 PDF 2.0 names, or "H" followed by a digit 1-9 and any further digits.
bool isStandardStructType20(const QByteArray &type);
bool isStandardStructType(const QByteArray &type, bool pdf20);
// The PDF 2.0 namespace for PDF 2.0 types, else the PDF 1.7 one for PDF 1.7 types, else empty.
QByteArray standardNamespaceOf(const QByteArray &type);
// The type mapped one step through the role map equals one of the names.
bool mappedTypeIn(const QByteArray &type, const QMap<QByteArray, QByteArray> &roleMap,
                  std::initializer_list<const char *> names);

} // namespace teskpdf
