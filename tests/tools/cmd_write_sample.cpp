// write-sample: a one-page PDF written through PdfOutput alone, to a file or through memory.
#include "probe.h"

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"

#include <QSaveFile>

using namespace teskpdf;

namespace {

// Catalog, Pages and one 200 x 200 page whose content strokes a thick black diagonal.
void writeSample(PdfOutput &out)
{
    // These three numbers are reserved before anything is written because the objects refer to
    // each other: the page names its parent, which is written after it.
    const int catalog = out.newObjNum();
    const int pages = out.newObjNum();
    const int page = out.newObjNum();
    const int content = out.writeStreamObj({}, "0 G 10 w 20 20 m 180 180 l S\n", true);
    out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Page")},
                                {"Parent", CosObj::makeRef(pages)},
                                {"MediaBox", CosObj(CosArray{CosObj(0), CosObj(0), CosObj(200), CosObj(200)})},
                                {"Resources", CosObj(CosDict{})},
                                {"Contents", CosObj::makeRef(content)}}),
                 page);
    // Count has to equal the number of pages in Kids, so another page means changing both.
    out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Pages")},
                                {"Kids", CosObj(CosArray{CosObj::makeRef(page)})},
                                {"Count", CosObj(1)}}),
                 pages);
    out.writeObj(CosObj(CosDict{{"Type", CosObj::fromName("Catalog")}, {"Pages", CosObj::makeRef(pages)}}), catalog);
    // This comes last because the cross-reference data gives the positions of objects already
    // written.
    out.writeXrefTrailer(catalog);
}

int writeSampleCommand(const QStringList &args)
{
    // "--memory" counts only as the first of two arguments. Given alone it would pass the size
    // test as a path, so the next check refuses a last argument that starts with "--".
    const bool memory = args.size() == 2 && args[0] == QLatin1String("--memory");
    if (!(args.size() == 1 || memory) || args.last().startsWith(QLatin1String("--"))) {
        teskprobe::err(QStringLiteral("usage: teskprobe write-sample [--memory] OUT.pdf\n"));
        return 64;
    }
    const QString path = args.last();
    try {
        PdfOutput out;
        if (memory) {
            out.openMemory();
        } else if (!out.openFile(path)) {
            teskprobe::err(QStringLiteral("cannot create %1\n").arg(path));
            return 1;
        }
        // Both modes share this call; only the destination opened above differs.
        writeSample(out);
        if (memory) {
            QSaveFile file(path);
            const QByteArray bytes = out.takeBuffer();
            // QSaveFile replaces the target only in commit, so a failed open or a short write
            // returns with an existing file at that path unchanged.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                teskprobe::err(QStringLiteral("cannot write %1\n").arg(path));
                return 1;
            }
        }
    } catch (const PdfException &e) {
        teskprobe::err(QStringLiteral("error %1: %2\n").arg(e.code).arg(e.message));
        return 1;
    }
    return 0;
}

} // namespace

TESKPROBE_COMMAND("write-sample", "[--memory] OUT.pdf", writeSampleCommand);
