// Cipher and hash primitives of the Standard security handler: AES (FIPS 197) in the modes the
// handler needs, RC4, the iterated hash of the revision 6 password algorithm and secure random
// bytes. Digests come from QCryptographicHash.
//
// All functions are pure apart from randomBytes (and the functions that draw initialization
// vectors from it); they may run on any thread.
#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace teskpdf {

// The expanded AES key. Nk = key length / 4 words of the key are used (at most 8), with Nk + 6
// rounds: 16-byte keys give AES-128, 24 bytes AES-192, 32 bytes AES-256. A key of fewer than 4
// bytes gives an invalid schedule (rounds 0); the CBC functions return empty bytes for it.
struct AesKeySchedule {
    int rounds = 0;
    std::array<uint8_t, 16 * 15> roundKeys{};
    bool valid() const { return rounds > 0; }
};

AesKeySchedule aesKeySchedule(const QByteArray &key);

// Encrypt or decrypt one 16-byte block in place. The schedule must be valid.
void aesEncryptBlock(const AesKeySchedule &schedule, uint8_t block[16]);
void aesDecryptBlock(const AesKeySchedule &schedule, uint8_t block[16]);

// CBC without padding. The vector is used when it has exactly 16 bytes, else 16 zero bytes.
// Encryption works on whole blocks and leaves bytes after the last whole block unchanged;
// decryption first cuts the data to whole blocks. Empty bytes for a key under 4 bytes.
QByteArray aesEncryptCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &data);
QByteArray aesDecryptCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &data);

// A fresh random 16-byte vector followed by the CBC encryption of the data with PKCS#7 padding
// (1 to 16 bytes; a whole block for a length that is a multiple of 16).
QByteArray aesEncryptWithIv(const QByteArray &key, const QByteArray &data);

// Inverse of aesEncryptWithIv: data under 32 bytes gives empty bytes; the first 16 bytes are the
// vector; the rest is cut to whole blocks and decrypted; a last byte b of 1 to 16 (and not above
// the length) removes b bytes. The padding bytes are not verified otherwise.
QByteArray aesDecryptWithIv(const QByteArray &key, const QByteArray &data);

// The data XORed with the RC4 key stream; encryption and decryption alike. An empty key
// returns the data unchanged.
QByteArray rc4(const QByteArray &key, const QByteArray &data);

// The 32-byte iterated hash of the revision 6 password algorithm over password, salt and extra
// data. The caller cuts the password to 127 bytes.
QByteArray hashRevision6(const QByteArray &password, const QByteArray &salt, const QByteArray &extra);

// n bytes from the operating system's secure random source.
QByteArray randomBytes(int n);

// The four bytes of P, least significant first.
QByteArray permissionBytes(int32_t p);

} // namespace teskpdf
