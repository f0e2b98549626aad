// ps-to-pdf [-M KEY]... INPUT OUTPUT: runs the PostScript job on INPUT and moves its PDF to
// OUTPUT; prints the job's log lines, and the reason with exit code 2 when the job fails (a job
// that a limit ended writes OUTPUT with its pages and exits with 2, naming the limit).
#include "probe.h"

#include "engine/context/engine_context.h"
#include "engine/context/engine_options.h"
#include "engine/postscript/job_runner.h"

#include <QFile>

namespace {

int psToPdf(const QStringList &args)
{
    teskpdf::PsEngineOptions options;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-M") && i + 1 < args.size())
            options.settings.insert(args[++i].toLower(), QString());
        else
            files << args[i];
    }
    if (files.size() != 2) {
        teskprobe::err(QStringLiteral("usage: teskprobe ps-to-pdf [-M KEY]... INPUT OUTPUT\n"));
        return 64;
    }
    QByteArray log;
    QString error;
    QString pdf;
    QString limitError;
    {
        teskpdf::LogBufferScope scope(&log);
        pdf = teskpdf::runPostScriptJob(options, files[0], &error, teskpdf::kTemporaryContentLevel, &limitError);
    }
    teskprobe::out(QString::fromUtf8(log));
    if (pdf.isEmpty()) {
        teskprobe::err(error + QLatin1Char('\n'));
        return 2;
    }
    QFile::remove(files[1]);
    if (!QFile::rename(pdf, files[1]) && !(QFile::copy(pdf, files[1]) && QFile::remove(pdf))) {
        QFile::remove(pdf);
        teskprobe::err(QStringLiteral("cannot write '%1'\n").arg(files[1]));
        return 1;
    }
    if (!limitError.isEmpty()) {
        teskprobe::err(QStringLiteral("ended by %1\n").arg(limitError));
        return 2;
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("ps-to-pdf", "[-M KEY]... INPUT OUTPUT  run a PostScript job into a PDF file", psToPdf);
