// load_iccprofile: ICCBased colour spaces, output intents and the DefaultRGB space of PDF/A.
#include "engine/pdf/pdf_engine.h"

#include "engine/resources/icc_header.h"
#include "tests/engine/pdf/pdf_test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

#include <functional>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

// The four profiles come from the Ghostscript package and must be installed. The output intent
// test also depends on the description stored in the CMYK one.
const char *const cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char *const grayProfile = "/usr/share/color/icc/ghostscript/default_gray.icc";
const char *const rgbProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";
const char *const labProfile = "/usr/share/color/icc/ghostscript/lab.icc";

// Only a header and no tag table, so there is no description to read and the engine has to fall
// back on the file name.
QByteArray profileWithSignature(const char *signature)
{
    QByteArray data(128, '\0');
    data.replace(16, 4, QByteArray(signature, 4));
    return data;
}

// Finishes the engine's document and returns it as qpdf reads it.
PdfJson finish(PdfEngine &engine, QTemporaryDir &dir)
{
    // Must come after all profiles are loaded, since it ends the document. The page also gives the
    // tests a resource dictionary to look into.
    engine.begin_page_ext(0, 0, {});
    engine.end_page_ext({});
    engine.end_document({});
    const QString path = dir.filePath("icc.pdf");
    // The documents are begun without a file name, so the PDF is taken from memory once the
    // document has ended. The file name here is fixed, so a later call with the same folder
    // replaces the earlier PDF.
    writeFile(path, engine.resultBuffer);
    EXPECT_EQ(runTool("qpdf", {"--check", path}).exitCode, 0);
    return readPdfJson(path);
}

} // namespace

TEST(IccProfiles, IccBasedSpacesAndTheCache)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    // The version matters for the last check: below 1.5 the built-in sRGB profile must be the one
    // that buildSrgbIccProfile() returns.
    engine.begin_document({}, "compatibility=1.4");
    // Registers the bytes of the Lab profile under a virtual name, so that loading from memory is
    // covered next to loading from disk.
    engine.create_pvf("/memfs/lab.icc",
                      [] {
                          QFile f(labProfile);
                          EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                          return f.readAll();
                      }(),
                      {});

    const int cmyk = engine.load_iccprofile(cmykProfile, {});
    EXPECT_EQ(engine.load_iccprofile(cmykProfile, {}), cmyk); // cached, nothing written
    // Naming the usage goes round the cache, although the usage is the same as the default: each
    // such call writes a new object and returns a new number.
    const int uncached = engine.load_iccprofile(cmykProfile, "usage=ICCBASED");
    EXPECT_NE(uncached, cmyk);
    EXPECT_NE(engine.load_iccprofile(cmykProfile, "usage=ICCBASED"), uncached);
    // The cache compares names by exact case, so "sRGB" and "srgb" are two entries although both
    // mean the built-in profile.
    const int srgb = engine.load_iccprofile("sRGB", {});
    const int srgbLower = engine.load_iccprofile("srgb", {});
    EXPECT_NE(srgb, srgbLower); // two cache entries, two objects
    const int gray = engine.load_iccprofile(grayProfile, {});
    const int lab = engine.load_iccprofile("/memfs/lab.icc", {});
    // Four channels are enough for an ICCBased space even though the signature is not CMYK; the
    // table below expects /N 4 and DeviceCMYK as the alternate.
    engine.create_pvf("/memfs/four.icc", profileWithSignature("4CLR"), {});
    const int fourColour = engine.load_iccprofile("/memfs/four.icc", {});

    const PdfJson pdf = finish(engine, *dir);
    struct Row {
        int handle;
        int n;
        const char *alternate;
    } rows[] = {{cmyk, 4, "/DeviceCMYK"}, {uncached, 4, "/DeviceCMYK"}, {srgb, 3, "/DeviceRGB"},
                {gray, 1, "/DeviceGray"}, {lab, 3, "/DeviceRGB"},       {fourColour, 4, "/DeviceCMYK"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.handle);
        // A handle is the object number of the colour space array, so "%1 0 R" is a direct
        // reference to it.
        const QJsonArray space = pdf.resolve(QStringLiteral("%1 0 R").arg(row.handle)).toArray();
        ASSERT_EQ(space.size(), 2);
        EXPECT_EQ(space.at(0).toString(), "/ICCBased");
        const QJsonObject dict = pdf.dict(space.at(1));
        EXPECT_EQ(dict.value("/N").toInt(), row.n);
        EXPECT_EQ(dict.value("/Alternate").toString(), row.alternate);
    }
    // Below PDF 1.5 the built-in version 2 profile is embedded.
    const int srgbStream = refNum(pdf.resolve(QStringLiteral("%1 0 R").arg(srgb)).toArray().at(1));
    EXPECT_EQ(streamData(dir->filePath("icc.pdf"), srgbStream), buildSrgbIccProfile());
}

