// structured FILE [--layout TOL] [--cancel-at N] [ITEM ...]: the converter's structured output
// of FILE through runPSEngine (items: this program, FILE, -m structured, the given items) with a
// recording reporter. Prints one line per reporter call (slot number, name, arguments), then
// "result R" and the log, each line prefixed "log ". With --layout the reporter asks for the
// text structure with line tolerance TOL; with --cancel-at N progress answers true from its
// N-th call on.
#include "probe.h"

#include "apps/pdfconv/engine_entry.h"
#include "tests/support/recording_reporter.h"

#include <QCoreApplication>

namespace {

int structured(const QStringList &args)
{
    if (args.isEmpty()) {
        teskprobe::err(QStringLiteral("usage: structured FILE [--layout TOL] [--cancel-at N] [ITEM ...]\n"));
        return 2;
    }
    testsupport::RecordingReporter reporter;
    QStringList items = {QCoreApplication::applicationFilePath(), args.first(), QStringLiteral("-m"),
                         QStringLiteral("structured")};
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        bool ok = true;
        if (a == QLatin1String("--layout") && i + 1 < args.size()) {
            reporter.layout = true;
            reporter.tolerance = args.at(++i).toDouble(&ok);
        } else if (a == QLatin1String("--cancel-at") && i + 1 < args.size()) {
            reporter.cancelAt = args.at(++i).toInt(&ok);
        } else {
            items.append(a);
        }
        if (!ok) {
            teskprobe::err(QStringLiteral("bad number '%1'\n").arg(args.at(i)));
            return 2;
        }
    }
    QString log;
    const int result = teskpdf::runPSEngine(items, &log, &reporter);
    QByteArray text = reporter.lines.join('\n');
    if (!text.isEmpty())
        text += '\n';
    text += "result " + QByteArray::number(result) + '\n';
    QStringList logLines = log.split(QLatin1Char('\n'));
    if (!logLines.isEmpty() && logLines.last().isEmpty())
        logLines.removeLast();
    for (const QString &line : logLines)
        text += "log " + line.toUtf8() + '\n';
    teskprobe::out(QString::fromUtf8(text));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("structured", "FILE [--layout TOL] [--cancel-at N] [ITEM ...]", structured);
