// The TeskImpose 12.0 installer archive that the suite's install tests offer, and the product
// codes a product store lists.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/support/signing_fixture.h"
#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace suitetest {

inline const QString kImposeCode = QStringLiteral("{22222222-1111-2222-3333-444444444444}");

// The archive of TeskImpose 12.0 build 9427 as the maker ships it, made below root: the signed
// package and the runtime redistributable stand-in taken from runtimeFolder, signed by its maker.
inline QByteArray imposeArchive(const QString &root, const testsupport::SigningKey &maker,
                                const testsupport::SigningKey &microsoft, const QString &runtimeFolder)
{
    const InstallerInfo *info = findInstaller(QStringLiteral("imp"));
    const QString top = root + "/staging/TeskImpose 12";
    const QString package = top + "/TeskImpose.msi";
    writeFile(package, QJsonDocument(
                           QJsonObject{{"Property", QJsonObject{{"ProductCode", kImposeCode},
                                                                {"UpgradeCode", QString::fromLatin1(info->upgradeCode)},
                                                                {"ProductName", "TeskImpose 12.0 (Build 9427)"},
                                                                {"ProductVersion", "12.0.9427"}}}})
                           .toJson());
    testsupport::signFile(maker, package);
    const QString runtime = top + "/Packages/vc_redist.x64.exe";
    QDir().mkpath(QFileInfo(runtime).path());
    EXPECT_TRUE(QFile::copy(runtimeFolder + "/vc_redist.x64.exe", runtime));
    testsupport::signFile(microsoft, runtime);
    const auto zip = testsupport::runTool(
        "sh", {"-c", "cd \"$0\" && zip -q -r -D \"$1\" 'TeskImpose 12'", root + "/staging", root + "/TeskImpose.zip"});
    EXPECT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    return readFile(root + "/TeskImpose.zip");
}

// The stores below s for installing TeskImpose: a trust list of the maker's and the runtime
// maker's new keys, a registry whose runtime is installed already (the redistributable is not
// run) and no programs. Gives the signed archive, made with the stand-in from runtimeFolder.
inline QByteArray writeImposeOffer(const QString &s, const QString &runtimeFolder)
{
    const testsupport::SigningKey maker = testsupport::makeSigningKey(s, "maker");
    const testsupport::SigningKey microsoft = testsupport::makeSigningKey(s, "microsoft");
    const SignerIdentity &identity = makerSignerIdentity();
    testsupport::writeTrustList(
        s + "/trust.json",
        {testsupport::trustEntry(maker, identity.organisation, identity.commonName, identity.country),
         testsupport::trustEntry(microsoft, "Microsoft Corporation", "Microsoft Windows", "US")});
    QJsonObject runtimeKey{{"values", QJsonObject{{"Version", "v14.44.35211.00"}}}};
    for (const char *name : {"x64", "Runtimes", "VC", "14.0", "VisualStudio", "Microsoft", "SOFTWARE"})
        runtimeKey = QJsonObject{{"keys", QJsonObject{{QLatin1String(name), runtimeKey}}}};
    writeFile(s + "/registry.json", QJsonDocument(QJsonObject{{"HKEY_LOCAL_MACHINE", runtimeKey}}).toJson());
    writeFile(s + "/programs.json", "{}");
    return imposeArchive(s, maker, microsoft, runtimeFolder);
}

// The product codes of a product store, in its order.
inline QStringList productCodes(const QString &store)
{
    QStringList codes;
    for (const QJsonValue &product : QJsonDocument::fromJson(readFile(store)).object().value("products").toArray())
        codes << product.toObject().value("ProductCode").toString();
    return codes;
}

} // namespace suitetest
