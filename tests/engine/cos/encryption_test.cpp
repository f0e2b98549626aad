// The Standard security handler in both directions: files qpdf encrypts open here with either
// password, files encrypted here pass qpdf with either password, and the handler's rules on
// hand-made Encrypt dictionaries.
#include "engine/cos/pdf_decryptor.h"
#include "engine/cos/pdf_encryptor.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_crypto.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace teskpdf {
namespace {

using testing::runTool;
using testing::TestPdf;

// Tests PDF encryption by crossing independent implementations. Files encrypted by qpdf are dumped
// through the probe program and compared with the dump of the plain file, and documents written
// with a PdfEncryptor are read back by both qpdf and PdiDocument. Further tests alter Encrypt
// dictionaries by hand to pin single rules, and check keys and password values directly. openError
// turns an attempt to open a file into one string, either "opened" or the code and message of the
// exception, so that a table can list both outcomes side by side. The first two tests need the
// external programs they run, and the first also its sample files at the paths given.
QString openError(const QByteArray &bytes, const QString &password)
{
    try {
        PdiDocument::open(bytes, QStringLiteral("enc.pdf"), password, false);
    } catch (const PdfException &e) {
        return QStringLiteral("%1 %2").arg(e.code).arg(e.message);
    }
    return QStringLiteral("opened");
}

// Truncating matters because the tests reuse one path for case after case. The file is closed when
// the function returns, so a program started afterwards sees all the bytes. A failed ASSERT leaves
// only this function, and the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs the probe as a process of its own and returns what it printed. A null password leaves the
// argument out, whereas an empty one is passed as an empty argument, so QString() and "" test two
// different calls.
QByteArray probeDump(const QString &file, const QString &password)
{
    QStringList args{"pdi-dump", file};
    if (!password.isNull())
        args.append(password);
    return runTool(TESKPROBE_PATH, args).out;
}

TEST(EncryptionTest, QpdfEncryptedFilesOpenWithEitherPassword)
{
    QTemporaryDir dir(testing::scratchBase());
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *what;
        QStringList args; // between --encrypt USER OWNER and the file names
        QString user;
        bool damaged = false; // startxref made useless: opened through the repair scan
    };
    const Case tableCases[] = {
        {"40-bit RC4", {"40", "--"}, "user"},
        {"128-bit RC4", {"128", "--use-aes=n", "--"}, "user"},
        {"128-bit AES", {"128", "--use-aes=y", "--"}, "user"},
        {"128-bit AES, clear metadata", {"128", "--use-aes=y", "--cleartext-metadata", "--"}, "user"},
        {"256-bit revision 5", {"256", "--force-R5", "--"}, "user"},
        {"256-bit revision 6", {"256", "--"}, "user"},
        {"256-bit, empty user password", {"256", "--"}, ""},
        {"128-bit RC4, empty user password", {"128", "--use-aes=n", "--"}, ""},
    };
    // A file with cross-reference and object streams: the former stay plain, the latter are
    // decrypted as a whole.
    const Case streamCases[] = {
        {"object streams, 128-bit AES", {"128", "--use-aes=y", "--"}, "user"},
        {"object streams, 256-bit", {"256", "--"}, "user"},
        {"object streams, 256-bit, damaged", {"256", "--"}, "user", true},
    };
    struct Source {
        const char *path;
        // The dump of the unencrypted sample must begin with this text.
        const char *head;
        std::vector<Case> cases;
    };
    const Source sources[] = {
        {"/usr/share/doc/groff-base/pdf/automake.pdf.gz",
         "version 1.4\npages 12\n",
         {std::begin(tableCases), std::end(tableCases)}},
        {"/usr/share/doc/bzip2/manual.pdf.gz",
         "version 1.5\npages 38\n",
         {std::begin(streamCases), std::end(streamCases)}},
    };
    for (const Source &source : sources) {
        SCOPED_TRACE(source.path);
        const QString original = dir.filePath("original.pdf");
        // The samples are stored compressed, and qpdf and the probe both need the plain PDF on
        // disk.
        writeFile(original, runTool("gzip", {"-dc", source.path}).out);
        const QByteArray plainDump = probeDump(original, QString());
        // Stops here if the sample is missing or reads differently than expected. Otherwise the
        // comparisons below could match one useless dump against another.
        ASSERT_TRUE(plainDump.startsWith(source.head)) << plainDump.toStdString();
        // The dump starts with the version, which encryption may raise; compare from the pages on.
        const QByteArray plainPages = plainDump.mid(plainDump.indexOf("pages"));
        for (const Case &c : source.cases) {
            SCOPED_TRACE(c.what);
            const QString encrypted = dir.filePath("encrypted.pdf");
            // qpdf expects the user password, the owner password and the key length in this order
            // after --encrypt, and the "--" ending each case's arguments closes that group. The
            // first option permits the RC4 cases, which qpdf may otherwise refuse to write.
            QStringList args{"--allow-weak-crypto", original, "--encrypt", c.user, "owner"};
            args += c.args;
            args.append(encrypted);
            const auto made = runTool("qpdf", args);
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            if (c.damaged) {
                QFile file(encrypted);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                QByteArray bytes = file.readAll();
                file.close();
                // Cutting at the last startxref leaves the objects before it untouched, so only
                // the way to the cross-reference data is lost and the repair scan has everything
                // it needs.
                bytes.truncate(bytes.lastIndexOf("startxref"));
                writeFile(encrypted, bytes + "startxref\n99999999\n%%EOF\n");
            }
            // Both passwords must lead to the same content. Where the user password is empty, it
            // is still passed to the probe as an argument.
            for (const QString &password : {c.user, QStringLiteral("owner")}) {
                const QByteArray ours = probeDump(encrypted, password);
                EXPECT_EQ(ours.mid(ours.indexOf("pages")), plainPages) << password.toStdString();
            }
            // This also runs for the files with an empty user password: a wrong password must be
            // refused there too, and not quietly replaced by the empty one that would open the
            // file.
            EXPECT_EQ(probeDump(encrypted, "wrong"), "error 6000 Wrong password for encrypted document\n");
            if (c.user.isEmpty()) {
                // Giving no password at all must work like giving the empty one.
                const QByteArray withoutPassword = probeDump(encrypted, QString());
                EXPECT_EQ(withoutPassword.mid(withoutPassword.indexOf("pages")), plainPages);
            }
        }
    }
}

