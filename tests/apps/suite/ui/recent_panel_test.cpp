// The recent-documents panel on an application in automation mode with a recent.json fixture:
// rows, hint and show-all link, second lines under several locales, files that vanish while
// listed, opening through the drop router and the row pictures.
#include "apps/suite/ui/suite_recent_panel.h"
#include "apps/suite/ui/suite_widgets.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_recent.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <functional>

using namespace suitetest;

namespace {

// TeskDup is listed twice with the same ident: the later product gives the program.
const QByteArray kCatalog = R"({"version": 2, "products": [
  {"id": "teskpdf", "ident": "TPDF", "name": "TeskPDF", "installer": "pdf", "order": 20, "group": "dok",
   "opens": ["pdf"], "default": ["pdf"]},
  {"id": "teskphoto", "ident": "TDUP", "name": "TeskPhoto", "installer": "photo", "order": 30, "opens": ["png"]},
  {"id": "teskimpose", "ident": "TDUP", "name": "TeskImpose", "installer": "imp", "order": 40, "opens": ["tkmg"]}
]})";

const QDateTime kNow(QDate(2027, 3, 10), QTime(12, 0));

struct PanelScratch {
    QString folder = scratchFolder();
    ProgramsFixture programs{folder};
    EnvScope env;
    std::unique_ptr<SuiteApp> app;

    PanelScratch()
    {
        writeFile(folder + "/base/Suite/catalog.json", kCatalog);
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_SUITE_REGISTRY", programs.fixture)
            .set("TESK_STARTDIALOG_NOW", kNow.toString(Qt::ISODate))
            .unset("TESK_LANGUAGE");
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
    }
    QString document(const QString &name) const { return folder + "/docs/" + name; }
    void writeRecent(const QList<SuiteRecentEntry> &entries) const
    {
        ASSERT_TRUE(writeRecentFile(recentJsonPath(app->dataDir()), entries));
    }
    // Writes each document and lists them all, newest first, as opened now by TeskPDF.
    void listExisting(const QStringList &paths) const
    {
        QList<SuiteRecentEntry> entries;
        for (const QString &path : paths) {
            writeFile(path, "%PDF");
            entries.append({path, "TPDF", kNow});
        }
        writeRecent(entries);
    }
};

// Every item answered by its existence check.
bool allChecked(const SuiteRecentPanel &panel)
{
    for (const SuiteRecentItem &item : panel.items())
        if (!item.checked)
            return false;
    return true;
}

// The row widgets alive after the deferred deletions of earlier rebuilds.
QList<QFrame *> liveRows(SuiteRecentPanel &panel)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return panel.findChildren<QFrame *>(QStringLiteral("SuiteRecentRow"), Qt::FindDirectChildrenOnly);
}

// Runs `open` (which shows a modal menu) and hands the menu to `inspect`, then closes it
// unless `inspect` triggered an action.
void withMenu(const std::function<void()> &open, const std::function<void(QMenu *)> &inspect)
{
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        seen = true;
        inspect(menu);
        if (menu->isVisible())
            menu->close();
    });
    open();
    EXPECT_TRUE(seen);
}

QString rowName(const SuiteRecentPanel &panel, int index)
{
    return panel.rowsJson().at(index).toObject().value("name").toString();
}

} // namespace

