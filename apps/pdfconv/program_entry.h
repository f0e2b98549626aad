// The converter's program entry and its commands.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskpdf {

// The main function: runs the command named by argv[1] and returns the exit code.
int pdfConvMain(int argc, char **argv);

// "EMPTY" gives no bytes; otherwise each pair of characters is read as a base-16 number the
// way strtol does (leading blanks and a sign accepted, reading stops at the first non-digit,
// no digit gives 0) and its low eight bits are one byte. A final odd character is ignored.
QByteArray hexDecodeArgument(const QByteArray &text);

// The pdf2pdfx4 command: 0, or 2 with a "PSEngine ERROR: " line for a PdfException, or -1
// for any other failure. The password never reaches the log.
int runPdfX4Command(const QString &inputPath, const QString &outputPath, const QString &password,
                    const QString &iccProfilePath);

// The limits of a screen-image process, read from the environment; the conv command takes
// the time limit alone.
struct ProcessLimits {
    qint64 timeLimitMs = 0;   // TESKPDFCONV_TIME_LIMIT_MS; 0 or less: none
    qint64 memoryLimitMb = 0; // TESKPDFCONV_MEMORY_LIMIT_MB; 0 or less: none
};

// Ends the process with 98 once the time limit has passed; sleeps for the life of the
// process when there is only a memory limit.
void watchdogThread(ProcessLimits limits);

// Reads a decimal the way atoi/strtod/strtoll do: leading blanks skipped, reading stops at
// the first character that does not fit, no number at all gives 0. Independent of the locale.
int leadingInt(const QByteArray &text);
double leadingDouble(const QByteArray &text);
qint64 leadingInt64(const QByteArray &text);

} // namespace teskpdf