// A small document written through PdfOutput with an encryptor: a string in the Info
// dictionary, a compressed content stream and a Metadata stream.
struct WrittenDocument {
    QByteArray bytes;
    // The numbers are handed out during writing and kept here so that a test can ask qpdf or the
    // reader for exactly these objects.
    int infoNum = 0;
    int contentNum = 0;
    int metadataNum = 0;
};

// The parentheses and the backslash need escaping in a literal string and \xe9 lies outside ASCII,
// so the title shows whether escaping and encryption are applied in the right order.
const QByteArray kTitle = "Secret (title) \\ with \xe9";
// The repetition makes the stream compressible and longer than a single cipher block.
const QByteArray kContent = QByteArray("BT /F1 12 Tf 72 712 Td (Encrypted text) Tj ET\n").repeated(20);
const QByteArray kMetadata = "<?xpacket begin?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end?>";

// Builds the file in memory. The id must be the one given to encryptor.init, since up to revision
// 4 it is part of the key and a reader takes it from the trailer. PdfOutput receives only a
// pointer to the encryptor, which therefore has to outlive the writing.
WrittenDocument writeEncrypted(PdfEncryptor &encryptor, const QByteArray &version, const QByteArray &id)
{
    WrittenDocument doc;
    PdfOutput out;
    out.setVersion(version);
    out.setFileId(id);
    // The encryptor has to be in place before the first object is written, or that object would be
    // stored in plain form.
    out.setEncryptor(&encryptor);
    out.openMemory();
    // These two numbers are reserved early because the page refers to its parent before the Pages
    // object is written.
    const int pagesNum = out.newObjNum();
    const int rootNum = out.newObjNum();
    doc.contentNum = out.writeStreamObj(CosDict(), kContent, true);
    CosDict meta;
    meta.insert("Type", CosObj::fromName("Metadata"));
    meta.insert("Subtype", CosObj::fromName("XML"));
    // The stream is left uncompressed, so that its bytes can be found in the file when encryption
    // is off for it. The last argument passes on the encryptor's own setting, which must agree
    // with what the Encrypt dictionary tells readers.
    doc.metadataNum = out.writeStreamObj(meta, kMetadata, false, 0, encryptor.encryptMetadata);
    CosDict page;
    page.insert("Type", CosObj::fromName("Page"));
    page.insert("Parent", CosObj::makeRef(pagesNum));
    page.insert("MediaBox", rectObj(0, 0, 612, 792));
    page.insert("Contents", CosObj::makeRef(doc.contentNum));
    const int pageNum = out.writeObj(CosObj(page));
    CosDict pages;
    pages.insert("Type", CosObj::fromName("Pages"));
    pages.insert("Kids", CosObj(CosArray{CosObj::makeRef(pageNum)}));
    pages.insert("Count", CosObj(1));
    out.writeObj(CosObj(pages), pagesNum);
    CosDict root;
    root.insert("Type", CosObj::fromName("Catalog"));
    root.insert("Pages", CosObj::makeRef(pagesNum));
    root.insert("Metadata", CosObj::makeRef(doc.metadataNum));
    out.writeObj(CosObj(root), rootNum);
    CosDict info;
    info.insert("Title", CosObj(kTitle));
    // The title is a literal string and this one a hex string, so both notations pass through
    // encryption.
    info.insert("Subject", CosObj::fromHexString("hex \x01\x02"));
    doc.infoNum = out.writeObj(CosObj(info));
    // A reader needs the strings of this dictionary to work out the key, so they must not be
    // encrypted themselves.
    const int encryptNum = out.writeObjPlain(CosObj(encryptor.encryptDict()));
    out.writeXrefTrailer(rootNum, doc.infoNum, encryptNum);
    doc.bytes = out.takeBuffer();
    return doc;
}

