// The web-update exchange: the cipher against an independent Twofish (Perl's
// Crypt::Twofish), the request document against xmllint, the answer parser, and the update
// table against a local HTTP server and the automation fixtures.
#include "apps/suite/app/web_update.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_updates.h"
#include "tests/support/http_server.h"
#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QApplication>
#include <QSettings>

using namespace suitetest;
using testsupport::HttpResponse;
using testsupport::HttpServer;
using testsupport::runTool;

namespace {

// These 32 characters are the key bytes as they stand, not hex digits to be decoded. They stay
// within Latin-1 because the settings test stores the key as a string with fromLatin1.
const QByteArray kKey = "0123456789abcdef0123456789ABCDEF";

// Perl's Twofish in ECB, block by block: "e" or "d", the key and the data, all hex.
QByteArray perlTwofish(char mode, const QByteArray &key, const QByteArray &data)
{
    // The script reads three lines from standard input: mode, key and data. With no data the third
    // line is empty, split drops it, and the // default turns the undefined value back into an
    // empty string. The loop takes whole 16-byte blocks and drops a shorter tail, so plain text of
    // another length has to go through padded first: 17 bytes given directly would come back as
    // 16.
    const char *script = R"(
        my ($m, $k, $d) = split /\n/, do { local $/; <STDIN> };
        $d //= "";
        my $c = Crypt::Twofish->new(pack "H*", $k);
        my $in = pack "H*", $d; my $out = "";
        for (my $i = 0; $i + 16 <= length $in; $i += 16) {
            my $b = substr($in, $i, 16);
            $out .= $m eq "e" ? $c->encrypt($b) : $c->decrypt($b);
        }
        print unpack "H*", $out;)";
    const auto result = runTool(QStringLiteral("perl"),
                                {QStringLiteral("-MCrypt::Twofish"), QStringLiteral("-e"), QString::fromLatin1(script)},
                                QByteArray(1, mode) + '\n' + key.toHex() + '\n' + data.toHex() + '\n');
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns a QByteArray. After a failed run the caller goes on with whatever output
    // there was.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QByteArray::fromHex(result.out.trimmed());
}

// Fills with zero bytes up to the next multiple of 16, the same fill the encoder is expected to
// use. Empty data and data that already ends on a block boundary get no extra block.
QByteArray padded(QByteArray data)
{
    // For 17 bytes the remainder is 1, so 15 zeros are added and the result is 32 bytes long.
    if (data.size() % 16)
        data.append(QByteArray(16 - data.size() % 16, '\0'));
    return data;
}

// Wraps a body in the frame the parser insists on: the vupd document type and a vupd root of
// version 1.0. The body goes in unescaped, so callers pass ready markup.
QByteArray answer(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE vupd>\n<vupd version=\"1.0\">" + body + "</vupd>";
}

// Exactly 64 lower-case hex digits. The parser test finds this text inside an answer to swap in an
// upper-case or a 63-digit variant, and expects the parsed checksum in lower case.
const QByteArray kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a complete offer. A build of 0 or an empty href still makes a well-formed answer with
// WEBUPDATE_OK, which the tests use for answers that leave no offer. The href goes into the
// attribute unescaped, so it must not hold quotes or a bare ampersand.
QByteArray okAnswer(int build, const QByteArray &href = "https://x/p.zip")
{
    return answer("<errorcode>WEBUPDATE_OK</errorcode><build>" + QByteArray::number(build)
                  + "</build><version>12.1</version><history href=\"https://x/h\"/><installer href=\"" + href
                  + "\" size=\"700000\" sha256=\"" + kSha + "\"/>");
}

// Sets the application's automation property for one test.
struct AutomationProperty {
    // Needs a living application object, since the flag is a dynamic property of qApp.
    explicit AutomationProperty(bool on) { qApp->setProperty("tesk.automation", on); }
    // An invalid QVariant removes the dynamic property. A value set before this scope is not
    // restored, so scopes of this type must not be nested.
    ~AutomationProperty() { qApp->setProperty("tesk.automation", QVariant()); }
};

// Collects Qt's warnings for the scope.
QStringList *g_warnings = nullptr;
// Qt takes a plain function as message handler, so the lambda can't capture anything and finds the
// list through g_warnings. One capture may therefore be active at a time. Messages of other types
// are dropped during the scope and nothing is passed on to the previous handler.
struct WarningCapture {
    QStringList lines;
    QtMessageHandler previous;
    WarningCapture()
    {
        // The list is set before the handler is installed, so the first warning already has
        // somewhere to go.
        g_warnings = &lines;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg && g_warnings)
                g_warnings->append(text);
        });
    }
    ~WarningCapture()
    {
        // Taken down in reverse: the old handler is back before the pointer to the dying list is
        // cleared.
        qInstallMessageHandler(previous);
        g_warnings = nullptr;
    }
};

} // namespace

