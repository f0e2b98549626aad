/*
 * Checks that registry keys and values set in memory come back after a save to a JSON file and a
 * fresh load, and that lookups ignore case while listings keep the spelling a key was first given.
 * The tests that save or load go through TESK_PLATFORM_REGISTRY, which the fixture points at a
 * file in a new temporary folder before each test and unsets afterwards. The others change a
 * Registry object in memory and never save it. Missing keys, missing values and an unusable file
 * are covered through the returned codes.
 */
#include "platform/registry/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using teskplatform::Registry;

namespace {

class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("TESK_PLATFORM_REGISTRY", m_dir.filePath(QStringLiteral("registry.json")).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("TESK_PLATFORM_REGISTRY"); }

    // The XXXXXX is replaced by a unique ending, so each test starts without a registry file. The
    // folder is removed with the fixture object, after TearDown.
    QTemporaryDir m_dir{
        QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(QStringLiteral("registry-XXXXXX"))};
};

const QString kRuntime = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64");

TEST_F(RegistryTest, ValuesSurviveASaveAndNamesIgnoreCase)
{
    // No file exists yet, so this load has to give an empty registry.
    Registry registry = Registry::load();
    EXPECT_FALSE(registry.keyExists(Registry::LocalMachine, kRuntime));
    registry.setValue(Registry::LocalMachine, kRuntime, QStringLiteral("Version"), QStringLiteral("v14.44.35211.00"));
    // An empty value name stands for the key's default value, as in the Windows registry.
    registry.setValue(Registry::ClassesRoot, QStringLiteral(".tdoc"), QString(), QStringLiteral("Tesk.Document"));
    ASSERT_EQ(registry.save(), Registry::Success);

    const Registry reread = Registry::load();
    QString value;
    // The key is asked for in lower case and the value name in upper case, so both comparisons
    // must ignore case.
    EXPECT_EQ(reread.queryValue(Registry::LocalMachine, kRuntime.toLower(), QStringLiteral("VERSION"), &value),
              Registry::Success);
    EXPECT_EQ(value, QStringLiteral("v14.44.35211.00"));
    EXPECT_EQ(reread.queryValue(Registry::ClassesRoot, QStringLiteral(".TDOC"), QString(), &value), Registry::Success);
    EXPECT_EQ(value, QStringLiteral("Tesk.Document"));
    // The hives are apart.
    EXPECT_EQ(reread.queryValue(Registry::ClassesRoot, kRuntime, QStringLiteral("Version"), &value),
              Registry::FileNotFound);
    // The key exists here and only the value is missing, yet the code is the same as for a missing
    // key.
    EXPECT_EQ(reread.queryValue(Registry::LocalMachine, kRuntime, QStringLiteral("Missing"), &value),
              Registry::FileNotFound);
}

TEST_F(RegistryTest, KeysKeepTheirFirstSpelling)
{
    Registry registry;
    // Creating a deep key also creates its parents. The second call spells the first two levels
    // differently and must land in the same keys, adding only PropertySheetHandlers.
    registry.createKey(Registry::ClassesRoot,
                       QStringLiteral("Tesk.Document\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}"));
    registry.createKey(Registry::ClassesRoot, QStringLiteral("TESK.DOCUMENT\\shellex\\PropertySheetHandlers"));
    registry.setValue(Registry::ClassesRoot, QStringLiteral("tesk.document"), QStringLiteral("name"),
                      QStringLiteral("a"));
    // NAME meets the existing value "name" and replaces its data, so the query for "Name" below
    // gives "b".
    registry.setValue(Registry::ClassesRoot, QStringLiteral("tesk.document"), QStringLiteral("NAME"),
                      QStringLiteral("b"));
    QStringList names;
    // An empty path lists the top keys of the hive.
    ASSERT_EQ(registry.subkeys(Registry::ClassesRoot, QString(), &names), Registry::Success);
    EXPECT_EQ(names, QStringList{QStringLiteral("Tesk.Document")});
    ASSERT_EQ(registry.subkeys(Registry::ClassesRoot, QStringLiteral("tesk.document\\SHELLEX"), &names),
              Registry::Success);
    // The list is sorted, not in order of creation: "P" comes before "{", although the key in
    // braces was made first.
    EXPECT_EQ(names, (QStringList{QStringLiteral("PropertySheetHandlers"),
                                  QStringLiteral("{e357fccd-a995-4576-b01f-234630154e96}")}));
    QString value;
    registry.queryValue(Registry::ClassesRoot, QStringLiteral("Tesk.Document"), QStringLiteral("Name"), &value);
    EXPECT_EQ(value, QStringLiteral("b"));
    EXPECT_EQ(registry.subkeys(Registry::ClassesRoot, QStringLiteral("Other"), &names), Registry::FileNotFound);
}

TEST_F(RegistryTest, DeletionsReportMissingKeysAndValues)
{
    Registry registry;
    registry.setValue(Registry::ClassesRoot, QStringLiteral("A\\B\\C"), QStringLiteral("v"), QStringLiteral("1"));
    registry.setValue(Registry::ClassesRoot, QStringLiteral("A"), QStringLiteral("w"), QStringLiteral("2"));
    EXPECT_EQ(registry.deleteValue(Registry::ClassesRoot, QStringLiteral("a\\b\\c"), QStringLiteral("V")),
              Registry::Success);
    // The value went with the call before, so deleting it again reports it missing.
    EXPECT_EQ(registry.deleteValue(Registry::ClassesRoot, QStringLiteral("A\\B\\C"), QStringLiteral("v")),
              Registry::FileNotFound);
    EXPECT_EQ(registry.deleteValue(Registry::ClassesRoot, QStringLiteral("X"), QStringLiteral("v")),
              Registry::FileNotFound);
    // Losing its last value does not remove a key.
    EXPECT_TRUE(registry.keyExists(Registry::ClassesRoot, QStringLiteral("A\\B\\C")));
    // Deleting A\B takes C along, while the parent A keeps its value "w", as the last query shows.
    EXPECT_EQ(registry.deleteTree(Registry::ClassesRoot, QStringLiteral("a\\b")), Registry::Success);
    EXPECT_FALSE(registry.keyExists(Registry::ClassesRoot, QStringLiteral("A\\B")));
    EXPECT_TRUE(registry.keyExists(Registry::ClassesRoot, QStringLiteral("A")));
    EXPECT_EQ(registry.deleteTree(Registry::ClassesRoot, QStringLiteral("A\\B")), Registry::FileNotFound);
    QString value;
    EXPECT_EQ(registry.queryValue(Registry::ClassesRoot, QStringLiteral("A"), QStringLiteral("w"), &value),
              Registry::Success);
}

TEST_F(RegistryTest, DamagedOrUnnamedFileGivesAnEmptyRegistry)
{
    QFile file(qEnvironmentVariable("TESK_PLATFORM_REGISTRY"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    // load returns a registry and no error code, so damage shows only as missing keys.
    EXPECT_FALSE(Registry::load().keyExists(Registry::LocalMachine, QStringLiteral("SOFTWARE")));
    qunsetenv("TESK_PLATFORM_REGISTRY");
    // With the variable unset there is no file to write to, and save must report that.
    EXPECT_EQ(Registry().save(), Registry::WriteFault);
}

} // namespace