// An ICCBased space takes 1, 3 or 4 components, so empty data and profiles with 2 or 6 channels
// have to fail with an exact message. Each row gets its own engine, which keeps one failure from
// affecting the next row.
TEST(IccProfiles, IccBasedSpacesRefuseUnusableProfiles)
{
    struct Row {
        const char *name;
        QByteArray data;
        const char *message;
    } rows[] = {
        {"/memfs/empty.icc", QByteArray(),
         "ICC profile '/memfs/empty.icc' is empty and cannot be used as a colour space"},
        {"/memfs/two.icc", profileWithSignature("2CLR"),
         "ICC profile '/memfs/two.icc' has 2 colour channels; ICCBased colour spaces need 1, 3 or 4"},
        {"/memfs/six.icc", profileWithSignature("6CLR"),
         "ICC profile '/memfs/six.icc' has 6 colour channels; ICCBased colour spaces need 1, 3 or 4"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PdfEngine engine;
        engine.begin_document({}, {});
        engine.create_pvf(row.name, row.data, {});
        try {
            engine.load_iccprofile(row.name, {});
            // Reached only when the load did not throw; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, PdfErrOptionContext);
            EXPECT_EQ(e.message, row.message);
        }
    }
    // Short data without a signature is still a three-channel space.
    PdfEngine engine;
    engine.begin_document({}, {});
    // Four bytes end before the signature at offset 16, and such data counts as three components.
    // The load must succeed and return a real object number.
    engine.create_pvf("/memfs/short.icc", "tiny", {});
    EXPECT_GT(engine.load_iccprofile("/memfs/short.icc", {}), 0);
}

// Covers both forms of an output intent: with the profile embedded, and with only a reference to
// it when urls is given. The handle returned is the object number of the intent dictionary.
TEST(IccProfiles, OutputIntents)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, "pdfx=PDF/X-4");
    const int first = engine.load_iccprofile(cmykProfile, "usage=outputintent");
    engine.create_pvf("profiles/coated.web.icc", profileWithSignature("CMYK"), {});
    // The list holds an empty entry and one padded with spaces. Only two addresses may reach the
    // PDF, the second one trimmed, as the /URLs check below shows.
    const int second = engine.load_iccprofile(
        "profiles/coated.web.icc", "usage=outputintent urls={http://a.example/p.icc {} { http://b.example/q.icc }}");
    // An output intent is never cached as a colour space.
    EXPECT_NE(engine.load_iccprofile(cmykProfile, {}), first);

    const PdfJson pdf = finish(engine, *dir);
    const QJsonArray intents = pdf.catalog().value("/OutputIntents").toArray();
    ASSERT_EQ(intents.size(), 2);
    EXPECT_EQ(refNum(intents.at(0)), first);
    EXPECT_EQ(refNum(intents.at(1)), second);

    const QJsonObject embedded = pdf.dict(intents.at(0));
    EXPECT_EQ(embedded.value("/S").toString(), "/GTS_PDFX");
    // The "u:" prefix is how qpdf's JSON marks text strings; "b:" below marks binary ones, given
    // in hex. The identifier here is the description stored in the profile.
    EXPECT_EQ(embedded.value("/OutputConditionIdentifier").toString(), "u:Artifex CMYK SWOP Profile");
    EXPECT_EQ(embedded.value("/Info"), embedded.value("/OutputConditionIdentifier"));
    EXPECT_EQ(pdf.dict(embedded.value("/DestOutputProfile")).value("/N").toInt(), 4);

    const QJsonObject referenced = pdf.dict(intents.at(1));
    // A referenced profile must not be embedded as well.
    EXPECT_FALSE(referenced.contains("/DestOutputProfile"));
    // This profile has only a header, so the identifier comes from the file name without its
    // folder and last suffix.
    EXPECT_EQ(referenced.value("/OutputConditionIdentifier").toString(), "u:coated.web");
    const QJsonObject ref = pdf.dict(referenced.value("/DestOutputProfileRef"));
    EXPECT_EQ(ref.value("/URLs").toArray(), QJsonArray({"u:http://a.example/p.icc", "u:http://b.example/q.icc"}));
    // The checksum is the MD5 of the profile's own bytes, so a reader can tell whether a fetched
    // profile is the one meant.
    EXPECT_EQ(ref.value("/CheckSum").toString(),
              "b:" + QCryptographicHash::hash(profileWithSignature("CMYK"), QCryptographicHash::Md5).toHex());
}