TEST(WebUpdateCodec, TwofishKnownAnswer)
{
    // The input is exactly one block and the expected value is 32 hex digits, or 16 bytes, so the
    // test also fails if the encoder adds a fill block to full input.
    const QByteArray wire = webUpdateEncode(QByteArray(16, '\0'), QByteArray(32, '\0'));
    EXPECT_EQ(QByteArray::fromBase64(wire).toHex().toUpper(), QByteArray("57FF739D4DC92C1BD7FC01700CC8216F"));
}

TEST(WebUpdateCodec, AgreesWithPerlBothWays)
{
    // The lengths sit around the block boundary: nothing, one byte short, exactly one block, one
    // byte over, and a message of many blocks that ends inside one.
    for (int length : {0, 15, 16, 17, 1000}) {
        SCOPED_TRACE(length);
        QByteArray message(length, '\0');
        // Letters only, so the message has no trailing zeros of its own and decoding can return it
        // unchanged once the fill is stripped.
        for (int i = 0; i < length; ++i)
            message[i] = char('A' + i % 26);
        const QByteArray wire = webUpdateEncode(message, kKey);
        // Rounds up to whole blocks: 17 gives 32, 1000 gives 1008, and 0 stays 0.
        EXPECT_EQ(QByteArray::fromBase64(wire).size(), (length + 15) / 16 * 16);
        // Base64 writes 4 characters for 3 bytes and 4 more for a remainder. 16 cipher bytes give
        // 5 * 4 + 4 = 24 characters; 1008 bytes divide evenly and give 1344. A line break or
        // missing padding in the encoder's output would change the count.
        EXPECT_EQ(wire.size(), (length + 15) / 16 * 16 / 3 * 4 + ((length + 15) / 16 * 16 % 3 ? 4 : 0));
        // Perl returns the fill as well, hence the comparison with the padded message. The
        // opposite direction below expects the bare message, because webUpdateDecode strips the
        // fill.
        EXPECT_EQ(perlTwofish('d', kKey, QByteArray::fromBase64(wire)), padded(message));
        const QByteArray perlCipher = perlTwofish('e', kKey, padded(message));
        EXPECT_EQ(webUpdateDecode(perlCipher.toBase64(), kKey), message);
    }
}

TEST(WebUpdateCodec, DecoderDetails)
{
    // Own trailing zeros are lost with the fill; a short tail stays; foreign characters of
    // the Base64 text are passed over.
    EXPECT_EQ(webUpdateDecode(webUpdateEncode(QByteArray("ab\0\0", 4), kKey), kKey), QByteArray("ab"));
    // A message of nothing but zeros can't be told from fill and comes back empty.
    EXPECT_EQ(webUpdateDecode(webUpdateEncode(QByteArray(5, '\0'), kKey), kKey), QByteArray());
    // 16 cipher bytes plus 3 plain ones make 19. The full block is deciphered and the remaining
    // "xyz" is appended as it is.
    const QByteArray cipher = QByteArray::fromBase64(webUpdateEncode("0123456789abcdef", kKey)) + "xyz";
    EXPECT_EQ(webUpdateDecode(cipher.toBase64(), kKey), QByteArray("0123456789abcdefxyz"));
    QByteArray spaced = webUpdateEncode("hello", kKey);
    spaced.insert(4, "\n !");
    EXPECT_EQ(webUpdateDecode(spaced, kKey), QByteArray("hello"));
}

