// PsContentInterp: draws pages of an input PDF onto a page device. It reads a page's boxes,
// rotation, content streams and resources, runs the content's operators (paths, clipping,
// colours, forms and transparency groups, optional content, inline images) and, on request,
// the normal appearances of the page's annotations.
//
// Bad input: malformed content never stops a page (unknown operators and stray delimiters are
// ignored, missing operands read as 0); damaged forms and resources are skipped. A page fails,
// with its error text, when its content cannot be decoded, when it is out of range, or when it
// needs more than `maxOperations` operations; a PdfException a device throws from a drawing call
// ends the page the same way, with its message. A failed page gets no endPage; when it failed
// before its content was read, the device has seen nothing of it.
//
// One interpreter serves one thread and may render several pages of its document in turn;
// fonts, colour spaces and the optional-content defaults are read once for its lifetime.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>

namespace teskpdf {

class PdiDocument;
class PsDevice;

class PsContentInterp {
public:
    // Neither the document nor the device is owned; both must outlive the interpreter.
    PsContentInterp(PdiDocument *document, PsDevice *device);
    ~PsContentInterp();
    PsContentInterp(const PsContentInterp &) = delete;
    PsContentInterp &operator=(const PsContentInterp &) = delete;

    // Draws page `page` (1-based). False with `error` set (when not null) on failure.
    bool renderPage(int page, QString *error);

    // Visibility by optional-content group object number, overriding the document's default
    // configuration for the groups it holds. The map is shared, not copied.
    void setLayerStates(const std::shared_ptr<const QHash<int, bool>> &states);

    // An image XObject decoded as drawing it on `page` would (the page's resources give its
    // named colour spaces): the image (null when it is not drawn), whether it is a stencil
    // mask, and the CMYK data that would pass through to the device. For tools and tests.
    struct DecodedImage {
        QImage image;
        bool isMask = false;
        QByteArray jpegData;
        QByteArray cmykData;
    };
    DecodedImage decodeImageObject(int page, int objNum);

    int quality = 96;               // subdivision quality of shadings; not a resolution
    bool renderAnnotations = false; // draw the annotations' normal appearances after the content
    // Operators, nested content runs and path elements sent to the device, counted per page;
    // beyond this the page fails as too complex.
    qint64 maxOperations = 200000000;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace teskpdf
