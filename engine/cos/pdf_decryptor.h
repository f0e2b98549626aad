// The reading side of the Standard security handler: checks a password against an Encrypt
// dictionary, derives the file key and decrypts strings and streams object by object.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

namespace teskpdf {

// The crypt method of a named crypt filter: 0 none ("Identity", CFM "None"), 2 AES ("AESV2",
// "AESV3"), 1 RC4 for everything else, also for a missing filter.
int cryptFilterMethod(const QMap<QByteArray, CosObj> &encryptDict, const QByteArray &filterName);

class PdfDecryptor {
public:
    // Fills the fields from the Encrypt dictionary (its entries used as they stand), the first
    // document identifier and the password as UTF-8 bytes. `documentName` only names the
    // document in messages. Raises PdfException 6000 for an unsupported handler or revision,
    // a damaged dictionary and a wrong password; a wrong password of a document whose streams
    // and strings are not encrypted (StmF and StrF Identity) opens it without a key instead.
    // The password never appears in a message.
    void open(const QMap<QByteArray, CosObj> &encryptDict, const QByteArray &documentId, const QByteArray &password,
              const QString &documentName = QString());

    QByteArray decryptStream(int objNum, int generation, const QByteArray &data) const;
    QByteArray decryptString(int objNum, int generation, const QByteArray &data) const;
    // Method 0 leaves the data, 1 is RC4 with the object key, 2 AES-CBC with the vector in
    // front (file key at revisions 5 and 6, object key with "sAlT" before).
    QByteArray decryptWith(int method, int objNum, int generation, const QByteArray &data) const;

    int revision = 0;
    int keyLength = 5;
    QByteArray fileKey;
    int streamMethod = 1;
    int stringMethod = 1;
    int filterVersion = 0;
    int32_t permissions = 0;
    bool encryptMetadata = true;
    // The password did not fit, but streams and strings are not encrypted (Identity crypt
    // filters): opened without a key.
    bool openedWithoutKey = false;

private:
    bool checkUserPassword(const QByteArray &password, const QByteArray &o, const QByteArray &u,
                           const QByteArray &documentId);
    bool checkPasswordRevision4(const QByteArray &password, const QByteArray &o, const QByteArray &u,
                                const QByteArray &documentId);
};

} // namespace teskpdf
