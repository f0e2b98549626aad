// teskprobe interp-font FILE [HEX]: reads the font dictionary that is the first object of FILE
// (objects in "N 0 obj ... endobj" form, as for teskprobe function) with the content
// interpreter's font loader, prints its fields, then decodes the bytes HEX:
//   font type T composite 0|1 glyphIsCode 0|1 vertical 0|1 program 0|1 embedded 0|1
//        truetype 0|1 units U symbolic 0|1 serif 0|1 tounicode N name NAME
//   simple first F widths W,W,... missing M encoding ENC differences CODE=NAME,... builtin N
//   cid ordering ORD cmap NAME dw D w N cidtogid identity|N dw2 VY W1Y w2 N byunicode 0|1
//   type3 matrix A B C D E F names CODE=NAME,...
//   char CODE GID WIDTH ws 0|1 TEXT [v W1Y VX VY]
// The name comes last, as it may hold blanks; of the simple, cid and type3 lines only the one of
// the font's kind is printed; "-" stands for an empty list or name, cmap is "none" without an
// encoding CMap and "-" for an embedded one, builtin counts the program's own codes; TEXT is
// U+XXXX joined by ","; the v part is printed for vertical fonts. The log lines the loading
// wrote come first, each as "log TEXT". A value that is no font dictionary prints "none" and
// exits with 1.
#include "probe.h"

#include "object_file.h"

#include "engine/context/engine_context.h"
#include "engine/fonts/interp/interp_font.h"

#include <algorithm>

using namespace teskpdf;

namespace {

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

QString orDash(const QByteArray &text)
{
    return text.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(text);
}

// CODE=NAME entries in code order.
QString namesByCode(const QHash<quint32, QByteArray> &names)
{
    QList<quint32> codes = names.keys();
    std::sort(codes.begin(), codes.end());
    QStringList parts;
    for (const quint32 code : codes)
        parts.append(QStringLiteral("%1=%2").arg(code).arg(QString::fromLatin1(names.value(code))));
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

QString fontLines(const PsInterpFont &f)
{
    QString text = QStringLiteral("font type %1 composite %2 glyphIsCode %3 vertical %4 program %5 embedded %6 "
                                  "truetype %7 units %8 symbolic %9 serif %10 tounicode %11 name %12\n")
                       .arg(f.fontType)
                       .arg(int(f.composite))
                       .arg(int(f.glyphIsCode))
                       .arg(int(f.vertical))
                       .arg(int(f.programLoaded))
                       .arg(int(f.embedded))
                       .arg(int(f.trueTypeLike))
                       .arg(num(f.unitsPerEm))
                       .arg(int(f.symbolic))
                       .arg(int(f.serif))
                       .arg(f.toUnicode.size())
                       .arg(orDash(f.name));
    if (f.composite) {
        text += QStringLiteral("cid ordering %1 cmap %2 dw %3 w %4 cidtogid %5 dw2 %6 %7 w2 %8 byunicode %9\n")
                    .arg(orDash(f.ordering), f.encodingCMap ? orDash(f.encodingCMap->name) : QStringLiteral("none"))
                    .arg(num(f.defaultWidth))
                    .arg(f.cidWidths.size())
                    .arg(f.cidToGidIdentity ? QStringLiteral("identity") : QString::number(f.cidToGid.size()))
                    .arg(num(f.defaultVy), num(f.defaultW1y))
                    .arg(f.cidVerticalMetrics.size())
                    .arg(int(f.glyphByUnicode));
    } else if (f.glyphIsCode) {
        QStringList matrix;
        for (const double v : f.fontMatrix)
            matrix.append(num(v));
        text += QStringLiteral("type3 matrix %1 names %2\n")
                    .arg(matrix.join(QLatin1Char(' ')), namesByCode(f.type3GlyphNames));
    } else {
        QStringList widths;
        for (const double w : f.widths)
            widths.append(num(w));
        text += QStringLiteral("simple first %1 widths %2 missing %3 encoding %4 differences %5 builtin %6\n")
                    .arg(f.firstChar)
                    .arg(widths.isEmpty() ? QStringLiteral("-") : widths.join(QLatin1Char(',')), num(f.missingWidth),
                         orDash(f.baseEncoding), namesByCode(f.differences))
                    .arg(f.builtInGlyphs.size());
    }
    return text;
}

int interpFont(const QStringList &args)
{
    if (args.isEmpty() || args.size() > 2) {
        teskprobe::err(QStringLiteral("usage: teskprobe interp-font FILE [HEX]\n"));
        return 2;
    }
    const QByteArray bytes = QByteArray::fromHex(args.value(1).toLatin1());
    return teskprobe::runOnObjectFile(args[0], [&](PdiDocument &doc, int objNum) {
        QByteArray log;
        PsInterpFontPtr font;
        {
            const LogBufferScope logScope(&log);
            font = loadInterpFont(&doc, CosObj::makeRef(objNum));
        }
        for (const QByteArray &line : log.split('\n')) {
            if (!line.isEmpty())
                teskprobe::out(QStringLiteral("log ") + QString::fromUtf8(line) + QLatin1Char('\n'));
        }
        if (!font) {
            teskprobe::out(QStringLiteral("none\n"));
            return 1;
        }
        teskprobe::out(fontLines(*font));
        for (const InterpChar &c : font->decodeString(bytes)) {
            QString line = QStringLiteral("char %1 %2 %3 ws %4 %5")
                               .arg(c.code)
                               .arg(c.glyphId)
                               .arg(num(c.width))
                               .arg(int(c.wordSpace))
                               .arg(teskprobe::codePointList(c.text));
            if (font->vertical)
                line += QStringLiteral(" v %1 %2 %3").arg(num(c.w1y), num(c.vx), num(c.vy));
            teskprobe::out(line + QLatin1Char('\n'));
        }
        return 0;
    });
}

} // namespace

TESKPROBE_COMMAND("interp-font", "FILE [HEX]  the content font that is FILE's first object: fields, decoded bytes",
                  interpFont);
