// FunctionType 4: a small PostScript-like calculator program run on a stack of doubles.
//
// The interpreter is forgiving: missing operands count as 0, undefined results become 0 and
// words that name no operator are skipped. Booleans are 1 and 0. Procedures are bound to "if"
// and "ifelse" by position: the ones stepped over most recently are taken.
//
// Bounds: procedures nest at most kMaxCalcNesting deep when run (deeper ones do not run) and
// the stack holds at most kMaxCalcStack values (pushes beyond it are dropped), so a program
// never costs more than its length in time and a fixed amount in memory.
#pragma once

#include "engine/devices/functions/ps_function.h"

#include <QByteArray>
#include <QList>

namespace teskpdf {

inline constexpr int kMaxCalcNesting = 100;
inline constexpr qsizetype kMaxCalcStack = 65536;

// One token of a calculator program.
struct CalcOp {
    enum Kind : int32_t { Number = 0, Operator = 1, OpenBrace = 2, CloseBrace = 3 };
    int32_t kind = Number;
    double value = 0;    // Number
    QByteArray name;     // Operator: the word as written
    int32_t opcode = -1; // Operator: the operator it names, -1 for none
    int32_t match = -1;  // OpenBrace: position of its matching close brace, -1 for none
};

// Splits the text into tokens in one pass: braces, numbers (whatever QByteArray::toDouble takes
// whole) and operator words; "%" comments run to the next line feed. Nothing is rejected.
QList<CalcOp> parseCalculatorProgram(const QByteArray &text);

class CalcFunction : public PsFunction {
public:
    // Pushes the inputs (each clamped to its domain pair), runs the program and takes the top
    // nOut stack values as outputs (0 for missing ones), clipped to the range. Not for two
    // threads at once on the same function (procedureStarts is scratch state).
    void evaluate(const double *inputs, int nIn, double *outputs, int nOut) const override;

    // Runs the program from token start; returns the position after the last token handled
    // (after the close brace that ended the run, or the program length).
    int exec(int start, QList<double> &stack) const;

    // Removes and returns the top value; 0 on an empty stack.
    static double popValue(QList<double> &stack);

    QList<CalcOp> program;
    mutable QList<int32_t> procedureStarts;

private:
    int execAt(int start, QList<double> &stack, int depth) const;
    void runProcedure(int openBrace, QList<double> &stack, int depth) const;
};

} // namespace teskpdf
