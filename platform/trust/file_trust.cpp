/*
 * Verifies and creates an Ed25519 signature carried in a JSON block at the end of a file. Both
 * directions build the signed message through signedMessage(), so a change there affects signing
 * and checking alike. Verification splits the file, looks up the block's signer fingerprint in the
 * trust list, and only then hashes the content and checks the signature with the key from that
 * list. The first step that fails decides the result, and the signer's names are filled in only
 * once the signature has verified.
 */
#include "platform/trust/file_trust.h"

#include "platform/signedfile/signed_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/xed25519.h>

namespace teskplatform {

namespace {

// Read size of 1 MiB, so a large file is hashed in pieces instead of being held in memory whole.
constexpr qint64 kHashBlock = 1024 * 1024;

// "TESKSIG1" followed by the SHA-256 of the first `contentSize` bytes of the file.
QByteArray signedMessage(QFile &file, qint64 contentSize, bool *ok)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *ok = file.seek(0);
    // Bytes still to hash. A contentSize of 2.5 MiB asks for 1 MiB, 1 MiB and 0.5 MiB, so whatever
    // follows the content stays out of the hash. A size of 0 reads nothing and succeeds.
    qint64 left = contentSize;
    while (*ok && left > 0) {
        // An empty read while bytes are still due means an error or a file shorter than expected.
        // Clearing *ok ends the loop, and the caller must then discard the returned message.
        const QByteArray chunk = file.read(qMin(left, kHashBlock));
        if (chunk.isEmpty())
            *ok = false;
        hash.addData(chunk);
        left -= chunk.size();
    }
    return QByteArray(kSignatureMagic) + hash.result();
}

// The list is read again on each call, so an edit takes effect at the next verification. An
// unreadable file, broken JSON or a missing "signers" array gives an empty array, which leaves
// every signer untrusted.
QJsonArray trustedSigners()
{
    QString path = qEnvironmentVariable("TESK_PLATFORM_TRUST");
    if (path.isEmpty())
        path = QStringLiteral("/etc/tesk/trust.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("signers")).toArray();
}

bool verifySignature(const QByteArray &publicKeyDer, const QByteArray &message, const QByteArray &signature)
{
    // Crypto++ throws when the DER does not decode. Catching it here turns a malformed key into a
    // plain false, which verifyFileTrust() reports as a bad digest.
    try {
        CryptoPP::ed25519Verifier verifier;
        CryptoPP::ByteQueue queue;
        queue.Put(reinterpret_cast<const CryptoPP::byte *>(publicKeyDer.constData()), size_t(publicKeyDer.size()));
        verifier.AccessPublicKey().Load(queue);
        if (signature.size() != qsizetype(verifier.SignatureLength()))
            return false;
        return verifier.VerifyMessage(
            reinterpret_cast<const CryptoPP::byte *>(message.constData()), size_t(message.size()),
            reinterpret_cast<const CryptoPP::byte *>(signature.constData()), size_t(signature.size()));
    } catch (const CryptoPP::Exception &) {
        return false;
    }
}

} // namespace

FileTrust verifyFileTrust(const QString &path, bool checkRevocation)
{
    FileTrust trust;
    QFile file(path);
    // A directory, and a file that exists but cannot be opened, are both reported as not found.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        trust.result = TrustFileNotFound;
        return trust;
    }
    const SignedFileParts parts = splitSignedFile(file);
    const QJsonObject block = QJsonDocument::fromJson(parts.block).object();
    const QByteArray signer = block.value(QStringLiteral("signer")).toString().toLatin1();
    // Decoding is strict here: a stray character yields no value, which counts as no signature.
    const auto signature = QByteArray::fromBase64Encoding(
        block.value(QStringLiteral("signature")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!parts.hasBlock || signer.isEmpty() || !signature) {
        trust.result = TrustNoSignature;
        return trust;
    }

    QJsonObject entry;
    QByteArray publicKey;
    for (const QJsonValue &value : trustedSigners()) {
        const QJsonObject candidate = value.toObject();
        const QByteArray key = QByteArray::fromBase64(
            candidate.value(QStringLiteral("publicKey")).toString().toLatin1());
        // The fingerprint comes from the decoded key bytes in lower-case hex, so a signer written
        // in upper case does not match. The first matching entry supplies the key, the names and
        // the revocation state.
        if (!key.isEmpty() && QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex() == signer) {
            entry = candidate;
            publicKey = key;
            break;
        }
    }
    if (publicKey.isEmpty()) {
        trust.result = TrustUntrustedRoot;
        return trust;
    }

    bool read = false;
    const QByteArray message = signedMessage(file, parts.contentSize, &read);
    if (!read) {
        trust.result = TrustFileNotFound;
        return trust;
    }
    if (!verifySignature(publicKey, message, *signature)) {
        trust.result = TrustBadDigest;
        return trust;
    }
    trust.organisation = entry.value(QStringLiteral("O")).toString();
    trust.commonName = entry.value(QStringLiteral("CN")).toString();
    trust.country = entry.value(QStringLiteral("C")).toString();
    const QString revocation = entry.value(QStringLiteral("revocation")).toString();
    // An absent revocation state counts as good, and without checkRevocation even "revoked"
    // passes.
    if (!checkRevocation || revocation == QLatin1String("good") || revocation.isEmpty())
        trust.result = TrustOk;
    else if (revocation == QLatin1String("unreachable"))
        trust.result = TrustRevocationFailure;
    else
        trust.result = TrustRevoked; // "revoked", and any state the list does not define
    return trust;
}

bool signFile(const QByteArray &privateKeyDer, const QString &path, QString *error)
{
    QByteArray signature;
    QByteArray publicKeyDer;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("%1 cannot be opened: %2").arg(path, file.errorString());
        return false;
    }
    bool read = false;
    // The whole present file is the content, including any earlier signature block: signing again
    // adds a block and does not replace the old one.
    const QByteArray message = signedMessage(file, file.size(), &read);
    if (!read && file.size() > 0) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    try {
        CryptoPP::ed25519Signer signer;
        CryptoPP::ByteQueue keyQueue;
        keyQueue.Put(reinterpret_cast<const CryptoPP::byte *>(privateKeyDer.constData()), size_t(privateKeyDer.size()));
        signer.AccessPrivateKey().Load(keyQueue);
        CryptoPP::AutoSeededRandomPool rng;
        if (!signer.GetPrivateKey().Validate(rng, 1)) {
            *error = QStringLiteral("the key is not a valid Ed25519 private key");
            return false;
        }
        signature.resize(qsizetype(signer.SignatureLength()));
        signer.SignMessage(rng, reinterpret_cast<const CryptoPP::byte *>(message.constData()), size_t(message.size()),
                           reinterpret_cast<CryptoPP::byte *>(signature.data()));
        // The public key is derived from the private one and saved as DER, because the signer
        // value must equal the hash of the publicKey bytes in the trust list.
        const CryptoPP::ed25519Verifier verifier(signer);
        CryptoPP::ByteQueue publicQueue;
        verifier.GetPublicKey().Save(publicQueue);
        publicKeyDer.resize(qsizetype(publicQueue.CurrentSize()));
        publicQueue.Get(reinterpret_cast<CryptoPP::byte *>(publicKeyDer.data()), size_t(publicKeyDer.size()));
    } catch (const CryptoPP::Exception &e) {
        *error = QStringLiteral("the key cannot be read: %1").arg(QString::fromStdString(e.what()));
        return false;
    }
    const QJsonObject block{
        {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())},
        {QStringLiteral("signer"),
         QString::fromLatin1(QCryptographicHash::hash(publicKeyDer, QCryptographicHash::Sha256).toHex())},
    };
    const QByteArray blockBytes = QJsonDocument(block).toJson(QJsonDocument::Compact);
    // Nothing is written before this point, so a key error leaves the content as it was. The
    // trailer is built from the block's size, and a write shorter than both together is an error.
    if (!file.seek(file.size())
        || file.write(blockBytes + signatureTrailer(blockBytes.size())) != blockBytes.size() + kSignatureTrailerSize) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace teskplatform
