// The recent-documents store: path rules and thumbnail keys (checked with sha1sum), reading
// what other programs wrote, removal, and removal while another process holds the lock.
#include "apps/suite/app/suite_recent.h"

#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

using namespace suitetest;
using testsupport::runTool;

namespace {

// Drives the recent-documents functions against JSON and image files in a scratch folder and
// checks the result by reading the files back. Expected thumbnail names come from the external
// sha1sum tool, whose output starts with the 40 hex digits kept here, so the key is compared with
// an independent calculation. The tests lead from pure path rules through loading and rewriting
// the list to a removal that competes with a second process. entriesOf parses the stored list
// directly instead of through loadRecentEntries, so writing is judged separately from reading.
QString sha1sum(const QByteArray &text)
{
    const auto result = runTool(QStringLiteral("sha1sum"), {}, text);
    return QString::fromLatin1(result.out.left(40));
}

QJsonArray entriesOf(const QString &folder)
{
    return QJsonDocument::fromJson(readFile(recentJsonPath(folder))).object().value("entries").toArray();
}

} // namespace

TEST(RecentStore, PathRulesAndThumbnails)
{
    const QString key = sha1sum("/docs/a.tkma");
    // The spellings differ in case, separators, dot segments and surplus slashes, yet must give
    // one key. In the last one the doubled slash, "sub/.." and the trailing slash drop out, which
    // leaves /docs/a.tkma before hashing.
    for (const char *path : {"/Docs/A.tkma", "/docs/./a.tkma", "\\docs\\A.TKMA", "//docs/sub/../a.tkma/"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(samePath(QString::fromUtf8(path), QStringLiteral("/docs/a.tkma")));
        EXPECT_EQ(thumbnailPath(QStringLiteral("/data"), QString::fromUtf8(path)), "/data/thumbs/" + key + ".png");
    }
    EXPECT_FALSE(samePath(QStringLiteral("/docs/a.tkma"), QStringLiteral("/docs/b.tkma")));
    EXPECT_EQ(recentJsonPath(QStringLiteral("/data")), QStringLiteral("/data/recent.json"));
}

TEST(RecentStore, ReadingWhatProgramsWrote)
{
    const QString folder = scratchFolder();
    struct Case {
        const char *what;
        QByteArray json;
        QStringList paths;
    };
    const Case cases[] = {
        {"missing file", QByteArray(), {}},
        {"no object", "[1, 2]", {}},
        {"no entries", R"({"version": 1})", {}},
        {"broken JSON", R"({"entries": [{"path": "/a")", {}},
        {"mixed elements",
         R"({"version": 2, "entries": [{"path": "/a", "ident": "teskpdf", "time": "2026-01-02T03:04:05"},
            7, {"path": ""}, {"ident": "x"}, {"path": "/b", "time": "yesterday"}]})",
         {"/a", "/b"}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        // The cases share one folder, so the file of the previous case has to go first; a case
        // without JSON would otherwise read its predecessor's list.
        QFile::remove(recentJsonPath(folder));
        // Null means that no file is written at all; an empty but non-null array would create an
        // empty file instead.
        if (!item.json.isNull())
            writeFile(recentJsonPath(folder), item.json);
        const QList<SuiteRecentEntry> entries = loadRecentEntries(folder);
        QStringList paths;
        for (const SuiteRecentEntry &entry : entries)
            paths << entry.path;
        EXPECT_EQ(paths, item.paths);
        // Two paths come only from the mixed case. Of its five elements the number, the empty path
        // and the missing path are dropped, while /b survives its unreadable time and merely gets
        // an invalid one.
        if (paths.size() == 2) {
            EXPECT_EQ(entries[0].ident, QStringLiteral("teskpdf"));
            EXPECT_EQ(entries[0].time, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
            EXPECT_FALSE(entries[1].time.isValid());
        }
    }
}

