// Code-signature verification of files (the stand-in of the system's trust verification).
//
// A signed file ends in a signature block (see platform/signedfile): compact JSON
// {"signature": B64, "signer": HEX}, where "signer" is the lower-case hex SHA-256 of the
// signer's public key (SubjectPublicKeyInfo DER) and "signature" the Ed25519 signature over
// "TESKSIG1" followed by the SHA-256 of the content.
//
// Trusted signers are a setting: the JSON file TESK_PLATFORM_TRUST (/etc/tesk/trust.json when
// unset or empty), {"signers": [{"publicKey": B64 DER, "O", "CN", "C",
// "revocation": "good" | "revoked" | "unreachable"}]}. A missing file trusts nothing. The
// signer's names always come from its entry in that list, never from the block.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskplatform {

// Results with the values of the system's trust verification.
enum TrustResult : quint32 {
    TrustOk = 0,
    TrustFileNotFound = 0x80070002,
    TrustBadDigest = 0x80096010,
    TrustNoSignature = 0x800B0100,
    TrustUntrustedRoot = 0x800B0109,
    TrustRevoked = 0x800B010C,
    TrustRevocationFailure = 0x800B010E,
};

struct FileTrust {
    quint32 result = TrustNoSignature;
    // The signer's subject, set whenever the signature verified (also when revoked).
    QString organisation;
    QString commonName;
    QString country;
};

// Verifies the file's signature; `checkRevocation` makes a revoked or unreachable signer fail.
FileTrust verifyFileTrust(const QString &path, bool checkRevocation);

// Appends a signature block made with the Ed25519 private key `privateKeyDer` (PKCS#8 DER).
// False with an error text when the key cannot be read or the file cannot be written.
bool signFile(const QByteArray &privateKeyDer, const QString &path, QString *error);

} // namespace teskplatform