TEST(RecentPanel, HintRowsAndShowAllLink)
{
    struct Case {
        int entries;
        bool hint;
        int rows;
        QString link; // empty: hidden
    } cases[] = {
        {0, true, 0, {}},
        {8, false, 8, {}},
        {9, false, 8, QStringLiteral("All 9 \u25BE")},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.entries);
        PanelScratch s;
        QList<SuiteRecentEntry> entries;
        for (int i = 0; i < item.entries; ++i) {
            const QString path = s.document(QStringLiteral("doc%1.pdf").arg(i));
            writeFile(path, "%PDF");
            entries.append({path, "TPDF", kNow});
        }
        s.writeRecent(entries);
        SuiteRecentPanel panel(s.app.get(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return allChecked(panel); }));
        EXPECT_EQ(panel.hintLabel()->isVisibleTo(&panel), item.hint);
        if (item.hint) {
            EXPECT_EQ(panel.hintLabel()->text(),
                      QStringLiteral("The recently opened documents of all programs will appear here."));
        }
        EXPECT_EQ(liveRows(panel).size(), item.rows);
        EXPECT_EQ(panel.rowsJson().size(), item.rows);
        EXPECT_EQ(panel.showAllLink()->isVisibleTo(&panel), !item.link.isEmpty());
        if (item.link.isEmpty())
            continue;
        EXPECT_EQ(panel.showAllLink()->text(), item.link);
        panel.show();
        withMenu([&] { panel.showAllMenu(); },
                 [&](QMenu *menu) {
                     ASSERT_EQ(menu->actions().size(), item.entries);
                     EXPECT_EQ(menu->actions().last()->text(),
                               QStringLiteral("doc8.pdf  \u00B7  TeskPDF \u00B7 Today %1")
                                   .arg(QLocale().toString(QTime(12, 0), QLocale::ShortFormat)));
                 });
    }
}

TEST(RecentPanel, SecondLinesUnderLocales)
{
    const QDateTime today(kNow.date(), QTime(9, 5));
    const QDateTime yesterday(kNow.date().addDays(-1), QTime(9, 5));
    const QDateTime older(QDate(2026, 11, 2), QTime(9, 5));
    struct Case {
        const char *locale;
        QString today, yesterday, older;
    } cases[] = {
        // "dd.MM.yy" is widened to four digits.
        {"de_DE", "TeskPDF \u00B7 Today 09:05", "TeskPDF \u00B7 Yesterday 09:05", "TeskPDF \u00B7 02.11.2026 09:05"},
        {"en_US", "TeskPDF \u00B7 Today 9:05 AM", "TeskPDF \u00B7 Yesterday 9:05 AM",
         "TeskPDF \u00B7 11/2/2026 9:05 AM"},
        // "yyyy-MM-dd" already has four digits.
        {"sv_SE", "TeskPDF \u00B7 Today 09:05", "TeskPDF \u00B7 Yesterday 09:05", "TeskPDF \u00B7 2026-11-02 09:05"},
    };
    const QLocale saved;
    for (const Case &item : cases) {
        SCOPED_TRACE(item.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(item.locale)));
        PanelScratch s;
        const QString path = s.document("a.pdf");
        writeFile(path, "%PDF");
        s.writeRecent({{path, "TPDF", today},
                       {path, "TPDF", yesterday},
                       {path, "TPDF", older},
                       {path, "", QDateTime()},
                       {path, "", older},
                       {path, "TDUP", QDateTime()}});
        SuiteRecentPanel panel(s.app.get(), nullptr);
        const QJsonArray rows = panel.rowsJson();
        ASSERT_EQ(rows.size(), 6);
        const auto meta = [&](int i) { return rows[i].toObject().value("meta").toString(); };
        EXPECT_EQ(meta(0), item.today);
        EXPECT_EQ(meta(1), item.yesterday);
        EXPECT_EQ(meta(2), item.older);
        EXPECT_EQ(meta(3), QString());
        EXPECT_EQ(meta(4), item.older.mid(QStringLiteral("TeskPDF \u00B7 ").size()));
        EXPECT_EQ(meta(5), QStringLiteral("TeskImpose"));
        EXPECT_EQ(rows[5].toObject().value("program").toString(), QStringLiteral("teskimpose"));
    }
    QLocale::setDefault(saved);
}

