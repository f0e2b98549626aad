/*
 * Decides whether a file carries a valid signature from an expected signer. The two verify
 * functions run a trust check through attemptWithRetry, which repeats it without revocation checks
 * if the revocation server was out of reach, and then compare the signer's names. A result of 0
 * means a valid signature; it says nothing yet about who signed, so the names are always compared
 * afterwards. `detail` carries the explanation for the user.
 */
#include "apps/install/common/signature_checks.h"

#include "platform/trust/file_trust.h"

#include <QDir>
#include <QFileInfo>

#ifndef TESK_MAKER_SIGNER_O
// One test guards all three values, so a build that defines its own organisation must define the
// common name and the country as well.
#define TESK_MAKER_SIGNER_O "Tesk Software"
#define TESK_MAKER_SIGNER_CN "Tesk Software"
#define TESK_MAKER_SIGNER_C "DE"
#endif

namespace {

teskplatform::FileTrust attempt(const QString &path, RevocationCheck revocation)
{
    return teskplatform::verifyFileTrust(QDir::toNativeSeparators(path), revocation == RevocationCheck::WholeChain);
}

// A first attempt with revocation checks, and one without when the revocation server could
// not be reached.
template <typename Attempt>
quint32 attemptWithRetry(const Attempt &run, bool *retried)
{
    quint32 result = run(RevocationCheck::WholeChain);
    *retried = result == teskplatform::TrustRevocationFailure;
    // Only the revocation failure leads to a second attempt; any other result stands. The second
    // result replaces the first, so a bad signature still fails, and `retried` stays true for the
    // caller's message.
    if (*retried)
        result = run(RevocationCheck::None);
    return result;
}

QString failureDetail(quint32 result)
{
    // Pads the code to eight hexadecimal digits, in lower case: 0x800B0100 appears as "0x800b0100"
    // after its explanation.
    return QStringLiteral("%1 (WinVerifyTrust 0x%2)").arg(trustErrorText(result)).arg(result, 8, 16, QLatin1Char('0'));
}

} // namespace

const SignerIdentity &makerSignerIdentity()
{
    static const SignerIdentity identity{QStringLiteral(TESK_MAKER_SIGNER_O), QStringLiteral(TESK_MAKER_SIGNER_CN),
                                         QStringLiteral(TESK_MAKER_SIGNER_C)};
    return identity;
}

QString trustErrorText(quint32 result)
{
    // The texts are fragments without capital or full stop, because callers build them into longer
    // messages. Codes not listed get the general text, and failureDetail() adds the number that
    // tells them apart.
    switch (result) {
    case 0x80096010: return QStringLiteral("the file was changed after it was signed");
    case 0x800B0003: return QStringLiteral("the file type cannot carry a signature");
    case 0x800B0100: return QStringLiteral("the file is not signed");
    case 0x800B0101: return QStringLiteral("the certificate has expired");
    case 0x800B0109: return QStringLiteral("the certificate does not chain to a trusted root");
    case 0x800B010A: return QStringLiteral("the certificate chain cannot be built");
    case 0x800B010C: return QStringLiteral("the certificate has been revoked");
    case 0x800B0110: return QStringLiteral("the certificate is not valid for code signing");
    case 0x800B0111: return QStringLiteral("the certificate is explicitly distrusted");
    default: return QStringLiteral("the signature is not valid");
    }
}

quint32 signerSubject(const QString &path, RevocationCheck revocation, QString *subject, bool *isMaker)
{
    const teskplatform::FileTrust trust = attempt(path, revocation);
    *isMaker = false;
    // The names are used only with a valid signature. On any other result `subject` keeps what it
    // held and `isMaker` is false.
    if (trust.result == 0) {
        *subject = QStringLiteral("CN=%1, O=%2, C=%3").arg(trust.commonName, trust.organisation, trust.country);
        // All three fields must match exactly, case included; a matching organisation with another
        // country is not accepted.
        const SignerIdentity &maker = makerSignerIdentity();
        *isMaker = trust.organisation == maker.organisation && trust.commonName == maker.commonName
                   && trust.country == maker.country;
    }
    return trust.result;
}

quint32 signerNames(const QString &path, RevocationCheck revocation, QString *organisation, QString *commonName)
{
    // Emptied first, so that after a failed check the caller does not find names from an earlier
    // attempt.
    organisation->clear();
    commonName->clear();
    const teskplatform::FileTrust trust = attempt(path, revocation);
    if (trust.result == 0) {
        *organisation = trust.organisation;
        *commonName = trust.commonName;
    }
    return trust.result;
}

bool verifyMakerSignature(const QString &path, QString *detail)
{
    QString text;
    bool accepted = false;
    // isFile() is false for a folder too, which therefore gets the same text as a missing file.
    if (!QFileInfo(path).isFile()) {
        text = QStringLiteral("the file does not exist");
    } else {
        QString subject;
        bool isMaker = false;
        bool retried = false;
        // The lambda writes to the locals by reference, so after a retry `subject` and `isMaker`
        // belong to the second attempt, the one whose result is returned.
        const quint32 result = attemptWithRetry(
            [&](RevocationCheck mode) { return signerSubject(path, mode, &subject, &isMaker); }, &retried);
        if (result != 0) {
            text = failureDetail(result);
        } else if (isMaker) {
            accepted = true;
            // An acceptance without the revocation check is still an acceptance, but the text says
            // so, which is the only trace of it that the caller gets.
            text = QStringLiteral("signed by TESK (%1)%2")
                       .arg(subject, retried ? QStringLiteral(
                                         ", revocation not checked: the revocation server could not be reached")
                                             : QString());
        } else {
            text = QStringLiteral("the signer is not TESK (%1)").arg(subject);
        }
    }
    // The caller may pass nullptr for `detail` here; verifyMicrosoftSignature writes to it without
    // a test and needs a real string.
    if (detail)
        *detail = text;
    return accepted;
}

bool verifyMicrosoftSignature(const QString &path, QString *detail)
{
    QString organisation;
    QString commonName;
    bool retried = false;
    const quint32 result = attemptWithRetry(
        [&](RevocationCheck mode) { return signerNames(path, mode, &organisation, &commonName); }, &retried);
    if (result != 0) {
        *detail = failureDetail(result);
        return false;
    }
    const QString microsoft = QStringLiteral("Microsoft Corporation");
    // One matching name is enough, either organisation or common name, unlike the three fields
    // needed for the maker. On success `detail` is left as it was.
    if (organisation == microsoft || commonName == microsoft)
        return true;
    *detail = QStringLiteral("the signer is not Microsoft (CN=%1, O=%2)").arg(commonName, organisation);
    return false;
}
