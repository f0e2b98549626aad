// CMap programs and ToUnicode data: the first byte chooses. Even: the rest is CMap program
// text, parsed, then split into codes and looked up over the same bytes. Odd: the rest is a
// ToUnicode program read into a map.
#include "engine/fonts/interp/interp_font.h"
#include "engine/fonts/interp/ps_cmap.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const PsCMapPtr map = parseCMapProgram(rest, nullptr);
        qsizetype position = 0;
        quint32 code = 0;
        while (int n = map->readCode(rest, position, &code)) {
            (void)map->lookup(code, n);
            position += n;
        }
    } else {
        (void)parseToUnicode(rest);
    }
    return 0;
}
