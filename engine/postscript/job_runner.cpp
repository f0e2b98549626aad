#include "engine/postscript/job_runner.h"

#include "base/replacing_file.h"
#include "engine/context/engine_context.h"
#include "engine/context/engine_options.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdf_exception.h"
#include "engine/devices/pdf_writer_device.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/program_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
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
        const qsizetype hit = indexOfGivingBack(data, kKey, from);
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

// The temporary folder of the job: -T when it is a folder, else the system's.
QString jobFolder(const PsEngineOptions &options)
{
    return !options.tempFolder.isEmpty() && QFileInfo(options.tempFolder).isDir() ? options.tempFolder
                                                                                  : QDir::tempPath();
}

// The temporary folder of the job followed by "/psinterp_<uuid>.<suffix>".
QString temporaryJobPath(const PsEngineOptions &options, const QString &suffix)
{
    return jobFolder(options)
           + QStringLiteral("/psinterp_%1.%2").arg(QUuid::createUuid().toString(QUuid::WithoutBraces), suffix);
}

// Job files that must have a name (the job's PDF, which the PDF writer replaces by name) carry
// the id of this process's claim on their folder: "psinterp_<id>_<uuid>.pdf" beside the lock
// file "psinterp_<id>.lock", which the process holds locked (flock) while it lives and removes
// when it ends (SIGTERM and SIGINT included). A process killed outright (SIGKILL) leaves its
// files and its lock, which nobody holds any more: the next process that claims the folder
// removes them.
class FolderClaims {
public:
    static FolderClaims &instance()
    {
        static FolderClaims claims;
        return claims;
    }
    ~FolderClaims()
    {
        for (const auto &[folder, claim] : m_claims) {
            ::unlink(claim.lock.constData());
            tesk::keepOnTerminationSignal(QFile::decodeName(claim.lock));
            ::close(claim.fd);
        }
    }
    FolderClaims(const FolderClaims &) = delete;
    FolderClaims &operator=(const FolderClaims &) = delete;

    // Removes, once per folder, what processes that ended without cleaning up left there.
    void clean(const QString &folder)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        cleanOnce(folder);
    }

    // "<folder>/psinterp_<id>_" for the job's files, or empty when the folder cannot be claimed.
    QString prefix(const QString &folder)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_claims.find(folder);
        if (known != m_claims.end())
            return known->second.prefix;
        cleanOnce(folder);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString id = QUuid::createUuid().toString(QUuid::Id128).left(16);
            const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/psinterp_%1.lock").arg(id));
            // Where the list of files for SIGTERM is full, a lock left by SIGTERM is free
            // afterwards and removed by a later run like one left by SIGKILL.
            tesk::removeOnTerminationSignal(QFile::decodeName(lockPath));
            const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            struct stat held {
            }, named{};
            // The lock must be on the file under the name: a cleaner may have removed the new
            // file before it was locked.
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0
                && ::stat(lockPath.constData(), &named) == 0 && held.st_ino == named.st_ino
                && held.st_dev == named.st_dev) {
                const QString prefix = folder + QStringLiteral("/psinterp_%1_").arg(id);
                m_claims.emplace(folder, Claim{fd, lockPath, prefix});
                return prefix;
            }
            tesk::keepOnTerminationSignal(QFile::decodeName(lockPath));
            if (fd >= 0)
                ::close(fd);
            else if (errno != EEXIST)
                return QString();
        }
        return QString();
    }

private:
    FolderClaims() = default;

    struct Claim {
        int fd;
        QByteArray lock;
        QString prefix;
    };

    void cleanOnce(const QString &folder)
    {
        if (m_cleaned.contains(folder))
            return;
        m_cleaned.insert(folder);
        removeLeftovers(folder);
    }

    // Removes the lock files that no process holds, with the job files of their ids.
    static void removeLeftovers(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        for (const QByteArray &name : namesLike(path, "psinterp_", ".lock")) {
            const QByteArray lockPath = path + '/' + name;
            const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
                && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                const QByteArray id = name.chopped(5); // "psinterp_<id>"
                for (const QByteArray &file : namesLike(path, id + '_', ""))
                    ::unlink((path + '/' + file).constData());
                ::unlink(lockPath.constData());
            }
            ::close(fd);
        }
    }

    // The names in the folder that begin with `prefix` and end with `suffix`, directories left
    // out. One pass over the folder that looks no further at other names: a shared temporary
    // folder may hold many thousands.
    static QList<QByteArray> namesLike(const QByteArray &folder, const QByteArray &prefix, const QByteArray &suffix)
    {
        QList<QByteArray> names;
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return names;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            if (name.size() < prefix.size() + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
                continue;
            if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode))
                    continue;
            }
            names.append(name.toByteArray());
        }
        ::closedir(dir);
        return names;
    }

    std::mutex m_mutex;
    std::map<QString, Claim> m_claims;
    QSet<QString> m_cleaned;
};

