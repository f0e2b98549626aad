#include "engine/cos/flate_stream.h"

#include "engine/cos/pdf_output.h"

#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace teskpdf {

struct FlateStream::Zlib {
    z_stream stream{};
};

// The thread that deflates a stream's full pieces while the stream's owner goes on, and the
// pieces handed to it, oldest first.
struct FlateStream::Worker {
    struct Done {
        QByteArray deflated; // the piece as raw deflate data
        std::unique_ptr<unsigned char[]> piece;
        std::size_t capacity = 0;
    };
    using Job = std::packaged_task<Done(libdeflate_compressor *)>;

    explicit Worker(int level) : level(level) {}
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    // A job not started is dropped, the one running is waited for.
    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            jobs.clear();
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // False when no thread can be started (the pieces are then deflated by the owner).
    bool start()
    {
        if (thread.joinable())
            return true;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    void run()
    {
        libdeflate_compressor *compressor = nullptr;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping)
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (!compressor)
                compressor = libdeflate_alloc_compressor(level);
            job(compressor);
        }
        libdeflate_free_compressor(compressor);
    }

    const int level;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    // Owner's side: the results in the order of the pieces, the bytes of the pieces they hold,
    // and a piece buffer given back, kept for the next piece.
    std::deque<std::future<Done>> inFlight;
    qint64 inFlightBytes = 0;
    std::unique_ptr<unsigned char[]> spare;
    std::size_t spareCapacity = 0;
};

struct FlateStream::Fast {
    libdeflate_compressor *compressor = nullptr;
    // The piece not yet deflated: used bytes of capacity, allocated without being filled, so
    // that only the bytes written are touched.
    std::unique_ptr<unsigned char[]> piece;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::uint32_t adler = 1;
    // Set for streams whose pieces are deflated on a worker thread.
    std::unique_ptr<Worker> worker;

    Fast() = default;
    Fast(const Fast &) = delete;
    Fast &operator=(const Fast &) = delete;
    ~Fast() { libdeflate_free_compressor(compressor); }

    // Room for size bytes in the piece behind those used.
    unsigned char *reserve(std::size_t size, std::size_t least)
    {
        if (capacity < used + size) {
            const std::size_t grown = std::max({least, used + size, capacity + capacity / 2});
            std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
            if (used > 0)
                std::memcpy(larger.get(), piece.get(), used);
            piece = std::move(larger);
            capacity = grown;
        }
        return piece.get() + used;
    }
};

namespace {

// zlib takes at most this many bytes in one call (its counters are 32 bits).
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;
// Room added to the output when deflate or inflate has filled what there was.
constexpr qsizetype kOutputStep = qsizetype(256) << 10;

// Reads a raw deflate stream bit by bit, least significant bit of each byte first; bits past the
// end read as zeros and leave the reader !ok.
class BitReader {
public:
    BitReader(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint64_t position = 0;

    bool ok() const { return position <= std::uint64_t(m_size) * 8; }
    std::uint32_t peek(unsigned count) const
    {
        const std::uint64_t byte = position >> 3;
        std::uint64_t bits = 0;
        if (byte + 8 <= m_size) {
            bits = qFromLittleEndian<quint64>(m_data + byte);
        } else {
            for (std::uint64_t i = 0; byte + i < m_size && i < 8; ++i)
                bits |= std::uint64_t(m_data[byte + i]) << (8 * i);
        }
        return std::uint32_t(bits >> (position & 7)) & ((1u << count) - 1);
    }
    std::uint32_t take(unsigned count)
    {
        const std::uint32_t value = peek(count);
        position += count;
        return value;
    }

private:
    const unsigned char *m_data;
    std::size_t m_size;
};

// A canonical Huffman code of a deflate block, decoded by one table lookup.
class HuffmanCode {
public:
    // False when the lengths over-subscribe the code.
    bool build(const unsigned char *lengths, int count)
    {
        std::array<int, 16> counts{};
        unsigned longest = 0;
        for (int i = 0; i < count; ++i) {
            ++counts[lengths[i]];
            longest = std::max<unsigned>(longest, lengths[i]);
        }
        m_bits = longest;
        m_table.assign(std::size_t(1) << longest, 0);
        if (longest == 0)
            return true;
        std::array<std::uint32_t, 16> next{};
        std::uint32_t code = 0;
        counts[0] = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            code = (code + std::uint32_t(counts[length - 1])) << 1;
            next[length] = code;
        }
        for (int symbol = 0; symbol < count; ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            const std::uint32_t value = next[length]++;
            if (value >= (1u << length))
                return false;
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < length; ++b)
                reversed |= ((value >> b) & 1u) << (length - 1 - b);
            for (std::uint32_t i = reversed; i < m_table.size(); i += 1u << length)
                m_table[i] = std::uint16_t(symbol << 4 | int(length));
        }
        return true;
    }
    // The next symbol, or -1 for a code the table does not hold.
    int decode(BitReader &in) const
    {
        if (m_bits == 0)
            return -1;
        const std::uint16_t entry = m_table[in.peek(m_bits)];
        if ((entry & 15) == 0)
            return -1;
        in.position += entry & 15;
        return entry >> 4;
    }

private:
    std::vector<std::uint16_t> m_table;
    unsigned m_bits = 0;
};

