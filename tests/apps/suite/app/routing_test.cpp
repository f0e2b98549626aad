// Routing of dropped and opened files in automation mode, with a fixture catalogue and
// installed programs: questions, answers, the open and install lists, hints and the record.
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_drop.h"

#include "suite_test_support.h"

#include <QJsonArray>

using namespace suitetest;

namespace {

// Builds a SuiteApp in automation mode over this catalogue, routes file names through it and reads
// the outcome from the drop record and from a log of program starts. RoutingScratch writes the
// files and sets the environment before it creates the app, because the app takes its catalogue
// from there at construction. A test sets the answers, calls dropRouting and then compares the
// record; that call uses the answers up. The products differ in being installed, missing, coming
// soon or without an installer, so that the routing outcomes can be told apart.
const QByteArray kCatalog = R"({"version": 2, "products": [
  {"id": "teskdesigner", "name": "TeskDesigner", "installer": "des", "order": 10, "group": "dok",
   "opens": ["tkma", "pdf"], "default": ["tkma"]},
  {"id": "teskpdf", "name": "TeskPDF", "installer": "pdf", "order": 20, "group": "dok",
   "opens": ["pdf", "eps"], "default": ["pdf", "eps"], "ask": ["pdf"]},
  {"id": "teskphoto", "name": "TeskPhoto", "installer": "photo", "order": 30, "group": "bild",
   "opens": ["png", "pdf"], "default": ["png"]},
  {"id": "teskimpose", "name": "TeskImpose", "installer": "imp", "order": 40, "opens": ["tkmg"], "default": ["tkmg"]},
  {"id": "teskvector", "name": "TeskVector", "order": 50, "state": "soon", "opens": ["svg"]},
  {"id": "teskteam", "name": "TeskTeam", "order": 60, "group": "online", "opens": ["xyz"]}
]})";

// Base folder with the fixture catalogue, programs pdf (TeskPDF) and des (TeskDesigner).
struct RoutingScratch {
    // Members are initialised in the order of declaration, and the ones below build their paths
    // from this folder, so it has to stay first. The app stands last and is therefore destroyed
    // first, while the environment and the program fixture still exist.
    QString folder = scratchFolder();
    QString log = folder + "/L";
    QString designer = folder + "/F/bin/TeskDesigner";
    ProgramsFixture programs{folder};
    EnvScope env;
    // A pointer, because the app can be created only after the constructor body has written the
    // files and set the variables.
    std::unique_ptr<SuiteApp> app;

    RoutingScratch()
    {
        // The catalogue is placed where the app looks for its stored copy below the base folder,
        // so it is loaded at the start without a request.
        writeFile(folder + "/base/Suite/catalog.json", kCatalog);
        // The file only has to exist for a start to succeed; VanishedExecutableCannotBeStarted
        // deletes it to make one fail.
        writeFile(designer, "#!/bin/sh\n");
        // The keys pdf and des are the "installer" values of the catalogue, not the product ids;
        // that is how teskpdf and teskdesigner become installed while teskphoto and teskimpose do
        // not.
        writeFile(programs.fixture, R"({"programs": {"pdf": {"build": 9426, "path": "bin/TeskPDF"},
                                                     "des": {"build": 9426, "path": "bin/TeskDesigner"}}})");
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_SUITE_REGISTRY", programs.fixture)
            .set("TESK_SIBLING_PRODUCT_LOG", log)
            .unset("TESK_LANGUAGE");
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
    }
    // Builds a path and creates nothing: routing goes by the name's ending, so the documents need
    // not exist. A folder does have to exist to be told from a file without a type.
    QString file(const char *name) const { return folder + "/D/" + QString::fromUtf8(name); }
    // A start writes one line, so the number of lines is the number of starts. Skipping empty
    // parts removes the piece after the last line feed and turns a missing log into an empty list.
    QStringList logLines() const { return QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts); }
    QJsonObject record() const { return app->dropRecord(); }
};

