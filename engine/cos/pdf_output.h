// PdfOutput: writes one PDF file front to back, to a file or to a memory buffer.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace tesk {
class ReplacingFile;
}

namespace teskpdf {

class PdfEncryptor;

// Objects are written as soon as their callers hand them over; what has been written is final.
// Callers reserve a number with newObjNum() when they must refer to an object before writing
// it, and later write it under that number; other objects are written with number 0 and get
// the next number at write time.
//
// Errors: writing with no target open throws PdfException 1004 "No output target open"; a
// failed write to the file throws 3000 "Couldn't write to output file '<name>'"; an object
// number that newObjNum() never handed out throws 1003. A file output is written under a new
// name and replaces the named file only when finished: abort(), the next open and the
// destructor remove an unfinished one, so no partial PDF is left and an older file under the
// name stays as it was.
class PdfOutput {
public:
    enum Target { NoTarget = 0, FileTarget = 1, MemoryTarget = 2 };

    PdfOutput();
    ~PdfOutput();
    PdfOutput(const PdfOutput &) = delete;
    PdfOutput &operator=(const PdfOutput &) = delete;

    // Ends a previous unfinished output, then opens a new file beside fileName that replaces
    // it when writeXrefTrailer finishes (a device or pipe is written in place; see
    // tesk::ReplacingFile). False when it cannot be opened; the target then stays closed.
    bool openFile(const QString &fileName);
    // Why the last openFile failed (the system's reason).
    QString openError() const;
    // Ends a previous unfinished output and starts an empty memory buffer.
    void openMemory();

    // Reserves the next object number.
    int newObjNum();

    // Writes the value as an indirect object under objNum (0 = the next number), encrypting
    // its strings when an encryptor is set. Returns the object number.
    int writeObj(const CosObj &obj, int objNum = 0);
    // The same, never encrypted (for the Encrypt dictionary itself).
    int writeObjPlain(const CosObj &obj, int objNum = 0);

    // Writes a stream object. With compress set (and a positive compression level and
    // non-empty data), the data is Flate-compressed when that makes it strictly shorter and
    // FlateDecode is put in front of any Filter already present (a DecodeParms entry gets a
    // matching null in front). Length is set to the final data length. Returns the number.
    int writeStreamObj(CosDict dict, QByteArray data, bool compress, int objNum = 0, bool encrypt = true);
    // A page content stream: written as writeStreamObj does with compress set, at the content
    // compression level.
    int writeContentStreamObj(QByteArray data);

    // Writes the cross-reference table, trailer, startxref and end marker; closes a file target.
    // Info and Encrypt are left out of the trailer when 0. A number reserved but never written
    // gets a free entry.
    void writeXrefTrailer(int rootObjNum, int infoObjNum = 0, int encryptObjNum = 0);

    // Appends bytes to the target.
    void writeRaw(QByteArrayView bytes);

    // The memory buffer, moved out; the writer keeps an empty one.
    QByteArray takeBuffer();

    // Removes an unfinished file output (closed and deleted); does nothing for memory or a
    // finished file.
    void abort();

    // Settings, kept across opens.
    void setVersion(const QByteArray &version) { m_version = version; }
    QByteArray version() const { return m_version; }
    static constexpr int kDefaultCompressionLevel = 6;
    void setCompressionLevel(int level) { m_compressionLevel = level; }
    int compressionLevel() const { return m_compressionLevel; }
    // zlib level of page content streams; negative (the default) means the compression level.
    // A file that only this program reads back takes a fast level here.
    void setContentCompressionLevel(int level) { m_contentCompressionLevel = level; }
    // The zlib level writeContentStreamObj deflates at (0: stored as they are).
    int contentCompressionLevel() const
    {
        return m_compressionLevel > 0 && m_contentCompressionLevel >= 0 ? m_contentCompressionLevel
                                                                        : m_compressionLevel;
    }
    // With this set, every stream the writer deflates (page contents, images, fonts) is
    // deflated on a worker thread while the caller goes on (the next pages are made
    // meanwhile); what is written after it waits in order behind it, so the file's bytes are
    // those of the plain writer. At most deflatesInFlight() streams, and together at most
    // kMaxBytesInFlight bytes of data unless it is one stream alone, are deflated at once; the
    // caller waits for the oldest before it hands over one more. A write error then surfaces
    // from a later write or from writeXrefTrailer.
    void setDeflatedAside(bool aside) { m_deflateAside = aside; }
    bool deflatedAside() const { return m_deflateAside; }
    // With this set, streams are deflated by flateCompressFast instead of flateCompress: zlib
    // streams no larger than zlib's at the level, made in less time, whose bytes differ from zlib's.
    void setFastDeflate(bool fast) { m_fastDeflate = fast; }
    bool fastDeflate() const { return m_fastDeflate; }
    // How many streams may be deflated at once (at least 1); the default is taken from the
    // cores this process may run on (one less than their number, at most kMaxDeflatesInFlight).
    void setDeflatesInFlight(int streams) { m_deflatesInFlight = std::max(streams, 1); }
    int deflatesInFlight() const { return m_deflatesInFlight; }
    // Two: a page's deflate takes about as long as making the next one, and more threads only
    // spent CPU time on caches filled again (and on a 10,000-page job, wall time too).
    static constexpr int kMaxDeflatesInFlight = 2;
    static constexpr qint64 kMaxBytesInFlight = qint64(64) << 20;
    static int defaultDeflatesInFlight();
    // The document's security handler (not owned), or null for none.
    void setEncryptor(PdfEncryptor *encryptor) { m_encryptor = encryptor; }
    PdfEncryptor *encryptor() const { return m_encryptor; }
    // The document identifier for the trailer's ID; empty = derived when the trailer is written.
    void setFileId(const QByteArray &fileId) { m_fileId = fileId; }
    QByteArray fileId() const { return m_fileId; }

