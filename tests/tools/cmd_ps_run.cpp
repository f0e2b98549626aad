// ps-run FILE: runs a PostScript program on the null device and prints its log lines, then
// "stack" and the operand stack from bottom to top. An aborted run prints "abort" after the
// log lines and exits with 2.
#include "probe.h"
#include "ps_run_support.h"


namespace {

int psRun(const QStringList &args)
{
    if (args.size() != 1) {
        teskprobe::err(QStringLiteral("usage: teskprobe ps-run FILE\n"));
        return 64;
    }
    QByteArray program;
    if (!teskprobe::readProgramArgument(args[0], &program)) {
        teskprobe::err(QStringLiteral("cannot open '%1'\n").arg(args[0]));
        return 1;
    }
    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(program);
    teskprobe::writePsRunReport(outcome, [](const QString &text) { teskprobe::out(text); });
    return outcome.aborted ? 2 : 0;
}

} // namespace

TESKPROBE_COMMAND("ps-run", "FILE  run a PostScript program on the null device, print log and stack", psRun);
