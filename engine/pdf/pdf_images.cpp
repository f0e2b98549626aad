// Images through the API: load_image, fit_image, close_image and the writing of placed images.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_placement.h"
#include "engine/resources/icc_header.h"
#include "engine/resources/pdf_image.h"

namespace teskpdf {

namespace {

// Exif orientations 2 to 8 as matrices of the unit square the image is drawn in.
const PdfMatrix orientationMatrices[9] = {
    {},
    {},
    {-1, 0, 0, 1, 1, 0},
    {-1, 0, 0, -1, 1, 1},
    {1, 0, 0, -1, 0, 1},
    {0, -1, -1, 0, 1, 1},
    {0, -1, 1, 0, 0, 1},
    {0, 1, 1, 0, 0, 0},
    {0, 1, -1, 0, 1, 0},
};

} // namespace

// A handle is an index into images. Negative, too large and empty slots all end in the same
// exception, so callers get a record they may use without a null check. A closed image still
// passes, because its slot stays filled; close_image tests the closed flag itself.
PdfImage *PdfEngine::imageRecord(int handle) const
{
    if (handle < 0 || size_t(handle) >= images.size() || !images[size_t(handle)])
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid image handle %1").arg(handle));
    return images[size_t(handle)].get();
}

int PdfEngine::load_image(const QString &imagetype, const QString &fileName, const QString &optionText)
{
    // The scope check and the option parsing stand outside the try block, so their exceptions
    // reach the caller whatever errorpolicy says.
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern}, "load_image");
    OptionList options(optionText);
    const QString policy = options.getString(QStringLiteral("errorpolicy"), errorPolicy);
    try {
        // The record joins images only once it is completely loaded. A failed load therefore
        // leaves no slot behind, and the next successful one gets the index that would have been
        // used here.
        std::unique_ptr<PdfImage> image = loadImageRecord(imagetype, fileName, options);
        images.push_back(std::move(image));
        return int(images.size() - 1);
    } catch (const PdfException &error) {
        // The errorpolicy option of this call overrides the engine's own setting. Any value other
        // than "exception" turns the failure into -1, with the error kept through setLastError.
        if (policy == QLatin1String("exception"))
            throw;
        setLastError("load_image", error);
        return -1;
    }
}

namespace {

// The record of raw samples; throws 2102 for a size or depth that makes no image and, for
// samples not deflated, 5000 when there are too few of them.
std::unique_ptr<PdfImage> rawImage(int width, int height, int components, int bpc, const QByteArray &bytes,
                                   bool deflated, const QString &fileName)
{
    if (width <= 0 || height <= 0 || (components != 1 && components != 3 && components != 4)
        || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)) {
        throwPdfException(PdfErrOptionValue,
                          QStringLiteral("Invalid raw image geometry (width/height/components/bpc)"));
    }
    // Each row is padded to whole bytes. For width 10, one component and 1 bit that is (10 + 7) /
    // 8 = 2 bytes a row, so height 5 needs 10 bytes. Starting the product with qint64 keeps large
    // sizes from overflowing int.
    const qint64 needed = ((qint64(bpc) * components * width + 7) / 8) * height;
    // The length of deflated data says nothing about the number of samples, so only plain samples
    // can be measured.
    if (!deflated && bytes.size() < needed) {
        throwPdfException(PdfErrImageData, QStringLiteral("Raw image data of '%1' too short (%2 < %3 bytes)")
                                               .arg(fileName)
                                               .arg(bytes.size())
                                               .arg(needed));
    }
    auto image = std::make_unique<PdfImage>();
    image->width = width;
    image->height = height;
    image->components = components;
    image->bitsPerComponent = bpc;
    // Surplus bytes behind the last row are cut off, so plain samples have exactly the computed
    // length. Deflated data has to stay whole.
    image->samples = deflated || bytes.size() == needed ? bytes : bytes.left(needed);
    // The filter marks the samples as already compressed; writeImage also reads it to decide
    // whether it may take single bytes out of them.
    if (deflated)
        image->filter = "FlateDecode";
    return image;
}

} // namespace

