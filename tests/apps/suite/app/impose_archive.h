// The TeskImpose 12.0 installer archive that the suite's install tests offer, the scene they
// start from and its environment, and the product codes a product store lists.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/support/signing_fixture.h"
#include "tests/support/tool_run.h"

#include "suite_probe.h"
#include "suite_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QProcessEnvironment>
#include <QStringList>

namespace suitetest {

// The product code of the installed TeskPDF, of its update and of TeskImpose.
inline const QString kPdfCode = QStringLiteral("{11111111-0000-0000-0000-000000000001}");
inline const QString kPdfUpdateCode = QStringLiteral("{11111111-0000-0000-0000-000000009427}");
inline const QString kImposeCode = QStringLiteral("{22222222-1111-2222-3333-444444444444}");

// The installer archive of build 9427 of a program of version 12.0 as the maker ships it, made
// below root as name.zip: the signed package (with the program's main component below the
// folder INSTALLDIR, a property of the package) and the runtime redistributable stand-in taken
// from runtimeFolder, signed by its maker.
inline QByteArray installerArchive(const QString &root, const testsupport::SigningKey &maker,
                                   const testsupport::SigningKey &microsoft, const QString &runtimeFolder,
                                   const char *installer, const QString &productCode, const QString &name)
{
    const InstallerInfo *info = findInstaller(QString::fromLatin1(installer));
    const QString staging = root + "/staging-" + name;
    const QString top = staging + '/' + name + " 12";
    const QString package = top + '/' + name + ".msi";
    const QString component = QString::fromLatin1(info->componentCode).left(33) + "2027}";
    writeFile(package, QJsonDocument(
                           QJsonObject{{"Property", QJsonObject{{"ProductCode", productCode},
                                                                {"UpgradeCode", QString::fromLatin1(info->upgradeCode)},
                                                                {"ProductName", name + " 12.0 (Build 9427)"},
                                                                {"ProductVersion", "12.0.9427"},
                                                                {"INSTALLDIR", root + "/apps/"}}},
                                       {"Component", QJsonObject{{component, "[INSTALLDIR]" + name}}}})
                           .toJson());
    testsupport::signFile(maker, package);
    const QString runtime = top + "/Packages/vc_redist.x64.exe";
    QDir().mkpath(QFileInfo(runtime).path());
    EXPECT_TRUE(QFile::copy(runtimeFolder + "/vc_redist.x64.exe", runtime));
    testsupport::signFile(microsoft, runtime);
    const QString zipFile = root + '/' + name + ".zip";
    const auto zip = testsupport::runTool(
        "sh", {"-c", "cd \"$0\" && zip -q -r -D \"$1\" \"$2\"", staging, zipFile, QFileInfo(top).fileName()});
    EXPECT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    return readFile(zipFile);
}

// The stores below s for installing: a trust list of the maker's and the runtime maker's new
// keys, a registry whose runtime is installed already (the redistributable is not run) and no
// programs. Gives the signed archives of TeskImpose and of the TeskPDF update, made with the
// stand-in from runtimeFolder.
inline QPair<QByteArray, QByteArray> writeImposeOffer(const QString &s, const QString &runtimeFolder)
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
    return {installerArchive(s, maker, microsoft, runtimeFolder, "imp", kImposeCode, "TeskImpose"),
            installerArchive(s, maker, microsoft, runtimeFolder, "pdf", kPdfUpdateCode, "TeskPDF")};
}

// The scene of the suite's install tests below s: the stores of writeImposeOffer, TeskPDF
// 12.0 build 9426 installed, and TeskImpose 12.0 build 9427 and the TeskPDF update to build
// 9427 offered in s/U.
inline void writeImposeScene(const QString &s, const QString &runtimeFolder)
{
    const auto [impose, pdfUpdate] = writeImposeOffer(s, runtimeFolder);
    writeFile(s + "/apps/TeskPDF", "#!/bin/sh\n");
    const QJsonObject pdf = installedProductEntry("pdf", kPdfCode, "12.0.9426", s + "/apps/TeskPDF");
    writeFile(s + "/products.json", QJsonDocument(QJsonObject{{"products", QJsonArray{pdf}}}).toJson());
    writeFile(s + "/U/TeskImpose.zip", impose);
    writeFile(s + "/U/imp.xml", offerXml(9427, "fixture:TeskImpose.zip", impose));
    writeFile(s + "/U/TeskPDF.zip", pdfUpdate);
    writeFile(s + "/U/pdf.xml", offerXml(9427, "fixture:TeskPDF.zip", pdfUpdate));
}

