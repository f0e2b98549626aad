// Importing objects of an input document into an output: each source object written once,
// stored stream bytes kept, structure keys and (on request) transparency groups dropped,
// default colour spaces added to resources. The output is read back with qpdf.
#include "engine/cos/pdi_import.h"

#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace teskpdf::testing;

namespace {

// A source document, an output in memory, and the objects of the finished output as qpdf's
// JSON gives them (names "/N", references "N 0 R", raw stream data in base64).
class ImportRun {
public:
    // The output is opened here because import() writes objects into it as it goes, long before
    // finish() ends the file.
    explicit ImportRun(const TestPdf &source)
    {
        document = PdiDocument::open(source.build(), QStringLiteral("source.pdf"), QString(), false);
        output.openMemory();
    }

    // Passes the same map and output on each call, so a source object met in an earlier call is
    // not written again and its reference is reused. A non-null counter asks for transparency
    // groups to be dropped and counted; non-null additions are entries to merge into the
    // ColorSpace of resource dictionaries.
    CosObj import(const CosObj &value, int *counter = nullptr, const CosDict *additions = nullptr)
    {
        return importObject(value, *document, map, output, counter, additions);
    }

    // Writes a catalog holding the values under /Imported and returns qpdf's objects.
    QJsonObject finish(const CosArray &values)
    {
        // The page tree stays empty, since the imported values hang from the catalog's Imported
        // key and not from a page. It is written before the catalog, which needs its object
        // number.
        const int pages = output.writeObj(
            CosObj(CosDict{{"Type", CosObj::fromName("Pages")}, {"Kids", CosObj(CosArray())}, {"Count", CosObj(0)}}));
        const int root = output.writeObj(CosObj(CosDict{
            {"Type", CosObj::fromName("Catalog")}, {"Pages", CosObj::makeRef(pages)}, {"Imported", CosObj(values)}}));
        // The cross-reference table covers what has been written so far, so this comes after the
        // last writeObj() and before the buffer is taken.
        output.writeXrefTrailer(root);
        QTemporaryDir dir(scratchBase());
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        bytes = output.takeBuffer();
        file.write(bytes);
        file.close();
        // qpdf exits with 3 for mere warnings, so demanding 0 makes a file that is readable but
        // irregular fail as well.
        const ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        // Inline data with decode level none makes qpdf hand over the stream bytes still filtered,
        // which lets a test compare them with what the source stored.
        const ToolResult json = runTool(QStringLiteral("qpdf"),
                                        {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                                         QStringLiteral("--json-stream-data=inline"),
                                         QStringLiteral("--decode-level=none"), path});
        // Element 0 of the "qpdf" array is header information; element 1 maps keys such as "obj:5
        // 0 R" to the objects.
        objects = QJsonDocument::fromJson(json.out).object().value("qpdf").toArray().at(1).toObject();
        // Keeps the order of the values given to finish(), so imported.at(0) is the output
        // reference of the first one.
        imported = objects.value(QStringLiteral("obj:%1 0 R").arg(root))
                       .toObject()
                       .value("value")
                       .toObject()
                       .value("/Imported")
                       .toArray();
        return objects;
    }

    // The object a reference text names: its value, or for a stream its "stream" part.
    QJsonObject entry(const QJsonValue &ref) const { return objects.value("obj:" + ref.toString()).toObject(); }
    // Gives an undefined value for a stream, because qpdf puts "stream" in place of "value" there;
    // streamDict() is the counterpart for those.
    QJsonValue value(const QJsonValue &ref) const { return entry(ref).value("value"); }
    QJsonObject streamDict(const QJsonValue &ref) const
    {
        return entry(ref).value("stream").toObject().value("dict").toObject();
    }
    // Counts plain substring matches over the JSON of all objects, so a needle is also found
    // inside longer names and strings.
    int count(const QString &needle) const
    {
        return int(QJsonDocument(objects).toJson(QJsonDocument::Compact).count(needle.toUtf8()));
    }