// The job's program file mapped where it lies, or null when it cannot be (the caller then reads
// the file as it is). Only regular files are mapped: what a pipe gave could not be read again.
// A file cut short while the job runs reads as zeros past its new end (see MappedFile) and the
// job ends with an error. A file smaller than one step of the scanner's give-back is read: a
// mapping would hold as much.
std::unique_ptr<MappedFile> mapJobInput(const QString &inputPath)
{
    return mapInputFile(inputPath, kProgramTextStep);
}

// Whether the program text (the section of a DOS EPS file) opens as PostScript or PDF does:
// "%!" or "%PDF", after a UTF-8 byte order mark and the Ctrl-D and white space that print
// drivers put in front, or a printer job language header (which document mode skips).
bool opensAsPostScript(const QByteArray &text)
{
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() && (rest.front() == '\x04' || std::isspace(static_cast<unsigned char>(rest.front()))))
        rest = rest.sliced(1);
    return rest.startsWith("%!") || rest.startsWith("%PDF") || rest.startsWith("\x1b%-12345X");
}

// A job makes and frees buffers of a page's size at every page, on its thread and on the
// deflating ones. With glibc's defaults the heap's top is given back and taken again at nearly
// every page (brk and the page faults after it, a TLB flush on every core the threads run
// on); a fixed threshold keeps up to 16 MiB of free top, and blocks below 4 MiB come from
// the heap rather than from mappings of their own.
void keepHeapAcrossPages()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
    });
#endif
}

} // namespace

std::uint32_t readUint32Le(const QByteArray &bytes, qsizetype offset)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void removeLeftJobFiles(const PsEngineOptions &options)
{
    FolderClaims::instance().clean(jobFolder(options));
}

QString temporaryPdfPath(const PsEngineOptions &options)
{
    return temporaryJobPath(options, QStringLiteral("pdf"));
}

void setUpDocumentJob(Interp &interp, bool textAsFonts)
{
    interp.documentMode = true;
    interp.textAsFonts = textAsFonts;
    interp.dsc = scanDscComments(interp.program);
    interp.pageSize[0] = 595;
    interp.pageSize[1] = 842;
}

