// Downloads of installer packages against a local HTTP server: size and checksum tests,
// lengths known and unknown, error statuses, redirects, deletion in flight; and the test of
// a file already on disk.
#include "apps/suite/app/suite_download.h"

#include "tests/support/http_server.h"

#include "suite_test_support.h"

#include <QCryptographicHash>

using namespace suitetest;
using testsupport::HttpResponse;
using testsupport::HttpServer;

namespace {

// toHex gives lower-case digits, and the tests lean on that: the upper-case row of Transfers
// expects the same digest in capitals to be refused.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Size and checksum are taken from the bytes passed in, not from what the server sends. A test
// makes a mismatch by serving other bytes or by changing the returned offer.
SuiteOffer offerFor(const QString &url, const QByteArray &bytes)
{
    SuiteOffer offer;
    offer.productId = QStringLiteral("imp");
    offer.build = 9427;
    offer.version = QStringLiteral("12.0");
    offer.installerUrl = url;
    offer.size = bytes.size();
    offer.sha256 = sha256(bytes);
    return offer;
}

// done is kept apart from ok, so that a download that never finished can be told from one that
// failed. progress keeps the pairs in the order they arrive, received first and total second.
struct Outcome {
    bool done = false;
    bool ok = false;
    QString error;
    QList<QPair<qlonglong, qlonglong>> progress;
};

// Connects both signals before start(), so a result reported during start() is not lost. The
// lambdas write into a local through references, so the download must be silent once this returns.
// A timeout of 20 seconds counts as a test failure, and the outcome then comes back with done and
// ok false.
Outcome run(SuiteDownload &download)
{
    Outcome outcome;
    QObject::connect(&download, &SuiteDownload::progress, [&outcome](qlonglong received, qlonglong total) {
        outcome.progress.append({received, total});
    });
    QObject::connect(&download, &SuiteDownload::finished, [&outcome](bool ok, const QString &error) {
        outcome.done = true;
        outcome.ok = ok;
        outcome.error = error;
    });
    download.start();
    EXPECT_TRUE(waitUntil([&] { return outcome.done; }, 20000));
    return outcome;
}

} // namespace

TEST(SuiteDownload, Transfers)
{
    HttpServer server;
    QByteArray package(300000, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a power
    // of two: a lost or swapped block changes the checksum. Byte 35 is 245 and byte 36 is 252 %
    // 251 = 1.
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 7 % 251);
    const QString base = server.baseUrl();
    server.setResponse("/pkg", {200, package, "application/zip"});
    server.setResponse("/nolength", {200, package, "application/zip", false});
    // The redirect target is an absolute address, so the base address has to be known before the
    // responses are set.
    server.setResponse("/moved", {302, "", "text/plain", true, (base + "/pkg").toLatin1()});
    // One flipped bit keeps the length equal, so only the checksum can tell the two apart. Byte
    // 1000 is 7000 % 251 = 223 and becomes 222.
    QByteArray bent = package;
    bent[1000] = char(bent[1000] ^ 1);
    server.setResponse("/bent", {200, bent, "application/zip"});

    // -1 marks "use the package's size" because 0 is itself a tested value, one that switches the
    // size test off. error is compared as a prefix, and an empty one means success. lastTotal is
    // read only for successful rows.
    struct Case {
        const char *what;
        const char *path;
        qint64 size;  // -1: the package's size
        int checksum; // 0 the package's, 1 none, 2 upper case
        QString error;
        qlonglong lastTotal;
    };
    const qint64 n = package.size();
    // With 300000 bytes served and an offer of n + 1, the text reads 300000 instead of 300001.
    const QString wrongSize =
        QStringLiteral("The downloaded file has the wrong size (%1 instead of %2 bytes).").arg(n).arg(n + 1);
    const QString damaged = QStringLiteral("The downloaded file is damaged: its checksum does not match.");
    const Case cases[] = {
        {"with length", "/pkg", -1, 0, {}, n},
        {"without length: the offer's size is the total", "/nolength", -1, 0, {}, n},
        {"redirect", "/moved", -1, 0, {}, n},
        {"size 0 and no checksum accept anything", "/bent", 0, 1, {}, n},
        {"wrong length", "/pkg", n + 1, 0, wrongSize, -1},
        {"wrong bytes", "/bent", -1, 0, damaged, -1},
        {"upper-case checksum", "/pkg", -1, 2, damaged, -1},
        {"404", "/missing", -1, 0, QStringLiteral("The download failed: "), -1},
    };
    const QString folder = scratchFolder();
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        const QString target = folder + "/cache/TeskImpose-12.0.0.9427.zip";
        // A file already stands at the target in every round: success has to replace it, and
        // failure has to leave it as it was.
        writeFile(target, "older package");
        SuiteOffer offer = offerFor(base + QLatin1String(item.path), package);
        if (item.size >= 0)
            offer.size = item.size;
        if (item.checksum == 1)
            offer.sha256.clear();
        if (item.checksum == 2)
            offer.sha256 = offer.sha256.toUpper();
        SuiteDownload download(offer, target);
        const Outcome outcome = run(download);
        // The partial file must be gone after success and failure alike.
        EXPECT_FALSE(QFile::exists(target + ".part"));
        if (item.error.isEmpty()) {
            EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.error.isEmpty());
            // The QByteArray makes this a comparison of text; two plain char pointers would
            // compare addresses.
            EXPECT_EQ(readFile(target).size(), item.path == QByteArray("/bent") ? bent.size() : package.size());
            ASSERT_FALSE(outcome.progress.isEmpty());
            // The last report must reach the full count, whatever steps came before it.
            EXPECT_EQ(outcome.progress.last().first, n);
            EXPECT_EQ(outcome.progress.last().second, item.lastTotal);
        } else {
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(outcome.error.startsWith(item.error)) << outcome.error.toStdString();
            EXPECT_EQ(readFile(target), QByteArray("older package"));
        }
        if (QByteArray(item.path) == "/missing") {
            EXPECT_GT(outcome.error.size(), item.error.size()); // Qt's text follows
        }
    }
}

