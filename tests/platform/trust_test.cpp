// The signature stand-in, checked against openssl in both directions.
#include "platform/msi/msi_package.h"
#include "platform/trust/file_trust.h"

#include "tests/support/signing_fixture.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace teskplatform;
using namespace testsupport;

namespace {

// Gives each test a fresh directory with two key pairs and a trust list that names only m_maker.
// Files signed by m_stranger therefore carry a correct signature from an unlisted signer. The list
// is found through TESK_PLATFORM_TRUST, so a test can rewrite the file or point the variable
// elsewhere.
class TrustTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_maker = makeSigningKey(m_dir.path(), QStringLiteral("maker"));
        m_stranger = makeSigningKey(m_dir.path(), QStringLiteral("stranger"));
        m_trust = path(QStringLiteral("trust.json"));
        qputenv("TESK_PLATFORM_TRUST", m_trust.toLocal8Bit());
        writeTrustList(m_trust, {trustEntry(m_maker, QStringLiteral("Tesk Software"), QStringLiteral("Tesk Software"),
                                            QStringLiteral("DE"))});
    }
    // The variable is process-wide and would otherwise still name a list in a deleted directory
    // when the next test starts.
    void TearDown() override { qunsetenv("TESK_PLATFORM_TRUST"); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The file is flushed and closed when it goes out of scope here, so the caller can hand
        // the path to another process at once.
        return path(name);
    }
    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // TESK_TEST_TMP moves the test's files away from the system's temporary directory.
    // QTemporaryDir replaces the XXXXXX with a unique suffix and deletes the directory with the
    // fixture.
    QTemporaryDir m_dir{
        QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("trust-XXXXXX"))};
    SigningKey m_maker;
    SigningKey m_stranger;
    QString m_trust;
};

TEST_F(TrustTest, ResultsOfTheCheck)
{
    const QByteArray content = "{\"Property\":{\"ProductName\":\"TeskPDF 12.0\"}}";
    const QString good = writeFile(QStringLiteral("good.msi"), content);
    signFile(m_maker, good);
    const QString unsignedFile = writeFile(QStringLiteral("unsigned.msi"), content);
    const QString stranger = writeFile(QStringLiteral("stranger.msi"), content);
    signFile(m_stranger, stranger);
    // One byte of the content changed after signing.
    QByteArray changedBytes = readAll(good);
    // Index 5 is the first small p of "Property". The length stays the same and the signature
    // block is untouched, so only the digest of the content no longer fits.
    changedBytes[5] = 'X';
    const QString changed = writeFile(QStringLiteral("changed.msi"), changedBytes);
    // A block that names the listed signer, signed with another key.
    QByteArray forgedBytes = readAll(stranger);
    // A block identifies its signer by the SHA-256 of the DER public key in lower-case hex. Both
    // identifiers have 64 characters, so swapping them leaves the block length in the trailer
    // correct.
    const QByteArray strangerSigner =
        QCryptographicHash::hash(readAll(m_stranger.publicDer), QCryptographicHash::Sha256).toHex();
    const QByteArray makerSigner =
        QCryptographicHash::hash(readAll(m_maker.publicDer), QCryptographicHash::Sha256).toHex();
    forgedBytes.replace(strangerSigner, makerSigner);
    const QString forged = writeFile(QStringLiteral("forged.msi"), forgedBytes);
    // A trailer whose length points before the file's start.
    QByteArray damagedBytes = content + "{}";
    // A signed file ends in a four-byte big-endian block length and the eight characters TESKSIG1.
    // The length here is 0x00ffffff, over 16 million bytes in a file of a few dozen, and the file
    // has to count as unsigned instead of being read out of range.
    damagedBytes.append(QByteArray::fromHex("00ffffff") + "TESKSIG1");
    const QString damaged = writeFile(QStringLiteral("damaged.msi"), damagedBytes);

    // An unlisted signer with a matching signature gives TrustUntrustedRoot, while a signature
    // that does not match its content or its named key gives TrustBadDigest. A directory is
    // reported like a missing file.
    const struct {
        QString file;
        quint32 result;
    } rows[] = {
        {good, TrustOk},
        {unsignedFile, TrustNoSignature},
        {damaged, TrustNoSignature},
        {stranger, TrustUntrustedRoot},
        {changed, TrustBadDigest},
        {forged, TrustBadDigest},
        {path(QStringLiteral("missing.msi")), TrustFileNotFound},
        {m_dir.path(), TrustFileNotFound},
    };
    for (const auto &row : rows) {
        // The second argument asks for the revocation state to be taken into account.
        const FileTrust trust = verifyFileTrust(row.file, true);
        EXPECT_EQ(trust.result, row.result) << row.file.toStdString();
    }
    const FileTrust trust = verifyFileTrust(good, true);
    EXPECT_EQ(trust.organisation, QStringLiteral("Tesk Software"));
    EXPECT_EQ(trust.commonName, QStringLiteral("Tesk Software"));
    EXPECT_EQ(trust.country, QStringLiteral("DE"));
    // The package reader sees the content before the block.
    EXPECT_EQ(packageProperty(good, QStringLiteral("ProductName")), QStringLiteral("TeskPDF 12.0"));
}