// A row narrower than its texts cuts both lines with "…" (within the label's width) and shows
// the whole of them as tool tips; a wide row shows them whole.
TEST(RecentPanel, NarrowRowsElideWithTheWholeTextAsTip)
{
    PanelScratch s;
    const QString name = QStringLiteral("Quarterly report of the northern region, final version 3.pdf");
    const QString path = s.document(name);
    writeFile(path, "%PDF");
    const QDateTime yesterday(kNow.date().addDays(-1), QTime(11, 56));
    s.writeRecent({{path, "TDUP", yesterday}});
    SuiteRecentPanel panel(s.app.get(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return allChecked(panel); }));
    const QString meta = panel.rowsJson()[0].toObject().value("meta").toString();
    for (const int width : {150, 236, 900}) {
        SCOPED_TRACE(width);
        panel.resize(width, 300);
        panel.show();
        QCoreApplication::processEvents();
        // The newest row is the live one; rows of earlier builds may wait for their deletion.
        const QList<QFrame *> rows = liveRows(panel);
        ASSERT_FALSE(rows.isEmpty());
        QList<SuiteElidedLabel *> labels; // the class has no meta-object of its own
        for (QLabel *label : rows.last()->findChildren<QLabel *>())
            if (auto *elided = dynamic_cast<SuiteElidedLabel *>(label))
                labels << elided;
        ASSERT_EQ(labels.size(), 2);
        for (SuiteElidedLabel *label : labels) {
            const QString full = label->fullText();
            ASSERT_TRUE(full == name || full == meta) << full.toStdString();
            const bool fits = label->fontMetrics().horizontalAdvance(full) <= label->contentsRect().width();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
            if (fits) {
                EXPECT_EQ(label->text(), full);
            } else {
                EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
                EXPECT_TRUE(label->toolTip().contains(full)) << label->toolTip().toStdString();
            }
        }
        if (width == 150) {
            for (SuiteElidedLabel *label : labels)
                EXPECT_TRUE(label->isCut()) << label->fullText().toStdString();
        }
        if (width == 900) {
            for (SuiteElidedLabel *label : labels)
                EXPECT_FALSE(label->isCut()) << label->fullText().toStdString();
        }
    }
}

TEST(RecentPanel, FileDeletedWhileListed)
{
    PanelScratch s;
    const QString kept = s.document("kept.pdf");
    const QString gone = s.document("gone.pdf");
    s.listExisting({kept, gone});
    SuiteRecentPanel panel(s.app.get(), nullptr);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return allChecked(panel); }));
    ASSERT_FALSE(panel.items()[1].missing);

    QFile::remove(gone);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.items()[1].missing); // only the store and the data folder are watched
    panel.reload();
    ASSERT_TRUE(waitUntil([&] { return panel.items()[1].checked && panel.items()[1].missing; }));
    EXPECT_EQ(panel.rowsJson()[1].toObject().value("meta").toString(), QStringLiteral("Not found"));

    // Not opened by the operation, by Return on the row or by the show-all menu.
    panel.openEntry(1);
    EXPECT_TRUE(s.app->dropRecord().isEmpty());
    QList<QFrame *> rows = liveRows(panel);
    ASSERT_EQ(rows.size(), 2);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(rows[1], &enter);
    EXPECT_TRUE(s.app->dropRecord().isEmpty());
    EXPECT_FALSE(rows[1]->findChildren<QLabel *>()[1]->isEnabled()); // the name label

    // Its context menu: "Show in folder" disabled, "Remove from list" rewrites recent.json.
    withMenu(
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), rows[1]->mapToGlobal(QPoint(5, 5)));
            QCoreApplication::sendEvent(rows[1], &event);
        },
        [&](QMenu *menu) {
            ASSERT_EQ(menu->actions().size(), 2);
            EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Show in folder"));
            EXPECT_FALSE(menu->actions()[0]->isEnabled());
            EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Remove from list"));
        });
    panel.removeEntry(1);
    const QList<SuiteRecentEntry> left = loadRecentEntries(s.app->dataDir());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].path, kept);
    ASSERT_EQ(panel.items().size(), 1);
    EXPECT_EQ(rowName(panel, 0), QStringLiteral("kept.pdf"));

    // Reveal in automation records the path only.
    panel.revealEntry(0);
    panel.revealEntry(5);
    EXPECT_EQ(panel.revealedPaths(), QStringList{kept});
}

// Counts the children a widget gains: each rebuild of the rows adds its new row widgets.
struct ChildCounter : QObject {
    int added = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            ++added;
        return false;
    }
};

