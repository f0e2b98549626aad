/*
 * Decodes one QVariant from QDataStream bytes under limits on size and nesting, for input whose
 * counts and type ids cannot be relied on. Containers are walked here by recursion instead of by
 * Qt's own readers, so that a claimed count is checked before memory is reserved and the depth
 * before descending; only listed leaf types go to Qt. The reader keeps a single status, and once
 * it is set the loops and nested reads stop. The entry function then discards the partial value
 * and settles whether more bytes could help.
 */
#include "base/bounded_variant.h"

#include <QBuffer>
#include <QDataStream>
#include <QMetaType>
#include <QStringList>

namespace tesk {

namespace {

// Smallest encodings, to tell that a claimed count cannot fit into the bytes present.
constexpr qint64 kMinVariantBytes = 5; // type id and null flag
constexpr qint64 kMinStringBytes = 4;  // length

// Types whose Qt readers hold no further values and stay within the bytes present. Not
// QBitArray: Qt 6.4's reader writes out of bounds for a length near 2^32.
bool isLeafType(int id)
{
    switch (id) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::Nullptr: return true;
    default: return false;
    }
}

// Recursive decoder over a stream and limits that it only references; both must outlive it. The
// status starts as Complete and changes at most once.
class Reader {
public:
    Reader(QDataStream &in, const VariantLimits &limits) : m_in(in), m_limits(limits) {}

    VariantReadStatus status = VariantReadStatus::Complete;

    // Reads a type id and null flag, then the payload. Containers get depth + 1 while a leaf adds
    // no level, so the top-level call starts at 0. An unknown type id is an accepted empty value:
    // it gives an invalid QVariant and leaves the status Complete.
    QVariant read(int depth)
    {
        quint32 typeId = 0;
        qint8 isNull = 0;
        m_in >> typeId >> isNull;
        if (!streamOk())
            return QVariant();
        switch (typeId) {
        case QMetaType::UnknownType: return QVariant();
        case QMetaType::QVariantList: return readList(depth + 1);
        case QMetaType::QStringList: return readStringList();
        case QMetaType::QVariantMap: return readMap<QVariantMap>(depth + 1);
        case QMetaType::QVariantHash: return readMap<QVariantHash>(depth + 1);
        case QMetaType::QVariantPair: return readPair(depth + 1);
        default: break;
        }
        // Refused before any payload is read, since the length of an unlisted type's data cannot
        // be judged. An id above the int range turns negative in the cast and is refused too.
        if (!isLeafType(int(typeId))) {
            fail(VariantReadStatus::Malformed);
            return QVariant();
        }
        const QMetaType type{int(typeId)};
        QVariant value(type);
        // A load that fails while the stream is still Ok would leave no trace in the stream
        // status, so it is recorded here; stream errors are left to streamOk.
        if (!type.load(m_in, value.data()) && m_in.status() == QDataStream::Ok)
            fail(VariantReadStatus::Malformed);
        streamOk();
        return value;
    }

private:
    bool failed() const { return status != VariantReadStatus::Complete; }
    void fail(VariantReadStatus why)
    {
        // The first cause is kept, because later failures are usually just its consequences.
        if (!failed())
            status = why;
    }
    // Carries the stream's state over into the reader's status. It also returns false after an
    // earlier failure of another kind, such as TooDeep, even though the stream itself is still Ok;
    // this is what stops the second half of a pair.
    bool streamOk()
    {
        if (m_in.status() == QDataStream::ReadPastEnd)
            fail(VariantReadStatus::Incomplete);
        else if (m_in.status() != QDataStream::Ok)
            fail(VariantReadStatus::Malformed);
        return !failed();
    }
    bool enter(int depth)
    {
        // With maxDepth 1 a top-level list passes at depth 1, and a list inside it arrives with
        // depth 2 and fails. This bounds the recursion and so the stack.
        if (depth > m_limits.maxDepth)
            fail(VariantReadStatus::TooDeep);
        return !failed();
    }
    // A count that the bytes present can hold at `each` bytes an element at least.
    bool readCount(quint32 *count, qint64 each)
    {
        m_in >> *count;
        if (!streamOk())
            return false;
        // Widened to 64 bits first, as a 32-bit product could wrap to a small number. With
        // maxBytes 1000 and position 9, 991 bytes remain: 199 variants need 995 and are TooLarge,
        // while 198 need 990 and are Incomplete if fewer bytes are present.
        const qint64 needed = qint64(*count) * each;
        if (needed > m_limits.maxBytes - m_in.device()->pos())
            fail(VariantReadStatus::TooLarge); // more than the bound could ever hold
        else if (needed > m_in.device()->bytesAvailable())
            fail(VariantReadStatus::Incomplete);
        return !failed();
    }

    QVariant readList(int depth)
    {
        quint32 count = 0;
        if (!enter(depth) || !readCount(&count, kMinVariantBytes))
            return QVariant();
        QVariantList list;
        // Reserving is acceptable only after readCount, which ties the count to bytes that are
        // really there.
        list.reserve(count);
        for (quint32 i = 0; i < count && !failed(); ++i)
            list.append(read(depth));
        return list;
    }

    QVariant readStringList()
    {
        quint32 count = 0;
        // Strings hold no nested values, so no depth is taken or checked here.
        if (!readCount(&count, kMinStringBytes))
            return QVariant();
        QStringList list;
        list.reserve(count);
        for (quint32 i = 0; i < count && streamOk(); ++i) {
            QString text;
            m_in >> text;
            list.append(text);
        }
        return list;
    }

    template <typename Map>
    QVariant readMap(int depth)
    {
        quint32 count = 0;
        if (!enter(depth) || !readCount(&count, kMinStringBytes + kMinVariantBytes))
            return QVariant();
        Map map;
        for (quint32 i = 0; i < count && !failed(); ++i) {
            QString key;
            m_in >> key;
            if (!streamOk())
                break;
            const QVariant value = read(depth);
            // A repeated key replaces the earlier value, so the map can end up with fewer entries
            // than the count.
            map.insert(key, value);
        }
        return map;
    }

    QVariant readPair(int depth)
    {
        if (!enter(depth))
            return QVariant();
        // Two separate statements fix the order of the reads; as arguments of one call they could
        // be evaluated in either order.
        const QVariant first = read(depth);
        const QVariant second = read(depth);
        return QVariant::fromValue(QVariantPair(first, second));
    }

    QDataStream &m_in;
    const VariantLimits &m_limits;
};

} // namespace

VariantRead readBoundedVariant(const QByteArray &bytes, const VariantLimits &limits)
{
    const bool cut = bytes.size() > limits.maxBytes;
    // Wraps the caller's bytes without copying and hides those beyond the limit from the reader.
    // The bytes need to stay unchanged only during this call.
    QByteArray window = QByteArray::fromRawData(bytes.constData(), cut ? limits.maxBytes : bytes.size());
    QBuffer buffer(&window);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Reader reader(in, limits);
    VariantRead result;
    result.value = reader.read(0);
    result.status = reader.status;
    if (result.status == VariantReadStatus::Complete) {
        // The position just after the value; trailing bytes are no error, and the caller can
        // continue from here.
        result.used = qsizetype(buffer.pos());
    } else {
        result.value = QVariant();
        // Incomplete invites a retry with more bytes, which is pointless once the limit is
        // reached: with maxBytes 1000, a value cut short at 999 bytes stays Incomplete, at 1000 it
        // becomes TooLarge.
        if (result.status == VariantReadStatus::Incomplete && (cut || bytes.size() >= limits.maxBytes))
            result.status = VariantReadStatus::TooLarge;
    }
    return result;
}

} // namespace tesk