QJsonArray strings(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

TEST(Routing, FixtureCatalogueIsUsed)
{
    RoutingScratch s;
    // Guards the tests below: if the fixture were rejected, they would run against another
    // catalogue.
    EXPECT_EQ(s.app->catalogSource(), QStringLiteral("cache"));
    const SuiteDropContext context = s.app->dropContext(false);
    // The default -1 keeps a product missing from the map apart from the value 0, which stands for
    // an installed one. The product marked "soon" gets 2, and one that is neither installed nor
    // obtainable gets 3.
    EXPECT_EQ(context.availability.value("teskpdf", -1), 0);
    EXPECT_EQ(context.availability.value("teskdesigner", -1), 0);
    // No offer for TeskPhoto: there is nothing to install it from.
    EXPECT_EQ(context.availability.value("teskphoto", -1), 3);
    EXPECT_EQ(context.availability.value("teskvector", -1), 2);
    // TeskTeam has neither an installer nor the state "soon", so it is left out of the map. For
    // the same reason a .xyz file counts as one that nobody opens, although the catalogue lists
    // the type.
    EXPECT_FALSE(context.availability.contains("teskteam"));
}

// One asked file with answers, then again: the type is stored once, the chosen program
// starts both times.
TEST(Routing, AskedFileWithNoAskAnswer)
{
    RoutingScratch s;
    // The last argument of dropRouting stands for the Alt key and forces the question. The second
    // round therefore still asks although the first has stored pdf, and storing it again must not
    // add a duplicate.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        s.app->setDropAnswers({{"program", "teskdesigner"}, {"noAsk", true}});
        s.app->dropRouting({s.file("a.pdf")}, QString(), true);
        const QJsonObject question = s.record().value("question").toObject();
        EXPECT_EQ(question.value("file").toString(), QStringLiteral("a.pdf"));
        // TeskPDF is preselected because pdf is among its default types. Three products list pdf,
        // and by their order values 10, 20 and 30 TeskPhoto comes last, at index 2.
        EXPECT_EQ(question.value("preselected").toString(), QStringLiteral("teskpdf"));
        EXPECT_TRUE(question.value("offerNoAsk").toBool());
        ASSERT_EQ(question.value("options").toArray().size(), 3);
        const QJsonObject photo = question.value("options").toArray().at(2).toObject();
        EXPECT_EQ(photo.value("id").toString(), QStringLiteral("teskphoto"));
        EXPECT_EQ(photo.value("note").toString(), QStringLiteral("Not available for this system."));
        EXPECT_EQ(photo.value("sentence").toString(),
                  QStringLiteral("Open a page as a photo, to retouch it or to save it as an image."));
        // An option that cannot be obtained stays in the list, but locked and with a note, instead
        // of disappearing.
        EXPECT_TRUE(photo.value("locked").toBool());
        EXPECT_EQ(s.record().value("started").toArray(), strings({"teskdesigner:a.pdf"}));
        // "started" holds the product and bare file names, "launched" the product and full paths.
        EXPECT_EQ(s.record().value("launched").toArray(), strings({"teskdesigner|" + s.file("a.pdf")}));
        EXPECT_EQ(s.app->noAskTypes(), QStringList{"pdf"});
        // The answers are gone after one routing, which is why the loop sets them again in each
        // round.
        EXPECT_TRUE(s.app->dropAnswers().isEmpty());
    }
    EXPECT_EQ(s.logLines(),
              (QStringList{s.designer + "|suite=1|" + s.file("a.pdf"), s.designer + "|suite=1|" + s.file("a.pdf")}));
    // Without Alt the stored type is no longer asked: the default program opens it.
    s.app->dropRouting({s.file("b.pdf")}, QString(), false);
    // Only the type was stored, not the choice: TeskDesigner was picked twice, yet b.pdf goes to
    // the default program TeskPDF.
    EXPECT_FALSE(s.record().contains("question"));
    EXPECT_EQ(s.record().value("started").toArray(), strings({"teskpdf:b.pdf"}));
}