// Finds the last block of a raw deflate stream: the bit position of its header and the bit just
// past its end-of-block code. False when the stream does not read as deflate data.
bool lastDeflateBlock(const unsigned char *data, std::size_t size, std::uint64_t *header, std::uint64_t *end)
{
    static const std::array<HuffmanCode, 2> fixed = [] {
        std::array<unsigned char, 288> literals{};
        std::fill(literals.begin(), literals.begin() + 144, 8);
        std::fill(literals.begin() + 144, literals.begin() + 256, 9);
        std::fill(literals.begin() + 256, literals.begin() + 280, 7);
        std::fill(literals.begin() + 280, literals.end(), 8);
        std::array<unsigned char, 32> distances{};
        distances.fill(5);
        std::array<HuffmanCode, 2> codes;
        codes[0].build(literals.data(), int(literals.size()));
        codes[1].build(distances.data(), int(distances.size()));
        return codes;
    }();
    static constexpr unsigned char lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr unsigned char lengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitReader in(data, size);
    HuffmanCode lengthCode, literalCode, distanceCode;
    for (;;) {
        const std::uint64_t start = in.position;
        const bool final = in.take(1) != 0;
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            in.position = (in.position + 7) & ~std::uint64_t(7);
            const std::uint32_t length = in.take(16);
            if ((in.take(16) ^ 0xFFFFu) != length)
                return false;
            in.position += std::uint64_t(length) * 8;
        } else if (type == 1 || type == 2) {
            const HuffmanCode *literals = &fixed[0];
            const HuffmanCode *distances = &fixed[1];
            if (type == 2) {
                const int literalCount = int(in.take(5)) + 257;
                const int distanceCount = int(in.take(5)) + 1;
                const int lengthCount = int(in.take(4)) + 4;
                std::array<unsigned char, 19> codeLengths{};
                for (int i = 0; i < lengthCount; ++i)
                    codeLengths[lengthOrder[i]] = static_cast<unsigned char>(in.take(3));
                if (literalCount > 286 || !lengthCode.build(codeLengths.data(), 19))
                    return false;
                std::array<unsigned char, 320> lengths{};
                for (int i = 0; i < literalCount + distanceCount;) {
                    const int symbol = lengthCode.decode(in);
                    if (symbol < 0 || !in.ok())
                        return false;
                    if (symbol < 16) {
                        lengths[std::size_t(i++)] = static_cast<unsigned char>(symbol);
                        continue;
                    }
                    unsigned char value = 0;
                    int repeat = 0;
                    if (symbol == 16) {
                        if (i == 0)
                            return false;
                        value = lengths[std::size_t(i - 1)];
                        repeat = 3 + int(in.take(2));
                    } else if (symbol == 17) {
                        repeat = 3 + int(in.take(3));
                    } else {
                        repeat = 11 + int(in.take(7));
                    }
                    if (i + repeat > literalCount + distanceCount)
                        return false;
                    std::fill_n(lengths.begin() + i, repeat, value);
                    i += repeat;
                }
                if (!literalCode.build(lengths.data(), literalCount)
                    || !distanceCode.build(lengths.data() + literalCount, distanceCount))
                    return false;
                literals = &literalCode;
                distances = &distanceCode;
            }
            for (;;) {
                const int symbol = literals->decode(in);
                if (symbol < 0 || !in.ok())
                    return false;
                if (symbol < 256)
                    continue;
                if (symbol == 256)
                    break;
                if (symbol - 257 >= 29)
                    return false;
                in.position += lengthExtra[symbol - 257];
                const int distance = distances->decode(in);
                if (distance < 0 || distance >= 30)
                    return false;
                in.position += distance < 4 ? 0 : unsigned(distance / 2 - 1);
            }
        } else {
            return false;
        }
        if (!in.ok())
            return false;
        if (final) {
            *header = start;
            *end = in.position;
            return true;
        }
    }
}

} // namespace

