#include "apps/pdfconv/engine_entry.h"

#include "apps/pdfconv/conversion_steps.h"
#include "apps/pdfconv/png_output.h"
#include "apps/pdfconv/transparency.h"
#include "base/file_name.h"
#include "base/log_text.h"
#include "base/replacing_file.h"
#include "engine/content/postscript_output.h"
#include "engine/content/structured_output.h"
#include "engine/context/engine_context.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/postscript/job_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace teskpdf {

namespace {

// Deletes the temporary PDF of a PostScript job when the run step ends, also on exceptions.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const QString &path) : m_path(path) {}
    ~TemporaryFileGuard()
    {
        if (m_path.isEmpty())
            return;
        QFile::remove(m_path);
        tesk::keepOnTerminationSignal(m_path);
    }
    TemporaryFileGuard(const TemporaryFileGuard &) = delete;
    TemporaryFileGuard &operator=(const TemporaryFileGuard &) = delete;

private:
    QString m_path;
};

// Puts the damage the reader met in the document into the run's log when the output step
// ends, also on exceptions (before the error line): a page left out or converted without its
// content is never dropped silently. Error notes (a page's content cut at the content bound)
// are error lines.
class DocumentNotesToLog {
public:
    explicit DocumentNotesToLog(const PdiDocument &document) : m_document(document) {}
    ~DocumentNotesToLog()
    {
        for (const QString &text : m_document.notes)
            logMessage((PdiDocument::isErrorNote(text) ? QStringLiteral("PSEngine ERROR: ")
                                                       : QStringLiteral("PSEngine WARNING: "))
                       + PdiDocument::noteText(text));
    }
    DocumentNotesToLog(const DocumentNotesToLog &) = delete;
    DocumentNotesToLog &operator=(const DocumentNotesToLog &) = delete;

private:
    const PdiDocument &m_document;
};

// The input opened by its own bytes when its name holds bytes that are not UTF-8 (else no
// descriptor), open for the run.
struct InputDescriptor {
    explicit InputDescriptor(const QString &name)
        : fd(tesk::holdsRawBytes(name) ? ::open(tesk::encodeFileName(name).constData(), O_RDONLY | O_CLOEXEC) : -1)
    {
    }
    ~InputDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    InputDescriptor(const InputDescriptor &) = delete;
    InputDescriptor &operator=(const InputDescriptor &) = delete;
    const int fd;
};

// The result of an output written whole: a failure when the reader noted an error (a page's
// content cut at the content bound), the output being written with every page all the same.
int failedByNotes(const PdiDocument &document)
{
    for (const QString &text : document.notes)
        if (PdiDocument::isErrorNote(text))
            return EngineError;
    return EngineOk;
}

