// Reading a QVariant from outside within bounds: what Qt writes reads back the same, and
// nesting, counts and sizes beyond the bounds, cut bytes and unknown types give their status.
#include "base/bounded_variant.h"
#include "tests/support/stream_bytes.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPointF>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

using tesk::readBoundedVariant;
using tesk::VariantLimits;
using tesk::VariantReadStatus;
using testsupport::streamBytes;
using testsupport::streamedVariant;

namespace {

// Lists nested `depth` deep around an empty one.
QVariant nested(int depth)
{
    QVariant value = QVariantList();
    // Counting starts at 1 because the empty list is itself the first level: nested(1) is that
    // list alone, nested(3) wraps it twice.
    for (int i = 1; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

} // namespace

TEST(BoundedVariant, ReadsWhatQtWrites)
{
    // nested(64) is the deepest nesting the default limits accept; 65 levels are refused in the
    // next test.
    const QVariant values[] = {
        QVariant(),
        QVariant(QVariantMap{{"message", "<b>Text</b> \u00e4"}, {"quit", true}}),
        QVariant(QVariantList{1, 2.5, qlonglong(-7), QString(), QByteArray("\0x", 2)}),
        QVariant(QStringList{"a", QString(), "c"}),
        QVariant(QVariantHash{{"k", QVariantList{QVariantMap{{"x", 1u}}}}}),
        QVariant::fromValue(QVariantPair(QVariant(1), QVariant("two"))),
        QVariant(QDateTime(QDate(2026, 12, 18), QTime(7, 30), Qt::UTC)),
        QVariant(QUrl("https://example.invalid/a?b")),
        QVariant(QUuid::createUuid()),
        QVariant(QPointF(1.5, -2)),
        nested(64),
    };
    for (const QVariant &value : values) {
        // typeName() can return null for the invalid QVariant, so the trace gets a fixed word
        // instead.
        SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
        const QByteArray bytes = streamedVariant(value) + "trailing";
        const tesk::VariantRead read = readBoundedVariant(bytes);
        ASSERT_EQ(read.status, VariantReadStatus::Complete);
        EXPECT_EQ(read.value, value);
        // The suffix has eight characters, so used must count the value's bytes alone and leave
        // the suffix unread.
        EXPECT_EQ(read.used, bytes.size() - 8);
    }
}

TEST(BoundedVariant, RefusesWhatLiesBeyondItsBounds)
{
    const QByteArray message = streamedVariant(QVariantMap{{"message", "shown"}});
    struct Row {
        const char *name;
        QByteArray bytes;
        VariantLimits limits;
        VariantReadStatus status;
    };
    // Empty braces keep the default limits; explicit pairs give the depth, then the bytes. A count
    // of 0xffffffff is TooLarge at once, while 1000 map entries after a nine-byte header are
    // Incomplete, since the rest could still arrive.
    const Row rows[] = {
        {"65 deep", streamedVariant(nested(65)), {}, VariantReadStatus::TooDeep},
        {"100,000 deep",
         streamBytes([](QDataStream &out) {
             // Nine bytes a round: type id 4, null flag 1, count 4, so 900,000 bytes in all. No
             // innermost value follows, so the depth bound must stop the reader before it meets
             // the cut end, and recursion without a bound could exhaust the stack.
             for (int i = 0; i < 100000; ++i)
                 out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
         }),
         {},
         VariantReadStatus::TooDeep},
        {"pairs 100,000 deep",
         streamBytes([](QDataStream &out) {
             // A pair carries no count, so each five-byte header is followed directly by its first
             // member, the next pair. Depth must therefore be counted for pairs as well as for
             // lists.
             for (int i = 0; i < 100000; ++i)
                 out << quint32(QMetaType::QVariantPair) << qint8(0);
         }),
         {},
         VariantReadStatus::TooDeep},
        {"a list claiming 4 billion elements",
         streamBytes(
             [](QDataStream &out) { out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0xffffffffu); }),
         {},
         VariantReadStatus::TooLarge},
        {"a string list claiming 4 billion strings",
         streamBytes(
             [](QDataStream &out) { out << quint32(QMetaType::QStringList) << qint8(0) << quint32(0xffffffffu); }),
         {},
         VariantReadStatus::TooLarge},
        {"larger than the bound", message, {64, message.size() - 1}, VariantReadStatus::TooLarge},
        {"exactly the bound", message, {64, message.size()}, VariantReadStatus::Complete},
        {"cut short", message.left(message.size() - 1), {}, VariantReadStatus::Incomplete},
        {"a count the bytes present cannot hold yet",
         streamBytes([](QDataStream &out) { out << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(1000); }),
         {},
         VariantReadStatus::Incomplete},
        {"no bytes", QByteArray(), {}, VariantReadStatus::Incomplete},
        {"unknown type id", QByteArray::fromHex("0000fff00000000000"), {}, VariantReadStatus::Malformed},
        // Qt 6.4's own reader of a bit array writes out of bounds for this length.
        {"a bit array of 2^32 - 1 bits",
         QByteArray::fromBase64("AAAADQD///////8PABAACQAAAAAAAA=="),
         {},
         VariantReadStatus::Malformed},
        {"user type", streamedVariant(QVariant::fromValue(QList<QVariantMap>{})), {}, VariantReadStatus::Malformed},
        {"a type that holds further values",
         streamedVariant(QVariant::fromValue(QList<QPointF>{{1, 2}})),
         {},
         VariantReadStatus::Malformed},
        {"an unknown type inside a map",
         streamBytes([](QDataStream &out) {
             // The map header and key are well formed and only the value's type id is unknown, so
             // the refusal must start at the nested value and carry out to the whole result.
             out << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(1) << QString("k") << quint32(0xfff0)
                 << qint8(0);
         }),
         {},
         VariantReadStatus::Malformed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const tesk::VariantRead read = readBoundedVariant(row.bytes, row.limits);
        EXPECT_EQ(read.status, row.status);
        // A refused read must hand back no partly built value: the message cut by one byte gives
        // Incomplete and an invalid QVariant.
        if (row.status != VariantReadStatus::Complete) {
            EXPECT_FALSE(read.value.isValid());
        }
    }
}
