// Parsing of option items into the converter's option record.
#include "engine/context/engine_options.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;

namespace {

// Runs the parser on a record that already holds an output path. A test that expects an empty
// outputPath therefore also proves that the parser resets the record. The error pointer is passed
// on as it is, null included.
PsEngineOptions parse(const QByteArray &text, QString *error = nullptr)
{
    PsEngineOptions options;
    options.outputPath = QStringLiteral("stale"); // the parser starts from the defaults
    parseEngineOptions(options, text, error);
    return options;
}

} // namespace

TEST(EngineOptions, DefaultsForAnEmptyList)
{
    QString error;
    const PsEngineOptions o = parse("", &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(o.outputPath.isEmpty());
    EXPECT_TRUE(o.inputs.isEmpty());
    EXPECT_EQ(o.optionA, 6);
    EXPECT_EQ(o.pageWidth, 2000);
    EXPECT_EQ(o.pageHeight, 2000);
    EXPECT_EQ(o.transdpi, 144);
    EXPECT_EQ(o.transmode, 0);
    // Zero stands for an open end of the range: PageRangeForADocument shows 0 and 0 turning into
    // pages 1 to 5 of a five-page document.
    EXPECT_EQ(o.firstPage, 0);
    EXPECT_EQ(o.lastPage, 0);
    EXPECT_FALSE(o.skipFontInstall || o.linearize || o.structured || o.genpnga);
}

TEST(EngineOptions, ItemsAndTheirEffects)
{
    // Most texts begin with <p> because the first item is taken as the program path, whatever it
    // looks like. A number that cannot be read gives 0 and not the default: <-h><x42> sets
    // pageHeight to 0, although an untouched record has 2000. In <300/72> the parts fill pngDpi
    // and dpi2 in order, and the absent third part leaves dpi3 at 0.
    struct Case {
        const char *text;
        std::function<bool(const PsEngineOptions &)> check;
        const char *what;
    } cases[] = {
        {"</usr/bin/prog><-o><out.pdf><in.ps>",
         [](const PsEngineOptions &o) {
             // The folder is the program path without its last component and slash. A path with no
             // slash, as in the next case, leaves it empty.
             return o.folder == "/usr/bin" && o.outputPath == "out.pdf" && o.inputs == QStringList{"in.ps"};
         },
         "program path, output, input"},
        {"<in.pdf>", [](const PsEngineOptions &o) { return o.inputs.isEmpty() && o.folder.isEmpty(); },
         "first item is taken as the program path, so no input"},
        {"<p><-oout.pdf>", [](const PsEngineOptions &o) { return o.outputPath.isEmpty(); },
         "-oout.pdf is an unknown option"},
        {"<p><-o>", [](const PsEngineOptions &o) { return o.outputPath.isEmpty() && o.inputs.isEmpty(); },
         "-o as the last item"},
        {"<p><-o><-I>", [](const PsEngineOptions &o) { return o.outputPath == "-I" && !o.skipFontInstall; },
         "a value item is consumed even when it begins with '-'"},
        {"<p><-I><-g><-c><-c><-c>",
         [](const PsEngineOptions &o) { return o.skipFontInstall && o.useBoundingBox && o.countC == 3; },
         "flags and counter"},
        {"<p><-w><595><-h><x42><-a><7>",
         [](const PsEngineOptions &o) { return o.pageWidth == 595 && o.pageHeight == 0 && o.optionA == 7; },
         "numbers, non-numbers read as 0"},
        {"<p><-d><300/72>", [](const PsEngineOptions &o) { return o.pngDpi == 300 && o.dpi2 == 72 && o.dpi3 == 0; },
         "-d parts"},
        {"<p><-M><linearize=false>", [](const PsEngineOptions &o) { return o.linearize; },
         "presence of the key switches linearization on"},
        {"<p><-M><transmode><-M><transdpi>",
         [](const PsEngineOptions &o) { return o.transmode == 0 && o.transdpi == 0; },
         "keys without '=' have empty values"},
        {"<p><-M><TransMode=2>", [](const PsEngineOptions &o) { return o.transmode == 2; }, "keys are lower-cased"},
        {"<p><-M><transdpi=300><-M><transdpi=72>", [](const PsEngineOptions &o) { return o.transdpi == 72; },
         "the last of a repeated key wins"},
        {"<p><-m><xpdfx>", [](const PsEngineOptions &o) { return o.xpdfx.isEmpty() && o.extras.contains("xpdfx"); },
         "xpdfx without '=' stays empty"},
        {"<p><-m><xpdfxversion=PDF/X-4><-m><XPDFA=a=b>",
         [](const PsEngineOptions &o) { return o.xpdfxversion == "PDF/X-4" && o.xpdfa == "a=b"; },
         "value is everything after the first '='"},
        {"<p><-M><pdfpagerange=5>", [](const PsEngineOptions &o) { return o.firstPage == 5 && o.lastPage == 5; },
         "single page"},
        {"<p><-M><pdfpagerange=3,>", [](const PsEngineOptions &o) { return o.firstPage == 3 && o.lastPage == 0; },
         "to the end"},
        {"<p><-M><pdfpagerange=,4>", [](const PsEngineOptions &o) { return o.firstPage == 0 && o.lastPage == 4; },
         "from the start"},
        {"<p><-M><genpnga><-m><structured><-m><erewrite=0><-m><prewrite><-M><keeppdfboxes>",
         [](const PsEngineOptions &o) {
             // Presence alone counts for these keys: erewrite=0 still switches erewrite on,
             // because its value is not looked at.
             return o.genpnga && o.structured && o.erewrite && o.prewrite && o.keeppdfboxes;
         },
         "yes-or-no keys"},
        {"<p><-M><cmykprofile=/a b.icc><-m><xiccprofile=x.icc><-m><xpdfua=1>",
         [](const PsEngineOptions &o) {
             // Only the item's brackets delimit it, so the blank inside "/a b.icc" stays part of
             // the value.
             return o.cmykprofile == "/a b.icc" && o.xiccprofile == "x.icc" && o.xpdfua == "1";
         },
         "text values"},
        {"<p><a.ps><><b.ps>",
         [](const PsEngineOptions &o) {
             // The empty item keeps its place between the two names, so positions in the input
             // list match the order of the items.
             return o.inputs == QStringList{"a.ps", "", "b.ps"};
         },
         "an empty item after the first is an empty input"},
        {"junk<p>junk< -T ><-T><  /tmp/x  >",
         [](const PsEngineOptions &o) { return o.tempFolder == "/tmp/x" && o.inputs == QStringList{"-T"}; },
         "bytes outside brackets skipped; text values trimmed; options compared exactly"},
    };
    for (const Case &c : cases) {
        const PsEngineOptions o = parse(c.text);
        EXPECT_TRUE(c.check(o)) << c.what << ": " << c.text;
    }
}

TEST(EngineOptions, UnbalancedBracketReportsAndKeepsEarlierItems)
{
    QString error;
    // The item that starts with -M meets a second '<' before its '>', and parsing ends there. The
    // items closed before it have already taken effect, and genpnga is never reached.
    const PsEngineOptions o = parse("<p><-o><x.pdf><in.ps><-M<genpnga", &error);
    EXPECT_EQ(error, QStringLiteral("unbalanced '<' in option string"));
    EXPECT_EQ(o.outputPath, QStringLiteral("x.pdf"));
    EXPECT_EQ(o.inputs, QStringList{QStringLiteral("in.ps")});
    EXPECT_FALSE(o.genpnga);
    parse("<p><-oonly", nullptr); // no error text wanted: must not crash
}

TEST(EngineOptions, BracedTextValues)
{
    // Text in braces is read as hex digits. With the mark FEFF the bytes are big-endian UTF-16, so
    // 00e4 006f 002e 706e gives four characters. Without it each byte is one character, so 2f 74
    // 6d 70 gives "/tmp". A lone "{" has no closing brace and is returned as plain text, while
    // "{}" holds no bytes and gives an empty text.
    struct Case {
        QByteArray item;
        QString text;
    } cases[] = {
        {"{FEFF00e4006f002e706e}", QString::fromUtf16(u"\u00e4o.\u706e")},
        {"{feff0041 00 42 00}", QStringLiteral("AB")}, // blanks skipped, final odd byte ignored
        {"{2f746d70}", QStringLiteral("/tmp")},
        {"  {41>x42}  ", QStringLiteral("AB")}, // trimmed; '>' and 'x' skipped
        {"plain", QStringLiteral("plain")},
        {"{", QStringLiteral("{")},
        {"{}", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeOptionText(c.item), c.text) << c.item.toStdString();

    // The same decoding reached through the parser: after the mark, the units 0061 00e4 002e 0070
    // 0064 0066 spell the six characters of the output path.
    const PsEngineOptions o = parse("<p><-o><{FEFF006100e4002e007000640066}>");
    EXPECT_EQ(o.outputPath, QString::fromUtf16(u"a\u00e4.pdf"));
}

TEST(EngineOptions, PageRangeForADocument)
{
    // Both ends are limited to the page count, so 7 to 9 in a five-page document gives 5 and 5. An
    // open last page becomes the count, and an open first page becomes 1. A reversed range such as
    // 4 to 2 is handed back reversed, so a caller cannot rely on first being at most last.
    struct Case {
        int first, last, count, wantFirst, wantLast;
    } cases[] = {
        {0, 0, 5, 1, 5}, {2, 3, 5, 2, 3}, {7, 9, 5, 5, 5}, {4, 2, 5, 4, 2}, {3, 0, 5, 3, 5}, {0, 5, 5, 1, 5},
    };
    for (const Case &c : cases) {
        PsEngineOptions o;
        o.firstPage = c.first;
        o.lastPage = c.last;
        EXPECT_EQ(firstPageOfRange(o, c.count), c.wantFirst);
        EXPECT_EQ(lastPageOfRange(o, c.count), c.wantLast);
    }
}

TEST(EngineOptions, HasKeyIgnoresCase)
{
    // The key is written in mixed case and asked for in lower and upper case, so neither the
    // spelling in the item nor that in the query matters.
    const PsEngineOptions o = parse("<p><-M><PSDocument>");
    EXPECT_TRUE(o.hasKey(QStringLiteral("psdocument")));
    EXPECT_TRUE(o.hasKey(QStringLiteral("PSDOCUMENT")));
    EXPECT_FALSE(o.hasKey(QStringLiteral("pstextoutlines")));
}

namespace {

// Gives the wording of the list's kind column. It is compared with the README character by
// character, so a change here needs the same change there.
const char *kindText(OptionKind kind)
{
    switch (kind) {
    case OptionKind::Flag: return "flag";
    case OptionKind::Count: return "flag, counted";
    case OptionKind::Number: return "value: integer";
    case OptionKind::Text: return "value: text";
    case OptionKind::Numbers: return "value: integers cut at '/'";
    case OptionKind::Setting: return "value: key=value";
    case OptionKind::Present:
    case OptionKind::KeyAsked: return "present or not";
    case OptionKind::KeyNumber: return "integer";
    case OptionKind::KeyText: return "text";
    case OptionKind::KeyLimit: return "positive integer";
    case OptionKind::KeyRange: return "first,last";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, which
    // lets a compiler warn when a new kind is not handled.
    return "";
}

// The README's list of options as the table makes it.
QString optionList()
{
    QString list = QStringLiteral("| option | kind | default | read by |\n|---|---|---|---|\n");
    for (const OptionSpec &spec : engineOptionTable()) {
        // Items are listed under their own name, while keys get the option that carries them in
        // front, -M for the Setting family and -m for the remaining one.
        const QString name = spec.family == OptionFamily::Item ? QString::fromLatin1(spec.name)
                             : spec.family == OptionFamily::Setting
                                 ? QStringLiteral("-M %1").arg(QString::fromLatin1(spec.name))
                                 : QStringLiteral("-m %1").arg(QString::fromLatin1(spec.name));
        const QString readBy = QString::fromLatin1(spec.readBy) == QLatin1String("nothing")
                                   ? QStringLiteral("nothing: accepted and ignored")
                                   : QString::fromLatin1(spec.readBy);
        // The four texts go in with a single arg call, so a '%' followed by a digit inside one of
        // them is not taken for a further placeholder. An empty default is shown as "-".
        list += QStringLiteral("| `%1` | %2 | %3 | %4 |\n")
                    .arg(name, QString::fromLatin1(kindText(spec.kind)),
                         *spec.defaultValue ? QString::fromLatin1(spec.defaultValue) : QStringLiteral("-"), readBy);
    }
    return list;
}

} // namespace

// Every option the parser knows is in the README's list, as the table declares it, and the
// table's rows each do what they say.
TEST(EngineOptions, TableMakesTheReadmeList)
{
    // The macro has to expand to a string literal, since it is joined to the path at compile time.
    // The test reads the source tree and fails when that is not present at run time.
    QFile readme(QStringLiteral(TESK_SOURCE_DIR "/engine/context/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString begin = QStringLiteral("<!-- options: made from engineOptionTable -->\n");
    const QString end = QStringLiteral("<!-- end of options -->");
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = text.indexOf(end);
    // Both marks must exist and stand in this order, or the length handed to mid below would be
    // wrong. The begin mark includes its line feed, so the compared text starts with the table's
    // header row.
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from);
    EXPECT_EQ(text.mid(from + begin.size(), to - from - begin.size()), optionList())
        << "engine/context/README.md should list:\n"
        << optionList().toStdString();

    // Each declared item is found by the parser: a value item is consumed, a flag is not.
    for (const OptionSpec &spec : engineOptionTable()) {
        // Keys are not items of their own, they appear only as the value of -M or -m, so this
        // probe does not apply to them.
        if (spec.family != OptionFamily::Item)
            continue;
        SCOPED_TRACE(spec.name);
        const bool takesValue = spec.kind != OptionKind::Flag && spec.kind != OptionKind::Count;
        // The item is followed by 7 and in.ps. An option that takes a value swallows the 7 and
        // leaves one input; a flag or counter leaves both. A row whose kind disagrees with the
        // parser therefore gives the wrong input list.
        const PsEngineOptions o = parse("<p><" + QByteArray(spec.name) + "><7><in.ps>");
        EXPECT_EQ(o.inputs, takesValue ? QStringList{"in.ps"} : QStringList({"7", "in.ps"}));
    }
}
