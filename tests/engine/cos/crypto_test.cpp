// AES, RC4 and the padding rules of the security handler's ciphers.
#include "engine/cos/pdf_crypto.h"

#include <gtest/gtest.h>

namespace teskpdf {
namespace {

// Checks the AES block functions, AES in CBC mode, the form that carries its vector in front of
// the data, RC4 and two small helpers. Published vectors come first and pin the block functions,
// which a later test then uses to work out CBC results by hand for comparison. The padding tests
// build on CBC in turn, so a failure in an early test usually explains those after it. Expected
// bytes are written as hex text, which hex() turns into binary, and many results are compared as
// hex so that a mismatch prints readably.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(AesTest, KnownAnswerVectors)
{
    struct Case {
        const char *key;
        const char *plain;
        const char *cipher;
    };
    // FIPS 197 Appendix C (AES-128, -192, -256) and Appendix B.
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const AesKeySchedule schedule = aesKeySchedule(hex(c.key));
        // An invalid schedule must stop the test here, because the block functions below work from
        // it.
        ASSERT_TRUE(schedule.valid());
        QByteArray block = hex(c.plain);
        // The block functions work in place on 16 bytes, so the same buffer holds the cipher text
        // now and the plain text again after decryption.
        aesEncryptBlock(schedule, reinterpret_cast<uint8_t *>(block.data()));
        EXPECT_EQ(block.toHex(), QByteArray(c.cipher));
        aesDecryptBlock(schedule, reinterpret_cast<uint8_t *>(block.data()));
        EXPECT_EQ(block.toHex(), QByteArray(c.plain));
        // CBC with a zero vector on one block is the plain block cipher.
        EXPECT_EQ(aesEncryptCbc(hex(c.key), QByteArray(), hex(c.plain)).toHex(), QByteArray(c.cipher));
        // The vector was left empty for encryption and is sixteen zero bytes here, and both must
        // mean the same.
        EXPECT_EQ(aesDecryptCbc(hex(c.key), QByteArray(16, '\0'), hex(c.cipher)).toHex(), QByteArray(c.plain));
    }
}

TEST(AesTest, CbcChainsBlocksAndLeavesTailBytes)
{
    // NIST SP 800-38A F.2.1, first two blocks of CBC-AES128.
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const QByteArray cipher = aesEncryptCbc(key, iv, plain);
    EXPECT_EQ(cipher.toHex(), QByteArray("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"));
    EXPECT_EQ(aesDecryptCbc(key, iv, cipher), plain);

    // Twenty bytes are one whole block and a tail of four. The block is encrypted as before, while
    // the tail is copied through unchanged, so the size stays 20.
    const QByteArray twenty = plain.left(20);
    const QByteArray encrypted = aesEncryptCbc(key, iv, twenty);
    ASSERT_EQ(encrypted.size(), 20);
    EXPECT_EQ(encrypted.left(16), cipher.left(16));
    EXPECT_EQ(encrypted.mid(16), twenty.mid(16));
    // Decryption cuts to whole blocks.
    EXPECT_EQ(aesDecryptCbc(key, iv, encrypted), plain.left(16));
    // A key under 4 bytes has no schedule.
    EXPECT_TRUE(aesEncryptCbc("abc", iv, plain).isEmpty());
}

TEST(AesTest, CbcAgreesWithBlockFunctionsForEveryKeySize)
{
    // The CBC functions may use the processor's AES instructions; the block functions are the
    // plain implementation. They agree for every key size, including keys that give round
    // counts outside the standard ones, and for block counts around the four-block batches.
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    for (const int keySize : {4, 10, 16, 24, 32}) {
        // One and three blocks stay below a batch of four, four fill one exactly, seven leave
        // three over after one batch, and 64 make sixteen batches.
        for (const int blocks : {1, 3, 4, 7, 64}) {
            SCOPED_TRACE(std::to_string(keySize) + " byte key, " + std::to_string(blocks) + " blocks");
            QByteArray key(keySize, '\0');
            for (int i = 0; i < keySize; ++i)
                key[i] = char(i * 37 + keySize);
            QByteArray plain(blocks * 16, '\0');
            for (int i = 0; i < plain.size(); ++i)
                plain[i] = char(i * 7 + blocks);
            const AesKeySchedule schedule = aesKeySchedule(key);
            QByteArray expected = plain;
            QByteArray chain = iv;
            // This is CBC written out: each plain block is XORed with the cipher block before it,
            // or with the vector for the first, and then encrypted in place. chain keeps the
            // finished block for the next round.
            for (int b = 0; b < blocks; ++b) {
                uint8_t *p = reinterpret_cast<uint8_t *>(expected.data()) + 16 * b;
                for (int i = 0; i < 16; ++i)
                    p[i] ^= uint8_t(chain[i]);
                aesEncryptBlock(schedule, p);
                chain = expected.mid(16 * b, 16);
            }
            EXPECT_EQ(aesEncryptCbc(key, iv, plain).toHex(), expected.toHex());
            EXPECT_EQ(aesDecryptCbc(key, iv, expected).toHex(), plain.toHex());
        }
    }
}

TEST(AesTest, DecryptWithIvPaddingRules)
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray iv = hex("0f0e0d0c0b0a09080706050403020100");
    // Puts the vector in front of the cipher text, the layout aesDecryptWithIv reads. No padding
    // is added, so each case chooses its own last byte.
    auto sealed = [&](const QByteArray &plainBlocks) { return iv + aesEncryptCbc(key, iv, plainBlocks); };
    const QByteArray body = "abcdefghijklmno";
    struct Case {
        const char *what;
        QByteArray data;
        QByteArray expected;
    };
    // The last decrypted byte says how many bytes to drop if it is 1 to 16, and the other padding
    // bytes are not compared with it. With fifteen letters and a final 3, three bytes go and 13
    // letters remain. Any data below 32 bytes, a vector and one block, gives an empty result.
    const Case cases[] = {
        {"shorter than 32 bytes", sealed(body + '\x01').left(31), QByteArray()},
        {"last byte 3 drops 3 unverified bytes", sealed(body + '\x03'), body.left(13)},
        {"last byte 16 drops the whole block", sealed(QByteArray(16, '\x10')), QByteArray()},
        {"last byte 0 keeps everything", sealed(body + '\0'), body + '\0'},
        {"last byte 17 keeps everything", sealed(body + '\x11'), body + '\x11'},
        {"trailing partial block ignored", sealed(body + '\x01') + QByteArray(8, 'x'), body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(aesDecryptWithIv(key, c.data), c.expected);
    }
}

TEST(AesTest, EncryptWithIvRoundTripsAndPads)
{
    const QByteArray key256 = QByteArray(32, '\x5a');
    for (const int length : {0, 1, 15, 16, 17, 1000}) {
        SCOPED_TRACE(length);
        const QByteArray data(length, 'q');
        const QByteArray sealed = aesEncryptWithIv(key256, data);
        // Padding adds 1 to 16 bytes, a whole block if the data already ends on a block boundary.
        // Length 15 gives 16 + 16 = 32 bytes, length 16 gives 16 + 32 = 48.
        EXPECT_EQ(sealed.size(), 16 + (length / 16 + 1) * 16);
        EXPECT_EQ(aesDecryptWithIv(key256, sealed), data);
    }
    // Fresh vectors: the same data encrypts differently each time.
    EXPECT_NE(aesEncryptWithIv(key256, "same"), aesEncryptWithIv(key256, "same"));
}

TEST(Rc4Test, KnownAnswerVectorsAndInverse)
{
    struct Case {
        QByteArray key;
        QByteArray plain;
        const char *cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key, first 16 bytes of key stream.
        {hex("0102030405"), QByteArray(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cipher);
        const QByteArray cipher = rc4(c.key, c.plain);
        EXPECT_EQ(cipher.toHex(), QByteArray(c.cipher));
        // RC4 XORs the data with a key stream, so applying it again with the same key restores the
        // plain text.
        EXPECT_EQ(rc4(c.key, cipher), c.plain);
    }
}

TEST(CryptoHelpersTest, PermissionBytesAndRandomBytes)
{
    // The value is written as four bytes, lowest first: -4 is 0xfffffffc and becomes fc ff ff ff.
    EXPECT_EQ(permissionBytes(-4).toHex(), QByteArray("fcffffff"));
    EXPECT_EQ(permissionBytes(0x01020304).toHex(), QByteArray("04030201"));
    EXPECT_EQ(randomBytes(0).size(), 0);
    const QByteArray a = randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two draws of 32 random bytes are equal with negligible probability, so equality would mean
    // that the generator repeats itself.
    EXPECT_NE(a, randomBytes(32));
}

} // namespace
} // namespace teskpdf