TEST(IccProfiles, OutputIntentFailures)
{
    struct Row {
        const char *name;
        int code;
        const char *message;
    } rows[] = {
        {"/memfs/empty.icc", PdfErrOptionContext,
         "Output intents require an ICC profile file (built-in sRGB is not sufficient) \u2014 supply a profile "
         "via SearchPath or PVF"},
        {"/nonexistent/profile.icc", PdfErrInputMissing,
         "Couldn't find file '/nonexistent/profile.icc' in load_iccprofile()"},
    };
    // The two rows fail in different ways: a profile that exists but has no bytes is an option
    // error, while a file that cannot be found is a missing input. Both the code and the full text
    // must match.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PdfEngine engine;
        engine.begin_document({}, "pdfa=PDF/A-2b");
        // Created for both rows, although only the first one loads it.
        engine.create_pvf("/memfs/empty.icc", QByteArray(), {});
        try {
            engine.load_iccprofile(row.name, "usage=outputintent");
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, row.code);
            EXPECT_EQ(e.message, row.message);
        }
    }
}

// In PDF/A a DefaultRGB space is expected when none of the output intents is RGB. The second row
// has three intents and must still get just one such space, and the PDF/X row gets none.
TEST(IccProfiles, DefaultRgbForPdfaWithoutRgbIntent)
{
    auto dir = makeTempDir();
    struct Row {
        const char *documentOptions;
        QList<const char *> intents;
        bool defaultRgb;
    } rows[] = {
        {"pdfa=PDF/A-2b", {cmykProfile}, true}, {"pdfa=PDF/A-2b", {cmykProfile, cmykProfile, grayProfile}, true},
        {"pdfa=PDF/A-2b", {grayProfile}, true}, {"pdfa=PDF/A-2b", {rgbProfile}, false},
        {"pdfx=PDF/X-4", {cmykProfile}, false},
    };
    for (const Row &row : rows) {
        // The number of intents is added because most rows share the same document options and
        // could not be told apart in a failure message.
        SCOPED_TRACE(std::string(row.documentOptions) + " " + std::to_string(row.intents.size()));
        PdfEngine engine;
        engine.begin_document({}, row.documentOptions);
        for (const char *intent : row.intents)
            engine.load_iccprofile(intent, "usage=outputintent");
        const PdfJson pdf = finish(engine, *dir);
        // Count the ICCBased spaces: only the automatic DefaultRGB makes one here.
        int spaces = 0;
        // Looks through all objects of the file, not only the page's resources, so a space that
        // was written twice or is used by nothing is counted too.
        for (auto it = pdf.objects.begin(); it != pdf.objects.end(); ++it) {
            const QJsonArray value = it.value().toObject().value("value").toArray();
            if (value.size() == 2 && value.at(0).toString() == "/ICCBased")
                ++spaces;
        }
        EXPECT_EQ(spaces, row.defaultRgb ? 1 : 0);
        // The count above shows that the space exists; this shows that the page really refers to
        // it under the name /DefaultRGB.
        const QJsonObject resources = pdf.pages().value(0).value("/Resources").toObject();
        EXPECT_EQ(resources.value("/ColorSpace").toObject().contains("/DefaultRGB"), row.defaultRgb);
    }
}

TEST(IccProfiles, HandlesBelongToTheirDocument)
{
    // A profile handle is an object number of one document; the next document of the same
    // engine must write the space again instead of reusing a number that means something else.
    auto dir = makeTempDir();
    PdfEngine engine;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        engine.begin_document({}, {});
        // The first round adds nothing and the second loads the gray profile three times. That
        // shifts the object numbers, so a CMYK handle kept from the first round would no longer
        // point to the CMYK space.
        for (int i = 0; i < round * 3; ++i) // other objects first in the second document
            engine.load_iccprofile(grayProfile, "usage=other");
        const int handle = engine.load_iccprofile(cmykProfile, {});
        const PdfJson pdf = finish(engine, *dir);
        // The handle is looked up in the PDF just finished, so a stale number fails here or at the
        // check for four components.
        const QJsonArray space = pdf.resolve(QStringLiteral("%1 0 R").arg(handle)).toArray();
        ASSERT_EQ(space.size(), 2);
        EXPECT_EQ(space.at(0).toString(), "/ICCBased");
        EXPECT_EQ(pdf.dict(space.at(1)).value("/N").toInt(), 4);
    }
}