// Points a suite run at that scene: its bridge below s/B on a channel named after tag, the
// updates in s/U and the platform's stores below s.
inline void setSceneEnvironment(QProcessEnvironment &env, const QString &s, const char *tag)
{
    const std::pair<const char *, QString> vars[] = {
        {"TESK_BRIDGE", "1"},
        {"TESK_SUITE_BASE", s + "/B"},
        {"TESK_SUITE_SCREEN", "1280x800"},
        {"TESK_SUITE_REGISTRY", "system"},
        {"TESK_SUITE_UPDATES", s + "/U"},
        {"TESK_SUITE_CHANNEL",
         QStringLiteral("tesk-%1-%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid())},
        {"TESK_PLATFORM_PRODUCTS", s + "/products.json"},
        {"TESK_PLATFORM_REGISTRY", s + "/registry.json"},
        {"TESK_PLATFORM_PROGRAMS", s + "/programs.json"},
        {"TESK_PLATFORM_CALL_LOG", s + "/calls.log"},
        {"TESK_PLATFORM_TRUST", s + "/trust.json"},
    };
    for (const auto &[name, value] : vars)
        env.insert(QString::fromLatin1(name), value);
}

// The product codes of a product store, in its order.
inline QStringList productCodes(const QString &store)
{
    QStringList codes;
    for (const QJsonValue &product : QJsonDocument::fromJson(readFile(store)).object().value("products").toArray())
        codes << product.toObject().value("ProductCode").toString();
    return codes;
}

// Through the suite's jobs in the scene s: installs TeskImpose, updates TeskPDF to the build of
// the same generation and uninstalls it. Each shows on its tile at once, and the suite (process
// pid) is left with no defunct child; the msiexec stand-in logs its three calls in s/calls.log.
inline void installUpdateUninstallShowOnTiles(BridgedSuite &suite, const QString &s)
{
    const qint64 pid = suite.process.processId();
    const auto tileShows = [&](const char *id, const char *state, int installedBuild, int updateBuild) {
        SCOPED_TRACE(id);
        const QJsonObject tile = suite.probe.tile(QString::fromLatin1(id));
        EXPECT_EQ(tile.value("state").toString(), QLatin1String(state));
        EXPECT_EQ(tile.value("installedBuild").toInt(), installedBuild);
        EXPECT_EQ(tile.value("updateBuild").toInt(), updateBuild);
        EXPECT_TRUE(waitUntil([&] { return defunctChildren(pid).isEmpty(); }))
            << defunctChildren(pid).join(' ').toStdString();
    };
    tileShows("teskpdf", "installed", 9426, 9427);
    suite.runJob("teskimpose", "install");
    EXPECT_EQ(productCodes(s + "/products.json"), (QStringList{kPdfCode, kImposeCode}));
    tileShows("teskimpose", "installed", 9427, 0);
    // The update replaces the build of the same generation.
    suite.runJob("teskpdf", "updateProgram");
    EXPECT_EQ(productCodes(s + "/products.json"), (QStringList{kImposeCode, kPdfUpdateCode}));
    tileShows("teskpdf", "installed", 9427, 0);
    suite.runJob("teskpdf", "uninstall");
    EXPECT_EQ(productCodes(s + "/products.json"), QStringList{kImposeCode});
    tileShows("teskpdf", "notInstalled", 0, 0);
    const auto calls = testsupport::runTool("jq", {"-c", "[.program, .args[0]]", s + "/calls.log"});
    EXPECT_EQ(calls.out, "[\"msiexec\",\"/i\"]\n[\"msiexec\",\"/i\"]\n[\"msiexec\",\"/x\"]\n");
}

} // namespace suitetest