    std::unique_ptr<PdiDocument> document;
    // Lives as long as the run; its size tells how many source objects the import has reached.
    PdiObjectMap map;
    PdfOutput output;
    QJsonObject objects;
    QJsonArray imported;
    QByteArray bytes; // the finished output
};

// The added objects need no link from the page: the tests import them directly by number.
TestPdf sourceWith(const QMap<int, QByteArray> &objects)
{
    TestPdf pdf = TestPdf::onePage();
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        pdf.objects.insert(it.key(), it.value());
    return pdf;
}

} // namespace

TEST(PdiImport, SharedAndCyclicObjectsAreWrittenOnce)
{
    // Two resource dictionaries sharing font 12; objects 20 and 21 refer to each other.
    ImportRun run(sourceWith({
        {10, "<< /Font << /F1 12 0 R >> >>"},
        {11, "<< /Font << /F9 12 0 R >> /XObject << /X 20 0 R >> >>"},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Marker 13 0 R >>"},
        {13, "(shared)"},
        {20, "<< /Type /Test /Peer 21 0 R >>"},
        {21, "<< /Type /Test /Peer 20 0 R /Self 21 0 R >>"},
    }));
    const CosObj first = run.import(CosObj::makeRef(10));
    const CosObj second = run.import(CosObj::makeRef(11));
    // The third import of object 10 must find it in the map and return the number given the first
    // time.
    const CosObj again = run.import(CosObj::makeRef(10));
    EXPECT_EQ(again.intValue, first.intValue);
    run.finish({first, second});

    EXPECT_EQ(run.count("/Helvetica"), 1);
    // qpdf may spell the string either way in its JSON, so the two counts are added; a sum of 1
    // means object 13 was written once.
    EXPECT_EQ(run.count("(shared)") + run.count("u:shared"), 1);
    const QJsonValue font1 = run.value(run.imported.at(0)).toObject()["/Font"].toObject()["/F1"];
    const QJsonValue font2 = run.value(run.imported.at(1)).toObject()["/Font"].toObject()["/F9"];
    // Both sides are reference texts, so equality means the same output object and not merely
    // equal content.
    EXPECT_EQ(font1, font2);
    const QJsonValue a = run.value(run.imported.at(1)).toObject()["/XObject"].toObject()["/X"];
    const QJsonValue b = run.value(a).toObject()["/Peer"];
    // Follows the cycle from 20 to 21 and back. Each body contains the other's number, so the
    // numbers have to be settled before both bodies are complete.
    EXPECT_EQ(run.value(b).toObject()["/Peer"], a);
    EXPECT_EQ(run.value(b).toObject()["/Self"], b);
    EXPECT_EQ(run.count("/Test"), 2);
}

