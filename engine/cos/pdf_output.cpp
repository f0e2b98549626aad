#include "engine/cos/pdf_output.h"

#include "base/replacing_file.h"
#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/cos/pdf_exception.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace teskpdf {

namespace {

// The deflate state of the calling thread, kept from one stream to the next: a fresh state
// costs a quarter megabyte of allocation and page faults, which outweighs the deflate of a
// small stream (a page that only places a form). A reset state deflates as a new one does.
class ThreadDeflater {
public:
    ThreadDeflater() = default;
    ThreadDeflater(const ThreadDeflater &) = delete;
    ThreadDeflater &operator=(const ThreadDeflater &) = delete;
    ~ThreadDeflater() { release(); }

    // The state ready for a new stream at the level; null when zlib cannot make one.
    z_stream *at(int level)
    {
        if (m_ready && m_level == level && deflateReset(&m_stream) == Z_OK)
            return &m_stream;
        release();
        m_stream = z_stream();
        if (deflateInit(&m_stream, level) != Z_OK)
            return nullptr;
        m_ready = true;
        m_level = level;
        return &m_stream;
    }

private:
    void release()
    {
        if (m_ready)
            deflateEnd(&m_stream);
        m_ready = false;
    }

    z_stream m_stream{};
    bool m_ready = false;
    int m_level = 0;
};

thread_local ThreadDeflater t_deflater;

// The libdeflate compressor of the calling thread, kept from one stream to the next as the zlib
// state above is (it holds its hash tables; a compressor keeps nothing of a stream it finished).
class ThreadFastDeflater {
public:
    ThreadFastDeflater() = default;
    ThreadFastDeflater(const ThreadFastDeflater &) = delete;
    ThreadFastDeflater &operator=(const ThreadFastDeflater &) = delete;
    ~ThreadFastDeflater() { libdeflate_free_compressor(m_compressor); }

    // The compressor for the level; null when libdeflate cannot make one.
    libdeflate_compressor *at(int level)
    {
        if (m_compressor && m_level == level)
            return m_compressor;
        libdeflate_free_compressor(m_compressor);
        m_compressor = libdeflate_alloc_compressor(level);
        m_level = level;
        return m_compressor;
    }

private:
    libdeflate_compressor *m_compressor = nullptr;
    int m_level = 0;
};

thread_local ThreadFastDeflater t_fastDeflater;

} // namespace

int fastDeflateLevel(int level)
{
    // libdeflate's level for zlib's: the same, except that at 6 libdeflate writes the long
    // contents of outline text about 0.4 % larger than zlib does, and its level 7 is smaller
    // than zlib's 6 and still takes about two thirds of zlib's time.
    constexpr int kLevels[] = {1, 1, 2, 3, 4, 5, 7, 7, 8, 9};
    return kLevels[std::clamp(level, 1, 9)];
}

