// Code-signing material for tests of the signature checks and the installers: Ed25519 keys
// made with openssl, the trust list that names their signers, and signing with teskprobe.
#pragma once

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

struct SigningKey {
    QString privateDer; // PKCS#8 DER file
    QString publicDer;  // SubjectPublicKeyInfo DER file
};

// A new key pair in `folder`, files NAME.der and NAME.pub.der.
inline SigningKey makeSigningKey(const QString &folder, const QString &name)
{
    SigningKey key{QDir(folder).filePath(name + QStringLiteral(".der")),
                   QDir(folder).filePath(name + QStringLiteral(".pub.der"))};
    EXPECT_EQ(runTool(QStringLiteral("openssl"),
                      {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), key.privateDer})
                  .exitCode,
              0);
    EXPECT_EQ(runTool(QStringLiteral("openssl"),
                      {QStringLiteral("pkey"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                       key.privateDer, QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER"),
                       QStringLiteral("-out"), key.publicDer})
                  .exitCode,
              0);
    return key;
}

// One signer of the trust list.
inline QJsonObject trustEntry(const SigningKey &key, const QString &organisation, const QString &commonName,
                              const QString &country, const QString &revocation = QStringLiteral("good"))
{
    QFile file(key.publicDer);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonObject{{QStringLiteral("publicKey"), QString::fromLatin1(file.readAll().toBase64())},
                       {QStringLiteral("O"), organisation},
                       {QStringLiteral("CN"), commonName},
                       {QStringLiteral("C"), country},
                       {QStringLiteral("revocation"), revocation}};
}

inline void writeTrustList(const QString &path, const QJsonArray &signers)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("signers"), signers}}).toJson());
}

// Appends a signature block with teskprobe.
inline void signFile(const SigningKey &key, const QString &path)
{
    const ToolResult result = runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("sign"), key.privateDer, path});
    ASSERT_EQ(result.exitCode, 0) << result.out.toStdString();
}

} // namespace testsupport