TEST(WebUpdateRequest, DocumentOfAQuery)
{
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!DOCTYPE vreqparams>\n<vreqparams version=\"1.0\">\n";
    struct Case {
        const char *query;
        bool percentDecode;
        const char *params;
    };
    // In the first row no piece yields a parameter: the value or name is empty, the equals sign is
    // missing, or there are two of them. An empty index drops its entry too, so "x[]=1" vanishes
    // while "x[1]=2" gives index1. Percent decoding comes before XML escaping: with it on, %26
    // becomes an ampersand and then the entity; with it off, "00%3A1A" stays as written.
    const Case cases[] = {
        {"a=&=b&a&a=b=c&&", false, ""},
        {"a=b", false, "<param name=\"a\">b</param>\n"},
        {"x[]=1&x[1]=2", false, "<param name=\"x\" index1=\"1\">2</param>\n"},
        {"disk[0][size]=12", false, "<param name=\"disk\" index1=\"0\" index2=\"size\">12</param>\n"},
        {"m=00%3A1A", true, "<param name=\"m\">00:1A</param>\n"},
        {"m=00%3A1A", false, "<param name=\"m\">00%3A1A</param>\n"},
        {"n=%26%3C%3E%22'", true, "<param name=\"n\">&amp;&lt;&gt;&quot;&apos;</param>\n"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.query);
        const QByteArray doc = updateRequestDocument(QString::fromUtf8(item.query), item.percentDecode);
        EXPECT_EQ(doc, head + item.params + "</vreqparams>");
        // Deciphering the built request must give the very document checked above, which ties the
        // two functions together.
        EXPECT_EQ(webUpdateDecode(buildUpdateRequestXml(QString::fromUtf8(item.query), kKey, item.percentDecode), kKey),
                  doc);
    }
    // A value, name and index holding markup still give a well-formed document.
    const QString folder = scratchFolder();
    writeFile(folder + "/req.xml", updateRequestDocument(QStringLiteral("a<b[&x]=1%26%3C%3E2&lang=de"), true));
    // With --noout xmllint prints no document, and its exit code tells whether the text parsed.
    const auto lint = runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), folder + "/req.xml"});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
}

