/*
 * Derives the keys and password entries of the Standard security handler and encrypts data with
 * them. The functions in security hold no state and serve the reading side too, so both sides
 * compute the same values. PdfEncryptor::init must run before encryptDict, encrypt and decrypt,
 * which only read the fields it fills. encryptMetadata has to be set before init, as it enters the
 * key or the Perms block. mapStrings stands apart and applies a function to the strings inside a
 * nested value.
 */
#include "engine/cos/pdf_encryptor.h"

#include "engine/cos/pdf_crypto.h"

#include <QCryptographicHash>

namespace teskpdf {
namespace {

// Fills up short passwords and is also the text encrypted for U. Changing a byte would make
// existing documents of revisions 2 to 4 unreadable.
constexpr unsigned char kPadding[32] = {
    0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08,
    0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a,
};

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// XORs each key byte with the round number: 0x5a in round 3 becomes 0x59. Round 0 returns the key
// unchanged.
QByteArray xorKey(const QByteArray &key, int i)
{
    QByteArray out = key;
    for (char &c : out)
        c = char(uint8_t(c) ^ uint8_t(i));
    return out;
}

} // namespace

namespace security {

// The result has 32 bytes: a 6-byte password takes the first 26 padding bytes, an empty one gives
// the whole padding, and bytes after the 32nd are ignored.
QByteArray padPassword(const QByteArray &password)
{
    QByteArray out = password.left(32);
    out.append(reinterpret_cast<const char *>(kPadding), 32 - out.size());
    return out;
}

// Hashes the inputs in a fixed order; another order gives another key. O is one of them, so it
// must exist before the key. MD5 yields 16 bytes, so a larger keyLength still gives a 16-byte key.
QByteArray fileKey(int revision, int keyLength, const QByteArray &userPassword, const QByteArray &oValue,
                   int32_t permissions, const QByteArray &documentId, bool encryptMetadata)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(padPassword(userPassword));
    hash.addData(oValue.left(32));
    hash.addData(permissionBytes(permissions));
    hash.addData(documentId);
    if (revision >= 4 && !encryptMetadata)
        hash.addData(QByteArray(4, '\xff'));
    QByteArray digest = hash.result();
    if (revision >= 3) {
        // Each round hashes only the first keyLength bytes, while ownerValue hashes all 16. With a
        // 5-byte key the two loops therefore give different results.
        for (int i = 0; i < 50; ++i)
            digest = md5(digest.left(keyLength));
    }
    return digest.left(keyLength);
}

// Encrypts the padded user password under a key made from the owner password, which lets
// userPasswordFromOwner get it back. Without an owner password the user password takes its place.
QByteArray ownerValue(int revision, int keyLength, const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    const QByteArray owner = ownerPassword.isEmpty() ? userPassword : ownerPassword;
    QByteArray digest = md5(padPassword(owner));
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i)
            digest = md5(digest);
    }
    const QByteArray key = digest.left(keyLength);
    QByteArray value = rc4(key, padPassword(userPassword));
    // With the pass above this makes 20 RC4 passes, the first under the plain key.
    if (revision >= 3) {
        for (int i = 1; i <= 19; ++i)
            value = rc4(xorKey(key, i), value);
    }
    return value;
}

// The password enters only through fileKey. Revision 2 encrypts the padding itself; later
// revisions encrypt an MD5 of padding and document identifier, then add 16 zero bytes to reach 32.
QByteArray userValue(int revision, const QByteArray &fileKey, const QByteArray &documentId)
{
    if (revision == 2)
        return rc4(fileKey, QByteArray(reinterpret_cast<const char *>(kPadding), 32));
    QByteArray value = rc4(fileKey, md5(QByteArray(reinterpret_cast<const char *>(kPadding), 32) + documentId));
    for (int i = 1; i <= 19; ++i)
        value = rc4(xorKey(fileKey, i), value);
    return value + QByteArray(16, '\0');
}

