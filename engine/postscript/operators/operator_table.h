// The table of built-in operators, found by the FNV-1a hash of the name and confirmed by
// an exact byte comparison.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace teskpdf {

class Interp;

using OperatorFn = void (*)(Interp &);

struct OperatorEntry {
    const char *name;
    OperatorFn run;
    // Control operators are tried before the dispatcher's other operators.
    bool control = false;
    // Recognised only in document mode.
    bool documentOnly = false;
    // Set by the table: a CMap program may take the operator over in document mode
    // (isCMapProgramOperator).
    bool cmapProgram = false;
};

// Each group of operators hands its entries to the table through one of these functions.
struct OperatorSink {
    virtual void add(const OperatorEntry &entry) = 0;
    virtual ~OperatorSink() = default;
};

void registerControlOperators(OperatorSink &sink);
void registerStackOperators(OperatorSink &sink);
void registerMathOperators(OperatorSink &sink);
void registerDictOperators(OperatorSink &sink);
void registerCompositeOperators(OperatorSink &sink);
void registerSaveOperators(OperatorSink &sink);
void registerGStateOperators(OperatorSink &sink);
void registerMatrixOperators(OperatorSink &sink);
void registerPathOperators(OperatorSink &sink);
void registerUserPathOperators(OperatorSink &sink);
void registerPaintOperators(OperatorSink &sink);
void registerColorOperators(OperatorSink &sink);
void registerPageOperators(OperatorSink &sink);
void registerResourceOperators(OperatorSink &sink);
void registerFileOperators(OperatorSink &sink);
void registerImageOperators(OperatorSink &sink);
void registerPatternOperators(OperatorSink &sink);
void registerShadingOperators(OperatorSink &sink);
void registerFontOperators(OperatorSink &sink);

// The entry of that name, or none.
const OperatorEntry *findOperator(const QByteArray &name);

// Every entry of the table, in the order the groups registered them.
const std::vector<OperatorEntry> &allOperators();

} // namespace teskpdf
