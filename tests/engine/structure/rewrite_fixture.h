// Small PDF files built in code for the optimizer and linearizer tests, and the external
// checks (qpdf, pdfinfo, pdftoppm) their results go through.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/structure/pdf_rewrite.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "tests/support/tool_run.h"

namespace rewritetest {

using teskpdf::CosArray;
using teskpdf::CosDict;
using teskpdf::CosObj;

inline CosObj ref(int n)
{
    return CosObj::makeRef(n);
}
inline CosObj name(const char *text)
{
    return CosObj::fromName(text);
}
inline CosObj num(qint64 value)
{
    return CosObj(value);
}
inline CosObj arr(const CosArray &list)
{
    return CosObj(list);
}
inline CosObj dict(const CosDict &map)
{
    return CosObj(map);
}

// A file as numbered objects; bytes() writes it with a classic cross-reference table.
struct FixtureDoc {
    struct Object {
        CosObj value;
        std::optional<QByteArray> stream;
    };
    QMap<int, Object> objects;
    CosDict trailer;

    void add(int n, const CosObj &value) { objects[n] = {value, std::nullopt}; }
    void addStream(int n, const CosDict &dict, const QByteArray &data) { objects[n] = {CosObj(dict), data}; }

    QByteArray bytes() const;
    // The file as the rewriters load it.
    teskpdf::RewriteInput input() const;
};

// Pages 1..pageCount under one Pages node, each with a content stream that draws a
// rectangle, a text in Helvetica (one font object shared by all pages) and the image `Im`
// (one image object shared by all pages). Object numbers: 1 Catalog, 2 Pages, 3 Font,
// 4 Image, 5 Info, then per page k (0-based) 10 + 2k the page and 11 + 2k its content.
FixtureDoc basicDoc(int pageCount);

// basicDoc(3) with what no engine call writes yet: outlines (objects 50-52; shown on opening
// when outlinesShown), an AcroForm text field on page 1 (60, appearance 61), a link
// annotation on page 2 (62), a structure tree (70-72) with marked content on page 1, a
// Metadata stream (80) and an object nothing references (90).
FixtureDoc richDoc(bool outlinesShown);

// A cipher for tests: data encrypted for object n is "E<n>:" followed by the plain bytes;
// decrypting data that does not carry the object's tag gives "WRONG".
class TagCipher final : public teskpdf::RewriteCipher {
public:
    explicit TagCipher(bool metadata = true) : m_metadata(metadata) {}
    QByteArray decrypt(const QByteArray &data, int objNum) const override;
    QByteArray encrypt(const QByteArray &data, int objNum) const override;
    bool encryptsMetadata() const override { return m_metadata; }

private:
    bool m_metadata;
};

// The document with every string and stream encrypted by the cipher under its object number,
// except the objects listed.
FixtureDoc encryptedWith(const FixtureDoc &doc, const teskpdf::RewriteCipher &cipher, const QSet<int> &plain);

// The indirect objects of a file written by the rewriters, by number: their text from
// "n 0 obj\n" to "endobj".
QMap<int, QByteArray> splitObjects(const QByteArray &pdf);

using ToolResult = ::testsupport::ToolResult;
// Runs a program with its two output channels read together (`out`).
inline ToolResult runTool(const QString &program, const QStringList &args)
{
    return ::testsupport::runTool(program, args, {}, ::testsupport::Channels::MergeOutput);
}

// A new unique temporary folder under the test temp root (removed by the returned object).
QString writeTemp(const QByteArray &bytes, const QString &fileName);

// The bytes qpdf writes for the input with the options given (for example "--encrypt ... --").
QByteArray qpdfRewrite(const QByteArray &input, const QStringList &options);

// The security handler of a file qpdf encrypted, with the file key qpdf reports for it.
teskpdf::PdfEncryptor encryptorOf(const QByteArray &encrypted, const QString &password, int revision,
                                  bool encryptMetadata);

// qpdf --check without errors or warnings (encrypted files with the password given).
void expectQpdfCheckClean(const QString &path, const QString &password = {});
// qpdf --check-linearization clean, and pdfinfo reports the file as optimized.
void expectLinearized(const QString &path, const QString &password = {});
// pdftoppm renders of both files are identical, page by page (pages first..last when given).
void expectSameRendering(const QString &before, const QString &after, const QString &password = {}, int firstPage = 0,
                         int lastPage = 0);

} // namespace rewritetest
