/*
 * Checks that big-endian reads work at unaligned offsets and give 0 when the bytes run out or the
 * offset is negative.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

TEST(ByteOrder, BigEndianReadsStayInsideTheBytes)
{
    const QByteArray b = QByteArray::fromHex("1234abcd");
    EXPECT_EQ(tesk::readBigEndianU16(b, 0), 0x1234u);
    EXPECT_EQ(tesk::readBigEndianU16(b, 1), 0x34ABu);
    EXPECT_EQ(tesk::readBigEndianU16(b, 2), 0xABCDu);
    EXPECT_EQ(tesk::readBigEndianU16(b, 3), 0u);
    EXPECT_EQ(tesk::readBigEndianU16(b, -1), 0u);
    // Cut to 32 bits this offset would become 0 and read 0x1234, so the bounds check must use all
    // 64.
    EXPECT_EQ(tesk::readBigEndianU16(b, qint64(1) << 40), 0u);

    EXPECT_EQ(tesk::readBigEndianU32(b, 0), 0x1234ABCDu);
    EXPECT_EQ(tesk::readBigEndianU32(b, 1), 0u); // three bytes left
    EXPECT_EQ(tesk::readBigEndianU32(b, -2), 0u);
    EXPECT_EQ(tesk::readBigEndianU32(QByteArray(), 0), 0u);
    EXPECT_EQ(tesk::readBigEndianU32(b, qint64(1) << 62), 0u);
}