// Takes samples from memory at a fixed depth of 8 bits and returns a handle of the same kind as
// load_image. It consults no errorpolicy: bad geometry or too few samples throw.
int PdfEngine::loadSampledImage(int width, int height, int components, QByteArray samples, bool deflated)
{
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern}, "load_image");
    images.push_back(rawImage(width, height, components, 8, samples, deflated, QString()));
    return int(images.size() - 1);
}

// Builds a record without adding it to images. The colour space is settled in stages: the
// iccprofile option wins over a profile from the file, and colorize, handled later, replaces
// either. Masks come last. An exception at any stage discards the record.
std::unique_ptr<PdfImage> PdfEngine::loadImageRecord(const QString &imagetype, const QString &fileName,
                                                     OptionList &options)
{
    const QByteArray bytes = readFile(fileName, "load_image");
    std::unique_ptr<PdfImage> image;
    if (imagetype.compare(QLatin1String("raw"), Qt::CaseInsensitive) == 0) {
        // Width and height default to 0, which rawImage rejects, so raw data cannot be loaded
        // without them. Components and bpc fall back to 1 and 8, plain 8-bit gray.
        image = rawImage(options.getInt(QStringLiteral("width"), 0), options.getInt(QStringLiteral("height"), 0),
                         options.getInt(QStringLiteral("components"), 1), options.getInt(QStringLiteral("bpc"), 8),
                         bytes, false, fileName);
    } else {
        const bool ignoreOrientation = options.getBool(QStringLiteral("ignoreorientation"), false);
        const int page = options.getInt(QStringLiteral("page"), 1);
        image = readImageData(bytes, imagetype, fileName, page, ignoreOrientation);
    }

    // The interpolate option has no effect once a PDF/A level is set, since PDF/A does not allow
    // image interpolation.
    if (options.getBool(QStringLiteral("interpolate"), false) && pdfaLevel.isEmpty())
        image->interpolate = true;
    if (options.getBool(QStringLiteral("invert"), false))
        image->invert = true;
    // A profile that came with the file fits only when it has as many channels as the samples:
    // a picture read as gray keeps an RGB profile of its file, and ICCBased with N 1 over RGB
    // profile data is a colour space that readers reject (the image would not be drawn).
    if (!options.getBool(QStringLiteral("honoriccprofile"), true) || image->indexed
        || (!image->iccProfile.isEmpty() && iccHeaderInfo(image->iccProfile).signatureChannels != image->components))
        image->iccProfile.clear();

    // An indexed image ignores this option. For others the embedded profile is used only in the
    // else branch, so an explicit iccprofile takes precedence over it.
    if (options.hasOption(QStringLiteral("iccprofile")) && !image->indexed) {
        const QString text = options.getRawString(QStringLiteral("iccprofile")).trimmed();
        bool isNumber = false;
        // Text that parses as an integer is taken as a handle, so "12" means handle 12 and not a
        // profile of that name. Anything else is loaded by name.
        int handle = text.toInt(&isNumber);
        if (!isNumber) {
            QString name = text;
            if (name.compare(QLatin1String("srgb"), Qt::CaseInsensitive) == 0)
                name = QStringLiteral("sRGB");
            try {
                handle = load_iccprofile(name, QStringLiteral("usage=iccbased"));
            } catch (const PdfException &) {
                handle = -1; // reported below as neither a handle nor a loadable profile
            }
        }
        // The handle doubles as the object number of the profile's colour space, as makeRef below
        // shows. Looking it up here keeps an arbitrary number from becoming a reference to some
        // unrelated object.
        const auto known = profileComponents.constFind(handle);
        if (handle < 0 || known == profileComponents.constEnd()) {
            throwPdfException(PdfErrHandle,
                              QStringLiteral("Option iccprofile: '%1' is neither an ICC profile handle nor a "
                                             "loadable profile")
                                  .arg(text));
        }
        // The samples are read with as many channels as the profile declares, so a 3-component
        // profile on a gray image has to fail here.
        if (known.value() != image->components) {
            throwPdfException(PdfErrOptionValue, QStringLiteral("Option iccprofile: profile has %1 components, "
                                                                "image has %2")
                                                     .arg(known.value())
                                                     .arg(image->components));
        }
        image->colorSpace = CosObj::makeRef(handle);
    } else if (!image->iccProfile.isEmpty()) {
        // The channel check above has already dropped profiles that do not fit, so N agrees with
        // both the profile and the samples. Alternate names the device space of the same channel
        // count for readers that cannot use the profile.
        CosDict dict;
        dict.insert("N", CosObj(qint64(image->components)));
        dict.insert("Alternate", CosObj::fromName(image->components == 1   ? "DeviceGray"
                                                  : image->components == 4 ? "DeviceCMYK"
                                                                           : "DeviceRGB"));
        // The profile stream is written during loading, while the image itself waits for
        // writeImage.
        const int profileObjNum = output.writeStreamObj(dict, image->iccProfile, true);
        image->colorSpace = CosObj(CosArray{CosObj::fromName("ICCBased"), CosObj::makeRef(profileObjNum)});
    }

    if (options.hasOption(QStringLiteral("colorize"))) {
        const int handle = options.getInt(QStringLiteral("colorize"), -1);
        if (image->components != 1)
            throwPdfException(PdfErrOptionValue, QStringLiteral("colorize requires a 1-component image"));
        // Handles from 100000 upwards are looked up as DeviceN, 99999 and below as Spot. The
        // result replaces any colour space set above.
        image->colorSpace = handle > 99999 ? colorSpaceObject(PdfColor::DeviceN, handle)
                                           : colorSpaceObject(PdfColor::Spot, handle);
    }

    if (options.getBool(QStringLiteral("mask"), false)) {
        image->isMask = true;
        // The mask samples are what a later masked option looks for, so an image that yields none
        // is refused now instead of at its first use.
        image->makeMaskSamples();
        if (image->maskSamples.isEmpty())
            throwPdfException(PdfErrImageRead, QStringLiteral("Image '%1' cannot be used as mask").arg(fileName));
    }

    if (options.hasOption(QStringLiteral("masked"))) {
        const int handle = options.getInt(QStringLiteral("masked"), -1);
        // The mask must already be loaded and still hold its mask samples. close_image clears them
        // once a placed mask has been written, so a mask that is also placed has to be closed
        // after the images that use it are loaded.
        const PdfImage *mask = handle >= 0 && size_t(handle) < images.size() ? images[size_t(handle)].get() : nullptr;
        if (!mask || mask->maskSamples.isEmpty())
            throwPdfException(PdfErrHandle, QStringLiteral("Option masked: handle %1 is not a mask image").arg(handle));
        // Masks with intermediate values become a soft mask, two-level ones a stencil. The mask's
        // own size is stored with it because it may differ from the image's.
        if (!mask->maskIsBilevel) {
            image->softMask = mask->maskSamples;
            image->softMaskWidth = mask->width;
            image->softMaskHeight = mask->height;
        } else {
            image->stencilMask = makeStencilMask(mask->maskSamples, mask->width, mask->height);
            image->stencilWidth = mask->width;
            image->stencilHeight = mask->height;
        }
    }
    // Zero means "not placed yet". fit_image replaces it at the first placement, and close_image
    // and writeImage skip images that still have it.
    image->objectNumber = 0;
    return image;
}

