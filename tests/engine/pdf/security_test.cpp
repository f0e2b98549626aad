// Encrypted documents: revisions by version, permissions and passwords, checked with qpdf.
#include "engine/pdf/pdf_engine.h"

#include "pdf_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

// Writes one encrypted document per row, then lets qpdf open it with the user and the master
// password and compares what it reports with the row.
TEST(Security, RevisionsPermissionsAndPasswords)
{
    struct Row {
        // Permission keywords ignore case and empty list elements are skipped, as the row with
        // NOPRINT and {} shows.
        const char *options;
        int revision;
        // The signed value of the P entry. With nothing denied it is -4, and each denial clears
        // one bit: noprint takes away 4 and nocopy 16, which gives -24.
        int permissions;
        const char *method; // qpdf's name of the stream cipher (shown from revision 4 on)
        // The default lets rows leave the field out, including the 1.5 row, where plainmetadata is
        // given but the metadata stays encrypted.
        bool plainMetadata = false;
    } rows[] = {
        {"compatibility=1.3", 2, -4, nullptr},
        {"compatibility=1.4 permissions={noprint nocopy}", 3, -24, nullptr},
        {"compatibility=1.5 permissions=plainmetadata", 3, -4, nullptr}, // below revision 4: no effect
        {"compatibility=1.6 permissions={nomodify noannots noforms}", 4, -4 & ~0x8 & ~0x20 & ~0x100, "AESv2"},
        {"compatibility=1.7ext3 permissions={noaccessible noassemble nohiresprint}", 5, -4 & ~0x200 & ~0x400 & ~0x800,
         "AESv3"},
        {"compatibility=1.7ext8", 6, -4, "AESv3"},
        {"compatibility=2.0 permissions={NOPRINT {} plainmetadata}", 6, -8, "AESv3", true},
        {"compatibility=1.6 permissions=plainmetadata", 4, -4, "AESv2", true},
    };
    auto dir = makeTempDir();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const QString path = dir->filePath("encrypted.pdf");
        PdfEngine engine;
        // Fatal on purpose: without a new file the checks below would read the one left by the
        // previous row. The umlaut in the master password makes Latin-1 (one byte) and UTF-8 (two
        // bytes) differ.
        ASSERT_EQ(engine.begin_document(path, QStringLiteral("userpassword=user masterpassword=m\u00e4ster tagged ")
                                                  + QString::fromUtf8(row.options)),
                  1);
        engine.begin_page_ext(0, 0, {});
        engine.end_page_ext({});
        // The document must be finished before qpdf reads the path.
        engine.end_document({});

        for (const QString &password : {QStringLiteral("user"), QStringLiteral("m\u00e4ster")}) {
            SCOPED_TRACE(password.toStdString());
            // Revisions below 5 take Latin-1 passwords, 5 and 6 UTF-8 ones.
            const QByteArray bytes = row.revision >= 5 ? password.toUtf8() : password.toLatin1();
            // The password goes through a file and --password-mode=bytes, so qpdf takes exactly
            // these bytes and neither the command line nor its own conversion changes the
            // encoding.
            const QString argument = QString::fromLatin1("--password-file=") + dir->filePath("password");
            writeFile(dir->filePath("password"), bytes + "\n");
            const ToolResult check = runTool("qpdf", {"--check", "--password-mode=bytes", argument, path});
            EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
            const ToolResult shown = runTool("qpdf", {"--show-encryption", "--password-mode=bytes", argument, path});
            // The newline in the pattern ends the number, so -4 cannot match the start of a longer
            // value such as -40.
            EXPECT_TRUE(shown.out.contains(QByteArray("R = ") + QByteArray::number(row.revision) + "\n"))
                << shown.out.constData();
            EXPECT_TRUE(shown.out.contains(QByteArray("P = ") + QByteArray::number(row.permissions) + "\n"))
                << shown.out.constData();
            // Opening alone would not tell the two passwords apart; this line shows which role
            // qpdf matched.
            EXPECT_TRUE(shown.out.contains(password == "user" ? "Supplied password is user password"
                                                              : "Supplied password is owner password"))
                << shown.out.constData();
            if (row.method) {
                EXPECT_TRUE(shown.out.contains(QByteArray("stream encryption method: ") + row.method))
                    << shown.out.constData();
            }
        }
        EXPECT_NE(runTool("qpdf", {"--check", "--password=wrong", path}).exitCode, 0);
        // The XMP packet of the tagged document is readable in the file only with plainmetadata.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes without decrypting, so a match also means that the packet was
        // stored uncompressed.
        EXPECT_EQ(file.readAll().contains("W5M0MpCehiHzreSzNTczkc9d"), row.plainMetadata);
    }
}

TEST(Security, BadPermissionKeyword)
{
    PdfEngine engine;
    try {
        // The valid noprint comes first, so the message must name the keyword that failed and not
        // the whole list.
        engine.begin_document({}, "userpassword=x permissions={noprint NoSuchThing}");
        ADD_FAILURE() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, PdfErrOptionValue);
        EXPECT_EQ(e.message, "Unknown permission keyword 'NoSuchThing'");
    }
    // The failed call must leave the engine outside any document, in object scope.
    EXPECT_EQ(engine.currentScope(), int(ScopeObject));
}
