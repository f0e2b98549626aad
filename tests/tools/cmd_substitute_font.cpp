// teskprobe substitute-font NAME [--composite] [--serif] [--ordering ORD]: the installed font a
// content font of that name and kind is drawn with: "path PATH face N units U", or "none".
#include "probe.h"

#include "engine/fonts/interp/interp_font.h"

namespace {

using namespace teskpdf;

int substituteFont(const QStringList &args)
{
    if (args.isEmpty()) {
        teskprobe::err(QStringLiteral("usage: substitute-font NAME [--composite] [--serif] [--ordering ORD]\n"));
        return 2;
    }
    PsInterpFont font;
    font.name = args[0].toLatin1();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--composite")) {
            font.composite = true;
        } else if (args[i] == QLatin1String("--serif")) {
            font.serif = true;
        } else if (args[i] == QLatin1String("--ordering") && i + 1 < args.size()) {
            font.ordering = args[++i].toLatin1();
        } else {
            teskprobe::err(QStringLiteral("usage: substitute-font NAME [--composite] [--serif] [--ordering ORD]\n"));
            return 2;
        }
    }
    QString path;
    int faceIndex = 0;
    font.substituteHostFont(&path, &faceIndex);
    if (!font.programLoaded) {
        teskprobe::out(QStringLiteral("none\n"));
        return 0;
    }
    teskprobe::out(QStringLiteral("path %1 face %2 units %3\n").arg(path).arg(faceIndex).arg(font.unitsPerEm));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("substitute-font", "substitute-font NAME [--composite] [--serif] [--ordering ORD]", substituteFont);
