/*
 * Runs the command line tools for the tagged-PDF tests and follows the structure tree in their
 * output. Scripts go through teskprobe to produce a file, which qpdf, pdfinfo and xmllint then
 * read without using the engine's own reader. QpdfObjects loads the objects as JSON once, when
 * constructed, and goes back to the file by its path for stream data, so the file has to stay in
 * place while the object is used. Failures are reported through gtest inside the helpers, so most
 * of them still return a value and the calling test goes on.
 */
#include "tagged_test_support.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace taggedtest {

void draw(teskpdf::PdfEngine &engine)
{
    engine.moveto(0, 0);
    engine.lineto(10, 10);
    engine.lineto(10, 0);
    engine.fill();
}

// The script name is fixed, so a second run in the same directory overwrites the first script;
// only output files with names of their own survive side by side.
ToolResult runScript(QTemporaryDir &dir, const QString &script)
{
    const QString path = dir.filePath("script.txt");
    writeFile(path, script.toUtf8());
    return runTool(TESKPROBE_PATH, {"engine-script", path});
}

QString textLine(const QString &text, double x, double y)
{
    QStringList glyphs;
    // Each glyph gets a matrix scaling it by 12 and a fixed advance of 7.5, whatever its real
    // width. With x = 50 the third character sits at 50 + 7.5 * 2 = 65.
    for (qsizetype i = 0; i < text.size(); ++i)
        glyphs.append(QStringLiteral("%1 12 0 0 12 %2 %3").arg(text[i].unicode()).arg(x + 7.5 * double(i)).arg(y));
    return QStringLiteral("show_placed_glyphs $f \"%1\"\n").arg(glyphs.join(QStringLiteral("; ")));
}

void expectQpdfCheck(const QString &pdf)
{
    // qpdf also exits with a nonzero code when it has only warnings, so those fail the check too.
    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << pdf.toStdString() << "\n" << check.out.constData() << check.err.constData();
}

std::string structText(const QString &pdf)
{
    const ToolResult result = runTool("pdfinfo", {"-struct-text", pdf});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out.toStdString();
}

QString xmpValue(const QString &pdf, const QString &localName)
{
    const ToolResult meta = runTool("pdfinfo", {"-meta", pdf});
    // Matching on the local name leaves the namespace prefix out of the query. XPath's string()
    // takes the first match and yields an empty string when there is none, so a missing element
    // shows up in the caller's comparison and not as a tool error.
    const ToolResult value = runTool(
        "xmllint", {"--xpath", QStringLiteral("string(//*[local-name()='%1'])").arg(localName), "-"}, meta.out);
    EXPECT_EQ(value.exitCode, 0) << value.err.constData();
    return QString::fromUtf8(value.out).trimmed();
}

QpdfObjects::QpdfObjects(const QString &pdf) : path(pdf), json(enginetest::readPdfJson(pdf)) {}

QList<int> QpdfObjects::pages() const
{
    QList<int> numbers;
    const QJsonObject pagesNode = json.dict(json.catalog().value("/Pages"));
    // Reads only the direct kids of the top Pages node, so the page tree has to be flat for these
    // to be page numbers.
    for (const QJsonValue &kid : pagesNode.value("/Kids").toArray())
        numbers.append(enginetest::refNum(kid));
    return numbers;
}

QByteArray QpdfObjects::pageContent(int pageObjNum) const
{
    const QJsonObject page = json.dict(QStringLiteral("%1 0 R").arg(pageObjNum));
    return enginetest::streamData(path, enginetest::refNum(page.value("/Contents")));
}

QJsonObject QpdfObjects::elementOfType(const QString &type) const
{
    for (auto it = json.objects.constBegin(); it != json.objects.constEnd(); ++it) {
        const QJsonObject value = it.value().toObject().value("value").toObject();
        if (value.value("/Type").toString() == "/StructElem" && value.value("/S").toString() == type)
            return value;
    }
    // The empty object returned after the failure lets the caller continue; its later lookups then
    // find nothing.
    ADD_FAILURE() << "no element " << type.toStdString();
    return {};
}