QByteArray flateCompressFast(QByteArrayView data, int level)
{
    if (data.isEmpty())
        return {};
    libdeflate_compressor *const compressor = t_fastDeflater.at(fastDeflateLevel(level));
    if (!compressor)
        return data.toByteArray();
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(data.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    const size_t written = libdeflate_zlib_compress(compressor, data.data(), size_t(data.size()), out.data(), bound);
    if (written == 0)
        return data.toByteArray();
    out.truncate(qsizetype(written));
    return out;
}

QByteArray flateCompress(QByteArrayView data, int level)
{
    // Empty input stays empty (a zlib stream of nothing would be longer than nothing).
    if (data.isEmpty())
        return {};
    z_stream *const stream = t_deflater.at(level);
    if (!stream)
        return data.toByteArray();
    const uLong bound = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    // Fed in pieces zlib's counters can hold, finished with the last input, as compress2 does.
    constexpr uLong kMaxPiece = uInt(-1);
    stream->next_out = reinterpret_cast<Bytef *>(out.data());
    stream->avail_out = 0;
    stream->next_in = const_cast<Bytef *>(reinterpret_cast<const Bytef *>(data.data()));
    stream->avail_in = 0;
    uLong outLeft = bound;
    uLong inLeft = uLong(data.size());
    int rc = Z_OK;
    do {
        if (stream->avail_out == 0) {
            stream->avail_out = uInt(std::min(outLeft, kMaxPiece));
            outLeft -= stream->avail_out;
        }
        if (stream->avail_in == 0) {
            stream->avail_in = uInt(std::min(inLeft, kMaxPiece));
            inLeft -= stream->avail_in;
        }
        rc = deflate(stream, inLeft ? Z_NO_FLUSH : Z_FINISH);
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END)
        return data.toByteArray();
    out.truncate(qsizetype(stream->total_out));
    return out;
}

// Threads that deflate the streams one writer hands over, oldest first. A thread is started
// when a stream arrives and none is free, up to the count the writer allows at that moment;
// the threads stay until the writer ends, so each keeps its deflate state from one stream to
// the next instead of a new thread and state per stream.
class PdfOutput::DeflateWorkers {
public:
    DeflateWorkers() = default;
    DeflateWorkers(const DeflateWorkers &) = delete;
    DeflateWorkers &operator=(const DeflateWorkers &) = delete;
    // What has not started is dropped; what runs is waited for.
    ~DeflateWorkers()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // The data's deflate at the level, done on a worker; `threads` bounds the workers. When
    // no thread can be started and none exists, the deflate is done here.
    std::future<QByteArray> submit(QByteArray data, int level, bool fast, int threads)
    {
        std::packaged_task<QByteArray()> task([data = std::move(data), level, fast] {
            return fast ? flateCompressFast(data, level) : flateCompress(data, level);
        });
        std::future<QByteArray> result = task.get_future();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (qsizetype(m_queue.size()) > m_idle && qsizetype(m_threads.size()) < threads) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error &) {
                if (m_threads.empty()) {
                    std::packaged_task<QByteArray()> here = std::move(m_queue.back());
                    m_queue.pop_back();
                    lock.unlock();
                    here();
                    return result;
                }
            }
        }
        lock.unlock();
        m_wake.notify_one();
        return result;
    }

    // Drops the deflates that have not started (their results are no longer wanted).
    void dropQueued()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            while (m_queue.empty() && !m_stopping) {
                ++m_idle;
                m_wake.wait(lock);
                --m_idle;
            }
            if (m_stopping)
                return;
            {
                std::packaged_task<QByteArray()> task = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                task();
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<QByteArray()>> m_queue;
    std::vector<std::thread> m_threads;
    qsizetype m_idle = 0;
    bool m_stopping = false;
};

int PdfOutput::defaultDeflatesInFlight()
{
    // The caller makes pages meanwhile on its own core. Counted are the cores this process may
    // run on (a process bound to some cores gets no more threads than they can run).
    const int cores = QThread::idealThreadCount();
    return std::clamp(cores - 1, 1, kMaxDeflatesInFlight);
}

struct PdfOutput::PendingWrite {
    int objNum = 0;
    QByteArray head, data;
    QByteArrayView tail;
    // A stream being deflated: written through writeOutStream with dict once done.
    bool deflating = false;
    CosDict dict;
    bool encrypt = false;
    std::future<QByteArray> packed;
};

class PdfOutput::PendingWrites : public std::deque<PendingWrite> {};

PdfOutput::PdfOutput() : m_file(std::make_unique<tesk::ReplacingFile>()), m_pending(std::make_unique<PendingWrites>())
{
    m_offsets.append(0);
}

PdfOutput::~PdfOutput()
{
    abort();
}

QString PdfOutput::fileName() const
{
    return m_file->target();
}

void PdfOutput::resetForOpen()
{
    m_byteCount = 0;
    m_finished = false;
    m_headerWritten = false;
    m_offsets = {0};
}

bool PdfOutput::openFile(const QString &fileName)
{
    abort();
    if (m_file->isOpen())
        m_file->close();
    m_buffer = QByteArray();
    if (!m_file->begin(fileName).isEmpty()) {
        m_target = NoTarget;
        return false;
    }
    m_target = FileTarget;
    resetForOpen();
    return true;
}

