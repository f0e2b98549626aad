// Fuzzes the CFF reader and the CID-keyed rewrite. Besides memory errors it checks that a
// program that is not rewritten comes back byte for byte, and that a rewritten program is
// final: rewriting it again changes nothing and warns about nothing.
#include "engine/resources/cff_program.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

int warningCount = 0;

void countMessages(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warningCount;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(countMessages), true);
    (void)installed;

    const QByteArray program(reinterpret_cast<const char *>(data), qsizetype(size));

    // The primitives on their own: an INDEX at the start, the data as one DICT.
    teskpdf::CffReader reader(program);
    const auto index = reader.readIndex(0);
    QList<teskpdf::CffDictEntry> entries;
    teskpdf::parseCffDict(program, entries);
    if (reader.ok() && index.end > program.size())
        std::abort();

    bool rewritten = false;
    int glyphs = 0;
    const QByteArray out = teskpdf::rewriteCff(program, rewritten, glyphs);
    if (!rewritten) {
        if (out != program)
            std::abort();
        return 0;
    }
    if (glyphs < 1 || glyphs > 65535)
        std::abort();

    warningCount = 0;
    bool again = false;
    int glyphsAgain = 0;
    const QByteArray second = teskpdf::rewriteCff(out, again, glyphsAgain);
    if (again || second != out || warningCount != 0)
        std::abort();
    return 0;
}