TEST(RecentPanel, StaleCheckIsDropped)
{
    PanelScratch s;
    const QString kept = s.document("kept.pdf");
    const QString gone = s.document("gone.pdf");
    s.listExisting({kept, gone});
    QThreadPool *pool = QThreadPool::globalInstance();

    // The first check runs to its end while no events are processed: its answer (both files
    // there) stays queued. The rows' pictures are drawn with the global pool too, so holding the
    // pool to keep the second check back would stall the reload itself; instead both answers
    // are queued in order and the rebuilds they cause are counted.
    SuiteRecentPanel panel(s.app.get(), nullptr);
    pool->waitForDone();
    QFile::remove(gone);
    ChildCounter counter;
    panel.installEventFilter(&counter);
    panel.reload();
    const int perRebuild = counter.added;
    ASSERT_GT(perRebuild, 0);
    pool->waitForDone();
    counter.added = 0;
    EXPECT_FALSE(panel.items()[1].checked);

    QCoreApplication::processEvents();
    ASSERT_TRUE(allChecked(panel));
    EXPECT_EQ(counter.added, perRebuild); // one rebuild: the stale answer changed nothing
    EXPECT_FALSE(panel.items()[0].missing);
    EXPECT_TRUE(panel.items()[1].missing);
    EXPECT_EQ(panel.rowsJson()[1].toObject().value("meta").toString(), QStringLiteral("Not found"));
    panel.removeEventFilter(&counter);
}

TEST(RecentPanel, OpenRoutesToTheRowsProgram)
{
    PanelScratch s;
    const QString document = s.document("a.pdf");
    writeFile(document, "%PDF");
    s.writeRecent({{document, "TPDF", kNow}});
    SuiteRecentPanel panel(s.app.get(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return allChecked(panel); }));
    panel.openEntry(-1);
    panel.openEntry(1);
    EXPECT_TRUE(s.app->dropRecord().isEmpty());
    panel.openEntry(0);
    EXPECT_EQ(s.app->dropRecord().value("started").toArray(), QJsonArray{"teskpdf:a.pdf"});

    // Space on the row does the same.
    PanelScratch t;
    const QString other = t.document("b.pdf");
    writeFile(other, "%PDF");
    t.writeRecent({{other, "TPDF", kNow}});
    SuiteRecentPanel second(t.app.get(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return allChecked(second); }));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(liveRows(second).value(0), &space);
    EXPECT_EQ(t.app->dropRecord().value("started").toArray(), QJsonArray{"teskpdf:b.pdf"});
}

TEST(RecentPanel, RowPictures)
{
    PanelScratch s;
    const QString shown = s.document("shown.pdf");
    const QString plain = s.document("plain.pdf");
    writeFile(shown, "%PDF");
    writeFile(plain, "%PDF");
    QImage thumbnail(40, 40, QImage::Format_RGB32);
    thumbnail.fill(QColor(0, 0, 255));
    const QString thumbFile = thumbnailPath(s.app->dataDir(), shown);
    writeFile(thumbFile, "");
    ASSERT_TRUE(thumbnail.save(thumbFile, "PNG"));
    s.writeRecent({{shown, "TPDF", kNow}, {plain, "", kNow}, {plain, "TPDF", kNow}});
    SuiteRecentPanel panel(s.app.get(), nullptr);
    const QList<SuiteRecentItem> items = panel.items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0].preview);
    EXPECT_FALSE(items[1].preview);

    const QColor background(86, 85, 85);
    struct Case {
        int item;
        QColor centre; // the thumbnail, or the page's white
        bool band;     // the page glyph's band near its top
        bool badge;
    } cases[] = {
        {0, QColor(0, 0, 255), false, true},
        {1, QColor(255, 255, 255), true, false},
        {2, QColor(255, 255, 255), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        const QPixmap pixmap = panel.rowPixmap(items[c.item], 42);
        ASSERT_EQ(pixmap.size(), QSize(42, 42));
        const QImage image = pixmap.toImage();
        EXPECT_EQ(image.pixelColor(10, 28).rgb(), c.centre.rgb());
        EXPECT_EQ(image.pixelColor(21, 10) == QColor(242, 177, 52), c.band);
        EXPECT_EQ(image.pixelColor(20, 1).rgb(), background.rgb()); // the rounded frame
        // The badge covers the bottom-right 18 × 18 square.
        EXPECT_EQ(image.pixelColor(39, 39).rgb() != background.rgb(), c.badge);
        EXPECT_EQ(image.pixelColor(22, 39).rgb(), background.rgb());
    }
    EXPECT_EQ(panel.rowPixmap(items[0], 24).size(), QSize(24, 24));
}