// "/proc/self/fd/<n>" for a folder opened by the bytes of its name, or empty when it cannot be
// opened. The descriptor stays open until the process ends, once per folder: the job's lock
// file there is removed through this name when the process ends.
QString folderThroughDescriptor(const QString &folder)
{
    static std::mutex mutex;
    static QHash<QString, int> opened;
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = opened.find(folder);
    if (it == opened.end()) {
        const int fd = ::open(tesk::encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return QString();
        it = opened.insert(folder, fd);
    }
    return QStringLiteral("/proc/self/fd/%1").arg(*it);
}

// Whether the run writes the PDF output (no other output applies).
bool writesPdf(const PsEngineOptions &options)
{
    return !options.structured && !options.erewrite && !options.prewrite && !options.genpnga;
}

// Opens the PDF and sends it to the first output that applies. `contentLevel`: the zlib level
// this program deflated the file's page contents at, 0 for a file from elsewhere.
int convertPdfToOutput(const PsEngineOptions &options, const QString &pdfPath, int contentLevel = 0)
{
    // The file is read where it lies, through a mapping (a small one from elsewhere is read
    // whole: a mapping would save little). A mapped file cut short meanwhile reads as zeros past
    // its new end and ends the conversion with the document's error (checkFileIntact), not with
    // a crash. The document keeps the mapping and gives its pages back as it reads on.
    constexpr qint64 kMappedInputMinimum = qint64(1) << 20;
    const std::shared_ptr<const MappedFile> mapped = contentLevel > 0 ? MappedFile::map(pdfPath)
                                                                      : mapInputFile(pdfPath, kMappedInputMinimum);
    const std::unique_ptr<PdiDocument> document = mapped ? PdiDocument::open(mapped, pdfPath, QString(), false)
                                                         : PdiDocument::open(readWholeFile(pdfPath), pdfPath, QString(),
                                                                             false);
    // One bad object costs what it holds, not the document: the other pages are converted.
    const DocumentNotesToLog notes(*document);
    document->skipsUndecodableContent = true;
    document->giveDefaultMediaBoxes();
    // Whatever an output let pass of a read past a cut, the run does not end as a success.
    const auto finished = [&document](int result) {
        document->checkFileIntact();
        return result == EngineOk ? failedByNotes(*document) : result;
    };
    if (options.structured)
        return finished(writeStructuredOutput(options, document.get()));
    if (options.erewrite || options.prewrite) {
        // PostScript has no transparency: such pages are flattened, as for PDF outputs whose
        // standard forbids it.
        PdiDocument &pdf = *document;
        return finished(writePostScriptOutput(options, &pdf, options.erewrite,
                                              [&pdf](int page) { return pageUsesTransparency(pdf, page); }));
    }
    return finished(options.genpnga ? writePngOutput(options, *document)
                                    : writePdfOutput(options, pdfPath, *document, contentLevel));
}

} // namespace

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throwPdfException(PdfErrInputRead, QStringLiteral("Couldn't open file '%1'").arg(path));
    return file.readAll();
}

void refuseOutputOverInput(const QString &outputPath, const QString &inputPath)
{
    if (outputPath.isEmpty() || inputPath.isEmpty())
        return;
    // The file's identity decides: the same name, a symbolic link and a hard link all lead to
    // the one file.
    struct stat in {
    }, out{};
    const bool sameFile = ::stat(tesk::encodeFileName(inputPath).constData(), &in) == 0
                          && ::stat(tesk::encodeFileName(outputPath).constData(), &out) == 0 && in.st_dev == out.st_dev
                          && in.st_ino == out.st_ino;
    if (sameFile)
        throwPdfException(
            PdfErrOutputFile,
            QStringLiteral("the output file '%1' is the input file").arg(tesk::escapeLogText(outputPath)));
}

