// icc_convert [--size N] [--profile FILE] [--only ours|lcms]: converts an N x N RGB image (4000
// by default) to CMYK through a CMYK output profile (Ghostscript's default_cmyk.icc by default),
// once with PsIccProfile::rgbToCmykRow and once with LittleCMS (relative colorimetric with
// black-point compensation), and prints megapixels per second (wall and CPU time) for both and
// how far their results differ. --only runs one side, so that an instruction counter run on the
// whole program counts that side (and the image's making, the same for both).
#include "engine/devices/icc/icc_profile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace teskpdf;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int side = 4000;
    QString profilePath = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    QString only;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size"))
            side = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--profile"))
            profilePath = args[i + 1];
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1];
    }
    if (side < 1) {
        std::fprintf(stderr, "icc_convert: bad size\n");
        return 2;
    }
    if (!only.isEmpty() && only != QLatin1String("ours") && only != QLatin1String("lcms")) {
        std::fprintf(stderr, "icc_convert: --only takes ours or lcms\n");
        return 2;
    }
    const bool runOurs = only != QLatin1String("lcms");
    const bool runTheirs = only != QLatin1String("ours");
    QFile file(profilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "icc_convert: cannot read %s\n", qPrintable(profilePath));
        return 2;
    }
    const QByteArray bytes = file.readAll();
    const std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(bytes);
    if (!profile || !profile->outputTable) {
        std::fprintf(stderr, "icc_convert: %s is no CMYK output profile\n", qPrintable(profilePath));
        return 2;
    }

    // A deterministic image with smooth gradients and some noise.
    const size_t pixels = size_t(side) * size_t(side);
    std::vector<uint8_t> rgb(pixels * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t *p = &rgb[(size_t(y) * side + x) * 3];
            p[0] = uint8_t(x * 255 / side);
            p[1] = uint8_t(y * 255 / side);
            p[2] = uint8_t(seed >> 24);
        }
    std::vector<uint8_t> ours(pixels * 4), theirs(pixels * 4);
    const double megapixels = double(pixels) / 1e6;

    QElapsedTimer timer;
    double oursSeconds = 0, oursCpu = 0;
    if (runOurs) {
        const double cpuStart = cpuSeconds();
        timer.start();
        // Row by row, as the converter's image code does; the grid is built in the first rows.
        for (int y = 0; y < side; ++y)
            profile->rgbToCmykRow(&rgb[size_t(y) * side * 3], &ours[size_t(y) * side * 4], side);
        oursSeconds = timer.nsecsElapsed() / 1e9;
        oursCpu = cpuSeconds() - cpuStart;
    }

    double theirsSeconds = 0, theirsCpu = 0;
    if (runTheirs) {
        const double cpuStart = cpuSeconds();
        timer.restart();
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE cmyk = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
        if (!cmyk) {
            std::fprintf(stderr, "icc_convert: LittleCMS cannot open the profile\n");
            return 2;
        }
        cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                                     cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsDoTransform(transform, rgb.data(), theirs.data(), cmsUInt32Number(pixels));
        theirsSeconds = timer.nsecsElapsed() / 1e9;
        theirsCpu = cpuSeconds() - cpuStart;
        cmsDeleteTransform(transform);
        cmsCloseProfile(cmyk);
        cmsCloseProfile(srgb);
    }

    std::printf("image %dx%d through %s\n", side, side, qPrintable(profilePath));
    if (runOurs)
        std::printf("tesk rgbToCmyk: %.1f MP/s (CPU %.1f MP/s)\n", megapixels / oursSeconds, megapixels / oursCpu);
    if (runTheirs)
        std::printf("lcms2:          %.1f MP/s (CPU %.1f MP/s)\n", megapixels / theirsSeconds, megapixels / theirsCpu);
    if (!runOurs || !runTheirs)
        return 0;
    std::printf("ratio: %.2f (CPU %.2f)\n", theirsSeconds / oursSeconds, theirsCpu / oursCpu);
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < pixels * 4; ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    std::printf("difference: mean %.2f, largest %d (of 255) per channel\n", sum / double(pixels * 4), worst);
    return 0;
}