TEST(PdiImport, StructureKeysAndTransparencyGroups)
{
    // The field counted covers the form alone; the nested dictionary in object 32 adds its own
    // group to the counter.
    struct Row {
        const char *name;
        const char *form;
        bool withCounter;
        bool groupKept;
        int counted;
    } rows[] = {
        {"struct keys only", "/StructParents 3 /StructParent 4", false, false, 0},
        {"transparency group kept without counter", "/Group << /S /Transparency >>", false, true, 0},
        {"transparency group dropped and counted", "/Group << /S /Transparency /CS /DeviceRGB >>", true, false, 1},
        {"indirect transparency group dropped", "/Group 31 0 R", true, false, 1},
        {"other group copied", "/Group << /S /Other >>", true, true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray extra = QByteArray("/Type /XObject /Subtype /Form /BBox [0 0 1 1] ") + row.form;
        // Object 31 is used only by the row with an indirect Group. Object 32 is imported in every
        // row to show that the rules also reach a dictionary inside another one.
        ImportRun run(sourceWith({
            {30, TestPdf::streamBody("0 0 1 1 re f", extra)},
            {31, "<< /S /Transparency >>"},
            {32, "<< /Nested << /StructParent 1 /Group << /S /Transparency >> /Keep 1 >> >>"},
        }));
        int counter = 0;
        const CosObj form = run.import(CosObj::makeRef(30), row.withCounter ? &counter : nullptr);
        const CosObj direct = run.import(CosObj::makeRef(32), row.withCounter ? &counter : nullptr);
        run.finish({form, direct});
        const QJsonObject dict = run.streamDict(run.imported.at(0));
        EXPECT_FALSE(dict.contains("/StructParents"));
        EXPECT_FALSE(dict.contains("/StructParent"));
        // The counter alone does not remove a group: one whose S is not Transparency stays even
        // when a counter is given.
        EXPECT_EQ(dict.contains("/Group"), row.groupKept);
        EXPECT_EQ(dict.value("/Subtype").toString(), "/Form");
        const QJsonObject nested = run.value(run.imported.at(1)).toObject()["/Nested"].toObject();
        EXPECT_FALSE(nested.contains("/StructParent"));
        EXPECT_EQ(nested.contains("/Group"), !row.withCounter);
        EXPECT_EQ(nested.value("/Keep").toInt(), 1);
        // Both imports share the counter. A dropped form group gives 1 + 1 = 2, the copied "Other"
        // group 0 + 1 = 1, and without a counter it stays 0.
        EXPECT_EQ(counter, row.counted + (row.withCounter ? 1 : 0));
    }
}

TEST(PdiImport, StreamBytesAreCopiedAsStored)
{
    // A 1 x 1 JPEG behind an indirect, wrong Length that the reader corrects by the endstream
    // search; the output keeps the stored bytes and the filter and writes its own Length.
    const QByteArray jpeg = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616"
        "183123251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ff"
        "c0000b080001000101011100ffc40014000100000000000000000000000000000001ffc4001410010000000000"
        "0000000000000000000000ffda0008010100003f001fffd9");
    // Length goes through object 41, whose 9999 runs far past the image data, so the reader cannot
    // use it to find the end of the stream.
    TestPdf pdf = sourceWith({
        {40, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray /Filter /DCTDecode /Length 41 0 R >>\nstream\n"
                 + jpeg + "\nendstream"},
        {41, "9999"},
    });
    ImportRun run(pdf);
    const CosObj image = run.import(CosObj::makeRef(40));
    run.finish({image});
    // The one extra byte is the line feed before "endstream", which the search counts as data.
    EXPECT_TRUE(run.bytes.contains("/Length " + QByteArray::number(jpeg.size() + 1)));
    const QJsonObject stream = run.entry(run.imported.at(0)).value("stream").toObject();
    EXPECT_EQ(stream.value("dict").toObject().value("/Filter").toString(), "/DCTDecode");
    // The reader keeps the line feed before "endstream" when it had to search for it.
    EXPECT_EQ(QByteArray::fromBase64(stream.value("data").toString().toLatin1()), jpeg + "\n");
    // The output has its own Length, so the source's length object must not be carried along.
    EXPECT_EQ(run.count("9999"), 0);
}