TEST(Routing, Cases)
{
    // One routing and its expected record. The target is the product id of a tile, empty for a
    // free area; an entry in "started" reads product:file,file, since one start can take several
    // files.
    struct Case {
        const char *what;
        QStringList files; // below D/
        QString target;
        QJsonObject answers;
        QStringList started;
        QStringList hints;
        QJsonObject question; // empty: no question recorded
    };
    // A single asked file and a group of files record different questions; the group lists
    // "file|program" pairs and the files left over. In "installed and missing program", a.tkma is
    // paired with teskdesigner, while c.tkmg is left over because TeskImpose is not installed. A
    // choice can still name a program coming soon: a.pdf then stays closed and a hint explains it,
    // while b.tkma opens. A drop on a tile goes to that program without a question, even for the
    // asked type pdf.
    const QList<Case> cases = {
        {"cancelled question", {"a.pdf"}, {}, {{"cancel", true}}, {}, {}, {}},
        {"two files nobody opens",
         {"a.abc", "b.xyz"},
         {},
         {},
         {},
         {},
         {{"files", QJsonArray()}, {"notOpened", strings({"a.abc", "b.xyz"})}}},
        {"two documents for one installed program",
         {"b.tkma", "a.tkma"},
         {},
         {},
         {"teskdesigner:b.tkma,a.tkma"},
         {},
         {{"files", strings({"b.tkma|teskdesigner", "a.tkma|teskdesigner"})}, {"notOpened", QJsonArray()}}},
        {"installed and missing program",
         {"a.tkma", "c.tkmg"},
         {},
         {},
         {"teskdesigner:a.tkma"},
         {"Not opened: c.tkmg. No program of the suite that opens it is available yet."},
         {{"files", strings({"a.tkma|teskdesigner"})}, {"notOpened", strings({"c.tkmg"})}}},
        {"a file only a program coming soon opens, among others",
         {"a.svg", "b.tkma"},
         {},
         {},
         {"teskdesigner:b.tkma"},
         {"Not opened: a.svg. No program of the suite that opens it is available yet."},
         {{"files", strings({"b.tkma|teskdesigner"})}, {"notOpened", strings({"a.svg"})}}},
        {"a choice naming a program coming soon",
         {"a.pdf", "b.tkma"},
         {},
         {{"choices", QJsonObject{{"a.pdf", "teskvector"}}}},
         {"teskdesigner:b.tkma"},
         {"TeskVector is available soon."},
         {{"files", strings({"a.pdf|teskpdf", "b.tkma|teskdesigner"})}, {"notOpened", QJsonArray()}}},
        {"several files cancelled",
         {"a.pdf", "b.tkma"},
         {},
         {{"cancel", true}},
         {},
         {},
         {{"files", strings({"a.pdf|teskpdf", "b.tkma|teskdesigner"})}, {"notOpened", QJsonArray()}}},
        {"a folder among files",
         {"sub", "a.png"},
         {},
         {},
         {},
         {"Not opened: a.png. No program of the suite that opens it is available yet."},
         {{"files", QJsonArray()}, {"notOpened", strings({"sub", "a.png"})}}},
        {"dropped on a tile", {"a.pdf"}, "teskdesigner", {}, {"teskdesigner:a.pdf"}, {}, {}},
        {"dropped on a tile that cannot open it",
         {"a.png"},
         "teskpdf",
         {},
         {},
         {"TeskPDF opens no .png files. TeskPhoto can. Dropped on a free area, the suite chooses itself."},
         {}},
        {"a folder", {"sub"}, {}, {}, {}, {"Folders open in no program of the suite."}, {}},
        {"a file without type", {"README"}, {}, {}, {}, {"Files without a type open in no program of the suite."}, {}},
        {"a name with markup", {"<b>a</b>.tkmg"}, {}, {}, {}, {"TeskImpose is not available for this system."}, {}},
        {"no files", {}, {}, {{"cancel", true}}, {}, {}, {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        // A fresh app per case keeps the log, the record and stored no-ask types of one case out
        // of the next.
        RoutingScratch s;
        // Without a real folder, "sub" would look like a file without a type and give the other
        // hint.
        QDir().mkpath(s.file("sub"));
        QStringList files;
        for (const QString &name : item.files)
            files << s.file(name.toUtf8().constData());
        s.app->setDropAnswers(item.answers);
        s.app->dropRouting(files, item.target, false);
        const QJsonObject record = s.record();
        EXPECT_EQ(record.value("started").toArray(), strings(item.started));
        EXPECT_EQ(record.value("hints").toArray(), strings(item.hints));
        // The cancelled single question is recorded but not compared, so it is exempt from both
        // branches; the other cases with an empty expectation must record no question at all.
        if (item.question.isEmpty() && item.what != QStringLiteral("cancelled question")) {
            EXPECT_FALSE(record.contains("question"));
        } else if (!item.question.isEmpty()) {
            EXPECT_EQ(record.value("question").toObject(), item.question);
        }
        // Starts are counted, not files: two .tkma documents for TeskDesigner give one entry and
        // one log line.
        EXPECT_EQ(s.logLines().size(), item.started.size());
        // With nothing to install from, a missing program must lead to a hint and not to an
        // installation.
        EXPECT_FALSE(record.contains("install"));
        // The answers are also dropped when no question came up, as in the case without files, so
        // they cannot reach a later routing.
        EXPECT_TRUE(s.app->dropAnswers().isEmpty());
    }
}

// The answers serve one routing; the next one takes the defaults.
TEST(Routing, AnswersServeOneRouting)
{
    RoutingScratch s;
    s.app->setDropAnswers({{"cancel", true}});
    s.app->dropRouting({s.file("a.pdf"), s.file("b.tkma")}, QString(), false);
    EXPECT_TRUE(s.record().value("started").toArray().isEmpty());
    s.app->dropRouting({s.file("a.pdf"), s.file("b.tkma")}, QString(), false);
    // The .pdf was passed first, yet TeskDesigner is listed first: the sequence matches the
    // catalogue order, 10 before 20, and not that of the files.
    EXPECT_EQ(s.record().value("started").toArray(), strings({"teskdesigner:b.tkma", "teskpdf:a.pdf"}));
    EXPECT_EQ(s.record().value("launched").toArray(),
              strings({"teskdesigner|" + s.file("b.tkma"), "teskpdf|" + s.file("a.pdf")}));
}

TEST(Routing, VanishedExecutableCannotBeStarted)
{
    RoutingScratch s;
    // The file disappears after the app was created, so the program still counts as installed and
    // the failure shows only at the start.
    QFile::remove(s.designer);
    s.app->dropRouting({s.file("a.tkma")}, QString(), false);
    // The attempt is recorded even though it fails; the hint and the empty log tell that no
    // program ran.
    EXPECT_EQ(s.record().value("started").toArray(), strings({"teskdesigner:a.tkma"}));
    EXPECT_EQ(s.record().value("hints").toArray(), strings({"TeskDesigner could not be started."}));
    EXPECT_TRUE(s.logLines().isEmpty());
}

TEST(Routing, OpenFilesWithUnknownProductChangesNothing)
{
    RoutingScratch s;
    s.app->dropRouting({s.file("a.tkma")}, QString(), false);
    // A first routing fills the record, so that the comparison below would notice it being cleared
    // as well as being changed.
    const QJsonObject before = s.record();
    s.app->openFilesWith(QStringLiteral("nope"), {s.file("x.pdf")});
    // A known product with an empty file list must be ignored just like the unknown product before
    // it.
    s.app->openFilesWith(QStringLiteral("teskpdf"), {});
    EXPECT_EQ(s.record(), before);
    EXPECT_EQ(s.logLines().size(), 1);
}

// A second start hands its files over: only technical switches route without a window,
// other switches show the window first.
TEST(Routing, HandOverMessages)
{
    RoutingScratch s;
    // The switch multiinstance=1 is technical, so the file is routed while the app still has no
    // window.
    s.app->handleMessage(QStringLiteral(R"({"files": ["%1"], "switches": ["multiinstance=1"]})").arg(s.file("a.tkma")));
    EXPECT_EQ(s.app->window(), nullptr);
    EXPECT_EQ(s.record().value("started").toArray(), strings({"teskdesigner:a.tkma"}));
    s.app->handleMessage(QStringLiteral(R"({"files": ["%1"], "switches": ["startmode=new"]})").arg(s.file("b.tkma")));
    EXPECT_NE(s.app->window(), nullptr);
    EXPECT_EQ(s.record().value("started").toArray(), strings({"teskdesigner:b.tkma"}));
    // Received files add up over the messages in order of arrival, while the record describes only
    // the latest routing.
    EXPECT_EQ(s.app->receivedFiles(), (QStringList{s.file("a.tkma"), s.file("b.tkma")}));
    s.app->handleMessage(QStringLiteral("not json"));
    EXPECT_EQ(s.app->receivedFiles().size(), 2);
}