FlateStream::FlateStream(int level, bool fast, bool aside)
    : m_level(std::min(level, 9)), m_wantsFast(fast), m_aside(fast && aside)
{
    reset();
}

FlateStream::~FlateStream()
{
    if (m_zlib)
        deflateEnd(&m_zlib->stream);
}

// The z_stream lives on the heap and keeps its address when the object moves (zlib's state
// points back at it).
FlateStream::FlateStream(FlateStream &&) noexcept = default;

FlateStream &FlateStream::operator=(FlateStream &&other) noexcept
{
    if (this != &other) {
        if (m_zlib)
            deflateEnd(&m_zlib->stream);
        m_zlib = std::move(other.m_zlib);
        m_fast = std::move(other.m_fast);
        m_out = std::move(other.m_out);
        m_room = std::move(other.m_room);
        m_size = std::exchange(other.m_size, 0);
        m_level = other.m_level;
        m_wantsFast = other.m_wantsFast;
        m_aside = other.m_aside;
        m_finished = std::exchange(other.m_finished, false);
    }
    return *this;
}

void FlateStream::reset()
{
    if (m_zlib) {
        deflateEnd(&m_zlib->stream);
        m_zlib.reset();
    }
    m_fast.reset();
    m_out.clear();
    m_size = 0;
    m_finished = false;
    if (m_level <= 0)
        return;
    if (m_wantsFast) {
        // The compressor is made when the first piece is deflated.
        m_fast = std::make_unique<Fast>();
        if (m_aside)
            m_fast->worker = std::make_unique<Worker>(fastDeflateLevel(m_level));
        return;
    }
    auto zlib = std::make_unique<Zlib>();
    // The parameters of flateCompress (deflateInit), so that both make the same bytes.
    if (deflateInit(&zlib->stream, m_level) == Z_OK)
        m_zlib = std::move(zlib);
}

void FlateStream::pump(const void *bytes, std::size_t size, bool finish)
{
    z_stream &s = m_zlib->stream;
    const auto *next = static_cast<const Bytef *>(bytes);
    for (;;) {
        const std::size_t piece = std::min(size, kMaxPiece);
        s.next_in = const_cast<Bytef *>(next);
        s.avail_in = uInt(piece);
        size -= piece;
        next += piece;
        const int flush = finish && size == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            if (m_out.size() - qsizetype(s.total_out) < 64)
                m_out.resize(m_out.size() + std::max(kOutputStep, m_out.size() / 4));
            s.next_out = reinterpret_cast<Bytef *>(m_out.data()) + s.total_out;
            s.avail_out = uInt(std::min<qsizetype>(m_out.size() - qsizetype(s.total_out), qsizetype(kMaxPiece)));
            rc = deflate(&s, flush);
        } while (rc == Z_OK && (s.avail_in > 0 || s.avail_out == 0 || flush == Z_FINISH));
        if (size == 0)
            break;
    }
}

namespace {

// Appends the bytes deflated by the compressor (null: none could be made) to out as raw
// deflate data; unless last, its final block is made a middle one and the data ends on a byte
// boundary, so that the next piece's blocks can follow.
void appendDeflatedPiece(libdeflate_compressor *compressor, const unsigned char *data, std::size_t size, bool last,
                         QByteArray &out)
{
    const std::size_t bound = compressor ? libdeflate_deflate_compress_bound(compressor, size) : 0;
    const qsizetype at = out.size();
    // Room for the piece's bound; the buffer grows by half of what it holds at the most, not
    // by the doubling resize would choose, since a large content keeps it to the end.
    const qsizetype need = at + qsizetype(bound) + 5;
    if (need > out.capacity())
        out.reserve(std::max(need, at + at / 2));
    out.resize(need);
    auto *to = reinterpret_cast<unsigned char *>(out.data()) + at;
    std::size_t written = compressor ? libdeflate_deflate_compress(compressor, data, size, to, bound) : 0;
    std::uint64_t header = 0, end = 0;
    if (written > 0 && !last && lastDeflateBlock(to, written, &header, &end)) {
        // The piece's last block is made not final, and an empty stored block after it brings
        // the stream to a byte boundary where the next piece begins.
        to[header >> 3] &= static_cast<unsigned char>(~(1u << (header & 7)));
        if (end & 7)
            to[end >> 3] &= static_cast<unsigned char>((1u << (end & 7)) - 1);
        const std::size_t aligned = std::size_t((end + 3 + 7) >> 3);
        std::fill(to + std::min(written, aligned), to + aligned, static_cast<unsigned char>(0));
        const unsigned char emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(to + aligned, emptyStored, 4);
        written = aligned + 4;
    } else if (written == 0 || !last) {
        // Not deflated (or not readable as deflate data): the piece goes in stored blocks.
        out.resize(at);
        for (std::size_t from = 0; from < size || (last && from == 0);) {
            const std::size_t n = std::min<std::size_t>(size - from, 0xFFFF);
            const bool final = last && from + n == size;
            out.append(char(final ? 1 : 0));
            out.append(char(n & 0xFF)).append(char(n >> 8));
            out.append(char(~n & 0xFF)).append(char((~n >> 8) & 0xFF));
            out.append(reinterpret_cast<const char *>(data + from), qsizetype(n));
            from += n;
            if (final)
                break;
        }
        return;
    }
    out.resize(at + qsizetype(written));
}

// Deflate's window: a row longer than this cannot be matched against the row above it.
constexpr std::size_t kWindowBytes = std::size_t(32) << 10;
// Pieces a stream deflated aside has in flight besides the one it fills: one, deflated while
// the next is filled.
constexpr std::size_t kPiecesAside = 1;

} // namespace