QString runPostScriptJob(const PsEngineOptions &options, const QString &inputPath, QString *errorText, int contentLevel,
                         QString *limitError)
{
    if (limitError)
        limitError->clear();
    keepHeapAcrossPages();
    // Lifetimes: `mapped`, or `whole` when the file is read, holds the bytes; `data` and the
    // interpreter's program (with every range of it that the fonts keep) are views of them and
    // end inside this function's try block, before the bytes go.
    std::unique_ptr<MappedFile> mapped = mapJobInput(inputPath);
    QByteArray whole;
    std::optional<ProgramTextPages> givenBack;
    if (mapped) {
        givenBack.emplace(*mapped);
        whole = mapped->bytes();
    } else {
        QFile file(inputPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (errorText)
                *errorText = QStringLiteral("cannot open '%1'").arg(inputPath);
            return QString();
        }
        whole = file.readAll();
    }
    // The text the job reads: the whole file, or a part of it, never copied (only const access,
    // which does not detach a view).
    QByteArray data = whole;
    const auto cut = [&data](qsizetype from, qsizetype length) {
        data = QByteArray::fromRawData(data.constData() + from, length);
    };

    bool dosEps = false;
    if (data.size() > 30 && static_cast<unsigned char>(data.at(0)) == 0xC5
        && static_cast<unsigned char>(data.at(1)) == 0xD0) {
        dosEps = true;
        // Offset and length are checked in 64 bits, so a crafted header cannot wrap past the data.
        const std::uint64_t offset = readUint32Le(data, 4);
        const std::uint64_t length = readUint32Le(data, 8);
        const std::uint64_t size = std::uint64_t(data.size());
        if (offset <= size && length <= size - offset)
            cut(qsizetype(offset), qsizetype(length));
    }

    // A DOS EPS header declares the file PostScript, whether its section could be cut or not.
    const bool opensAsProgram = dosEps || opensAsPostScript(data);
    const std::optional<BoundingBox> box = findBoundingBox(data);
    const bool eps = data.startsWith("%!PS-Adobe") && data.left(200).contains("EPSF");
    const bool documentMode = options.hasKey(QStringLiteral("psdocument")) && !eps && !dosEps;
    const bool textAsFonts = documentMode && !options.hasKey(QStringLiteral("pstextoutlines"));

    if (documentMode && data.startsWith("\x1b%-12345X")) {
        const qsizetype ps = indexOfGivingBack(data, "%!PS");
        if (ps > 0)
            cut(ps, data.size() - ps);
        const qsizetype next = indexOfGivingBack(data, "\x1b%-12345X", 1);
        if (next > 0)
            cut(0, next);
    }

    // The file is made exclusively before the engine opens it by name; a name taken by
    // someone else is never opened.
    QString pdfPath;
    for (int attempt = 0; attempt < 8 && pdfPath.isEmpty(); ++attempt) {
        // A job ended by SIGTERM or SIGINT at any moment leaves no temporary PDF behind (a name
        // of 128 random bits is nobody else's).
        const QString prefix = FolderClaims::instance().prefix(jobFolder(options));
        const QString candidate = prefix.isEmpty() ? temporaryPdfPath(options)
                                                   : prefix + QUuid::createUuid().toString(QUuid::Id128) + ".pdf";
        const int fd = tesk::createListedFile(candidate);
        if (fd >= 0) {
            ::close(fd);
            pdfPath = candidate;
            break;
        }
        if (errno != EEXIST)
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
    bool notPostScript = false;
    try {
        PdfEngine engine;
        engine.setContentCompressionLevel(contentLevel);
        // A page's content is deflated while the next page is interpreted, when the process may
        // run on more than one core; on one, a thread of its own would only take turns with this.
        engine.setDeflatedAside(QThread::idealThreadCount() > 1);
        // Outlines and pattern cells make large contents, whose deflate is most of the job's time.
        engine.setFastDeflate(true);
        // The file is read back page by page: its page objects stay small.
        engine.setPageResourcesApart(true);
        engine.begin_document(pdfPath, QStringLiteral("errorpolicy=exception"));
        PdfWriterDevice device(&engine);
        {
            Interp interp;
            interp.program = std::move(data);
            interp.device = &device;
            interp.options = &jobOptions;
            interp.limits = psJobLimits(jobOptions);
            if (documentMode) {
                setUpDocumentJob(interp, textAsFonts);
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
            const char *limit = nullptr;
            try {
                interp.run();
            } catch (const PsAbort &abort) {
                if (!abort.errorName)
                    throw;
                // A limit ended the job: what it drew so far is written as a finished job's
                // pages are, and the caller learns which limit it was.
                limit = abort.errorName;
            }
            if (limit && limitError)
                *limitError = QLatin1String(limit);
            // A file that neither opens as PostScript nor draws anything, and whose words name
            // nothing the interpreter knows, is no PostScript: text, a binary, random bytes. Its
            // one blank page would pass for a good conversion.
            if (!limit && !opensAsProgram && interp.endedPagesMarks + interp.pageMarks == 0
                && interp.unknownNamesMet > 0) {
                notPostScript = true;
                throw PsAbort{};
            }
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
        failure = notPostScript ? QStringLiteral("not a PostScript or PDF file")
                                : QStringLiteral("PostScript execution aborted (instruction limit)");
    } catch (...) {
        failed = true;
        failure = QStringLiteral("internal PostScript error");
    }
    // What the job read past a cut was zeros: its pages are not the file's, whatever it made.
    const bool cutShort = mapped && mapped->wasCut();
    if (cutShort) {
        failed = true;
        failure = QStringLiteral("the file '%1' was cut short while it was read").arg(inputPath);
    }
    if (!failed)
        return pdfPath;

    QFile::remove(pdfPath);
    tesk::keepOnTerminationSignal(pdfPath);
    if (errorText)
        *errorText = failure;
    givenBack.reset();
    data.clear();
    whole.clear();
    mapped.reset();
    if (textAsFonts && !notPostScript && !cutShort) {
        logMessage(
            QStringLiteral("PSEngine WARNING: writing the text as fonts failed (%1), the document comes with outlines")
                .arg(errorText ? failure : QString()));
        PsEngineOptions retry = options;
        retry.settings.insert(QStringLiteral("pstextoutlines"), QString());
        return runPostScriptJob(retry, inputPath, errorText, contentLevel);
    }
    return QString();
}

} // namespace teskpdf
