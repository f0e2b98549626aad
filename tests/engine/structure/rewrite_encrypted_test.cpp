/*
 * Checks both rewrites, optimizing and linearizing, on files that qpdf has encrypted with
 * different ciphers and key lengths. One plain document is encrypted once per case, its file key
 * is read back through qpdf, and the resulting encryptor is passed to each rewrite. The plain
 * document stays on disk as the reference for the rendering.
 */
#include "engine/structure/optimizer.h"

#include "engine/cos/pdf_encryptor.h"
#include "rewrite_fixture.h"

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace rewritetest;

namespace {

// The revision and encryptMetadata must agree with what the qpdf options produce, because the
// encryptor takes them from here and not from the file.
struct EncryptionCase {
    const char *label;
    QStringList qpdfOptions;
    int revision;
    bool encryptMetadata;
};

// Files encrypted by another tool, optimized and linearized with their security handler: the
// results open with both passwords, pass the checks, render as the plain original and keep a
// plain Metadata stream plain.
TEST(EncryptedRewrite, ReadableWithBothPasswordsAndRendersAsBefore)
{
    const EncryptionCase cases[] = {
        {"rc4-40", {"--allow-weak-crypto", "--encrypt", "u", "o", "40", "--"}, 2, true},
        {"rc4-128", {"--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--"}, 3, true},
        {"aes-128", {"--encrypt", "u", "o", "128", "--use-aes=y", "--"}, 4, true},
        {"aes-128-plain-metadata",
         {"--encrypt", "u", "o", "128", "--use-aes=y", "--cleartext-metadata", "--"},
         4,
         false},
        {"aes-256", {"--encrypt", "u", "o", "256", "--"}, 6, true},
    };
    // Page 3 draws its own copy of the image, which the optimizer merges.
    FixtureDoc doc = richDoc(true);
    // Page 3 is object 14, as pages are numbered 10, 12 and 14.
    doc.objects[6] = doc.objects[4];
    CosDict page = *doc.objects[14].value.dictData;
    page.insert("Resources", dict({{"Font", dict({{"F1", ref(3)}})}, {"XObject", dict({{"Im", ref(6)}})}}));
    doc.add(14, dict(page));
    const QString plain = writeTemp(doc.bytes(), "plain.pdf");
    for (const EncryptionCase &c : cases) {
        const QByteArray encrypted = qpdfRewrite(doc.bytes(), c.qpdfOptions);
        ASSERT_FALSE(encrypted.isEmpty());
        const PdfEncryptor encryptor = encryptorOf(encrypted, "u", c.revision, c.encryptMetadata);
        // Without an encryptor both rewrites must give the empty result.
        EXPECT_TRUE(optimizePdf(encrypted, nullptr).isEmpty()) << c.label << ": no handler, no rewrite";
        EXPECT_TRUE(linearizePdf(encrypted, nullptr).isEmpty()) << c.label << ": no handler, no rewrite";
        for (const bool linearize : {false, true}) {
            const QString label = QString(c.label) + (linearize ? "-linearized" : "-optimized");
            SCOPED_TRACE(label.toStdString());
            const QByteArray out = linearize ? linearizePdf(encrypted, &encryptor) : optimizePdf(encrypted, &encryptor);
            ASSERT_FALSE(out.isEmpty());
            const QString path = writeTemp(out, label + ".pdf");
            expectQpdfCheckClean(path, "u");
            expectQpdfCheckClean(path, "o");
            // Only the optimized file has to be smaller; for the linearized one the structure is
            // checked instead.
            if (linearize)
                expectLinearized(path, "u");
            else
                EXPECT_LT(out.size(), encrypted.size());
            expectSameRendering(plain, path, "u");
            // The packet start can be read directly behind the stream keyword only if the metadata
            // was left unencrypted, so finding it must match the case exactly.
            EXPECT_EQ(out.contains("stream\n<?xpacket"), !c.encryptMetadata);
        }
    }
}

} // namespace
