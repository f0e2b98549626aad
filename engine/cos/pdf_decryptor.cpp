/*
 * Recovers the file key from an Encrypt dictionary and a password, then decrypts strings and
 * streams with it. open reads the dictionary into the fields first, because the password checks
 * compute from revision, keyLength, permissions and encryptMetadata. Up to revision 4 the key is
 * recomputed from the password and proved against U; at 5 and 6 it is unwrapped from OE or UE.
 * decryptStream and decryptString differ only in the method field they pass to decryptWith, and
 * need open to have succeeded.
 */
#include "engine/cos/pdf_decryptor.h"

#include "engine/cos/pdf_crypto.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/cos/pdf_exception.h"

#include <algorithm>

namespace teskpdf {
namespace {

// An absent key gives a default CosObj; open compares the kind with Null to apply its defaults.
CosObj entry(const QMap<QByteArray, CosObj> &dict, const char *key)
{
    return dict.value(QByteArray(key));
}

[[noreturn]] void wrongPassword()
{
    throwPdfException(PdfErrImportedPdf, QStringLiteral("Wrong password for encrypted document"));
}

} // namespace

int cryptFilterMethod(const QMap<QByteArray, CosObj> &encryptDict, const QByteArray &filterName)
{
    if (filterName == "Identity")
        return 0;
    const CosObj cf = entry(encryptDict, "CF");
    if (cf.kind != CosObj::Dictionary)
        return 1;
    const CosObj filter = cf.dictValue(filterName);
    if (filter.kind != CosObj::Dictionary)
        return 1;
    const QByteArray cfm = filter.dictValue("CFM").bytes();
    if (cfm == "AESV2" || cfm == "AESV3")
        return 2;
    if (cfm == "None")
        return 0;
    return 1;
}

// Derives a candidate key, computes the U value it would give and compares. From revision 3 on
// only the first 16 bytes count, since userValue fills the other 16 with zeros. fileKey is set
// only on a match, so failed attempts leave it alone.
bool PdfDecryptor::checkUserPassword(const QByteArray &password, const QByteArray &o, const QByteArray &u,
                                     const QByteArray &documentId)
{
    const QByteArray key = security::fileKey(revision, keyLength, password, o, permissions, documentId,
                                             encryptMetadata);
    const QByteArray computed = security::userValue(revision, key, documentId);
    const bool match = revision == 2 ? computed == u : u.size() >= 16 && computed.left(16) == u.left(16);
    if (match)
        fileKey = key;
    return match;
}

// Treats the password as the owner's first: decrypting O with it gives the padded user password,
// which padPassword then keeps as it is. With any other password that step gives meaningless
// bytes, the check fails, and the password is tried directly as the user's.
bool PdfDecryptor::checkPasswordRevision4(const QByteArray &password, const QByteArray &o, const QByteArray &u,
                                          const QByteArray &documentId)
{
    const QByteArray asUser = security::userPasswordFromOwner(revision, keyLength, password, o);
    return checkUserPassword(asUser, o, u, documentId) || checkUserPassword(password, o, u, documentId);
}

void PdfDecryptor::open(const QMap<QByteArray, CosObj> &encryptDict, const QByteArray &documentId,
                        const QByteArray &password, const QString &documentName)
{
    const CosObj filter = entry(encryptDict, "Filter");
    if (filter.kind != CosObj::Name || filter.byteValue != "Standard")
        throwPdfException(PdfErrImportedPdf,
                          QStringLiteral("Unsupported security handler '%1'").arg(QString::fromLatin1(filter.bytes())));

    // Clamped before narrowing: a V of 4294967298 would otherwise turn into 2 and pass for a known
    // version.
    filterVersion = int(std::clamp<qint64>(entry(encryptDict, "V").toInteger(), -1, 1000));
    const qint64 rawRevision = entry(encryptDict, "R").toInteger();
    revision = int(std::clamp<qint64>(rawRevision, -1, 1000));
    const CosObj metadata = entry(encryptDict, "EncryptMetadata");
    if (metadata.kind != CosObj::Null)
        encryptMetadata = metadata.toInteger() != 0;
    const CosObj length = entry(encryptDict, "Length");
    const qint64 bits = length.kind == CosObj::Null ? 40 : length.toInteger();
    // Length counts bits: 128 gives 16 bytes, and a missing entry gives 40 bits, so 5 bytes.
    keyLength = int(std::clamp<qint64>(bits / 8, 5, 32));
    const QByteArray o = entry(encryptDict, "O").bytes();
    const QByteArray u = entry(encryptDict, "U").bytes();
    // Keeps the low 32 bits, so a P written as 4294967292 and one written as -4 both give -4.
    // These bytes enter the key hash.
    permissions = int32_t(uint32_t(quint64(entry(encryptDict, "P").toInteger())));

    streamMethod = 1;
    stringMethod = 1;
    if (filterVersion >= 4) {
        const CosObj stmF = entry(encryptDict, "StmF");
        const CosObj strF = entry(encryptDict, "StrF");
        // A missing StmF or StrF means Identity, so that kind of data stays unencrypted.
        streamMethod = cryptFilterMethod(encryptDict, stmF.kind == CosObj::Null ? "Identity" : stmF.bytes());
        stringMethod = cryptFilterMethod(encryptDict, strF.kind == CosObj::Null ? "Identity" : strF.bytes());
        // Length is optional at V 4; an AES-128 filter then needs its 16-byte key.
        if (length.kind == CosObj::Null && (streamMethod == 2 || stringMethod == 2))
            keyLength = 16;
    }

    // Crypt filters of Identity for streams and strings leave nothing of the pages encrypted
    // (typically only the embedded files are, through EFF): the document then opens without
    // the password, its embedded files left as they are.
    const auto openWithoutKey = [&] {
        if (streamMethod != 0 || stringMethod != 0)
            return false;
        fileKey.clear();
        openedWithoutKey = true;
        return true;
    };

    if (revision >= 2 && revision <= 4) {
        if (checkPasswordRevision4(password, o, u, documentId))
            return;
        // Output of revisions 2 to 4 takes passwords as Latin-1; the password arrives as UTF-8.
        const QString text = QString::fromUtf8(password);
        bool latin1 = true;
        bool ascii = true;
        for (const QChar c : text) {
            ascii = ascii && c.unicode() < 0x80;
            latin1 = latin1 && c.unicode() <= 0xff;
        }
        // Pure ASCII has the same bytes in both encodings, so a retry would repeat the failed
        // check. For example, é arrives as C3 A9 and is retried as E9.
        if (!ascii && latin1 && checkPasswordRevision4(text.toLatin1(), o, u, documentId))
            return;
        if (openWithoutKey())
            return;
        wrongPassword();
    }
    if (revision == 5 || revision == 6) {
        const QByteArray oe = entry(encryptDict, "OE").bytes();
        const QByteArray ue = entry(encryptDict, "UE").bytes();
        // O and U each hold a 32-byte hash, an 8-byte salt for checking the password and an 8-byte
        // salt for the key that unwraps OE or UE.
        if (o.size() < 48 || u.size() < 48 || oe.size() < 32 || ue.size() < 32)
            throwPdfException(PdfErrImportedPdf,
                              QStringLiteral("Damaged /Encrypt dictionary in '%1'").arg(documentName));
        const QByteArray pw = password.left(127);
        // The owner hashes cover exactly these 48 bytes of U; bytes after them would change the
        // result.
        const QByteArray u48 = u.left(48);
        if (security::passwordHash(revision, pw, o.mid(32, 8), u48) == o.left(32)) {
            fileKey = aesDecryptCbc(security::passwordHash(revision, pw, o.mid(40, 8), u48), QByteArray(), oe);
        } else if (security::passwordHash(revision, pw, u.mid(32, 8), QByteArray()) == u.left(32)) {
            fileKey = aesDecryptCbc(security::passwordHash(revision, pw, u.mid(40, 8), QByteArray()), QByteArray(), ue);
        } else if (openWithoutKey()) {
            keyLength = 32;
            return;
        } else {
            wrongPassword();
        }
        fileKey.truncate(32);
        keyLength = 32;
        // At V 5 a missing or unknown crypt filter, which cryptFilterMethod reports as RC4, is
        // taken as AES. Identity (0) stays as it is.
        if (filterVersion >= 5) {
            if (streamMethod == 1)
                streamMethod = 2;
            if (stringMethod == 1)
                stringMethod = 2;
        }
        return;
    }
    // Reports the unclamped value, so the message shows the number in the document.
    throwPdfException(PdfErrImportedPdf, QStringLiteral("Unsupported encryption revision %1").arg(rawRevision));
}

QByteArray PdfDecryptor::decryptWith(int method, int objNum, int generation, const QByteArray &data) const
{
    switch (method) {
    case 1: return rc4(security::objectKey(fileKey, objNum, generation, false), data);
    case 2:
        // From revision 5 the file key serves all objects directly; object number and generation
        // play no part.
        if (revision >= 5)
            return aesDecryptWithIv(fileKey, data);
        return aesDecryptWithIv(security::objectKey(fileKey, objNum, generation, true), data);
    default: return data;
    }
}

QByteArray PdfDecryptor::decryptStream(int objNum, int generation, const QByteArray &data) const
{
    return decryptWith(streamMethod, objNum, generation, data);
}

QByteArray PdfDecryptor::decryptString(int objNum, int generation, const QByteArray &data) const
{
    return decryptWith(stringMethod, objNum, generation, data);
}

} // namespace teskpdf
