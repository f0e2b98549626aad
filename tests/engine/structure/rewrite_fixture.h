// Small PDF files built in code for the optimizer and linearizer tests, and the external
// checks (qpdf, pdfinfo, pdftoppm) their results go through.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/structure/pdf_rewrite.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace rewritetest {

using teskpdf::CosArray;
using teskpdf::CosDict;
using teskpdf::CosObj;

inline CosObj ref(int n) { return CosObj::makeRef(n); }
inline CosObj name(const char *text) { return CosObj::fromName(text); }
inline CosObj num(qint64 value) { return CosObj(value); }
inline CosObj arr(const CosArray &list) { return CosObj(list); }
inline CosObj dict(const CosDict &map) { return CosObj(map); }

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
    // The same file as the rewriters load it (pages from the page tree).
    teskpdf::RewriteInput input() const;
};

// Pages 1..pageCount under one Pages node, each with a content stream that draws a
// rectangle, a text in Helvetica (one font object shared by all pages) and the image `Im`
// (one image object shared by all pages). Object numbers: 1 Catalog, 2 Pages, 3 Font,
// 4 Image, 5 Info, then per page k (0-based) 10 + 2k the page and 11 + 2k its content.
FixtureDoc basicDoc(int pageCount);

struct ToolResult {
    int exitCode = -1;
    QByteArray output; // stdout and stderr together
};
ToolResult runTool(const QString &program, const QStringList &args);

// A new unique temporary folder under the test temp root (removed by the returned object).
QString writeTemp(const QByteArray &bytes, const QString &fileName);

// qpdf --check without errors or warnings (encrypted files with the password given).
void expectQpdfCheckClean(const QString &path, const QString &password = {});
// qpdf --check-linearization clean, and pdfinfo reports the file as optimized.
void expectLinearized(const QString &path, const QString &password = {});
// pdftoppm renders of both files are identical, page by page.
void expectSameRendering(const QString &before, const QString &after, const QString &password = {});

} // namespace rewritetest