TEST(WebUpdateRequest, QueryBodyAndHeaders)
{
    UpdateRequestValues values{
        QStringLiteral("imp"), webUpdatePlatform(), QStringLiteral("0"), QStringLiteral("de"), 12, webUpdateArch()};
    // The address differs between machines, so the expected query is built from the same
    // macAddress call. Percent encoding turns a colon into %3A, which the request document can
    // decode again.
    const QString mac = QString::fromLatin1(macAddress().toUtf8().toPercentEncoding());
    EXPECT_EQ(buildUpdateQuery(values),
              "version=1&installer=imp&platform=winxp&build=0&lang=de&mac=" + mac + "&arch=64&appArch=64&major=12");
    values.installer = QStringLiteral("suite");
    values.build = QStringLiteral("9426");
    // A major of 0 leaves the parameter out of the query altogether, and the arch cleared next
    // must still be sent as 64.
    values.major = 0;
    values.arch.clear();
    EXPECT_EQ(buildUpdateQuery(values),
              "version=1&installer=suite&platform=winxp&build=9426&lang=de&mac=" + mac + "&arch=64&appArch=64");
    const QByteArray body = webUpdateBody(buildUpdateQuery(values), kKey);
    ASSERT_TRUE(body.startsWith("p="));
    // Plus, slash and equals sign occur in Base64 but have their own meaning in a form or URL,
    // where a plus reads as a space. They must be percent-encoded or the cipher text would arrive
    // damaged.
    EXPECT_FALSE(body.mid(2).contains('+') || body.mid(2).contains('/') || body.mid(2).contains('='));
    const QNetworkRequest request = webUpdateRequest(QUrl(QStringLiteral("https://h.example:8443/x")), body);
    // Scheme, host and port of the given address are kept while its path /x is replaced by
    // /webupdate/.
    EXPECT_EQ(request.url().toString(), QStringLiteral("https://h.example:8443/webupdate/"));
    EXPECT_EQ(request.header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
}

TEST(UpdateTable, ParseAnswers)
{
    struct Case {
        const char *what;
        QByteArray answer;
        bool ok;
        QString error;
        int build;
        QString sha;
    };
    // Both variants start from a valid answer and change nothing but the checksum, so a differing
    // result comes from that alone.
    QByteArray upper = okAnswer(9500);
    upper.replace(kSha, kSha.toUpper());
    QByteArray short63 = okAnswer(9500);
    short63.replace(kSha, kSha.left(63));
    // A malformed checksum does not reject the offer; it leaves the checksum empty. "Not
    // available" counts as a good answer with build 0, and the blanks around its code are ignored.
    // Another error code becomes the error text itself. A wrong root or version is told apart from
    // input with no vupd document type, which is no answer at all.
    const Case cases[] = {
        {"offer", okAnswer(9500), true, {}, 9500, QString::fromLatin1(kSha)},
        {"upper-case checksum", upper, true, {}, 9500, QString::fromLatin1(kSha)},
        {"63 digits", short63, true, {}, 9500, {}},
        {"not available", answer("<errorcode> WEBUPDATE_NOT_AVAILABLE </errorcode>"), true, {}, 0, {}},
        {"service error", answer("<errorcode>WEBUPDATE_DENIED</errorcode>"), false, "WEBUPDATE_DENIED", 0, {}},
        {"no error code", answer(""), false, "no error code", 0, {}},
        {"version 2.0",
         QByteArray("<!DOCTYPE vupd><vupd version=\"2.0\"/>"),
         false,
         "unknown answer of the update table",
         0,
         {}},
        {"other root",
         QByteArray("<!DOCTYPE vupd><x version=\"1.0\"/>"),
         false,
         "unknown answer of the update table",
         0,
         {}},
        {"no doctype", QByteArray("<vupd version=\"1.0\"/>"), false, "no answer of the update table", 0, {}},
        {"not XML", QByteArray("\x01\x02garbage"), false, "no answer of the update table", 0, {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        SuiteOffer offer;
        QString error;
        EXPECT_EQ(parseUpdateTable(item.answer, QStringLiteral("imp"), &offer, &error), item.ok);
        // The error text is compared for failures alone. The offer's fields below are checked for
        // both outcomes: the product id is filled in even when parsing fails, and the build is
        // then 0.
        if (!item.ok) {
            EXPECT_EQ(error, item.error);
        }
        EXPECT_EQ(offer.productId, QStringLiteral("imp"));
        EXPECT_EQ(offer.build, item.build);
        EXPECT_EQ(offer.sha256, item.sha);
        // Build 0 marks an answer without an offer, so the remaining fields are checked just for
        // real ones. "12.1" is filled up to three parts and the build becomes the fourth:
        // 12.1.0.9500.
        if (item.build) {
            EXPECT_EQ(offer.size, 700000);
            EXPECT_EQ(offer.version, QStringLiteral("12.1"));
            EXPECT_EQ(offer.fullVersion(), QStringLiteral("12.1.0.9500"));
            EXPECT_EQ(offer.historyUrl, QStringLiteral("https://x/h"));
        }
    }
    SuiteOffer offer;
    offer.build = 9500;
    offer.version = QStringLiteral("12.1.2.7");
    EXPECT_EQ(offer.fullVersion(), QStringLiteral("12.1.2.9500"));
    offer.version.clear();
    EXPECT_EQ(offer.fullVersion(), QStringLiteral("0.0.0.9500"));
}

TEST(UpdateTable, AnswersReplaceOrKeepTheOffer)
{
    // Answers are handed straight to the table, so no server or event loop is involved. The steps
    // build on each other: a failed answer keeps the known offer, a good answer without a usable
    // installer clears it.
    SuiteUpdates updates;
    updates.handleAnswer(QStringLiteral("imp"), okAnswer(9500), false);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 9500);
    updates.handleAnswer(QStringLiteral("imp"), answer("<errorcode>boom</errorcode>"), false);
    EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Failed);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 9500);
    updates.handleAnswer(QStringLiteral("imp"), okAnswer(0), false);
    EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Answered);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 0);
    // Build 9500 is put back first, so that the 0 seen afterwards must come from the next answer
    // and not from an earlier step.
    updates.handleAnswer(QStringLiteral("imp"), okAnswer(9500), false);
    // A newer build with an empty installer address is no offer, and it also removes the one held
    // before.
    updates.handleAnswer(QStringLiteral("imp"), okAnswer(9501, ""), false);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 0);
    updates.handleAnswer(QStringLiteral("imp"), okAnswer(9500), false);
    updates.handleAnswer(QStringLiteral("imp"), answer("<errorcode>WEBUPDATE_NOT_AVAILABLE</errorcode>"), false);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 0);
    EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Answered);
}