TEST(EncryptionTest, WrittenFilesPassQpdfAndReadBack)
{
    QTemporaryDir dir(testing::scratchBase());
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int revision;
        const char *version;
        bool encryptMetadata;
    };
    // Every revision is paired with a PDF version. Unencrypted metadata is tried at revisions 4
    // and 6 only, as the setting has no meaning below 4.
    const Case cases[] = {{2, "1.3", true}, {3, "1.4", true}, {4, "1.6", true}, {4, "1.7", false},
                          {5, "1.7", true}, {6, "2.0", true}, {6, "2.0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("revision %1 metadata %2").arg(c.revision).arg(c.encryptMetadata).toStdString());
        PdfEncryptor encryptor;
        // The flag must be set before init, because it enters the key at revision 4 and the
        // encrypted permissions from revision 5 on.
        encryptor.encryptMetadata = c.encryptMetadata;
        const QByteArray id = randomBytes(16);
        encryptor.init(c.revision, "user", "owner", -8, id);
        const WrittenDocument written = writeEncrypted(encryptor, c.version, id);
        const QString file = dir.filePath("written.pdf");
        writeFile(file, written.bytes);

        for (const QString password : {"user", "owner"}) {
            SCOPED_TRACE(password.toStdString());
            const auto check = runTool("qpdf", {"--check", "--password=" + password, file});
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
            // With this option qpdf undoes both the encryption and the compression, so the result
            // must equal the text that was written.
            const auto content = runTool("qpdf", {"--password=" + password,
                                                  "--show-object=" + QString::number(written.contentNum),
                                                  "--filtered-stream-data", file});
            EXPECT_EQ(content.out, kContent);
            // Raw data is decrypted but not run through filters, which is enough here because the
            // metadata was written uncompressed.
            const auto metadata = runTool("qpdf", {"--password=" + password,
                                                   "--show-object=" + QString::number(written.metadataNum),
                                                   "--raw-stream-data", file});
            EXPECT_EQ(metadata.out, kMetadata);
            const auto info = runTool(
                "qpdf", {"--password=" + password, "--show-object=" + QString::number(written.infoNum), file});
            // qpdf prints the decrypted title as a literal string, so the parentheses and the
            // backslash appear escaped.
            EXPECT_TRUE(info.out.contains("/Title (Secret \\(title\\) \\\\ with \xe9)")) << info.out.toStdString();

            // The same bytes are now read by the engine itself, without going through the file.
            const auto doc = PdiDocument::open(written.bytes, "written.pdf", password, false);
            EXPECT_EQ(doc->object(written.infoNum).dictValue("Title").bytes(), kTitle);
            EXPECT_EQ(doc->object(written.infoNum).dictValue("Subject").bytes(), "hex \x01\x02");
            EXPECT_EQ(doc->streamData(written.contentNum), kContent);
            EXPECT_EQ(doc->streamData(written.metadataNum), kMetadata);
            // Opened again (for another thread), with the same password.
            EXPECT_EQ(doc->openAgain()->streamData(written.contentNum), kContent);
        }
        EXPECT_EQ(openError(written.bytes, "nope"), "6000 Wrong password for encrypted document");
        // Plain metadata is stored as it is; other streams never are.
        EXPECT_EQ(written.bytes.contains(kMetadata), !c.encryptMetadata);
        EXPECT_FALSE(written.bytes.contains("Encrypted text"));
    }
}