QByteArray userPasswordFromOwner(int revision, int keyLength, const QByteArray &ownerPassword, const QByteArray &oValue)
{
    QByteArray digest = md5(padPassword(ownerPassword));
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i)
            digest = md5(digest);
    }
    const QByteArray key = digest.left(keyLength);
    if (revision == 2)
        return rc4(key, oValue);
    QByteArray value = oValue;
    // RC4 undoes itself, so running the same 20 keys again removes the passes of ownerValue; i = 0
    // stands for the plain key.
    for (int i = 19; i >= 0; --i)
        value = rc4(xorKey(key, i), value);
    return value;
}

// Appends three bytes of the object number and two of the generation, low byte first: object
// 0x012345 adds 45 23 01.
QByteArray objectKey(const QByteArray &fileKey, int objNum, int generation, bool aes)
{
    QByteArray input = fileKey;
    const uint32_t n = uint32_t(objNum);
    const uint32_t g = uint32_t(generation);
    input.append(char(n & 0xff));
    input.append(char((n >> 8) & 0xff));
    input.append(char((n >> 16) & 0xff));
    input.append(char(g & 0xff));
    input.append(char((g >> 8) & 0xff));
    if (aes)
        input.append("sAlT", 4);
    // A 5-byte file key gives a 10-byte object key, a 16-byte one stays at 16. The AES suffix does
    // not count towards the length.
    return md5(input).left(std::min<qsizetype>(fileKey.size() + 5, 16));
}

// Revision 5 is a single SHA-256. The extra data is empty for user passwords and the 48-byte U for
// owner passwords.
QByteArray passwordHash(int revision, const QByteArray &password, const QByteArray &salt, const QByteArray &extra)
{
    const QByteArray cut = password.left(127);
    if (revision == 5)
        return QCryptographicHash::hash(cut + salt + extra, QCryptographicHash::Sha256);
    return hashRevision6(cut, salt, extra);
}

} // namespace security

void PdfEncryptor::init(int revision, const QByteArray &userPassword, const QByteArray &ownerPassword,
                        int32_t permissions, const QByteArray &documentId)
{
    this->revision = revision;
    this->permissions = permissions;
    const QByteArray owner = ownerPassword.isEmpty() ? userPassword : ownerPassword;
    if (revision >= 5) {
        // The key is random here; the passwords only wrap it, once in UE and once in OE.
        fileKey = randomBytes(32);
        const QByteArray userSalts = randomBytes(16);
        // The first 8 salt bytes go into the check hash and the last 8 into the wrapping key. U
        // stores both after the hash, 48 bytes in all.
        uValue = security::passwordHash(revision, userPassword, userSalts.left(8), QByteArray()) + userSalts;
        ueValue = aesEncryptCbc(security::passwordHash(revision, userPassword, userSalts.mid(8), QByteArray()),
                                QByteArray(), fileKey);
        const QByteArray ownerSalts = randomBytes(16);
        // Owner hashes include U, so uValue must be final by now.
        oValue = security::passwordHash(revision, owner, ownerSalts.left(8), uValue) + ownerSalts;
        oeValue = aesEncryptCbc(security::passwordHash(revision, owner, ownerSalts.mid(8), uValue), QByteArray(),
                                fileKey);
        // Builds one AES block: 4 permission bytes, 4 of 0xff, the metadata flag, 3 fixed letters
        // and 4 random bytes make 16.
        QByteArray perms = permissionBytes(permissions);
        perms.append(QByteArray(4, '\xff'));
        perms.append(encryptMetadata ? 'T' : 'F');
        perms.append("adb", 3);
        perms.append(randomBytes(4));
        const AesKeySchedule schedule = aesKeySchedule(fileKey);
        aesEncryptBlock(schedule, reinterpret_cast<uint8_t *>(perms.data()));
        permsValue = perms;
        return;
    }
    const int n = revision == 2 ? 5 : 16;
    // The order matters: the file key hashes O, and U is encrypted with the file key.
    oValue = security::ownerValue(revision, n, owner, userPassword);
    fileKey = security::fileKey(revision, n, userPassword, oValue, permissions, documentId, encryptMetadata);
    uValue = security::userValue(revision, fileKey, documentId);
    // Drops values that an earlier init at revision 5 or 6 may have left.
    oeValue.clear();
    ueValue.clear();
    permsValue.clear();
}