TEST(UpdateTable, AutomationFixtures)
{
    AutomationProperty automation(true);
    const QString folder = scratchFolder();
    writeFile(folder + "/imp.xml", okAnswer(9427, "fixture:TeskImpose.zip"));
    // Maps an installer id to the build reported for it. "nosuch" is an id the table doesn't know:
    // it must stay Idle and must not keep the check from ending.
    const QHash<QString, int> builds{{"imp", 0}, {"pdf", 9426}, {"nosuch", 0}};
    struct Case {
        const char *what;
        const char *variable; // nullptr: unset
        SuiteUpdates::State imp, pdf;
    };
    // Holds the bytes that the case table points to, so it has to outlive the loop.
    const QByteArray folderBytes = folder.toUtf8();
    const Case cases[] = {
        {"unset", nullptr, SuiteUpdates::Failed, SuiteUpdates::Failed},
        {"folder", folderBytes.constData(), SuiteUpdates::Answered, SuiteUpdates::Answered},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        EnvScope env;
        if (item.variable)
            env.set("TESK_SUITE_UPDATES", QString::fromUtf8(item.variable));
        else
            env.unset("TESK_SUITE_UPDATES");
        SuiteUpdates updates;
        updates.check(builds, QStringLiteral("en"));
        // The check is still open when check returns, even with fixtures, because the answers
        // arrive from the event loop.
        EXPECT_TRUE(updates.isChecking());
        EXPECT_EQ(updates.state(QStringLiteral("nosuch")), SuiteUpdates::Idle);
        ASSERT_TRUE(waitUntil([&] { return !updates.isChecking(); }));
        EXPECT_EQ(updates.state(QStringLiteral("imp")), item.imp);
        EXPECT_EQ(updates.state(QStringLiteral("pdf")), item.pdf);
        // The folder has no pdf.xml. That counts as an answer without an offer, whereas an unset
        // folder makes both programs fail.
        EXPECT_EQ(updates.offer(QStringLiteral("pdf")).build, 0);
        if (item.variable) {
            // The "fixture:" prefix of the href is resolved to a file URL inside the fixture
            // folder.
            EXPECT_EQ(updates.offer(QStringLiteral("imp")).installerUrl,
                      QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) + "/TeskImpose.zip");
        }
        EXPECT_EQ(updates.state(QStringLiteral("nosuch")), SuiteUpdates::Idle);
    }
    // A second check before the first one's timers run voids the first one's answers.
    EnvScope env;
    env.set("TESK_SUITE_UPDATES", folder);
    SuiteUpdates updates;
    int changes = 0;
    QObject::connect(&updates, &SuiteUpdates::changed, [&changes] { ++changes; });
    updates.check({{"imp", 0}}, QStringLiteral("en"));
    updates.check({{"pdf", 0}}, QStringLiteral("en"));
    ASSERT_TRUE(waitUntil([&] { return updates.state(QStringLiteral("pdf")) == SuiteUpdates::Answered; }));
    // Gives timers left over from the first check a chance to run, so that the next lines show
    // their answer being discarded and not merely late.
    QCoreApplication::processEvents();
    // The voided answer leaves imp in the state the first check gave it, as the second check asks
    // for pdf alone.
    EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Running);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 0);
    // Two checks and the one answer for pdf make up the expected signals; an answer accepted for
    // imp would show up here as well.
    EXPECT_EQ(changes, 3);
}