TEST(EncryptionTest, EncryptorProperties)
{
    // A fixed id keeps the O values of two encryptors comparable below.
    const QByteArray id = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    for (int revision = 2; revision <= 6; ++revision) {
        SCOPED_TRACE(revision);
        PdfEncryptor e;
        e.init(revision, "user", "", -4, id);
        // The lengths cover no data, less than a block, exactly one block, and two blocks with one
        // byte over.
        for (const QByteArray &data : {QByteArray(), QByteArray("x"), QByteArray(16, 'a'), QByteArray(33, 'b')})
            EXPECT_EQ(e.decrypt(e.encrypt(data, 7, 0), 7, 0), data);
        if (revision == 4 || revision >= 5) {
            // Three bytes are padded to one block of 16 and preceded by a vector of 16, hence 32.
            // With one byte cut off no whole block follows the vector, and decryption gives
            // nothing.
            const QByteArray sealed = e.encrypt("abc", 7, 0);
            EXPECT_EQ(sealed.size(), 32);
            EXPECT_EQ(e.decrypt(sealed.left(31), 7, 0), QByteArray());
        }
        if (revision <= 4) {
            // Empty owner password = the user password; only three bytes of the number count.
            PdfEncryptor same;
            same.init(revision, "user", "user", -4, id);
            EXPECT_EQ(same.oValue, e.oValue);
            // 5 + (1 << 24) is 0x01000005, whose lower three bytes are again 5, so both numbers
            // give the same key.
            EXPECT_EQ(e.objectKey(5, 0), e.objectKey(5 + (1 << 24), 0));
            EXPECT_NE(e.objectKey(5, 0), e.objectKey(6, 0));
            // Revision 2 uses a 40-bit key of 5 bytes, while init gives revisions 3 and 4 keys of
            // 16 bytes.
            EXPECT_EQ(e.fileKey.size(), revision == 2 ? 5 : 16);
        } else {
            EXPECT_EQ(e.oValue.size(), 48);
            EXPECT_EQ(e.uValue.size(), 48);
            EXPECT_EQ(e.oeValue.size(), 32);
            EXPECT_EQ(e.ueValue.size(), 32);
            // Works on a copy, because the block is decrypted in place.
            QByteArray perms = e.permsValue;
            ASSERT_EQ(perms.size(), 16);
            aesDecryptBlock(aesKeySchedule(e.fileKey), reinterpret_cast<uint8_t *>(perms.data()));
            // The block holds the permissions, four ff bytes, T for encrypted metadata and the
            // letters adb. Its last four bytes are random filler, so only the first 12 are
            // compared.
            EXPECT_EQ(perms.left(12), permissionBytes(-4) + QByteArray(4, '\xff') + "Tadb");
        }
    }
    // Revisions 5 and 6 cut passwords to 127 bytes: either form opens a file made with the other.
    const QByteArray longPassword = QByteArray("0123456789").repeated(20);
    for (const int revision : {5, 6}) {
        PdfEncryptor e;
        e.init(revision, longPassword, "owner", -4, id);
        PdfDecryptor d;
        // The password given to init has 200 bytes, and the first 127 of them must be enough to
        // recover the same file key.
        d.open(e.encryptDict(), id, longPassword.left(127));
        EXPECT_EQ(d.fileKey, e.fileKey);
    }
}

