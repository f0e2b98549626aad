#include "engine/postscript/job_runner.h"

#include "engine/context/engine_context.h"
#include "engine/context/engine_options.h"
#include "engine/cos/pdf_exception.h"
#include "engine/devices/pdf_writer_device.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/postscript/interp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace teskpdf {

namespace {

struct BoundingBox {
    double llx = 0, lly = 0, urx = 0, ury = 0;
};

std::optional<BoundingBox> findBoundingBox(const QByteArray &data)
{
    static const QByteArray kKey = QByteArrayLiteral("%%BoundingBox:");
    qsizetype from = 0;
    for (int occurrence = 0; occurrence < 20; ++occurrence) {
        const qsizetype hit = data.indexOf(kKey, from);
        if (hit < 0)
            break;
        from = hit + 14;
        const qsizetype valueStart = hit + kKey.size();
        qsizetype end = data.indexOf('\n', valueStart);
        if (end < 0)
            end = data.size();
        const QByteArray value = data.mid(valueStart, end - valueStart).trimmed();
        if (value.startsWith("(atend)"))
            continue;
        const QList<QByteArray> parts = value.simplified().split(' ');
        if (parts.size() < 4)
            continue;
        double v[4];
        bool all = true;
        for (int i = 0; i < 4 && all; ++i)
            v[i] = parts[i].toDouble(&all);
        if (all)
            return BoundingBox{v[0], v[1], v[2], v[3]};
    }
    return std::nullopt;
}

// Creates the file exclusively, readable by its owner only.
bool createExclusively(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

std::uint32_t readUint32Le(const QByteArray &bytes, qsizetype offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

QString temporaryPdfPath(const PsEngineOptions &options)
{
    const QString folder = !options.tempFolder.isEmpty() && QFileInfo(options.tempFolder).isDir() ? options.tempFolder
                                                                                                   : QDir::tempPath();
    return folder + QStringLiteral("/psinterp_%1.pdf").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void setUpDocumentJob(Interp &interp, PdfWriterDevice *writer, bool textAsFonts)
{
    interp.documentMode = true;
    interp.pdfWriter = writer;
    interp.textAsFonts = textAsFonts;
    interp.dsc = scanDscComments(interp.program);
    interp.pageSize[0] = 595;
    interp.pageSize[1] = 842;
}

QString runPostScriptJob(const PsEngineOptions &options, const QString &inputPath, QString *errorText,
                         int contentLevel)
{
    QByteArray data;
    {
        QFile file(inputPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (errorText)
                *errorText = QStringLiteral("cannot open '%1'").arg(inputPath);
            return QString();
        }
        data = file.readAll();
    }

    bool dosEps = false;
    if (data.size() > 30 && static_cast<unsigned char>(data[0]) == 0xC5 && static_cast<unsigned char>(data[1]) == 0xD0) {
        dosEps = true;
        // Offset and length are checked in 64 bits, so a crafted header cannot wrap past the data.
        const std::uint64_t offset = readUint32Le(data, 4);
        const std::uint64_t length = readUint32Le(data, 8);
        const std::uint64_t size = std::uint64_t(data.size());
        if (offset <= size && length <= size - offset)
            data = data.mid(qsizetype(offset), qsizetype(length));
    }

    const std::optional<BoundingBox> box = findBoundingBox(data);
    const bool eps = data.startsWith("%!PS-Adobe") && data.left(200).contains("EPSF");
    const bool documentMode = options.hasKey(QStringLiteral("psdocument")) && !eps && !dosEps;
    const bool textAsFonts = documentMode && !options.hasKey(QStringLiteral("pstextoutlines"));

    if (documentMode && data.startsWith("\x1b%-12345X")) {
        const qsizetype ps = data.indexOf("%!PS");
        if (ps > 0)
            data = data.mid(ps);
        const qsizetype next = data.indexOf("\x1b%-12345X", 1);
        if (next > 0)
            data.truncate(next);
    }

    // The file is made exclusively before the engine opens it by name; a name taken by
    // someone else is never opened.
    QString pdfPath;
    for (int attempt = 0; attempt < 8 && pdfPath.isEmpty(); ++attempt) {
        const QString candidate = temporaryPdfPath(options);
        if (createExclusively(candidate))
            pdfPath = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (pdfPath.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("cannot create the temporary PDF file");
        return QString();
    }

    PsEngineOptions jobOptions = options;
    QString failure;
    bool failed = false;
    try {
        PdfEngine engine;
        engine.setContentCompressionLevel(contentLevel);
        // A page's content is deflated while the next page is interpreted.
        engine.setDeflatedAside(true);
        engine.begin_document(pdfPath, QStringLiteral("errorpolicy=exception"));
        PdfWriterDevice device(&engine);
        {
            Interp interp;
            interp.program = std::move(data);
            interp.device = &device;
            interp.options = &jobOptions;
            interp.limits = psJobLimits(jobOptions);
            if (documentMode) {
                setUpDocumentJob(interp, &device, textAsFonts);
            } else if (!box || (!eps && !options.useBoundingBox)) {
                interp.pageSize[0] = options.pageWidth > 0 ? options.pageWidth : 612;
                interp.pageSize[1] = options.pageHeight > 0 ? options.pageHeight : 792;
            } else {
                interp.pageSize[0] = std::max(box->urx - box->llx, 1.0);
                interp.pageSize[1] = std::max(box->ury - box->lly, 1.0);
                interp.originOffset[0] = -box->llx;
                interp.originOffset[1] = -box->lly;
            }
            fillSystemDict(interp);
            interp.run();
            // The document has at least one page.
            if (interp.pageCount == 0)
                interp.beginPageIfNeeded();
            interp.endPage();
            if (interp.textAsFonts)
                interp.reportUnwritableFonts();
        }
        engine.end_document(QString());
    } catch (const PdfException &error) {
        failed = true;
        failure = error.message;
    } catch (const PsAbort &) {
        failed = true;
        failure = QStringLiteral("PostScript execution aborted (instruction limit)");
    } catch (...) {
        failed = true;
        failure = QStringLiteral("internal PostScript error");
    }
    if (!failed)
        return pdfPath;

    QFile::remove(pdfPath);
    if (errorText)
        *errorText = failure;
    if (textAsFonts) {
        logMessage(QStringLiteral("PSEngine WARNING: writing the text as fonts failed (%1), the document comes with outlines")
                       .arg(errorText ? failure : QString()));
        PsEngineOptions retry = options;
        retry.settings.insert(QStringLiteral("pstextoutlines"), QString());
        return runPostScriptJob(retry, inputPath, errorText, contentLevel);
    }
    return QString();
}

} // namespace teskpdf