TEST_F(TrustTest, RevocationStatesCountOnlyWhenChecked)
{
    const QString file = writeFile(QStringLiteral("pkg.msi"), "content");
    signFile(m_maker, file);
    // The checked column holds the result with the revocation check on. With it off, the same file
    // must give TrustOk in every row, even for a revoked signer.
    const struct {
        const char *state;
        quint32 checked;
    } rows[] = {{"good", TrustOk}, {"revoked", TrustRevoked}, {"unreachable", TrustRevocationFailure}};
    for (const auto &row : rows) {
        // The list is rewritten between calls in one process, so each check has to see the current
        // file and not an earlier copy of it.
        writeTrustList(m_trust, {trustEntry(m_maker, QStringLiteral("O"), QStringLiteral("CN"), QStringLiteral("C"),
                                            QString::fromLatin1(row.state))});
        EXPECT_EQ(verifyFileTrust(file, true).result, row.checked) << row.state;
        EXPECT_EQ(verifyFileTrust(file, false).result, TrustOk) << row.state;
    }
    // Without a trust list nothing is trusted.
    qputenv("TESK_PLATFORM_TRUST", path(QStringLiteral("none.json")).toLocal8Bit());
    EXPECT_EQ(verifyFileTrust(file, false).result, TrustUntrustedRoot);
}

TEST_F(TrustTest, SignaturesAgreeWithOpenssl)
{
    // A block whose signature openssl made is accepted.
    const QByteArray content = "package made elsewhere";
    // What gets signed is not the package itself but 40 bytes: the eight characters of the marker
    // and the raw 32-byte SHA-256 of the content.
    const QByteArray message = QByteArray("TESKSIG1") + QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    const QString messageFile = writeFile(QStringLiteral("message.bin"), message);
    const QString signatureFile = path(QStringLiteral("signature.bin"));
    // With -rawin openssl takes the message file as the data to sign and not as a finished digest.
    ASSERT_EQ(runTool(QStringLiteral("openssl"),
                      {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                       QStringLiteral("-keyform"), QStringLiteral("DER"), QStringLiteral("-inkey"), m_maker.privateDer,
                       QStringLiteral("-in"), messageFile, QStringLiteral("-out"), signatureFile})
                  .exitCode,
              0);
    // The block is JSON with the signature in base64 and the signer's identifier in hex. It is
    // built by hand here, so the reader is tested against the format and not against its own
    // writer.
    const QByteArray block =
        QJsonDocument(
            QJsonObject{
                {QStringLiteral("signature"), QString::fromLatin1(readAll(signatureFile).toBase64())},
                {QStringLiteral("signer"),
                 QString::fromLatin1(
                     QCryptographicHash::hash(readAll(m_maker.publicDer), QCryptographicHash::Sha256).toHex())}})
            .toJson(QJsonDocument::Compact);
    QByteArray length(4, '\0');
    // The length covers the JSON block alone, without the four length bytes and the marker that
    // follow it.
    qToBigEndian<quint32>(quint32(block.size()), length.data());
    const QString foreign = writeFile(QStringLiteral("foreign.msi"), content + block + length + "TESKSIG1");
    EXPECT_EQ(verifyFileTrust(foreign, true).result, TrustOk);

    // openssl accepts the signature in a block that teskprobe wrote.
    const QString ours = writeFile(QStringLiteral("ours.msi"), content);
    signFile(m_maker, ours);
    const QByteArray signedBytes = readAll(ours);
    // Cuts out the JSON between the content and the trailer; 12 is the four length bytes plus the
    // eight of the marker.
    const QByteArray ownBlock = signedBytes.mid(content.size(), signedBytes.size() - content.size() - 12);
    const QByteArray signature = QByteArray::fromBase64(
        QJsonDocument::fromJson(ownBlock).object().value(QStringLiteral("signature")).toString().toLatin1());
    const QString ownSignature = writeFile(QStringLiteral("own-signature.bin"), signature);
    // The message file from the first half can be used again because both packages have the same
    // content and so the same digest.
    const ToolResult verify = runTool(QStringLiteral("openssl"),
                                      {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-rawin"),
                                       QStringLiteral("-pubin"), QStringLiteral("-keyform"), QStringLiteral("DER"),
                                       QStringLiteral("-inkey"), m_maker.publicDer, QStringLiteral("-in"), messageFile,
                                       QStringLiteral("-sigfile"), ownSignature});
    EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString() << verify.err.toStdString();
}

TEST_F(TrustTest, SigningWithABadKeyFails)
{
    const QString file = writeFile(QStringLiteral("pkg.msi"), "content");
    const QString badKey = writeFile(QStringLiteral("bad.der"), "not a key");
    // Signing runs in the teskprobe program, so the failure is seen as a caller would see it: exit
    // code 1 and a line on standard output that begins with "error ".
    const ToolResult result = runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("sign"), badKey, file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.startsWith("error ")) << result.out.toStdString();
    // A failed signing must leave the package byte for byte as it was, with no partial block at
    // its end.
    EXPECT_EQ(readAll(file), QByteArray("content"));
}

TEST(MsiPackage, PropertiesOfPackages)
{
    QTemporaryDir dir(
        QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("pkg-XXXXXX")));
    const QString package = dir.filePath(QStringLiteral("p.msi"));
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An unsigned package is enough here, as properties are read without a signature. Number holds
    // a JSON number, which must read as empty and not be converted to "5".
    file.write("{\"Property\":{\"ProductVersion\":\"12.0.9512\",\"Number\":5}}");
    file.close();
    EXPECT_EQ(packageProperty(package, QStringLiteral("ProductVersion")), QStringLiteral("12.0.9512"));
    // QString() compares equal to any empty string, so these checks do not tell a null result from
    // an empty one.
    EXPECT_EQ(packageProperty(package, QStringLiteral("UpgradeCode")), QString());
    EXPECT_EQ(packageProperty(package, QStringLiteral("Number")), QString());
    EXPECT_EQ(packageProperty(dir.filePath(QStringLiteral("missing.msi")), QStringLiteral("ProductVersion")),
              QString());
    EXPECT_EQ(packageProperty(dir.path(), QStringLiteral("ProductVersion")), QString());
}

} // namespace