TEST(EncryptionTest, MapStringsTouchesOnlyStrings)
{
    // The text abc appears as a dictionary key, as a name and as a string, and only the string may
    // change.
    CosDict inner;
    inner.insert("S", CosObj(QByteArray("abc")));
    inner.insert("N", CosObj::fromName("abc"));
    const CosArray list{CosObj(QByteArray("x")), CosObj::fromHexString("y"), CosObj(3), CosObj::makeRef(4),
                        CosObj(inner)};
    CosDict top;
    top.insert("abc", CosObj(list));
    const CosObj original(top);
    const CosObj mapped = mapStrings(original, [](const QByteArray &b) { return b.toUpper(); });
    // The entries are written in key order, N before S. The hex string stays in hex notation: y is
    // 79 and becomes Y, 59.
    EXPECT_EQ(serializeObj(mapped), "<</abc [(X) <59> 3 4 0 R <</N /abc\n/S (ABC)\n>>]\n>>");
    // Mapping must build new containers. Writing into lists or dictionaries shared with the
    // original would show up here.
    EXPECT_EQ(serializeObj(original), "<</abc [(x) <79> 3 4 0 R <</N /abc\n/S (abc)\n>>]\n>>");
}

// Hand-made encrypted files: an Encrypt dictionary adjusted by the case, a content stream and
// an Info string encrypted by the case's own rule.
struct HandMade {
    CosDict encrypt;
    // The number must be that of the object which will hold the data, because up to revision 4 it
    // is mixed into the key. The generation is taken as 0.
    std::function<QByteArray(const QByteArray &, int)> seal; // data, object number
};

// Lays out the file that all cases share: content in object 4, Info in 5, Encrypt in 6. Each seal
// call names the object its result goes into, and the Encrypt dictionary itself is written without
// sealing.
QByteArray buildEncrypted(const HandMade &h, const QByteArray &id)
{
    TestPdf pdf = TestPdf::onePage();
    const QByteArray sealed = h.seal(kContent, 4);
    // A string in the stream dictionary is decrypted like any other string of the object.
    pdf.objects.insert(4, TestPdf::streamBody(sealed, "/Marker " + serializeObj(CosObj(h.seal(kTitle, 4)))));
    pdf.objects.insert(5, "<< /Title " + serializeObj(CosObj(h.seal(kTitle, 5))) + " >>");
    pdf.objects.insert(6, serializeObj(CosObj(h.encrypt)));
    // Key derivation uses the first element of the ID array. The second differs from it, so a
    // reader that took the wrong one would fail to open the revision 4 files.
    pdf.trailerEntries = "/Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID [" + serializeObj(CosObj::fromHexString(id))
                         + " <00>]";
    return pdf.build();
}

