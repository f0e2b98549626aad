// Times bench/ps_loop.ps through "teskprobe ps-run" and through Ghostscript.
// Usage: ps_loop [runs]   (default 3; the best time of each side is printed)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace {

double bestSeconds(const QString &program, const QStringList &args, int runs, bool *ok)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(program, args);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
            *ok = false;
            return best;
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        process.readAllStandardOutput();
    }
    *ok = true;
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString script = QStringLiteral(TESK_BENCH_DIR "/ps_loop.ps");
    bool ok = false;
    const double ours = bestSeconds(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), script}, runs, &ok);
    if (!ok) {
        std::fprintf(stderr, "teskprobe ps-run failed\n");
        return 1;
    }
    std::printf("teskprobe ps-run: %.3f s\n", ours);
    const double gs = bestSeconds(QStringLiteral("gs"),
                                  {QStringLiteral("-q"), QStringLiteral("-dNODISPLAY"), QStringLiteral("-dBATCH"),
                                   QStringLiteral("-dNOPAUSE"), script},
                                  runs, &ok);
    if (ok)
        std::printf("gs -q -dNODISPLAY -dBATCH: %.3f s\nratio: %.2f\n", gs, ours / gs);
    else
        std::printf("gs: not run\n");
    return 0;
}
