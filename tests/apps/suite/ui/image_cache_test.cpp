// The image cache: entry names from the trimmed key, folders created on write, failed writes
// that leave the old entry.
#include "apps/suite/ui/image_cache.h"

#include "tests/apps/suite/app/suite_test_support.h"
#include "tests/support/tool_run.h"

using namespace suitetest;

TEST(ImageCache, EntryNameIsTheKeysSha1)
{
    const QString key = QStringLiteral("https://icons.example.test/päd.png?v=2");
    const auto sum = testsupport::runTool("sh", {"-c", "printf %s \"$0\" | sha1sum", key});
    ASSERT_EQ(sum.exitCode, 0);
    const QString digest = QString::fromLatin1(sum.out.left(40));
    EXPECT_EQ(imageCachePath("/c", key), QStringLiteral("/c/") + digest + QStringLiteral(".img"));
    EXPECT_EQ(imageCachePath("/c", QStringLiteral("  \t") + key + QStringLiteral(" \n")), imageCachePath("/c", key));
    EXPECT_EQ(imageCachePath("", key), QString());
    EXPECT_EQ(imageCachePath("/c", "   "), QString());
}

TEST(ImageCache, ReadsAndWrites)
{
    const QString root = scratchFolder();
    const QString a = root + "/a/icons";
    const QString b = root + "/b";
    EXPECT_EQ(readImageCache(a, "abc"), QByteArray());
    ASSERT_TRUE(writeImageCache(a, "abc", "one"));
    EXPECT_EQ(readImageCache(a, " abc "), QByteArray("one"));
    EXPECT_FALSE(writeImageCache(a, "abc", QByteArray()));
    EXPECT_EQ(readImageCache(a, "abc"), QByteArray("one"));
    EXPECT_FALSE(writeImageCache(a, "  ", "x"));
    EXPECT_EQ(readImageCache(a, "  "), QByteArray());
    ASSERT_TRUE(writeImageCache(b, "abc", "two"));
    EXPECT_EQ(readImageCache(a, "abc"), QByteArray("one"));
    EXPECT_EQ(readImageCache(b, "abc"), QByteArray("two"));
    EXPECT_EQ(QDir(a).entryList(QDir::Files).size(), 1);
    // A folder whose path is a regular file cannot hold entries, whoever runs the test.
    writeFile(root + "/file", "x");
    EXPECT_FALSE(writeImageCache(root + "/file", "abc", "three"));
    EXPECT_FALSE(writeImageCache(root + "/file/sub", "abc", "three"));
}