TEST(EncryptionTest, DecryptionRules)
{
    const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    PdfEncryptor r4;
    r4.init(4, "user", "owner", -4, id);
    PdfEncryptor r6;
    r6.init(6, "user", "owner", -4, id);
    PdfEncryptor latin1;
    // init is given Latin-1 bytes, where ä is the single byte e4, but the case below passes the
    // password as text. In UTF-8 the letter takes two bytes, so the file opens only if the Latin-1
    // form is tried.
    latin1.init(4, QStringLiteral("pässwörd").toLatin1(), "owner", -4, id);
    // The returned function keeps a reference to the encryptor, which must therefore live as long
    // as the cases do.
    auto aesObject = [&](const PdfEncryptor &e) {
        return [&e](const QByteArray &d, int n) { return e.encrypt(d, n, 0); };
    };
    // Takes the dictionary by value and returns the changed copy, so the encryptor's own entries
    // stay as they are. A null value removes the key, which lets a case test an absent entry.
    auto withEntry = [](CosDict dict, const char *key, const CosObj &value) {
        if (value.kind == CosObj::Null)
            dict.remove(key);
        else
            dict.insert(key, value);
        return dict;
    };
    // Changes only the method name inside the nested CF dictionary. Both inner levels are rebuilt,
    // and the key material stays that of the encryptor.
    auto withCfm = [&](const PdfEncryptor &e, const char *cfm) {
        CosDict stdCf = *e.encryptDict().value("CF").dictValue("StdCF").dictData;
        stdCf.insert("CFM", CosObj::fromName(cfm));
        CosDict cf;
        cf.insert("StdCF", CosObj(stdCf));
        return withEntry(e.encryptDict(), "CF", CosObj(cf));
    };
    const auto identity = [](const QByteArray &d, int) { return d; };
    // Streams and strings use the Identity filter and only EFF names the real one. The password
    // values are kept, yet nothing a page needs depends on them.
    const auto onlyFiles = [&](const PdfEncryptor &e) {
        return withEntry(withEntry(withEntry(e.encryptDict(), "StmF", CosObj::fromName("Identity")), "StrF",
                                   CosObj::fromName("Identity")),
                         "EFF", CosObj::fromName("StdCF"));
    };
    // The file key is the one of r4, and false leaves out the salt that AES adds when the object
    // key is made. Sealing with e.encrypt would not match a file that declares V2.
    const auto rc4NoSalt = [&](const QByteArray &d, int n) {
        return rc4(security::objectKey(r4.fileKey, n, 0, false), d);
    };
    struct Case {
        const char *what;
        HandMade file;
        QString password;
        QString expected; // "opened" means the content and title read back
    };
    // Identity is either named or, as with the removed StrF in the second case, the default for an
    // absent entry. The failing cases separate two outcomes. At revision 6 an O of 40 bytes or a
    // UE of 16, where 48 and 32 are needed, is reported as damage, while a short U at revision 4
    // simply matches no password.
    const Case cases[] = {
        {"revision 4 with the user password", {r4.encryptDict(), aesObject(r4)}, "user", "opened"},
        {"identity crypt filters",
         {withEntry(withEntry(r4.encryptDict(), "StmF", CosObj::fromName("Identity")), "StrF", CosObj()), identity},
         "user",
         "opened"},
        {"CFM V2 uses RC4 without salt", {withCfm(r4, "V2"), rc4NoSalt}, "user", "opened"},
        {"AESV2 without Length uses a 16-byte key",
         {withEntry(r4.encryptDict(), "Length", CosObj()), aesObject(r4)},
         "owner",
         "opened"},
        {"V 5 with CFM V2 still uses AES", {withCfm(r6, "V2"), aesObject(r6)}, "owner", "opened"},
        {"non-ASCII Latin-1 password given as text",
         {latin1.encryptDict(), aesObject(latin1)},
         QStringLiteral("pässwörd"),
         "opened"},
        {"wrong password", {r4.encryptDict(), aesObject(r4)}, "owner2", "6000 Wrong password for encrypted document"},
        // Only embedded files encrypted (EFF): pages and strings need no key.
        {"identity crypt filters open without the password", {onlyFiles(r4), identity}, "", "opened"},
        {"identity crypt filters open with a wrong password", {onlyFiles(r4), identity}, "nope", "opened"},
        {"identity crypt filters at revision 6", {onlyFiles(r6), identity}, "", "opened"},
        {"encrypted strings need the password",
         {withEntry(onlyFiles(r4), "StrF", CosObj::fromName("StdCF")), identity},
         "",
         "6000 Wrong password for encrypted document"},
        {"public-key handler",
         {withEntry(r4.encryptDict(), "Filter", CosObj::fromName("Adobe.PubSec")), identity},
         "",
         "6000 Unsupported security handler 'Adobe.PubSec'"},
        {"revision 7",
         {withEntry(r6.encryptDict(), "R", CosObj(7)), identity},
         "",
         "6000 Unsupported encryption revision 7"},
        {"short O at revision 6",
         {withEntry(r6.encryptDict(), "O", CosObj::fromHexString(r6.oValue.left(40))), identity},
         "user",
         "6000 Damaged /Encrypt dictionary in 'enc.pdf'"},
        {"short UE at revision 6",
         {withEntry(r6.encryptDict(), "UE", CosObj::fromHexString(r6.ueValue.left(16))), identity},
         "user",
         "6000 Damaged /Encrypt dictionary in 'enc.pdf'"},
        {"short U at revision 4",
         {withEntry(r4.encryptDict(), "U", CosObj::fromHexString("ab")), identity},
         "user",
         "6000 Wrong password for encrypted document"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = buildEncrypted(c.file, id);
        // The outcome is checked first as a string. openError drops the document it opened, so the
        // cases that succeed are opened once more below to read their content.
        EXPECT_EQ(openError(bytes, c.password), c.expected);
        if (c.expected != "opened")
            continue;
        const auto doc = PdiDocument::open(bytes, "enc.pdf", c.password, false);
        EXPECT_EQ(doc->streamData(4), kContent);
        EXPECT_EQ(doc->object(4).dictValue("Marker").bytes(), kTitle);
        EXPECT_EQ(doc->object(5).dictValue("Title").bytes(), kTitle);
        EXPECT_EQ(doc->encryptObjNum, 6);
    }

    // With the ignore flag nothing is decrypted, and the Encrypt object is still recorded.
    const auto ignored = PdiDocument::open(buildEncrypted({r4.encryptDict(), aesObject(r4)}, id), "enc.pdf", QString(),
                                           true);
    EXPECT_EQ(ignored->encryptObjNum, 6);
    EXPECT_FALSE(ignored->encrypted);
    // The stream data must still be in its sealed form.
    EXPECT_NE(ignored->rawStreamData(4), kContent);

    // Encrypt entry that is no dictionary.
    TestPdf broken = TestPdf::onePage();
    broken.trailerEntries = "/Root 1 0 R /Encrypt 9 0 R";
    // The reference resolves, but to a string, which must end in the error for a damaged
    // dictionary and not be taken as an unencrypted file.
    broken.objects.insert(9, "(not a dictionary)");
    EXPECT_EQ(openError(broken.build(), QString()), "6000 Damaged /Encrypt dictionary in 'enc.pdf'");
}

TEST(EncryptionTest, KeyLengthFromLength)
{
    const QByteArray id = "id";
    struct Case {
        CosObj length;
        int keyLength;
    };
    // Length counts bits and the key bytes. 128 gives 16, an absent entry means 40 bits or 5
    // bytes, 300 is limited to 32 bytes, and 56.9 is cut to 56 and gives 7.
    const Case cases[] = {{CosObj(128), 16}, {CosObj(), 5}, {CosObj(300), 32}, {CosObj(56.9), 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyLength);
        // The order is fixed by what each value depends on: the file key is computed from O, and U
        // in turn from the file key.
        const QByteArray o = security::ownerValue(3, c.keyLength, "owner", "user");
        const QByteArray key = security::fileKey(3, c.keyLength, "user", o, -4, id, true);
        CosDict dict;
        dict.insert("Filter", CosObj::fromName("Standard"));
        dict.insert("V", CosObj(2));
        dict.insert("R", CosObj(3));
        // The null case leaves the entry out altogether, so that the default applies.
        if (c.length.kind != CosObj::Null)
            dict.insert("Length", c.length);
        dict.insert("O", CosObj(o));
        dict.insert("U", CosObj(security::userValue(3, key, id)));
        dict.insert("P", CosObj(-4));
        // The owner password reaches the file key by way of the user password recovered from O,
        // and that step depends on the key length too. Both ways must end at the same key.
        for (const QByteArray password : {"user", "owner"}) {
            PdfDecryptor d;
            d.open(dict, id, password);
            EXPECT_EQ(d.keyLength, c.keyLength);
            EXPECT_EQ(d.fileKey, key);
        }
    }
}

} // namespace
} // namespace teskpdf
