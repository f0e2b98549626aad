// teskprobe icc PROFILE [C1 C2 ...]: the header of an ICC profile as the probe reads it, whether
// the profile reader accepts it, and optionally one colour converted to sRGB.
#include "probe.h"

#include "engine/devices/icc/icc_profile.h"

#include <QFile>

#include <cmath>

using namespace teskpdf;

namespace {

// Prints the raw header fields of an ICC profile beside the profile reader's verdict, then
// converts one colour if components were given. The signature and version lines read the bytes
// directly, so they appear even when PsIccProfile::fromData gives no profile. The components are
// parsed before the first output line; converting them then needs an accepted profile and a
// matching count.
QString signature(const QByteArray &bytes, int offset)
{
    // A file too short for the field gives an empty text, so its line prints with the label alone.
    if (bytes.size() < offset + 4)
        return QString();
    QByteArray sig = bytes.mid(offset, 4);
    // Short signatures are padded with blanks to four bytes, so "RGB " prints as RGB.
    while (sig.endsWith(' '))
        sig.chop(1);
    return QString::fromLatin1(sig);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

int iccCommand(const QStringList &args)
{
    if (args.isEmpty()) {
        teskprobe::err(QStringLiteral("usage: teskprobe icc PROFILE [C1 C2 ...]\n"));
        return 2;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        teskprobe::err(QStringLiteral("cannot read '%1'\n").arg(args[0]));
        return 2;
    }
    const QByteArray bytes = file.readAll();
    QList<double> components;
    for (qsizetype i = 1; i < args.size(); ++i) {
        bool ok = false;
        components.append(args[i].toDouble(&ok));
        if (!ok) {
            teskprobe::err(QStringLiteral("not a number: '%1'\n").arg(args[i]));
            return 2;
        }
    }

    const std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(bytes);
    teskprobe::out(QStringLiteral("space %1\n").arg(signature(bytes, 16)));
    teskprobe::out(QStringLiteral("pcs %1\n").arg(signature(bytes, 20)));
    teskprobe::out(QStringLiteral("class %1\n").arg(signature(bytes, 12)));
    const int major = bytes.size() > 9 ? uint8_t(bytes[8]) : 0;
    // The minor version sits in the upper four bits: bytes 0x02 0x40 print as 2.4.
    const int minor = bytes.size() > 9 ? uint8_t(bytes[9]) >> 4 : 0;
    teskprobe::out(QStringLiteral("version %1.%2\n").arg(major).arg(minor));
    teskprobe::out(QStringLiteral("accepted %1\n").arg(yesNo(profile != nullptr)));
    teskprobe::out(QStringLiteral("srgb-equivalent %1\n").arg(yesNo(profile && profile->isSrgbEquivalent())));
    teskprobe::out(QStringLiteral("output-table %1\n").arg(yesNo(profile && profile->outputTable)));
    if (components.isEmpty())
        return 0;
    if (!profile) {
        teskprobe::err(QStringLiteral("the profile is not usable, no colour converted\n"));
        return 1;
    }
    // toSrgb gets a bare pointer without a length, so the count must match before the call.
    if (components.size() != profile->channelCount) {
        teskprobe::err(QStringLiteral("the profile takes %1 components\n").arg(profile->channelCount));
        return 2;
    }
    double rgb[3];
    profile->toSrgb(components.constData(), rgb);
    // Scales 0 to 1 onto 0 to 255, rounding halves away from zero: 0.5 gives 127.5 and prints 128.
    teskprobe::out(QStringLiteral("srgb %1 %2 %3\n")
                       .arg(std::lround(rgb[0] * 255))
                       .arg(std::lround(rgb[1] * 255))
                       .arg(std::lround(rgb[2] * 255)));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("icc", "PROFILE [C1 C2 ...]  header, acceptance and an sRGB conversion of an ICC profile",
                  iccCommand);
