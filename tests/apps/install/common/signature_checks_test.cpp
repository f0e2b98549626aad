/*
 * Signs small files with keys made on the spot and checks which signers are accepted as the maker
 * and which as Microsoft. A trust list, named by an environment variable, tells the checks the
 * subject and the revocation state that belong to each key. Two tables then run the same set of
 * files through verifyMakerSignature and verifyMicrosoftSignature and compare both the verdict and
 * the detail text. Keys, files and list must be complete before the variable is set and the first
 * check runs.
 */
#include "apps/install/common/signature_checks.h"

#include "tests/apps/install/install_fixture.h"
#include "tests/support/signing_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(SignatureChecks, MakerAndMicrosoftDetails)
{
    QTemporaryDir dir(
        QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("sig-XXXXXX")));
    const SignerIdentity &maker = makerSignerIdentity();
    // Each signer differs from an accepted one in a single point where possible. The two Microsoft
    // rows match in one field each, the common name or the organisation, and either is enough.
    // otherName has the organisation of the maker, which is not enough without the common name.
    const struct Signer {
        const char *name;
        QString organisation;
        QString commonName;
        const char *revocation;
    } signers[] = {
        {"maker", maker.organisation, maker.commonName, "good"},
        {"otherName", maker.organisation, QStringLiteral("Someone Else"), "good"},
        {"unreachable", maker.organisation, maker.commonName, "unreachable"},
        {"revoked", maker.organisation, maker.commonName, "revoked"},
        {"microsoftName", QStringLiteral("Contoso"), QStringLiteral("Microsoft Corporation"), "good"},
        {"microsoftUnreachable", QStringLiteral("Microsoft Corporation"), QStringLiteral("MS"), "unreachable"},
        {"stranger", QStringLiteral("Contoso"), QStringLiteral("Contoso Ltd"), "good"},
    };
    QJsonArray trust;
    QHash<QString, QString> files;
    for (const Signer &signer : signers) {
        const QString name = QString::fromLatin1(signer.name);
        // The order matters: the file must have its content before it is signed, as the signature
        // is made over those bytes.
        const SigningKey key = makeSigningKey(dir.path(), name);
        trust.append(trustEntry(key, signer.organisation, signer.commonName, maker.country,
                                QString::fromLatin1(signer.revocation)));
        files[name] = dir.filePath(name + QStringLiteral(".msi"));
        installtest::writeFile(files[name], "package " + name.toUtf8());
        signFile(key, files[name]);
    }
    // This file is properly signed, but its key never gets into the trust list, so it stands for a
    // certificate without a trusted root.
    const SigningKey unlisted = makeSigningKey(dir.path(), QStringLiteral("unlisted"));
    files[QStringLiteral("unlisted")] = dir.filePath(QStringLiteral("unlisted.msi"));
    installtest::writeFile(files[QStringLiteral("unlisted")], "package");
    signFile(unlisted, files[QStringLiteral("unlisted")]);
    files[QStringLiteral("unsigned")] = dir.filePath(QStringLiteral("unsigned.msi"));
    installtest::writeFile(files[QStringLiteral("unsigned")], "package");
    QByteArray changed = installtest::readFile(files[QStringLiteral("maker")]);
    // Turns the first letter of "package maker" from p to P after signing. The length and the
    // signature stay as they were, so only a check of the content can notice.
    changed[0] = 'P';
    files[QStringLiteral("changed")] = dir.filePath(QStringLiteral("changed.msi"));
    installtest::writeFile(files[QStringLiteral("changed")], changed);
    // A folder exists but is not a file; the maker check must report it just like a missing file.
    files[QStringLiteral("folder")] = dir.path();
    files[QStringLiteral("missing")] = dir.filePath(QStringLiteral("missing.msi"));
    writeTrustList(dir.filePath(QStringLiteral("trust.json")), trust);
    qputenv("TESK_PLATFORM_TRUST", dir.filePath(QStringLiteral("trust.json")).toLocal8Bit());

    // Built from the identity of the maker, so the expected texts follow if that identity changes.
    const QString subject =
        QStringLiteral("CN=%1, O=%2, C=%3").arg(maker.commonName, maker.organisation, maker.country);
    // The detail is filled in on success too. An unreachable revocation server does not lead to a
    // refusal, but the text has to say that revocation was not checked; a certificate known to be
    // revoked is refused.
    const struct {
        const char *file;
        bool accepted;
        QString detail;
    } makerRows[] = {
        {"maker", true, QStringLiteral("signed by TESK (%1)").arg(subject)},
        {"unsigned", false, QStringLiteral("the file is not signed (WinVerifyTrust 0x800b0100)")},
        {"otherName", false,
         QStringLiteral("the signer is not TESK (CN=Someone Else, O=%1, C=%2)").arg(maker.organisation, maker.country)},
        {"unreachable", true,
         QStringLiteral("signed by TESK (%1), revocation not checked: the revocation server could not be reached")
             .arg(subject)},
        {"revoked", false, QStringLiteral("the certificate has been revoked (WinVerifyTrust 0x800b010c)")},
        {"changed", false, QStringLiteral("the file was changed after it was signed (WinVerifyTrust 0x80096010)")},
        {"unlisted", false,
         QStringLiteral("the certificate does not chain to a trusted root (WinVerifyTrust 0x800b0109)")},
        {"folder", false, QStringLiteral("the file does not exist")},
        {"missing", false, QStringLiteral("the file does not exist")},
    };
    for (const auto &row : makerRows) {
        QString detail;
        EXPECT_EQ(verifyMakerSignature(files[QString::fromLatin1(row.file)], &detail), row.accepted) << row.file;
        EXPECT_EQ(detail, row.detail) << row.file;
    }
    // The detail pointer may be left out.
    EXPECT_TRUE(verifyMakerSignature(files[QStringLiteral("maker")]));

    // This check differs from the one above in its texts: an accepted file leaves the detail
    // alone, and a missing file is reported through the WinVerifyTrust error instead of a message
    // of its own.
    const struct {
        const char *file;
        bool accepted;
        QString detail; // unchanged "-" on acceptance
    } microsoftRows[] = {
        {"microsoftName", true, QStringLiteral("-")},
        {"microsoftUnreachable", true, QStringLiteral("-")},
        {"stranger", false, QStringLiteral("the signer is not Microsoft (CN=Contoso Ltd, O=Contoso)")},
        {"unsigned", false, QStringLiteral("the file is not signed (WinVerifyTrust 0x800b0100)")},
        {"missing", false, QStringLiteral("the signature is not valid (WinVerifyTrust 0x80070002)")},
    };
    for (const auto &row : microsoftRows) {
        // The dash shows whether the call wrote anything: it must survive an acceptance and be
        // replaced on a refusal.
        QString detail = QStringLiteral("-");
        EXPECT_EQ(verifyMicrosoftSignature(files[QString::fromLatin1(row.file)], &detail), row.accepted) << row.file;
        EXPECT_EQ(detail, row.detail) << row.file;
    }
    qunsetenv("TESK_PLATFORM_TRUST");
}

} // namespace