int runEngineJob(const PsEngineOptions &given)
{
    PsEngineOptions options = given;
    if (options.inputs.isEmpty()) {
        logMessage(QStringLiteral("PSEngine ERROR: no input file"));
        return EngineNoFile;
    }
    if (options.outputPath.isEmpty() && !options.structured) {
        logMessage(QStringLiteral("PSEngine ERROR: no output file (-o)"));
        return EngineNoFile;
    }
    if (!options.tempFolder.isEmpty()) {
        // A temporary folder that was asked for and cannot be used is an error, not a reason to
        // write elsewhere.
        const QByteArray folder = tesk::encodeFileName(options.tempFolder);
        struct stat info {};
        const bool isFolder = ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!isFolder || ::access(folder.constData(), W_OK | X_OK) != 0) {
            logMessage(QStringLiteral("PSEngine ERROR: the temporary folder '%1' is not a writable folder (-T)")
                           .arg(tesk::escapeLogText(options.tempFolder)));
            return EngineCannotWrite;
        }
    }
    // A temporary folder named by bytes that are not UTF-8 is reached through the name of a
    // descriptor opened by its own bytes, which Qt passes on as it is.
    if (tesk::holdsRawBytes(options.tempFolder)) {
        const QString folder = folderThroughDescriptor(options.tempFolder);
        if (folder.isEmpty()) {
            logMessage(QStringLiteral("PSEngine ERROR: the temporary folder '%1' is not a writable folder (-T)")
                           .arg(tesk::escapeLogText(options.tempFolder)));
            return EngineCannotWrite;
        }
        options.tempFolder = folder;
    }
    removeLeftJobFiles(options);
    const QString inputName = options.inputs.first();
    if (options.inputs.size() > 1)
        logMessage(QStringLiteral("PSEngine WARNING: multiple input files, only '%1' is processed").arg(inputName));

    // An input named by bytes that are not UTF-8 is opened here by its own bytes; the run reads
    // it through the name of that descriptor, which Qt passes on as it is.
    QString input = inputName;
    const InputDescriptor named(inputName);
    if (tesk::holdsRawBytes(inputName)) {
        if (named.fd < 0) {
            logMessage(QStringLiteral("PSEngine ERROR: couldn't open '%1'").arg(tesk::escapeLogText(inputName)));
            return EngineInternalError;
        }
        input = QStringLiteral("/proc/self/fd/%1").arg(named.fd);
    }

    QByteArray head;
    {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly)) {
            logMessage(QStringLiteral("PSEngine ERROR: couldn't open '%1'").arg(inputName));
            return EngineInternalError;
        }
        head = file.read(1024);
    }
    // An empty file is neither a PDF nor a PostScript job: nothing to convert.
    if (head.isEmpty()) {
        logMessage(QStringLiteral("PSEngine ERROR: the input file '%1' is empty").arg(input));
        return EngineError;
    }
    // Every output but the structured one and the PNG pages (named after -o) writes -o itself.
    if (!options.structured && (options.erewrite || options.prewrite || !options.genpnga))
        refuseOutputOverInput(options.outputPath, input);

    // A PDF without its header (objects from the first line on) is still a PDF.
    if (looksLikePdf(head))
        return convertPdfToOutput(options, input);

    // The PDF output copies the job's page contents as they are when they were deflated at its
    // own level; the other outputs decode them, for which the fast level does.
    const int contentLevel = writesPdf(options) ? PdfOutput::kDefaultCompressionLevel : kTemporaryContentLevel;
    QString errorText;
    QString limitError;
    const QString pdfPath = runPostScriptJob(options, input, &errorText, contentLevel, &limitError);
    if (pdfPath.isEmpty()) {
        logMessage(QStringLiteral("PSEngine ERROR: PostScript interpretation failed: ") + errorText);
        return EngineError;
    }
    TemporaryFileGuard temporary(pdfPath);
    const int result = convertPdfToOutput(options, pdfPath, contentLevel);
    // The pages a job did before a limit ended it are written, and the run still fails.
    if (!limitError.isEmpty() && result == EngineOk) {
        logMessage(QStringLiteral("PSEngine ERROR: PostScript job ended by %1, only the pages done are written")
                       .arg(limitError));
        return EngineError;
    }
    return result;
}

int runPSEngine(const QStringList &items, QString *log, PsReporter *reporter)
{
    ReporterScope reporterScope(reporter);
    engineContext().fontSubstitutions.clear();
    QByteArray buffer;
    int result = EngineOk;
    {
        LogBufferScope logScope(&buffer);
        try {
            QByteArray text;
            const QString *refused = nullptr;
            for (const QString &item : items) {
                const QByteArray bytes = tesk::encodeFileName(item);
                if (bytes.contains('>')) {
                    refused = &item;
                    break;
                }
                text += '<' + bytes + '>';
            }
            if (refused) {
                // Joined, the item would be cut into other items, which could change the output.
                logMessage(QStringLiteral("PSEngine ERROR: option item '%1' holds '>'; give such a path in "
                                          "braces as hexadecimal digits, {...}")
                               .arg(*refused));
                result = EngineError;
            } else {
                PsEngineOptions options;
                QString error;
                parseEngineOptions(options, text, &error);
                if (!error.isEmpty())
                    logMessage(QStringLiteral("PSEngine WARNING: ") + error);
                if (options.skipFontInstall) {
                    logMessage(QStringLiteral("PSEngine: font installation not required, skipped."));
                    result = EngineOk;
                } else {
                    result = runEngineJob(options);
                }
            }
        } catch (const PdfException &e) {
            logMessage(QStringLiteral("PSEngine ERROR: ") + e.message);
            // An output that cannot be written gives the same result whichever output it is.
            result = e.code == PdfErrOutputFile ? EngineCannotWrite : EngineError;
        } catch (...) {
            logMessage(QStringLiteral("PSEngine ERROR: internal error"));
            result = EngineInternalError;
        }
    }
    if (log)
        *log = QString::fromUtf8(buffer);
    return result;
}

} // namespace teskpdf