void FlateStream::deflatePiece(std::size_t count, bool last)
{
    Fast &fast = *m_fast;
    if (m_out.isEmpty()) {
        m_out.append(char(0x78));
        m_out.append(char(0x9C));
    }
    fast.adler = std::uint32_t(libdeflate_adler32(fast.adler, fast.piece.get(), count));
    const std::size_t rest = fast.used - count;
    if (fast.worker && !fast.worker->start())
        fast.worker.reset(); // no thread to be had: the pieces are deflated here
    if (fast.worker) {
        Worker &worker = *fast.worker;
        // The piece goes to the worker; what follows it starts the next piece, in the buffer
        // of a piece deflated before where there is one.
        std::unique_ptr<unsigned char[]> next = std::move(worker.spare);
        std::size_t nextCapacity = std::exchange(worker.spareCapacity, 0);
        if (!next || nextCapacity < rest) {
            nextCapacity = std::max(fast.capacity, rest);
            next.reset(new unsigned char[nextCapacity]);
        }
        if (rest > 0)
            std::memcpy(next.get(), fast.piece.get() + count, rest);
        Worker::Job job([piece = std::move(fast.piece), capacity = fast.capacity, count,
                         last](libdeflate_compressor *compressor) mutable {
            Worker::Done done;
            appendDeflatedPiece(compressor, piece.get(), count, last, done.deflated);
            done.piece = std::move(piece);
            done.capacity = capacity;
            return done;
        });
        worker.inFlightBytes += qint64(fast.capacity);
        fast.piece = std::move(next);
        fast.capacity = nextCapacity;
        fast.used = rest;
        collectAside(kPiecesAside - 1);
        worker.inFlight.push_back(job.get_future());
        {
            const std::lock_guard<std::mutex> lock(worker.mutex);
            worker.jobs.push_back(std::move(job));
        }
        worker.wake.notify_one();
        if (last)
            collectAside(0);
        return;
    }
    if (!fast.compressor)
        fast.compressor = libdeflate_alloc_compressor(fastDeflateLevel(m_level));
    appendDeflatedPiece(fast.compressor, fast.piece.get(), count, last, m_out);
    if (rest > 0)
        std::memmove(fast.piece.get(), fast.piece.get() + count, rest);
    fast.used = rest;
}