QMap<QByteArray, CosObj> PdfEncryptor::encryptDict() const
{
    QMap<QByteArray, CosObj> dict;
    dict.insert("Filter", CosObj::fromName("Standard"));
    dict.insert("R", CosObj(qint64(revision)));
    dict.insert("O", CosObj::fromHexString(oValue));
    dict.insert("U", CosObj::fromHexString(uValue));
    dict.insert("P", CosObj(qint64(permissions)));
    if (revision <= 3) {
        // V follows from the revision: 2 gives 1, 3 gives 2, 4 gives 4, and 5 or 6 give 5. Below V
        // 4 there are no crypt filters and the reader uses RC4.
        dict.insert("V", CosObj(qint64(revision == 2 ? 1 : 2)));
        dict.insert("Length", CosObj(qint64(revision == 2 ? 40 : 128)));
        return dict;
    }
    const bool aes256 = revision >= 5;
    QMap<QByteArray, CosObj> stdCf;
    stdCf.insert("Type", CosObj::fromName("CryptFilter"));
    stdCf.insert("AuthEvent", CosObj::fromName("DocOpen"));
    stdCf.insert("CFM", CosObj::fromName(aes256 ? "AESV3" : "AESV2"));
    // This Length counts bytes, the one in the outer dictionary bits: 32 here goes with 256 there.
    stdCf.insert("Length", CosObj(qint64(aes256 ? 32 : 16)));
    QMap<QByteArray, CosObj> cf;
    cf.insert("StdCF", CosObj(stdCf));
    dict.insert("V", CosObj(qint64(aes256 ? 5 : 4)));
    dict.insert("Length", CosObj(qint64(aes256 ? 256 : 128)));
    dict.insert("CF", CosObj(cf));
    dict.insert("StmF", CosObj::fromName("StdCF"));
    dict.insert("StrF", CosObj::fromName("StdCF"));
    dict.insert("EncryptMetadata", CosObj(encryptMetadata));
    if (aes256) {
        dict.insert("OE", CosObj::fromHexString(oeValue));
        dict.insert("UE", CosObj::fromHexString(ueValue));
        dict.insert("Perms", CosObj::fromHexString(permsValue));
    }
    return dict;
}

QByteArray PdfEncryptor::objectKey(int objNum, int generation) const
{
    return security::objectKey(fileKey, objNum, generation, revision == 4);
}

// From revision 4 on the result is longer than the data: 20 bytes become 48, a 16-byte vector and
// two padded blocks, and empty data becomes 32. RC4 keeps the length.
QByteArray PdfEncryptor::encrypt(const QByteArray &data, int objNum, int generation) const
{
    if (revision >= 5)
        return aesEncryptWithIv(fileKey, data);
    if (revision == 4)
        return aesEncryptWithIv(objectKey(objNum, generation), data);
    return rc4(objectKey(objNum, generation), data);
}

QByteArray PdfEncryptor::decrypt(const QByteArray &data, int objNum, int generation) const
{
    if (revision >= 5)
        return aesDecryptWithIv(fileKey, data);
    if (revision == 4)
        return aesDecryptWithIv(objectKey(objNum, generation), data);
    return rc4(objectKey(objNum, generation), data);
}

// Builds a new value and recurses into arrays and dictionaries. Strings keep their literal or
// hexadecimal form; dictionary keys and other kinds pass unchanged. fn receives only the bytes, so
// an encrypting caller must bind object number and generation into it.
CosObj mapStrings(const CosObj &value, const std::function<QByteArray(const QByteArray &)> &fn)
{
    switch (value.kind) {
    case CosObj::String: return CosObj(fn(value.byteValue));
    case CosObj::HexString: return CosObj::fromHexString(fn(value.byteValue));
    case CosObj::Array: {
        QList<CosObj> list;
        if (value.arrayData) {
            list.reserve(value.arrayData->size());
            for (const CosObj &element : *value.arrayData)
                list.append(mapStrings(element, fn));
        }
        return CosObj(list);
    }
    case CosObj::Dictionary: {
        QMap<QByteArray, CosObj> map;
        if (value.dictData) {
            for (auto it = value.dictData->cbegin(); it != value.dictData->cend(); ++it)
                map.insert(it.key(), mapStrings(it.value(), fn));
        }
        return CosObj(map);
    }
    default: return value;
    }
}

} // namespace teskpdf
