// The Standard security handler for output documents, and the password and key algorithms
// that the reader of encrypted input shares (pdf_decryptor.h).
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QMap>

#include <cstdint>
#include <functional>

namespace teskpdf {

// Password and key algorithms of the Standard security handler. `keyLength` n is in bytes
// (5 for revision 2, 16 for revisions 3 and 4). Short O or U values are used as far as they go.
namespace security {

// The first 32 bytes of the password followed by as many leading bytes of the standard
// padding string as make 32 bytes.
QByteArray padPassword(const QByteArray &password);

// File key of revisions 2 to 4 from the user password.
QByteArray fileKey(int revision, int keyLength, const QByteArray &userPassword, const QByteArray &oValue,
                   int32_t permissions, const QByteArray &documentId, bool encryptMetadata);

// O of revisions 2 to 4 (an empty owner password stands for the user password).
QByteArray ownerValue(int revision, int keyLength, const QByteArray &ownerPassword, const QByteArray &userPassword);

// U of revisions 2 to 4 from the file key (32 bytes).
QByteArray userValue(int revision, const QByteArray &fileKey, const QByteArray &documentId);

// The padded user password that O holds under the given owner password (revisions 2 to 4).
QByteArray userPasswordFromOwner(int revision, int keyLength, const QByteArray &ownerPassword,
                                 const QByteArray &oValue);

// Object key of revisions 2 to 4: MD5 of the key, three bytes of the object number, two of the
// generation and, for AES, "sAlT"; the first n + 5 bytes, at most 16.
QByteArray objectKey(const QByteArray &fileKey, int objNum, int generation, bool aes);

// hash(password, salt, extra) of revisions 5 (SHA-256) and 6 (iterated); the password is cut
// to 127 bytes.
QByteArray passwordHash(int revision, const QByteArray &password, const QByteArray &salt, const QByteArray &extra);

} // namespace security

// Encrypts the strings and streams of a document the engine writes. Set `encryptMetadata`
// before `init`; `init` is called once, before any object is written.
class PdfEncryptor {
public:
    PdfEncryptor() = default;

    // Revision 2 to 6. Passwords are Latin-1 bytes for revisions 2 to 4 and UTF-8 bytes for 5
    // and 6 (the caller converts). An empty owner password stands for the user password.
    void init(int revision, const QByteArray &userPassword, const QByteArray &ownerPassword, int32_t permissions,
              const QByteArray &documentId);

    // The Encrypt dictionary; written unencrypted.
    QMap<QByteArray, CosObj> encryptDict() const;

    QByteArray encrypt(const QByteArray &data, int objNum, int generation) const;
    // Inverse of encrypt for the same object; AES data under 32 bytes gives empty bytes.
    QByteArray decrypt(const QByteArray &data, int objNum, int generation) const;
    // Object key of revisions 2 to 4.
    QByteArray objectKey(int objNum, int generation) const;

    int revision = 0;
    int32_t permissions = -4;
    bool encryptMetadata = true;
    QByteArray fileKey;
    QByteArray oValue;
    QByteArray uValue;
    QByteArray oeValue;
    QByteArray ueValue;
    QByteArray permsValue;
};

// A copy of the value in which every String and HexString at any depth holds fn(its bytes),
// keeping its kind. Arrays and dictionary values are walked; keys and other kinds are copied.
CosObj mapStrings(const CosObj &value, const std::function<QByteArray(const QByteArray &)> &fn);

} // namespace teskpdf
