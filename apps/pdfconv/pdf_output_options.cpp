// The parts of the PDF output that only read the options and the input document: the
// document options, the choice of the CMYK output profile and the page-box options.
#include "apps/pdfconv/pdf_conversion.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/option_list.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

namespace teskpdf {

namespace {

// ICC profiles are at most a few megabytes; a file beyond this is no profile (or a device
// that never ends) and is passed over instead of being read whole.
constexpr qint64 kMaxProfileFileSize = 64 * 1024 * 1024;

// The shortest text that reads back as the same double; never "-0".
QString number(double value)
{
    // Adding 0.0 turns -0.0 into 0.0 and changes no other value.
    return QString::number(value + 0.0, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString pdfVersionText(int level)
{
    // Zero and other levels outside the range give an empty text, which documentOptionText takes
    // as no forced level; 14 gives 1.4.
    if (level < 12 || level > 17)
        return QString();
    return QStringLiteral("1.%1").arg(level - 10);
}

// The branches exclude each other: PDF/X wins over PDF/A, and PDF/A over PDF/UA. Each option ends
// with a space so that the next can simply be appended.
DocumentOptions documentOptionText(const PsEngineOptions &options)
{
    DocumentOptions result;
    QString &text = result.text;
    text = QStringLiteral("errorpolicy=exception ");
    if (!options.xpdfx.isEmpty()) {
        if (options.xpdfxversion.startsWith(QLatin1String("PDF/X"), Qt::CaseInsensitive))
            text += QStringLiteral("pdfx=") + quoteOptionValue(options.xpdfxversion) + QLatin1Char(' ');
        else if (options.xpdfxversion.compare(QLatin1String("1a"), Qt::CaseInsensitive) == 0)
            text += QStringLiteral("pdfx=PDF/X-1a:2003 ");
        else
            text += QStringLiteral("pdfx=PDF/X-3:2003 ");
        result.requestsStandard = true;
    } else if (!options.xpdfa.isEmpty()) {
        if (options.xpdfaversion.startsWith(QLatin1String("PDF/A"), Qt::CaseInsensitive))
            text += QStringLiteral("pdfa=") + quoteOptionValue(options.xpdfaversion) + QLatin1Char(' ');
        else
            text += QStringLiteral("pdfa=PDF/A-1b:2005 ");
        result.requestsStandard = true;
    } else if (!options.xpdfua.isEmpty()) {
        text += QStringLiteral("tagged=true lang=en ");
    }
    const QString version = pdfVersionText(options.forcepdflevel);
    // PDF/X and PDF/A settle the PDF version themselves, so a forced level is dropped beside them;
    // with PDF/UA or a plain PDF, 17 adds compatibility=1.7.
    if (!version.isEmpty() && options.xpdfx.isEmpty() && options.xpdfa.isEmpty())
        text += QStringLiteral("compatibility=%1 ").arg(version);
    if (options.linearize)
        text += QStringLiteral("linearize=true ");
    return result;
}

std::shared_ptr<PsIccProfile> cmykOutputProfile(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(bytes);
    if (profile && profile->channelCount == 4 && profile->outputTable)
        return profile;
    return nullptr;
}

std::shared_ptr<PsIccProfile> cmykOutputProfileFile(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // Reading one byte past the limit tells a file of exactly 64 MiB, which is accepted, from a
    // larger one, without relying on a reported size.
    const QByteArray bytes = file.read(kMaxProfileFileSize + 1);
    return bytes.size() > kMaxProfileFileSize ? nullptr : cmykOutputProfile(bytes);
}

std::shared_ptr<PsIccProfile> chooseCmykOutputProfile(const PsEngineOptions &options, PdiDocument &document)
{
    // The given files come before the source's own profiles, and a file that does not fit only
    // moves the search on to the next candidate.
    for (const QString &path : {options.cmykprofile, options.xiccprofile}) {
        if (std::shared_ptr<PsIccProfile> profile = cmykOutputProfileFile(path))
            return profile;
    }
    try {
        const CosObj catalog = document.resolve(document.trailer.value("Root"));
        const CosObj intents = document.resolve(catalog.dictValue("OutputIntents"));
        if (intents.kind != CosObj::Array || !intents.arrayData)
            return nullptr;
        for (const CosObj &entry : *intents.arrayData) {
            const CosObj profileRef = document.resolve(entry).dictValue("DestOutputProfile");
            // streamData takes an object number, so an entry without a reference to a profile,
            // such as an intent that only names its condition, is skipped.
            if (profileRef.kind != CosObj::Reference)
                continue;
            if (std::shared_ptr<PsIccProfile> profile = cmykOutputProfile(
                    document.streamData(int(profileRef.intValue))))
                return profile;
        }
    } catch (...) {
        // A source that cannot be read offers no profile.
    }
    return nullptr;
}

QString pageBoxOptions(PdiDocument &document, const CosObj &page, double x0, double y0, double w, double h,
                       int rotation)
{
    static const std::pair<const char *, const char *> boxes[] = {
        {"CropBox", "cropbox"}, {"TrimBox", "trimbox"}, {"BleedBox", "bleedbox"}, {"ArtBox", "artbox"}};
    // Turns a point, measured from the MediaBox corner, with the page. On a page 200 wide and 300
    // high turned by 90, (10, 20) becomes (20, 190) on a page 300 wide and 200 high.
    auto turn = [&](double x, double y) -> std::pair<double, double> {
        switch (rotation) {
        case 90: return {y, w - x};
        case 180: return {w - x, h - y};
        case 270: return {h - y, x};
        default: return {x, y};
        }
    };
    QString text;
    for (const auto &[key, option] : boxes) {
        const std::optional<PageBox> box = pageBox(document, page, key);
        if (!box)
            continue;
        // The origin is subtracted before turning, because turn measures from the edges of a box
        // that starts at 0, 0.
        const auto [ax, ay] = turn(box->x0 - x0, box->y0 - y0);
        const auto [bx, by] = turn(box->x1 - x0, box->y1 - y0);
        // Turning changes which corner is the lower left, so the corners are sorted again. On that
        // 200 by 300 page at 90, the box 10 20 110 220 turns into the corners (20, 190) and (220,
        // 90) and is written as {20 90 220 190}.
        text += QStringLiteral("%1={%2 %3 %4 %5} ")
                    .arg(QLatin1String(option), number(std::min(ax, bx)), number(std::min(ay, by)),
                         number(std::max(ax, bx)), number(std::max(ay, by)));
    }
    // Empty when the page has none of the four boxes, and the output page then begins without box
    // options.
    return text;
}

} // namespace teskpdf