// Writes only the drawing operators into the current content. The image object follows later
// through writeImage, so one image can be placed many times under a single object number.
void PdfEngine::fit_image(int handle, double x, double y, const QString &optionText)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "fit_image");
    PdfImage &image = *imageRecord(handle);
    OptionList options(optionText);
    TagScope tag(*this, options, true);

    // Natural size in points: 300 pixels at 150 dpi give 300 * 72 / 150 = 144. Without a positive
    // resolution one pixel counts as one point.
    double width = image.width * 72.0 / (image.dpiX > 0 ? image.dpiX : 72.0);
    double height = image.height * 72.0 / (image.dpiY > 0 ? image.dpiY : 72.0);
    const int orientation = image.orientation >= 1 && image.orientation <= 8 ? image.orientation : 1;
    // Orientations 5 to 8 exchange the axes, so a stored 400 x 300 picture is fitted as 300 x 400.
    if (orientation >= 5)
        std::swap(width, height);
    const FitResult fit = parseFitOptions(options, x, y, width, height);

    PdfContent &content = currentContent();
    if (image.objectNumber == 0)
        image.objectNumber = output.newObjNum();
    const QByteArray name = content.resourceName("XObject", handle + 0x10000, CosObj::makeRef(image.objectNumber),
                                                 "Im");
    // The q and Q pair confines the matrices and the clip path to this image; without it they
    // would act on everything drawn afterwards.
    content.writeOp("q");
    content.applyPlacement(fit);
    content.writeOp({fit.fittedWidth, 0, 0, fit.fittedHeight, 0, 0}, "cm");
    if (orientation >= 2) {
        // The matrix written last acts first on the unit square: orientation, then fitted size,
        // then placement. Orientation 6 maps (x, y) to (y, 1 - x), so the stored lower left corner
        // (0, 0) goes to the upper left (0, 1), a clockwise quarter turn.
        const PdfMatrix &m = orientationMatrices[orientation];
        content.writeOp({m.a, m.b, m.c, m.d, m.e, m.f}, "cm");
    }
    content.writeOp("/" + name + " Do");
    content.writeOp("Q");

    if (options.hasOption(QStringLiteral("matchbox"))) {
        const OptionList matchbox = options.getOptionList(QStringLiteral("matchbox"));
        matchbox.getString(QStringLiteral("name"), QStringLiteral("match"));
    }
}

