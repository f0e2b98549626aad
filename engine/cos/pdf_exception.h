// The engine's one exception type and the only way to raise it.
#pragma once

#include <QString>

namespace teskpdf {

// Failure classes; the numbers are part of the interface.
enum PdfErrorCode : int {
    PdfErrFacility = 1000,       // a facility the engine depends on failed
    PdfErrUnsupported = 1001,    // unsupported action
    PdfErrScope = 1002,          // call in the wrong state
    PdfErrHandle = 1003,         // invalid handle
    PdfErrMissing = 1004,        // something required is missing
    PdfErrConformance = 1005,    // conformance violation
    PdfErrOptionSyntax = 2100,   // option-list syntax
    PdfErrUnknownKeyword = 2101, // unknown keyword
    PdfErrOptionValue = 2102,    // illegal option value
    PdfErrOptionContext = 2110,  // option not allowed in this situation
    PdfErrOutputFile = 3000,     // output file cannot be created or written
    PdfErrInputRead = 3001,      // input file cannot be opened or read
    PdfErrInputMissing = 3002,   // input file not found
    PdfErrFontMissing = 4000,    // font not found or not usable
    PdfErrFontProgram = 4001,    // font program unusable
    PdfErrImageData = 5000,      // image data unusable
    PdfErrImageRead = 5001,      // image cannot be read or used
    PdfErrImportedPdf = 6000,    // imported PDF unusable
};

// A plain value: thrown by value, caught by reference. Deliberately not derived from
// std::exception, so nothing but a handler for PdfException catches it.
class PdfException {
public:
    PdfException(int code, const QString &message) : code(code), message(message) {}

    int code;
    QString message; // complete, placeholders filled in
};

// Throws PdfException(code, message); never returns.
[[noreturn]] void throwPdfException(int code, const QString &message);

// Name of a scope kind for scope errors: 0 "object", 1 "document", 2 "page", 3 "template",
// 4 "pattern", 5 "font", 6 "glyph", 7 "path", anything else "?".
QString scopeName(int kind);

} // namespace teskpdf
