// Parses arbitrary bytes as a calculator program and runs it on a few inputs. Evaluation never
// fails, and nesting and the stack are bounded whatever the program says.
#include "engine/devices/functions/calc_function.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    CalcFunction function;
    function.program = parseCalculatorProgram(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const double inputs[3] = {0.5, -1e300, 7};
    double outputs[4] = {0, 0, 0, 0};
    function.evaluate(inputs, 3, outputs, 4);
    function.evaluate(inputs, 0, outputs, 1);
    return 0;
}