// Writes a placed image at once and frees its data. The record stays in images, since removing it
// would shift the handles of all later images. Closing twice raises the same error as an unknown
// handle.
void PdfEngine::close_image(int handle)
{
    PdfImage &image = *imageRecord(handle);
    if (image.closed)
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid image handle %1").arg(handle));
    image.closed = true;
    // An image that was never placed has no object to write, and its data is kept.
    if (image.objectNumber == 0)
        return;
    writeImage(image);
    // Clearing has to follow writeImage, which still reads these buffers.
    image.samples.clear();
    image.softMask.clear();
    image.maskSamples.clear();
    image.stencilMask.clear();
    image.palette.clear();
    image.iccProfile.clear();
}

void PdfEngine::writeImage(PdfImage &image)
{
    // A never placed image writes nothing, so it is not reduced (and warns about nothing) either.
    if (image.written || image.objectNumber == 0)
        return;
    // PDF/A-1 and the PDF/X levels before X-4 forbid transparency, and a soft mask counts as such.
    // X-4 and X-5 permit it and are exempted by name.
    const bool pdfa1 = pdfaLevel.startsWith(QLatin1String("PDF/A-1"));
    const bool oldPdfx = pdfxLevel.startsWith(QLatin1String("PDF/X-"))
                         && !pdfxLevel.startsWith(QLatin1String("PDF/X-4"))
                         && !pdfxLevel.startsWith(QLatin1String("PDF/X-5"));
    if ((pdfa1 || oldPdfx) && !image.softMask.isEmpty() && image.stencilMask.isEmpty()) {
        // A soft mask without a size of its own has the size of the image.
        const int width = image.softMaskWidth > 0 ? image.softMaskWidth : image.width;
        const int height = image.softMaskHeight > 0 ? image.softMaskHeight : image.height;
        image.stencilMask = makeStencilMask(image.softMask, width, height);
        image.stencilWidth = width;
        image.stencilHeight = height;
        image.softMask.clear();
        qWarning("TeskPDF: %s allows no soft masks; image mask reduced to 1 bit",
                 qUtf8Printable(pdfaLevel.isEmpty() ? pdfxLevel : pdfaLevel));
    }
    // Samples of 16 bits need PDF 1.5, and PDF/A-1 is based on PDF 1.4. Only unfiltered samples
    // can be reduced, as single bytes cannot be picked out of a compressed stream.
    if (image.bitsPerComponent == 16 && image.filter.isEmpty() && (pdfa1 || output.version().toDouble() < 1.5)) {
        QByteArray reduced(image.samples.size() / 2, '\0');
        // PDF stores the high byte of a 16-bit sample first, so keeping the even positions keeps
        // the significant half: bytes 12 34 AB CD become 12 AB.
        for (qsizetype i = 0; i < reduced.size(); ++i)
            reduced[i] = image.samples[2 * i];
        image.samples = std::move(reduced);
        image.bitsPerComponent = 8;
    }
    writeImageXObject(image, output);
}

} // namespace teskpdf