void FlateStream::collectAside(std::size_t keep)
{
    Worker &worker = *m_fast->worker;
    while (!worker.inFlight.empty()
           && (worker.inFlight.size() > keep
               || worker.inFlight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        std::future<Worker::Done> result = std::move(worker.inFlight.front());
        worker.inFlight.pop_front();
        Worker::Done done = result.get();
        worker.inFlightBytes -= qint64(done.capacity);
        const qsizetype need = m_out.size() + done.deflated.size();
        if (need > m_out.capacity())
            m_out.reserve(std::max(need, m_out.size() + m_out.size() / 2));
        m_out.append(done.deflated);
        if (!worker.spare) {
            worker.spare = std::move(done.piece);
            worker.spareCapacity = done.capacity;
        }
    }
}

unsigned char *FlateStream::room(std::size_t size)
{
    if (!m_fast) {
        m_room.resize(std::max(m_room.size(), size));
        return m_room.data();
    }
    Fast &fast = *m_fast;
    // A full piece ends here when the next row cannot be matched against the one before it
    // anyway, or when it has grown to twice its size.
    if (fast.used >= kRowPieceBytes && (size > kWindowBytes || fast.used >= 2 * kRowPieceBytes))
        deflatePiece(fast.used, false);
    return fast.reserve(size, 2 * kRowPieceBytes + size);
}

void FlateStream::commit(std::size_t size)
{
    if (size == 0)
        return;
    if (!m_fast) {
        add(m_room.data(), size);
        return;
    }
    Fast &fast = *m_fast;
    const std::size_t before = fast.used;
    fast.used += size;
    m_size += qint64(size);
    if (before < kRowPieceBytes || size > kWindowBytes)
        return;
    // The piece is full. A row that repeats the one before it stays with it (the deflate of
    // the piece makes it a few bytes of matches, where at the start of the next piece, which
    // sees nothing of this one, it would be written whole); the first row that does not
    // begins the next piece.
    const unsigned char *row = fast.piece.get() + before;
    if (before >= size && std::memcmp(row, row - size, size) == 0)
        return;
    deflatePiece(before, false);
}

qint64 FlateStream::heldBytes() const
{
    qint64 held = m_out.capacity() + qint64(m_room.capacity());
    if (m_fast) {
        held += qint64(m_fast->capacity);
        if (m_fast->worker)
            held += m_fast->worker->inFlightBytes + qint64(m_fast->worker->spareCapacity);
    }
    return held;
}

void FlateStream::add(const void *bytes, std::size_t size)
{
    if (size == 0)
        return;
    if (m_fast) {
        const auto *from = static_cast<const unsigned char *>(bytes);
        while (size > 0) {
            Fast &fast = *m_fast;
            if (fast.used >= kFastPieceBytes)
                deflatePiece(fast.used, false);
            const std::size_t n = std::min(size, kFastPieceBytes - fast.used);
            std::memcpy(fast.reserve(n, kFastPieceBytes), from, n);
            fast.used += n;
            m_size += qint64(n);
            from += n;
            size -= n;
        }
        return;
    }
    m_size += qint64(size);
    if (m_zlib)
        pump(bytes, size, false);
    else
        m_out.append(static_cast<const char *>(bytes), qsizetype(size));
}

void FlateStream::finishDeflate()
{
    if (m_finished)
        return;
    if (m_fast) {
        if (m_size > 0) {
            deflatePiece(m_fast->used, true);
            const std::uint32_t adler = m_fast->adler;
            for (int shift = 24; shift >= 0; shift -= 8)
                m_out.append(char((adler >> shift) & 0xFF));
        }
        m_fast->piece.reset();
        m_fast->capacity = 0;
        if (m_fast->worker) {
            m_fast->worker->spare.reset();
            m_fast->worker->spareCapacity = 0;
        }
        m_finished = true;
        return;
    }
    if (!m_zlib)
        return;
    if (m_size > 0)
        pump(nullptr, 0, true);
    m_out.truncate(qsizetype(m_zlib->stream.total_out));
    m_finished = true;
}

QByteArray FlateStream::take(bool *deflated)
{
    *deflated = false;
    finishDeflate();
    const bool deflating = m_zlib || m_fast;
    if (deflating && m_out.size() < m_size) {
        QByteArray packed = std::move(m_out);
        reset();
        *deflated = true;
        return packed;
    }
    if (!deflating) {
        QByteArray data = std::move(m_out);
        reset();
        return data;
    }
    // Not shorter: the data itself, inflated back.
    QByteArray data;
    data.reserve(qsizetype(m_size));
    replay([&data](const unsigned char *bytes, std::size_t n) {
        data.append(reinterpret_cast<const char *>(bytes), qsizetype(n));
    });
    return data;
}

void FlateStream::replay(const std::function<void(const unsigned char *, std::size_t)> &piece)
{
    finishDeflate();
    const QByteArray kept = std::move(m_out);
    const bool inflating = m_zlib || m_fast;
    reset();
    if (!inflating) {
        for (qsizetype at = 0; at < kept.size(); at += kOutputStep) {
            const qsizetype n = std::min(kOutputStep, kept.size() - at);
            piece(reinterpret_cast<const unsigned char *>(kept.constData() + at), std::size_t(n));
        }
        return;
    }
    if (kept.isEmpty())
        return;
    z_stream in{};
    if (inflateInit(&in) != Z_OK)
        return;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kOutputStep));
    in.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(kept.constData()));
    in.avail_in = uInt(kept.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        in.next_out = buffer.data();
        in.avail_out = uInt(buffer.size());
        rc = inflate(&in, Z_NO_FLUSH);
        const std::size_t n = buffer.size() - in.avail_out;
        if (n > 0)
            piece(buffer.data(), n);
    }
    inflateEnd(&in);
}

} // namespace teskpdf