void PdfOutput::openMemory()
{
    abort();
    if (m_file->isOpen())
        m_file->close();
    m_target = MemoryTarget;
    m_buffer = QByteArray();
    resetForOpen();
}

void PdfOutput::abort()
{
    // What waits is dropped (an unfinished output is not written on).
    m_pending->clear();
    if (m_workers)
        m_workers->dropQueued();
    m_deflatesPending = 0;
    m_bytesPending = 0;
    if (m_target != FileTarget || m_finished)
        return;
    // The new file goes; the file that stood under the name before stays as it was.
    m_file->cancel();
    m_target = NoTarget;
}

int PdfOutput::newObjNum()
{
    m_offsets.append(-1);
    return int(m_offsets.size() - 1);
}

void PdfOutput::throwWriteFailed() const
{
    // The system's reason (a full disk, a file size limit) after the name.
    const QString reason = m_file->errorText().isEmpty() ? m_file->writeErrorText() : m_file->errorText();
    throwPdfException(PdfErrOutputFile,
                      QStringLiteral("Couldn't write to output file '%1': %2").arg(m_file->target(), reason));
}

QString PdfOutput::openError() const
{
    return m_file->errorText();
}

void PdfOutput::writeParts(std::initializer_list<QByteArrayView> parts)
{
    qint64 total = 0;
    switch (m_target) {
    case NoTarget: throwPdfException(PdfErrMissing, QStringLiteral("No output target open"));
    case FileTarget:
        for (const QByteArrayView part : parts) {
            if (part.isEmpty())
                continue;
            if (m_file->write(part.data(), part.size()) != part.size())
                throwWriteFailed();
            total += part.size();
        }
        break;
    case MemoryTarget:
        for (const QByteArrayView part : parts) {
            m_buffer.append(part);
            total += part.size();
        }
        break;
    }
    m_byteCount += total;
}

void PdfOutput::writeRaw(QByteArrayView bytes)
{
    if (!m_pending->empty())
        writeOut(0, bytes.toByteArray());
    else
        writeParts({bytes});
}

void PdfOutput::writeHeaderOnce()
{
    if (m_headerWritten)
        return;
    writeParts({"%PDF-", m_version, "\n%\xE2\xE3\xCF\xD3\n"});
    m_headerWritten = true;
}