TEST(SuiteDownload, UnwritableTargetAndDeletionInFlight)
{
    HttpServer server;
    // The test needs this reply to stay incomplete: the partial file must still be there 300 ms
    // after the request arrived.
    server.setResponse("/slow", {200, QByteArray(4096, 'x'), "application/zip", true, {}, true});
    const QString folder = scratchFolder();
    // A plain file in the folder's place makes the write fail even for root, which missing
    // permissions would not.
    writeFile(folder + "/blocker", "a file where the folder should be");
    {
        SuiteDownload download(offerFor(server.baseUrl() + "/slow", "x"), folder + "/blocker/p.zip");
        const Outcome outcome = run(download);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, "The file " + folder + "/blocker/p.zip.part could not be written.");
    }
    const QString target = folder + "/p.zip";
    // Made on the heap so that the test can destroy it in the middle of the transfer.
    auto *download = new SuiteDownload(offerFor(server.baseUrl() + "/slow", "x"), target);
    bool finished = false;
    QObject::connect(download, &SuiteDownload::finished, [&finished] { finished = true; });
    download->start();
    // Deleting before the request reached the server would not test a transfer in flight.
    ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty(); }));
    // A condition that is never true just lets the time pass; the result is ignored on purpose.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(QFile::exists(target + ".part"));
    delete download;
    // Gives a late finished signal the chance to show up. The flag must therefore outlive the
    // download.
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(QFile::exists(target + ".part"));
    EXPECT_FALSE(QFile::exists(target));
}

TEST(SuiteDownload, VerifyFile)
{
    const QString folder = scratchFolder();
    const QByteArray bytes = "package bytes";
    writeFile(folder + "/p.zip", bytes);
    SuiteOffer offer = offerFor(QString(), bytes);
    struct Case {
        const char *what;
        QString path;
        qint64 size;
        QString sha;
        QString error;
    };
    // The texts carry real numbers: "package bytes" has 13 bytes. A size of 0 and an empty
    // checksum each switch off their own test.
    const Case cases[] = {
        {"matches", folder + "/p.zip", bytes.size(), offer.sha256, {}},
        {"no size, no checksum", folder + "/p.zip", 0, {}, {}},
        {"missing", folder + "/none.zip", bytes.size(), offer.sha256,
         "The file " + folder + "/none.zip could not be read."},
        {"wrong size", folder + "/p.zip", 99, offer.sha256,
         "The downloaded file has the wrong size (13 instead of 99 bytes)."},
        {"wrong checksum", folder + "/p.zip", bytes.size(), sha256("other"),
         "The downloaded file is damaged: its checksum does not match."},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        offer.size = item.size;
        offer.sha256 = item.sha;
        // A new string each round, so that a success is seen to leave it empty and no earlier
        // message can pass for the present one.
        QString error;
        EXPECT_EQ(SuiteDownload::verifyFile(item.path, offer, &error), item.error.isEmpty());
        EXPECT_EQ(error, item.error);
    }
}
