// teskprobe decode-image FILE OBJ OUT.png: decodes image XObject OBJ as page 1 would draw it
// (page 1's resources name its colour spaces), saves the image and prints
// "image W H argb|mask pass none|jpeg N|cmyk N" (N the bytes that would pass through to the
// device), or "null" when the image is not drawn. Failures print "error TEXT", exit code 1.
#include "pdf_open.h"
#include "probe.h"

#include "engine/content/ps_content_interp.h"
#include "engine/content/trace_device.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QFile>

#include <memory>

namespace {

using namespace teskpdf;

int decodeImage(const QStringList &args)
{
    bool ok = false;
    const int objNum = args.value(1).toInt(&ok);
    if (args.size() != 3 || !ok) {
        teskprobe::err(QStringLiteral("usage: decode-image FILE OBJ OUT.png\n"));
        return 2;
    }
    const std::unique_ptr<PdiDocument> document = teskprobe::openPdfOrReport(args.at(0));
    if (!document)
        return 1;
    TraceDevice device([](const QByteArray &) {});
    PsContentInterp interp(document.get(), &device);
    const PsContentInterp::DecodedImage decoded = interp.decodeImageObject(1, objNum);
    if (decoded.image.isNull()) {
        teskprobe::out(QStringLiteral("null\n"));
        return 0;
    }
    if (!decoded.image.save(args.at(2), "PNG")) {
        teskprobe::out(QStringLiteral("error cannot write %1\n").arg(args.at(2)));
        return 1;
    }
    QString pass = QStringLiteral("none");
    if (!decoded.jpegData.isEmpty())
        pass = QStringLiteral("jpeg %1").arg(decoded.jpegData.size());
    else if (!decoded.cmykData.isEmpty())
        pass = QStringLiteral("cmyk %1").arg(decoded.cmykData.size());
    teskprobe::out(QStringLiteral("image %1 %2 %3 pass %4\n")
                       .arg(decoded.image.width())
                       .arg(decoded.image.height())
                       .arg(decoded.isMask ? QStringLiteral("mask") : QStringLiteral("argb"), pass));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("decode-image", "decode-image FILE OBJ OUT.png", decodeImage);