TEST(RecentStore, Removal)
{
    const QString folder = scratchFolder();
    // The first and last entries are two spellings of one document. Version 2 and the entry with
    // the empty path are there to show what rewriting changes beyond the removal itself.
    writeFile(recentJsonPath(folder), R"({"version": 2, "entries": [
        {"path": "/Docs/A.tkma", "ident": "teskdesigner", "time": "2026-01-02T03:04:05Z"},
        {"path": ""},
        {"path": "/docs/b.pdf", "ident": "teskpdf", "time": ""},
        {"path": "/docs/./a.tkma", "ident": "teskdesigner", "time": "2026-01-03T00:00:00Z"}]})");
    const QString thumb = thumbnailPath(folder, QStringLiteral("/docs/a.tkma"));
    writeFile(thumb, "png");

    // A third spelling is passed, and one call has to take out both matching entries together with
    // the thumbnail stored under the shared key.
    EXPECT_TRUE(removeRecentEntry(folder, QStringLiteral("/DOCS/a.tkma")));
    EXPECT_FALSE(QFile::exists(thumb));
    const QJsonObject root = QJsonDocument::fromJson(readFile(recentJsonPath(folder))).object();
    // Rewriting puts version 1 in place of the 2 that was read. The entry with the empty path is
    // gone too, since loading skips it, and the empty time of b.pdf stays an empty string.
    EXPECT_EQ(root.value("version").toInt(), 1);
    EXPECT_EQ(entriesOf(folder),
              QJsonArray({QJsonObject{{"path", "/docs/b.pdf"}, {"ident", "teskpdf"}, {"time", ""}}}));
    // Nothing to remove and no thumbnail: the file is still written, the answer true.
    EXPECT_TRUE(removeRecentEntry(folder, QStringLiteral("/nothing")));
    EXPECT_EQ(entriesOf(folder).size(), 1);
    // A missing file counts as an empty list; an empty folder name fails.
    const QString fresh = folder + "/new/sub";
    // The folder new/sub does not exist yet, so the removal has to create it before it can write
    // the empty list.
    EXPECT_TRUE(removeRecentEntry(fresh, QStringLiteral("/x")));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(recentJsonPath(fresh))).object(),
              (QJsonObject{{"version", 1}, {"entries", QJsonArray()}}));
    EXPECT_FALSE(removeFromRecentFile(QString(), QStringLiteral("/x")));
    // Timestamps are written back as Qt writes ISO dates.
    QList<SuiteRecentEntry> entries{{"/t", "teskpdf", QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC)}};
    ASSERT_TRUE(writeRecentFile(recentJsonPath(folder), entries));
    EXPECT_EQ(entriesOf(folder)[0].toObject().value("time").toString(), QStringLiteral("2026-05-06T07:08:09Z"));
}

TEST(RecentStore, RemovalWhileAnotherProcessHoldsTheLock)
{
    const QString folder = scratchFolder();
    writeFile(recentJsonPath(folder), R"({"version": 1, "entries": [{"path": "/a", "ident": "x", "time": ""}]})");
    // A byte copy taken before the attempt lets cmp show later that a failed removal did not even
    // reformat the file.
    QFile::copy(recentJsonPath(folder), folder + "/before.json");
    const QString thumb = thumbnailPath(folder, QStringLiteral("/a"));
    writeFile(thumb, "png");

    QProcess holder;
    holder.start(QStringLiteral(TESKPROBE_PATH),
                 {QStringLiteral("suite-hold-lock"), recentJsonPath(folder) + ".lock", QStringLiteral("15000")});
    // The removal may start only after the helper has reported the lock; otherwise it could win
    // the race and succeed.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput(), QByteArray("locked\n"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(removeRecentEntry(folder, QStringLiteral("/a")));
    // The removal has to keep trying for about five seconds before it gives up, so an early false
    // would fail here.
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_FALSE(QFile::exists(thumb)); // the thumbnail goes before the lock is tried
    EXPECT_EQ(runTool(QStringLiteral("cmp"), {recentJsonPath(folder), folder + "/before.json"}).exitCode, 0);
    // The lock is released at the latest when the helper ends, so the second attempt waits for
    // that.
    holder.waitForFinished(20000);
    // Once the holder is gone the removal goes through.
    EXPECT_TRUE(removeRecentEntry(folder, QStringLiteral("/a")));
    EXPECT_TRUE(entriesOf(folder).isEmpty());
}
