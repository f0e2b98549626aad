#include "apps/pdfconv/program_entry.h"

#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/engine_entry.h"
#include "apps/pdfconv/screen_image.h"
#include "base/file_name.h"
#include "base/replacing_file.h"
#include "engine/context/engine_context.h"
#include "engine/context/engine_options.h"
#include "engine/cos/pdf_exception.h"
#include "platform/process/process_services.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <locale.h>
#include <new>
#include <thread>

namespace teskpdf {

namespace {

constexpr int kExitFatal = 97;
constexpr int kExitTimeLimit = 98;
constexpr int kExitNoMemory = 99;

void screenImageMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        teskplatform::immediateExit(kExitFatal);
    // every other message is dropped: the command prints nothing but its closing line
}

[[noreturn]] void terminateHandler()
{
    teskplatform::immediateExit(kExitFatal);
}

void outOfMemoryHandler()
{
    teskplatform::immediateExit(kExitNoMemory);
}

qint64 environmentNumber(const char *name)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

void installScreenImageGuards()
{
    qInstallMessageHandler(screenImageMessageHandler);
    std::set_terminate(terminateHandler);
    std::set_new_handler(outOfMemoryHandler);
    teskplatform::setSilentErrorMode();

    ProcessLimits limits;
    limits.timeLimitMs = environmentNumber("TESKPDFCONV_TIME_LIMIT_MS");
    limits.memoryLimitMb = environmentNumber("TESKPDFCONV_MEMORY_LIMIT_MB");
    if (limits.memoryLimitMb > 0 && limits.memoryLimitMb <= std::numeric_limits<qint64>::max() / 1048576)
        teskplatform::setProcessMemoryLimit(limits.memoryLimitMb * 1048576);
    if (limits.timeLimitMs > 0 || limits.memoryLimitMb > 0)
        std::thread(watchdogThread, limits).detach();
}

// The conv command's time limit: the screen-image watchdog with TESKPDFCONV_TIME_LIMIT_MS
// alone, so that a host can bound a conversion that runs too long (exit code 98).
void startConvTimeLimit()
{
    ProcessLimits limits;
    limits.timeLimitMs = environmentNumber("TESKPDFCONV_TIME_LIMIT_MS");
    if (limits.timeLimitMs > 0)
        std::thread(watchdogThread, limits).detach();
}

void printOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Skips blanks the way the C conversions do; returns the position of the first other byte.
qsizetype skipBlanks(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == ' ' || (text.at(i) >= '\t' && text.at(i) <= '\r')))
        ++i;
    return i;
}

template <typename T>
T leadingInteger(const QByteArray &text, int base)
{
    qsizetype i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    // Accumulate in the widest type and clamp, as strtoll does on overflow.
    unsigned long long magnitude = 0;
    const unsigned long long cap = (unsigned long long)std::numeric_limits<T>::max() + (negative ? 1 : 0);
    for (; i < text.size(); ++i) {
        const char c = text.at(i);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        // Clamp before multiplying: the cap of a negative 64-bit value times the base wraps.
        if (magnitude > (cap - unsigned(digit)) / unsigned(base))
            magnitude = cap;
        else
            magnitude = magnitude * base + digit;
    }
    if (negative)
        return magnitude == cap ? std::numeric_limits<T>::min() : T(-(long long)magnitude);
    return T(magnitude);
}

QString closingLine(int result)
{
    return result == 0 ? QStringLiteral("Ok") : QStringLiteral("Not Ok!");
}

int runConvCommand(const QByteArray &argument)
{
    QStringList items;
    for (const QByteArray &item : cutOptionItems(hexDecodeArgument(argument)))
        items.append(tesk::decodeFileName(item)); // paths are bytes, also when not UTF-8
    QString log;
    const int result = runPSEngine(items, &log, nullptr);
    printOut(QStringLiteral("Result: %1\nOutput Log:\n").arg(result).toUtf8() + log.toUtf8() + "\n");
    return result;
}

} // namespace

int leadingInt(const QByteArray &text)
{
    return leadingInteger<int>(text, 10);
}

qint64 leadingInt64(const QByteArray &text)
{
    return leadingInteger<qint64>(text, 10);
}

double leadingDouble(const QByteArray &text)
{
    // strtod in the C locale: the application object sets the user's locale, whose decimal
    // separator must not change how the argument reads.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.constData(), nullptr, cLocale);
}

QByteArray hexDecodeArgument(const QByteArray &text)
{
    if (text == "EMPTY")
        return QByteArray();
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const QByteArray pair = QByteArray::fromRawData(text.constData() + i, 2);
        bytes.append(char(leadingInteger<long>(pair, 16) & 0xff));
    }
    return bytes;
}

int runPdfX4Command(const QString &inputPath, const QString &outputPath, const QString &password,
                    const QString &iccProfilePath)
{
    try {
        return convertToPdfX4(inputPath, outputPath, password, iccProfilePath);
    } catch (const PdfException &e) {
        QString message = e.message;
        if (!password.isEmpty())
            message.replace(password, QStringLiteral("***")); // never log the password
        logMessage(QStringLiteral("PSEngine ERROR: ") + message);
        return EngineError;
    } catch (...) {
        return EngineInternalError;
    }
}

void watchdogThread(ProcessLimits limits)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (limits.timeLimitMs > 0 && elapsed > limits.timeLimitMs)
            teskplatform::immediateExit(kExitTimeLimit);
    }
}

int pdfConvMain(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "call_teskpdf_screen_image") == 0)
        installScreenImageGuards();
    // A conversion ended by SIGTERM or SIGINT removes its unfinished output and temporary files.
    tesk::removeFilesOnTerminationSignals();

    // A console program that draws only into images (QImage, QPainter) and uses no Qt fonts,
    // windows or screens: the core application object serves (image format plugins, paths), and
    // no display platform is loaded. It is left to the end of the process, not destroyed.
    new QCoreApplication(argc, argv);

    int result = -1;
    const QByteArray command = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    if (command == "call_teskpdf_conv" && argc == 3) {
        startConvTimeLimit();
        result = runConvCommand(argv[2]);
    } else if (command == "call_teskpdf_pdf2pdfx4" && argc == 7) {
        auto text = [&](int i) { return QString::fromLocal8Bit(hexDecodeArgument(argv[i])); };
        result = runPdfX4Command(text(2), text(3), text(4), text(6));
    } else if (command == "call_teskpdf_screen_image" && argc == 9) {
        // Paths are bytes, also when not UTF-8 (the engine's items too: they carry paths).
        auto text = [&](int i) { return tesk::decodeFileName(hexDecodeArgument(argv[i])); };
        result = renderScreenImage(text(2), text(3), leadingInt(argv[4]), leadingDouble(argv[5]), leadingInt64(argv[6]),
                                   text(7), text(8));
    }
    printOut(QStringLiteral("Finished\n%1\n").arg(closingLine(result)).toUtf8());
    std::fflush(stdout);
    return result;
}

} // namespace teskpdf