void QpdfObjects::expectMcidsReachTheirElements() const
{
    const QJsonObject root = json.dict(json.catalog().value("/StructTreeRoot"));
    const QJsonArray nums = json.dict(root.value("/ParentTree")).value("/Nums").toArray();
    QHash<int, QJsonArray> parents;
    // Nums alternates key and value; the map leads from a StructParents key to the array of owners
    // indexed by MCID.
    for (qsizetype i = 0; i + 1 < nums.size(); i += 2)
        parents.insert(nums[i].toInt(), json.resolve(nums[i + 1]).toArray());

    // (content, its page, its form or 0, StructParents)
    struct Content {
        QByteArray data;
        int page;
        int form;
        int key;
    };
    QList<Content> contents;
    for (int page : pages()) {
        const QJsonObject dict = json.dict(QStringLiteral("%1 0 R").arg(page));
        if (dict.contains("/StructParents"))
            contents.append({pageContent(page), page, 0, dict.value("/StructParents").toInt()});
        // Placed forms of this page carry their own StructParents.
        const QJsonObject xobjects = json.dict(json.dict(dict.value("/Resources")).value("/XObject"));
        // A form placed on two pages is listed once for each, since the page is part of what its
        // MCR has to match.
        for (const QJsonValue &ref : xobjects) {
            const QJsonObject form = json.dict(ref);
            if (form.contains("/StructParents")) {
                contents.append({enginetest::streamData(path, enginetest::refNum(ref)), page, enginetest::refNum(ref),
                                 form.value("/StructParents").toInt()});
            }
        }
    }
    static const QRegularExpression mcidPattern(QStringLiteral("/MCID (\\d+)"));
    int checked = 0;
    for (const Content &c : std::as_const(contents)) {
        const QJsonArray owners = parents.value(c.key);
        auto it = mcidPattern.globalMatch(QString::fromLatin1(c.data));
        while (it.hasNext()) {
            const int mcid = it.next().captured(1).toInt();
            SCOPED_TRACE(QStringLiteral("page %1 form %2 MCID %3").arg(c.page).arg(c.form).arg(mcid).toStdString());
            // Guards the index below. A StructParents key missing from the parent tree gives an
            // empty array and fails here as well.
            ASSERT_LT(mcid, owners.size());
            const QJsonObject element = json.dict(owners[mcid]);
            QJsonArray kids;
            // K may be a single entry or an array; both are brought into one list.
            const QJsonValue k = element.value("/K");
            if (k.isArray())
                kids = k.toArray();
            else
                kids.append(k);
            bool found = false;
            for (const QJsonValue &kid : std::as_const(kids)) {
                const QJsonObject mcr = kid.toObject();
                // The default of -1 keeps kids without an MCID, such as child elements, from
                // passing as MCID 0. For page content the form is 0, which stands for an MCR
                // without Stm.
                if (mcr.value("/MCID").toInt(-1) == mcid && enginetest::refNum(mcr.value("/Pg")) == c.page
                    && enginetest::refNum(mcr.value("/Stm")) == c.form) {
                    found = true;
                }
            }
            EXPECT_TRUE(found);
            ++checked;
        }
    }
    // Without this, a file with no marked content at all would pass.
    EXPECT_GT(checked, 0);
}

void QpdfObjects::expectIdsReachTheirElements(const QStringList &ids) const
{
    const QJsonObject root = json.dict(json.catalog().value("/StructTreeRoot"));
    const QJsonArray names = json.dict(root.value("/IDTree")).value("/Names").toArray();
    QStringList seen;
    for (qsizetype i = 0; i + 1 < names.size(); i += 2) {
        const QString id = names[i].toString().mid(2); // "u:" prefix
        seen.append(id);
        EXPECT_EQ(json.dict(names[i + 1]).value("/ID").toString(), QStringLiteral("u:") + id);
    }
    // Compares order as well as content, so the caller lists the ids in the order of the Names
    // array.
    EXPECT_EQ(seen, ids);
}

} // namespace taggedtest
