// The platform's stand-ins set up for a program that a test runs: a root folder of its own below
// TESK_TEST_TMP with the Windows folder and its Temp, the product store, the arranged exit codes
// of the stand-in programs, the call log and a trust list of signers made with openssl; fake
// programs of the given names in the root (the working folder) and in a folder put first on
// PATH, which must never run: they leave fakeMarker() behind when they do.
#pragma once

#include "tests/support/signing_fixture.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace testsupport {

// A signer of the trust list: its key files are <root>/<keyName>.der and .pub.der.
struct TrustedSigner {
    QString keyName;
    QString organisation;
    QString commonName;
    QString country;
};

class PlatformStandIns {
public:
    // The root's name starts with `prefix` ("setup" gives setup-XXXXXX).
    PlatformStandIns(const QString &prefix, const QStringList &fakePrograms, const QList<TrustedSigner> &signers)
        : m_dir(
            QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(prefix + QStringLiteral("-XXXXXX")))
    {
        EXPECT_TRUE(m_dir.isValid());
        root = QDir(m_dir.path()).canonicalPath();
        QDir().mkpath(root + QStringLiteral("/path"));
        QDir().mkpath(root + QStringLiteral("/windows/Temp"));
        for (const QString &folder : {root, root + QStringLiteral("/path")}) {
            for (const QString &name : fakePrograms) {
                const QString fake = folder + QLatin1Char('/') + name;
                writeStandInFile(fake, "#!/bin/sh\necho \"$0 $*\" >> '" + fakeMarker().toUtf8() + "'\nexit 0\n");
                QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
        writeStandInFile(path("products.json"), "{\"products\": []}");
        writeStandInFile(path("programs.json"), "{}");
        QJsonArray trusted;
        for (const TrustedSigner &signer : signers) {
            keys.append(makeSigningKey(root, signer.keyName));
            trusted.append(trustEntry(keys.last(), signer.organisation, signer.commonName, signer.country));
        }
        writeTrustList(path("trust.json"), trusted);
    }

    QString path(const char *name) const { return root + QLatin1Char('/') + QLatin1String(name); }
    QString fakeMarker() const { return root + QStringLiteral("/fake-program-ran"); }

    // The system's environment with the stand-ins' variables, without the overrides, which the
    // caller applies after adding its own (withOverrides).
    QProcessEnvironment standInEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), root + QStringLiteral("/path:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("ProgramData"), root + QStringLiteral("/ProgramData"));
        env.insert(QStringLiteral("TESK_PLATFORM_WINDOWS_DIR"), root + QStringLiteral("/windows"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/userdata"));
        env.insert(QStringLiteral("TESK_PLATFORM_PRODUCTS"), path("products.json"));
        env.insert(QStringLiteral("TESK_PLATFORM_PROGRAMS"), path("programs.json"));
        env.insert(QStringLiteral("TESK_PLATFORM_CALL_LOG"), path("calls.log"));
        env.insert(QStringLiteral("TESK_PLATFORM_TRUST"), path("trust.json"));
        return env;
    }
    QProcessEnvironment withOverrides(QProcessEnvironment env) const
    {
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void setProducts(const QJsonArray &products) const
    {
        writeStandInFile(path("products.json"),
                         QJsonDocument(QJsonObject{{QStringLiteral("products"), products}}).toJson());
    }

    // jq's answer to a filter over a file, one line per result; none for a missing file.
    static QStringList jq(const QString &filter, const QString &file)
    {
        if (!QFileInfo::exists(file))
            return {};
        const ToolResult result = runTool(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
        return QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // "ProductCode VersionString" of each product in the store.
    QStringList installedProducts() const
    {
        return jq(QStringLiteral(".products[] | .ProductCode + \" \" + .VersionString"), path("products.json"));
    }

    static void writeStandInFile(const QString &file, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        out.write(bytes);
    }

    QHash<QString, QString> overrides; // environment variables that differ from the fixture's
    QString root;
    QList<SigningKey> keys; // of the signers, in their order

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
