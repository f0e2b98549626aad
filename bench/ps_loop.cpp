// Times bench/ps_loop.ps and bench/ps_begin_end.ps through "teskprobe ps-run" and through
// Ghostscript.
// Usage: ps_loop [runs]   (default 3; the best time of each side is printed)
// The CPU time (user and system) of the child is the figure to compare on a busy machine.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>

#include <cstdio>
#include <limits>

namespace {

// RUSAGE_CHILDREN sums all children that have ended and been waited for, so one run's share is the
// difference between two calls.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starting at infinity lets the first finished run replace both values through std::min.
struct Timing {
    double wall = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
};

// With ok false the result may hold infinities or only earlier runs, so callers must check ok
// first.
Timing bestSeconds(const QString &program, const QStringList &args, int runs, bool *ok)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        const double cpuBefore = childCpuSeconds();
        timer.start();
        process.start(program, args);
        // The wait has no time limit, and it also returns false when the program cannot be
        // started. It must come before the second CPU reading, which sees the child only once it
        // has ended.
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
            *ok = false;
            return best;
        }
        // Both minima are kept separately, so the best wall and CPU times may come from different
        // runs.
        best.wall = std::min(best.wall, timer.nsecsElapsed() / 1e9);
        best.cpu = std::min(best.cpu, childCpuSeconds() - cpuBefore);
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
    for (const char *name : {"ps_loop.ps", "ps_begin_end.ps"}) {
        // TESK_BENCH_DIR must be a string literal set by the build, since it is joined to "/" at
        // compile time.
        const QString script = QStringLiteral(TESK_BENCH_DIR "/") + QLatin1String(name);
        std::printf("%s\n", name);
        bool ok = false;
        const Timing ours = bestSeconds(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), script}, runs, &ok);
        if (!ok) {
            std::fprintf(stderr, "teskprobe ps-run failed\n");
            return 1;
        }
        std::printf("teskprobe ps-run: %.3f s wall, %.3f s cpu\n", ours.wall, ours.cpu);
        // Without -dBATCH, gs would go to its prompt after the script instead of exiting, and the
        // unlimited wait could hang. A failure here only skips the ratio, where 0.5 s against 2.0
        // s would print 0.25.
        const Timing gs = bestSeconds(QStringLiteral("gs"),
                                      {QStringLiteral("-q"), QStringLiteral("-dNODISPLAY"), QStringLiteral("-dBATCH"),
                                       QStringLiteral("-dNOPAUSE"), script},
                                      runs, &ok);
        if (ok)
            std::printf("gs -q -dNODISPLAY -dBATCH: %.3f s wall, %.3f s cpu\ncpu ratio: %.2f\n", gs.wall, gs.cpu,
                        ours.cpu / gs.cpu);
        else
            std::printf("gs: not run\n");
    }
    return 0;
}
