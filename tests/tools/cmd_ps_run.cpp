// ps-run [--document] FILE: runs a PostScript program on the null device and prints its log
// lines, then "stack" and the operand stack from bottom to top. --document runs it in document
// mode with text as fonts. An aborted run prints "abort" after the
// log lines and exits with 2.
#include "probe.h"
#include "ps_run_support.h"

namespace {

int psRun(const QStringList &args)
{
    QStringList rest = args;
    const bool document = rest.removeOne(QStringLiteral("--document"));
    if (rest.size() != 1) {
        teskprobe::err(QStringLiteral("usage: teskprobe ps-run [--document] FILE\n"));
        return 64;
    }
    QByteArray program;
    if (!teskprobe::readProgramArgument(rest[0], &program)) {
        teskprobe::err(QStringLiteral("cannot open '%1'\n").arg(rest[0]));
        return 1;
    }
    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(program, nullptr, nullptr, nullptr, document);
    teskprobe::writePsRunReport(outcome, [](const QString &text) { teskprobe::out(text); });
    return outcome.aborted ? 2 : 0;
}

} // namespace

TESKPROBE_COMMAND("ps-run", "[--document] FILE  run a PostScript program on the null device, print log and stack",
                  psRun);