TEST(PdiImport, ResourceAdditions)
{
    // The reference is already an output number. It is expected back unchanged as "1 0 R", unlike
    // source references, which are translated through the map.
    const CosDict defaults{{"DefaultCMYK", CosObj::makeRef(1)}};
    struct Row {
        const char *name;
        QByteArray resources; // object 50, the page's Resources
        const CosDict *additions;
        QString colorSpaceKey; // key expected in ColorSpace, empty for no ColorSpace entry
        QString expectedSpace; // expected value of that key, "" when it is the addition
    } rows[] = {
        {"no ColorSpace gets the defaults", "<< /Font << >> >>", &defaults, "/DefaultCMYK", ""},
        {"own DefaultCMYK kept", "<< /ColorSpace << /DefaultCMYK /DeviceGray /CS0 /DeviceRGB >> >>", &defaults,
         "/DefaultCMYK", "/DeviceGray"},
        {"indirect ColorSpace dictionary extended", "<< /ColorSpace 51 0 R >>", &defaults, "/DefaultCMYK", ""},
        {"without additions copied as is", "<< /Font << >> >>", nullptr, "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Object 52 names the same resources twice, directly and one level down, so the additions
        // meet a shared dictionary.
        ImportRun run(sourceWith({
            {50, row.resources},
            {51, "<< /CS1 /DeviceGray >>"},
            {52, "<< /Resources 50 0 R /Other << /Resources 50 0 R >> >>"},
        }));
        const CosObj holder = importObject(CosObj::makeRef(52), *run.document, run.map, run.output, nullptr,
                                           row.additions);
        run.finish({holder});
        const QJsonObject holderDict = run.value(run.imported.at(0)).toObject();
        const QJsonObject resources = run.value(holderDict["/Resources"]).toObject();
        // Extending the resources must not split them: both places still refer to one output
        // object.
        EXPECT_EQ(holderDict["/Other"].toObject()["/Resources"], holderDict["/Resources"]);
        if (row.colorSpaceKey.isEmpty()) {
            EXPECT_FALSE(resources.contains("/ColorSpace"));
            continue;
        }
        QJsonValue spaces = resources["/ColorSpace"];
        // The extended ColorSpace may be written in place or as an object of its own; a string
        // here is a reference to follow first.
        if (spaces.isString())
            spaces = run.value(spaces);
        const QJsonValue space = spaces.toObject()[row.colorSpaceKey];
        // An empty expectation stands for the added default; otherwise the source's own entry has
        // to win over the addition.
        if (QString(row.expectedSpace).isEmpty())
            EXPECT_EQ(space.toString(), "1 0 R");
        else
            EXPECT_EQ(space.toString(), row.expectedSpace);
    }
}

TEST(PdiImport, OverprintModeOfGraphicsStatesWithDefaultCmyk)
{
    const CosDict defaults{{"DefaultCMYK", CosObj::makeRef(1)}};
    // Covers a state with OPM 1 behind a reference, one already at 0, and one written directly in
    // the resources.
    ImportRun run(sourceWith({
        {60, "<< /ExtGState << /G1 61 0 R /G0 62 0 R /GD << /OPM 1 /LW 2 >> >> >>"},
        {61, "<< /Type /ExtGState /OPM 1 /OP true >>"},
        {62, "<< /Type /ExtGState /OPM 0 >>"},
    }));
    // Starts at the resource dictionary itself, where the previous test reached it through a
    // Resources key.
    const CosObj resources = importResources(CosObj::makeRef(60), *run.document, run.map, run.output, nullptr,
                                             &defaults);
    run.finish({resources});
    const QJsonObject states = run.value(run.imported.at(0)).toObject()["/ExtGState"].toObject();
    // With DefaultCMYK among the additions, the source's OPM 1 must not survive. toInt() also
    // yields 0 for an absent key, so a written 0 and a removed entry both pass.
    EXPECT_EQ(run.value(states["/G1"]).toObject()["/OPM"].toInt(), 0);
    EXPECT_TRUE(run.value(states["/G1"]).toObject()["/OP"].toBool());
    EXPECT_EQ(run.value(states["/G0"]).toObject()["/OPM"].toInt(), 0);
    EXPECT_EQ(states["/GD"].toObject()["/OPM"].toInt(), 0);
    // Only the overprint mode changes; neighbouring keys such as LW and OP come through as they
    // were.
    EXPECT_EQ(states["/GD"].toObject()["/LW"].toInt(), 2);
}

TEST(PdiImport, DeepReferenceChainsAreCutOff)
{
    // Object 100 + i refers to 100 + i + 1, 2000 objects deep: the import stops at its nesting
    // bound with null instead of exhausting the stack, and every object is written once.
    TestPdf pdf = TestPdf::onePage();
    const int depth = 2000;
    // Object 100 becomes "[101 0 R]" and object 2099 "[2100 0 R]", which leads to the string added
    // below.
    for (int i = 0; i < depth; ++i)
        pdf.objects.insert(100 + i, "[" + QByteArray::number(100 + i + 1) + " 0 R]");
    pdf.objects.insert(100 + depth, "(bottom)");
    ImportRun run(pdf);
    const CosObj top = run.import(CosObj::makeRef(100));
    // The cut happens deep in the chain, so the top object is still imported as an ordinary
    // reference.
    EXPECT_EQ(top.kind, CosObj::Reference);
    // The limits are loose on purpose of the check: the map must stop well short of the 2001
    // chained objects, yet hold more than 200, without fixing the exact nesting bound.
    EXPECT_LT(run.map.size(), 600);
    EXPECT_GT(run.map.size(), 200);
    run.finish({top});
    // The string sits beyond the cut, so it must never reach the output.
    EXPECT_EQ(run.count("bottom"), 0);
}
