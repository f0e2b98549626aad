/*
 * Lets a command work on a file of loose PDF objects as if it were a whole document. It scans for
 * object headers, wraps the bytes in a minimal one-page PDF held in memory, opens that and hands
 * the callback the document with the number of the first object found.
 */
#include "object_file.h"

#include "probe.h"

#include "engine/cos/pdf_exception.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace teskprobe {

// The document lives only during the call, so body must not keep a reference to it. A PdfException
// thrown by body is caught here too and becomes exit code 1.
int runOnObjectFile(const QString &path, const std::function<int(teskpdf::PdiDocument &, int)> &body)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("cannot read '%1'\n").arg(path));
        return 2;
    }
    const QByteArray objects = file.readAll();

    // Object numbers of every "N G obj" in the file.
    static const QRegularExpression objectHeader(QStringLiteral("(?:^|\\s)(\\d+)\\s+\\d+\\s+obj\\b"));
    int objNum = -1;
    qint64 highest = 0;
    // Latin-1 turns every byte into exactly one character, so binary stream data cannot disturb
    // the scan.
    QRegularExpressionMatchIterator it = objectHeader.globalMatch(QString::fromLatin1(objects));
    while (it.hasNext()) {
        const qint64 n = it.next().captured(1).toLongLong();
        // The clamp keeps the conversion within int. A number it changes also raises highest above
        // the limit, so the check below refuses the file.
        if (objNum < 0)
            objNum = int(std::min<qint64>(n, 99999999));
        highest = std::max(highest, n);
    }
    if (objNum < 0 || highest > 99999999) {
        err(QStringLiteral("no usable \"N 0 obj\" in '%1'\n").arg(path));
        return 1;
    }

    // A header and a one-page tree after the file's objects make a PDF file without
    // cross-reference data, which the reader rebuilds by scanning for the objects.
    const QByteArray catalog = QByteArray::number(highest + 1), pages = QByteArray::number(highest + 2),
                     page = QByteArray::number(highest + 3);
    // Numbering continues after the highest one found, so the added objects cannot replace the
    // file's own: with 7 as the highest, the catalog is 8, the page tree 9 and the page 10.
    const QByteArray pdf = "%PDF-1.7\n" + objects + "\n" + catalog + " 0 obj << /Type /Catalog /Pages " + pages
                           + " 0 R >> endobj\n" + pages + " 0 obj << /Type /Pages /Kids [" + page
                           + " 0 R] /Count 1 >> endobj\n" + page + " 0 obj << /Type /Page /Parent " + pages
                           + " 0 R /MediaBox [0 0 1 1] >> endobj\n" + "trailer << /Root " + catalog
                           + " 0 R >>\n%%EOF\n";
    try {
        const std::unique_ptr<teskpdf::PdiDocument> doc = teskpdf::PdiDocument::open(pdf, path, QString(), false);
        return body(*doc, objNum);
    } catch (const teskpdf::PdfException &e) {
        err(QStringLiteral("error %1: %2\n").arg(e.code).arg(e.message));
        return 1;
    }
}

} // namespace teskprobe