    // State. Byte counts and offsets are those of what is out: writes waiting behind a
    // stream deflated aside count once they are written (at the latest by
    // writeXrefTrailer and takeBuffer).
    Target target() const { return m_target; }
    qint64 byteCount() const { return m_byteCount; }
    bool isFinished() const { return m_finished; }
    // Number of objects including object 0; every number handed out is below it.
    int objectCount() const { return int(m_offsets.size()); }
    // Byte offset of an object, -1 while reserved and unwritten (object 0 holds 0).
    qint64 offset(int objNum) const { return m_offsets.value(objNum, -1); }
    QString fileName() const;

private:
    int writeObjInternal(const CosObj &obj, int objNum, bool encrypt);
    // Header (once), number (taken or checked) and offset of the object about to be written.
    int beginObject(int objNum);
    // One object's bytes (head, data, tail) written at once, its offset recorded (objNum 0:
    // no object, e.g. raw bytes); queued while an earlier write waits for its deflate.
    void writeOut(int objNum, QByteArray head, QByteArray data = {}, QByteArrayView tail = {});
    // A stream object whose data is deflated as `packed` (empty: not deflated) is written.
    void writeOutStream(int objNum, CosDict dict, QByteArray data, QByteArray packed, bool encrypt);
    // Writes out what is queued, in order: everything (waiting for each deflate on the way),
    // up to the first deflate not yet done, or up to and including the oldest deflate (waiting
    // for it). On failure the queue is dropped and the error passes on.
    enum class Drain { All, Ready, OldestDeflate };
    void drainPending(Drain until = Drain::All);
    void writeHeaderOnce();
    // Writes the pieces as one object: byteCount grows only when every piece was written.
    void writeParts(std::initializer_list<QByteArrayView> parts);
    void resetForOpen();
    [[noreturn]] void throwWriteFailed() const;
    int writeStreamAtLevel(CosDict dict, QByteArray data, int level, int objNum, bool encrypt);

    // The places where the document's security handler encrypts what the writer sends; they
    // are called only when an encryptor is set and the write asks for encryption.
    CosObj encryptStrings(const CosObj &obj, int objNum) const;
    QByteArray encryptStreamData(QByteArray data, int objNum) const;

    Target m_target = NoTarget;
    // The file target and the writes waiting behind a deflate live in the .cpp: their headers
    // (QFile, <future>, <deque>) stay out of the many units that include this one.
    std::unique_ptr<tesk::ReplacingFile> m_file;
    QByteArray m_buffer;
    qint64 m_byteCount = 0;
    bool m_finished = false;
    QList<qint64> m_offsets;
    int m_compressionLevel = kDefaultCompressionLevel;
    int m_contentCompressionLevel = -1;
    bool m_headerWritten = false;
    QByteArray m_version = "1.7";
    PdfEncryptor *m_encryptor = nullptr;
    QByteArray m_fileId;

    // A write queued behind a stream being deflated, and the queue of them, oldest first.
    struct PendingWrite;
    class PendingWrites;
    // The threads that deflate aside: started as streams arrive, kept until the writer ends.
    class DeflateWorkers;
    std::unique_ptr<DeflateWorkers> m_workers;
    bool m_deflateAside = false;
    bool m_fastDeflate = false;
    int m_deflatesInFlight = defaultDeflatesInFlight();
    std::unique_ptr<PendingWrites> m_pending;
    // Deflates in m_pending (started, not yet written out) and the bytes they deflate.
    int m_deflatesPending = 0;
    qint64 m_bytesPending = 0;
    bool m_draining = false;
};

// Data Flate-compressed at the zlib level (zlib format); the input unchanged when it is empty or
// compression fails.
// Unlike the stream writer, it does not compare sizes.
QByteArray flateCompress(QByteArrayView data, int level = 6);
// The same made by libdeflate (the level clamped to 1..9): a zlib stream that any inflater
// reads back as the data, no larger than zlib's at the level on page contents, in less time;
// the input unchanged when it is empty or compression fails.
QByteArray flateCompressFast(QByteArrayView data, int level = 6);
// libdeflate's level that flateCompressFast uses for a zlib level.
int fastDeflateLevel(int level);

} // namespace teskpdf
