// Fuzzes the GSUB readers. Every entry they make must keep their rules: a substitution maps a
// non-zero glyph to another non-zero glyph, a ligature has 2 to 8 components.
#include "engine/fonts/gsub_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray table(reinterpret_cast<const char *>(data), qsizetype(size));
    teskpdf::ReverseSubstitutionMap singles;
    teskpdf::readGsubSingleSubstitutions(table, singles);
    for (auto it = singles.cbegin(); it != singles.cend(); ++it)
        if (it.key() == 0 || it.value() == 0 || it.key() == it.value() || it.key() > 0xFFFF)
            std::abort();
    teskpdf::LigatureMap ligatures;
    teskpdf::readGsubLigatures(table, ligatures);
    for (const QList<quint32> &components : ligatures)
        if (components.size() < 2 || components.size() > 8)
            std::abort();
    return 0;
}