TEST(UpdateTable, ServiceOverHttp)
{
    // With automation off the table asks the HTTP service instead of reading fixtures.
    AutomationProperty automation(false);
    HttpServer server;
    SuiteUpdates updates;
    updates.setService(QUrl(server.baseUrl()), kKey);
    // Sets the reply for the service path, runs one check for imp and returns false if it doesn't
    // finish in time. The table lives on between calls, so an offer from one call is what the next
    // may replace or keep.
    auto checkOnce = [&](const HttpResponse &response) {
        server.setResponse("/webupdate/", response);
        updates.check({{"imp", 0}}, QStringLiteral("de"));
        return waitUntil([&] { return !updates.isChecking(); });
    };
    const QByteArray enciphered = perlTwofish('e', kKey, padded(okAnswer(9427))).toBase64();
    ASSERT_TRUE(checkOnce({200, enciphered, "text/plain"}));
    EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Answered);
    EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 9427);

    // The service reads the parameters after deciphering the form body.
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].method, QByteArray("POST"));
    const QByteArray body = server.requests[0].body;
    ASSERT_TRUE(body.startsWith("p="));
    // Undoes the request from the outside in: drop "p=", percent-decode, Base64-decode, decipher.
    // Zero fill may remain at the end, so the checks below look for parts of the document.
    const QByteArray doc = perlTwofish('d', kKey, QByteArray::fromBase64(QByteArray::fromPercentEncoding(body.mid(2))));
    EXPECT_TRUE(doc.contains("<param name=\"installer\">imp</param>")) << doc.toStdString();
    EXPECT_TRUE(doc.contains("<param name=\"build\">0</param>"));
    EXPECT_TRUE(doc.contains("<param name=\"major\">12</param>"));
    EXPECT_TRUE(doc.contains("<param name=\"lang\">de</param>"));

    // An error status fails and keeps the offer; so does an answer under another key.
    const QByteArray otherKey = perlTwofish('e', QByteArray(32, 'z'), padded(okAnswer(9999))).toBase64();
    for (const HttpResponse &response :
         {HttpResponse{500, "oops", "text/plain"}, HttpResponse{200, otherKey, "text/plain"}}) {
        // A fresh capture for each reply, so the count of one below means one warning per failed
        // check.
        WarningCapture warnings;
        ASSERT_TRUE(checkOnce(response));
        EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Failed);
        EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 9427);
        ASSERT_EQ(warnings.lines.size(), 1);
        EXPECT_TRUE(warnings.lines[0].startsWith("TeskSuite: update table for imp: "))
            << warnings.lines[0].toStdString();
        // The warning may name the program and the cause but must not give away the key.
        EXPECT_FALSE(warnings.lines[0].contains(QString::fromLatin1(kKey)));
    }
    // A service that takes the request and never answers fails the check after the transfer
    // timeout: no program stays "asking" for good.
    {
        WarningCapture warnings;
        // The reply is still registered but held back, so the transfer timeout of 300 is what ends
        // the check.
        server.holdReplies = true;
        updates.setTransferTimeout(300);
        ASSERT_TRUE(checkOnce({200, enciphered, "text/plain"}));
        EXPECT_EQ(updates.state(QStringLiteral("imp")), SuiteUpdates::Failed);
        EXPECT_EQ(updates.offer(QStringLiteral("imp")).build, 9427);
        EXPECT_EQ(warnings.lines.size(), 1);
        // Server and timeout are put back so the held state doesn't outlast this block.
        server.holdReplies = false;
        updates.setTransferTimeout(0);
    }
    // A service error text reaches the warning escaped.
    {
        WarningCapture warnings;
        // The newline inside the error code must come out as the four characters \x0a, which keeps
        // the warning on one line whatever text the service sends.
        updates.handleAnswer(QStringLiteral("imp"), answer("<errorcode>bad\nline</errorcode>"), false);
        ASSERT_EQ(warnings.lines.size(), 1);
        EXPECT_EQ(warnings.lines[0], QStringLiteral("TeskSuite: update table for imp: bad\\x0aline"));
    }
}

// The suite's own check in a normal run: the service address and key come from the
// settings, the suite's entry is sent with its running build.
TEST(UpdateTable, SuiteAppUsesTheServiceSettings)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("APPDATA", folder + "/appdata").set("XDG_CONFIG_HOME", folder + "/config").unset("TESK_LANGUAGE");
    HttpServer server;
    // One reply serves whatever program is asked for, since the requests share the path and the
    // answer names no program.
    server.setResponse("/webupdate/", {200, perlTwofish('e', kKey, padded(okAnswer(9500))).toBase64(), "text/plain"});
    QSettings settings(QStringLiteral("Tesk"), QStringLiteral("TeskSuite v12"));
    settings.setValue("Services/WebUpdate", server.baseUrl());
    settings.setValue("Services/WebUpdateKey", QString::fromLatin1(kKey));
    // Port 1 of the local machine keeps a catalogue request from leaving it.
    settings.setValue("Services/Catalog", QStringLiteral("http://127.0.0.1:1"));
    // Writes the values out before SuiteApp is constructed and looks up the service.
    settings.sync();
    qApp->setProperty("tesk.automation", QVariant());
    SuiteApp app(StartRequest{});
    app.checkUpdates();
    ASSERT_TRUE(waitUntil([&] { return !app.updates()->isChecking(); }));
    EXPECT_EQ(app.updates()->state(QStringLiteral("suite")), SuiteUpdates::Answered);
    EXPECT_EQ(app.suiteUpdate().build, 9500);
    bool suiteSeen = false;
    // The suite's request may be one among several, so they are all deciphered to find it.
    for (const auto &request : server.requests) {
        const QByteArray doc = perlTwofish(
            'd', kKey, QByteArray::fromBase64(QByteArray::fromPercentEncoding(request.body.mid(2))));
        if (doc.contains("<param name=\"installer\">suite</param>")) {
            suiteSeen = true;
            EXPECT_TRUE(doc.contains("<param name=\"build\">9426</param>")) << doc.toStdString();
            // The suite is sent without a major version, matching the query test where a major of
            // 0 is left out.
            EXPECT_FALSE(doc.contains("name=\"major\""));
        }
    }
    // Without this flag the test would pass even if no request for the suite had been sent, as the
    // checks inside the loop would not run.
    EXPECT_TRUE(suiteSeen);
}