int PdfOutput::beginObject(int objNum)
{
    if (m_target == NoTarget)
        throwPdfException(PdfErrMissing, QStringLiteral("No output target open"));
    if (objNum == 0)
        objNum = newObjNum();
    else if (objNum < 0 || objNum >= m_offsets.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid object number %1").arg(objNum));
    return objNum;
}

void PdfOutput::writeOut(int objNum, QByteArray head, QByteArray data, QByteArrayView tail)
{
    if (!m_pending->empty() && !m_draining) {
        PendingWrite write;
        write.objNum = objNum;
        write.head = std::move(head);
        write.data = std::move(data);
        write.tail = tail;
        m_pending->push_back(std::move(write));
        // Nothing waits longer than the deflates in front of it: a large image written
        // meanwhile is not held until the next page ends.
        drainPending(Drain::Ready);
        return;
    }
    if (objNum > 0) {
        writeHeaderOnce();
        m_offsets[objNum] = m_byteCount;
    }
    writeParts({head, data, tail});
}

void PdfOutput::drainPending(Drain until)
{
    if (m_pending->empty() || m_draining)
        return;
    m_draining = true;
    try {
        while (!m_pending->empty()) {
            PendingWrite &front = m_pending->front();
            if (front.deflating && until == Drain::Ready
                && front.packed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                break;
            PendingWrite write = std::move(front);
            m_pending->pop_front();
            if (!write.deflating) {
                writeOut(write.objNum, std::move(write.head), std::move(write.data), write.tail);
                continue;
            }
            --m_deflatesPending;
            m_bytesPending -= write.data.size();
            writeOutStream(write.objNum, std::move(write.dict), std::move(write.data), write.packed.get(),
                           write.encrypt);
            if (until == Drain::OldestDeflate)
                break;
        }
    } catch (...) {
        m_pending->clear();
        m_deflatesPending = 0;
        m_bytesPending = 0;
        m_draining = false;
        throw;
    }
    m_draining = false;
}

int PdfOutput::writeObj(const CosObj &obj, int objNum)
{
    return writeObjInternal(obj, objNum, true);
}

int PdfOutput::writeObjPlain(const CosObj &obj, int objNum)
{
    return writeObjInternal(obj, objNum, false);
}

int PdfOutput::writeObjInternal(const CosObj &obj, int objNum, bool encrypt)
{
    objNum = beginObject(objNum);
    QByteArray text = QByteArray::number(objNum);
    text.append(" 0 obj\n");
    if (encrypt && m_encryptor)
        serializeObj(encryptStrings(obj, objNum), text);
    else
        serializeObj(obj, text);
    text.append("\nendobj\n");
    writeOut(objNum, std::move(text));
    return objNum;
}

int PdfOutput::writeStreamObj(CosDict dict, QByteArray data, bool compress, int objNum, bool encrypt)
{
    return writeStreamAtLevel(std::move(dict), std::move(data), compress ? m_compressionLevel : 0, objNum, encrypt);
}

int PdfOutput::writeContentStreamObj(QByteArray data)
{
    const int level = m_compressionLevel > 0 && m_contentCompressionLevel >= 0 ? m_contentCompressionLevel
                                                                               : m_compressionLevel;
    return writeStreamAtLevel({}, std::move(data), level, 0, true);
}

int PdfOutput::writeStreamAtLevel(CosDict dict, QByteArray data, int level, int objNum, bool encrypt)
{
    // A stream's data is always the bytes written here: a reference to an external file (a
    // name a reader would open on the reader's machine) never goes into a file.
    dict.remove("F");
    dict.remove("FFilter");
    dict.remove("FDecodeParms");
    objNum = beginObject(objNum);
    if (level <= 0 || data.isEmpty()) {
        writeOutStream(objNum, std::move(dict), std::move(data), {}, encrypt);
        return objNum;
    }
    level = std::min(level, 9);
    if (!m_deflateAside) {
        QByteArray packed = m_fastDeflate ? flateCompressFast(data, level) : flateCompress(data, level);
        writeOutStream(objNum, std::move(dict), std::move(data), std::move(packed), encrypt);
        return objNum;
    }

    // A bounded number of deflates (and bytes) at once: what is done goes out, and while the
    // bound is reached the oldest stream and what waits before it are written first.
    drainPending(Drain::Ready);
    while (m_deflatesPending >= m_deflatesInFlight
           || (m_deflatesPending > 0 && m_bytesPending + data.size() > kMaxBytesInFlight))
        drainPending(Drain::OldestDeflate);
    PendingWrite write;
    write.objNum = objNum;
    write.deflating = true;
    write.dict = std::move(dict);
    write.encrypt = encrypt;
    if (!m_workers)
        m_workers = std::make_unique<DeflateWorkers>();
    write.packed = m_workers->submit(data, level, m_fastDeflate, m_deflatesInFlight);
    m_bytesPending += data.size();
    write.data = std::move(data);
    m_pending->push_back(std::move(write));
    ++m_deflatesPending;
    return objNum;
}

void PdfOutput::writeOutStream(int objNum, CosDict dict, QByteArray data, QByteArray packed, bool encrypt)
{
    if (!packed.isEmpty() && packed.size() < data.size()) {
        data = std::move(packed);
        const CosObj flate = CosObj::fromName("FlateDecode");
        const auto filter = dict.constFind("Filter");
        if (filter == dict.constEnd()) {
            dict.insert("Filter", flate);
        } else {
            // FlateDecode is decoded first, so it goes in front; its parameters (none) get
            // a null in front of any existing DecodeParms to keep both arrays aligned.
            const auto prepend = [](const CosObj &head, const CosObj &old) {
                CosArray list{head};
                if (old.kind == CosObj::Array && old.arrayData)
                    list.append(*old.arrayData);
                else
                    list.append(old);
                return CosObj(list);
            };
            dict.insert("Filter", prepend(flate, filter.value()));
            const auto parms = dict.constFind("DecodeParms");
            if (parms != dict.constEnd())
                dict.insert("DecodeParms", prepend(CosObj(), parms.value()));
        }
    }

    CosObj dictObj;
    if (encrypt && m_encryptor) {
        data = encryptStreamData(std::move(data), objNum);
        dict.insert("Length", CosObj(data.size()));
        dictObj = encryptStrings(CosObj(dict), objNum);
    } else {
        dict.insert("Length", CosObj(data.size()));
        dictObj = CosObj(dict);
    }

    QByteArray head = QByteArray::number(objNum);
    head.append(" 0 obj\n");
    serializeObj(dictObj, head);
    head.append("\nstream\n");
    const QByteArrayView tail = data.isEmpty() ? QByteArrayView("endstream\nendobj\n")
                                               : QByteArrayView("\nendstream\nendobj\n");
    writeOut(objNum, std::move(head), std::move(data), tail);
}

void PdfOutput::writeXrefTrailer(int rootObjNum, int infoObjNum, int encryptObjNum)
{
    if (m_target == NoTarget)
        throwPdfException(PdfErrMissing, QStringLiteral("No output target open"));
    drainPending();
    const qint64 startxref = m_byteCount;
    const qsizetype n = m_offsets.size();

    QByteArray text;
    text.reserve(40 + n * 20 + 300);
    text.append("xref\n0 ");
    text.append(QByteArray::number(n));
    text.append("\n0000000000 65535 f \n");
    for (qsizetype i = 1; i < n; ++i) {
        const qint64 offset = m_offsets.at(i);
        if (offset < 0) {
            // Reserved but never written: a free entry, so that no reader is pointed at the
            // header for an object that does not exist.
            text.append("0000000000 65535 f \n");
            continue;
        }
        text.append(QByteArray::number(offset).rightJustified(10, '0'));
        text.append(" 00000 n \n");
    }

    QByteArray id = m_fileId;
    if (id.isEmpty()) {
        const QByteArray seed = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '-'
                                + m_file->target().toUtf8() + '-' + QByteArray::number(startxref) + '-'
                                + QByteArray::number(n);
        id = QCryptographicHash::hash(seed, QCryptographicHash::Md5);
    }
    CosDict trailer;
    trailer.insert("Size", CosObj(n));
    trailer.insert("Root", CosObj::makeRef(rootObjNum));
    if (infoObjNum > 0)
        trailer.insert("Info", CosObj::makeRef(infoObjNum));
    if (encryptObjNum > 0)
        trailer.insert("Encrypt", CosObj::makeRef(encryptObjNum));
    trailer.insert("ID", CosObj(CosArray{CosObj::fromHexString(id), CosObj::fromHexString(id)}));

    text.append("trailer\n");
    serializeObj(CosObj(trailer), text);
    text.append("\nstartxref\n");
    text.append(QByteArray::number(startxref));
    text.append("\n%%EOF\n");
    writeParts({text});

    if (m_target == FileTarget) {
        // Buffered bytes that cannot reach the disk are a failed write, not a finished file;
        // only a complete file replaces what stood under the name.
        if (!m_file->commit()) {
            m_target = NoTarget;
            throwWriteFailed();
        }
    }
    m_finished = true;
}

QByteArray PdfOutput::takeBuffer()
{
    drainPending();
    return std::exchange(m_buffer, QByteArray());
}

CosObj PdfOutput::encryptStrings(const CosObj &obj, int objNum) const
{
    // Every String and HexString at any depth becomes the encryptor's output for
    // (objNum, generation 0); names, keys and other kinds stay as they are.
    return mapStrings(obj, [this, objNum](const QByteArray &bytes) { return m_encryptor->encrypt(bytes, objNum, 0); });
}

QByteArray PdfOutput::encryptStreamData(QByteArray data, int objNum) const
{
    // The (possibly compressed) stream data encrypted for (objNum, generation 0).
    return m_encryptor->encrypt(data, objNum, 0);
}

} // namespace teskpdf
