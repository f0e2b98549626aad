// Colours of the API: setcolor, the colour spaces that need objects (Separation of spot
// colours, Lab), and axial and radial shadings with their functions.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"
#include "engine/resources/pdf_color.h"

namespace teskpdf {

namespace {

// Turns colour requests into content operators and into the PDF objects they depend on. setcolor
// and setDeviceColor build a PdfColor and hand it to applyColor, which writes operators only when
// the colour differs from the one in the current content's state. colorSpaceObject writes Lab and
// Separation spaces on first use and remembers their object numbers in the engine, while
// spotColorIndex hands out the spot handles it expects. shading writes its functions first, then
// the dictionary that refers to them, and returns an index into shadings, which shfill later
// paints by.
CosObj realArray(const QList<double> &values)
{
    CosArray array;
    array.reserve(values.size());
    for (double v : values)
        array.append(CosObj(v));
    return CosObj(array);
}

// Serves as the Domain of the interpolation and stitching functions alike: a tint or a position
// along a shading runs from 0 to 1.
CosObj unitDomain()
{
    return CosObj(CosArray{CosObj(qint64(0)), CosObj(qint64(1))});
}

// count comes from spaceOfKind, so it is 1, 3 or 4 and must not pass the number of components a
// colour holds.
QList<double> firstComponents(const PdfColor &color, int count)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values.append(color.components[i]);
    return values;
}

// A point on the shading's axis, 0 at its start and 1 at its end, with one value for each
// component of the shading's colour space.
struct ShadingStop {
    double position = 0;
    QList<double> values;
};

// A device colour space by its PDF name. Name and count belong together: count is how many numbers
// each C0 and C1 array must have for that space.
struct StopSpace {
    QByteArray name;
    int count = 1;
};

StopSpace spaceOfKind(int kind)
{
    if (kind == PdfColor::Rgb)
        return {"DeviceRGB", 3};
    if (kind == PdfColor::Cmyk)
        return {"DeviceCMYK", 4};
    return {"DeviceGray", 1};
}

// One stop of the stopcolors option; kind receives the colour kind of the stop.
ShadingStop parseStop(const QString &positionText, const QString &colorText, int &kind)
{
    ShadingStop stop;
    QString position = positionText.trimmed();
    double divisor = 1;
    // A percentage is scaled to the 0 to 1 axis: "50%" becomes 50 / 100 = 0.5, while a plain "0.5"
    // is divided by 1.
    if (position.endsWith(QLatin1Char('%'))) {
        position.chop(1);
        divisor = 100;
    }
    bool ok = false;
    stop.position = position.toDouble(&ok) / divisor;
    if (!ok) {
        throwPdfException(PdfErrOptionValue,
                          QStringLiteral("Illegal stop position '%1' in stopcolors").arg(positionText));
    }
    // The colour is a keyword followed by its numbers, as in "rgb 1 0 0"; the keyword sets how
    // many numbers are read below.
    const QStringList words = splitWhitespace(colorText);
    if (words.isEmpty())
        throwPdfException(PdfErrOptionValue, QStringLiteral("Empty color in stopcolors"));
    const QString keyword = words[0].toLower();
    int count = 0;
    if (keyword == QLatin1String("gray") || keyword == QLatin1String("grey")) {
        kind = PdfColor::Gray;
        count = 1;
    } else if (keyword == QLatin1String("rgb")) {
        kind = PdfColor::Rgb;
        count = 3;
    } else if (keyword == QLatin1String("cmyk")) {
        kind = PdfColor::Cmyk;
        count = 4;
    } else if (keyword == QLatin1String("devicen")) {
        // DeviceN is refused whatever its handle; the number is worked out for the message alone.
        // 100002 is reported as 2, and a missing handle reads as 0.
        const qint64 handle = CosObj(words.value(1).toDouble()).toInteger();
        const qint64 index = handle >= 100000 ? handle - 100000 : handle;
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid DeviceN handle %1 in stopcolors").arg(index));
    } else {
        throwPdfException(PdfErrOptionValue, QStringLiteral("Unsupported color '%1' in stopcolors").arg(words[0]));
    }
    for (int i = 1; i <= count; ++i) {
        const QString word = words.value(i);
        const double value = word.toDouble(&ok);
        if (!ok) {
            throwPdfException(PdfErrOptionValue,
                              QStringLiteral("Illegal color component '%1' in stopcolors").arg(word));
        }
        stop.values.append(value);
    }
    return stop;
}

} // namespace

// ---- setcolor ---------------------------------------------------------------------------

namespace {

// A colour of a device family (gray, RGB or CMYK) from setcolor's four numbers; the numbers
// the family has no use for are zero.
PdfColor deviceColor(PdfColor::Kind kind, double c1, double c2, double c3, double c4)
{
    PdfColor color;
    color.kind = kind;
    // Zeroing the unused numbers matters to applyColor's comparison: two gray calls that differ
    // only in c2 to c4 yield the same components.
    if (kind == PdfColor::Gray)
        color.components = {c1, 0, 0, 0};
    else if (kind == PdfColor::Rgb)
        color.components = {c1, c2, c3, 0};
    else
        color.components = {c1, c2, c3, c4};
    return color;
}

} // namespace

void PdfEngine::applyColor(PdfColor color, bool fill)
{
    PdfContent &content = currentContent();
    const PdfColor &current = fill ? content.currentState().fillColor : content.currentState().strokeColor;
    // Setting the colour that is already current adds nothing to the content. Fill and stroke are
    // tracked apart, so each is compared with its own entry of the state.
    if (color == current)
        return;
    // The colour becomes current only once its operators are made and written: a colour whose
    // space cannot be made must fail again when it is set again, not pass silently.
    content.writeOp(color.writeOperators(fill, *this));
    (fill ? content.currentState().fillColor : content.currentState().strokeColor) = color;
}

void PdfEngine::setcolor(const QString &fstype, const QString &colorspace, double c1, double c2, double c3, double c4)
{
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph, ScopePath}, "setcolor");
    // Names are matched without regard to case. Colour and fstype are both checked in full before
    // anything is applied, so a bad argument leaves the content and its current colours unchanged.
    const QString space = colorspace.toLower();
    PdfColor color;
    if (space == QLatin1String("gray") || space == QLatin1String("grey") || space == QLatin1String("iccbasedgray")) {
        color = deviceColor(PdfColor::Gray, c1, c2, c3, c4);
    } else if (space == QLatin1String("rgb") || space == QLatin1String("iccbasedrgb")) {
        // The ICC-based names take the same path as the device families; no profile is consulted
        // here.
        color = deviceColor(PdfColor::Rgb, c1, c2, c3, c4);
    } else if (space == QLatin1String("cmyk") || space == QLatin1String("iccbased")
               || space == QLatin1String("iccbasedcmyk")) {
        color = deviceColor(PdfColor::Cmyk, c1, c2, c3, c4);
    } else if (space == QLatin1String("lab")) {
        color.kind = PdfColor::Lab;
        color.components = {c1, c2, c3, 0};
    } else if (space == QLatin1String("spot")) {
        color.kind = PdfColor::Spot;
        // For a spot colour c1 carries the handle from spotColorIndex and c2 the tint; c3 and c4
        // are not used. The range check must come before the colour is applied, because the handle
        // indexes spotColors.
        color.handle = int(CosObj(c1).toInteger());
        color.tint = c2;
        if (color.handle < 0 || color.handle >= spotColors.size())
            throwPdfException(PdfErrHandle, QStringLiteral("Invalid spot color handle %1").arg(color.handle));
    } else if (space == QLatin1String("pattern")) {
        color.kind = PdfColor::Pattern;
        color.handle = int(CosObj(c1).toInteger());
    } else {
        throwPdfException(PdfErrOptionContext, QStringLiteral("Unknown colorspace '%1'").arg(colorspace));
    }
    const QString type = fstype.toLower();
    const bool both = type == QLatin1String("fillstroke") || type == QLatin1String("both");
    if (!both && type != QLatin1String("fill") && type != QLatin1String("stroke"))
        throwPdfException(PdfErrOptionContext, QStringLiteral("Illegal fstype '%1'").arg(fstype));
    currentContent();
    // Fill goes first, and applyColor decides for each side separately, so "both" writes a single
    // operator set when one side already has the colour.
    if (both || type == QLatin1String("fill"))
        applyColor(color, true);
    if (both || type == QLatin1String("stroke"))
        applyColor(color, false);
}

void PdfEngine::setDeviceColor(bool fill, PdfColor::Kind kind, double c1, double c2, double c3, double c4)
{
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph, ScopePath}, "setcolor");
    // Only the three device families can be described by four plain numbers; the other kinds need
    // a handle or a space object and go through setcolor.
    if (kind != PdfColor::Gray && kind != PdfColor::Rgb && kind != PdfColor::Cmyk)
        throwPdfException(PdfErrOptionContext, QStringLiteral("Unknown colorspace"));
    currentContent();
    applyColor(deviceColor(kind, c1, c2, c3, c4), fill);
}

// ---- Colour spaces ----------------------------------------------------------------------

CosObj PdfEngine::colorSpaceObject(int kind, int handle)
{
    if (kind == PdfColor::Lab) {
        // Object number 0 means not written yet. The Lab space has no parameters, so one object
        // serves every use and handle is ignored.
        if (labColorSpaceObjNum == 0) {
            CosDict dict;
            dict.insert("WhitePoint", realArray({0.9642, 1, 0.8249}));
            // Range holds a minimum and maximum for a*, then for b*; L* has none because the PDF
            // format fixes it at 0 to 100.
            dict.insert("Range", CosObj(CosArray{CosObj(qint64(-128)), CosObj(qint64(127)), CosObj(qint64(-128)),
                                                 CosObj(qint64(127))}));
            labColorSpaceObjNum = output.writeObj(CosObj(CosArray{CosObj::fromName("Lab"), CosObj(dict)}));
        }
        return CosObj::makeRef(labColorSpaceObjNum);
    }
    if (kind == PdfColor::Spot) {
        if (handle < 0 || handle >= spotColors.size())
            throwPdfException(PdfErrHandle, QStringLiteral("Invalid spot color handle %1").arg(handle));
        // Taken by reference so that the object number stored below stays with the spot colour;
        // later calls then return the same Separation instead of writing another.
        SpotColor &spot = spotColors[handle];
        if (spot.separationObjNum != 0)
            return CosObj::makeRef(spot.separationObjNum);
        const StopSpace alternate = spaceOfKind(spot.alternate.kind);
        QList<double> c0;
        QList<double> c1 = firstComponents(spot.alternate, alternate.count);
        // C0 is the colour at tint 0, meaning no ink: all zeros in CMYK, but all ones, white, in
        // gray and RGB. With N = 1 the mix is linear, so an alternate of CMYK 0 1 0 0 at tint 0.25
        // gives 0 0.25 0 0, and RGB 1 0 0 at tint 0.5 gives 1 0.5 0.5.
        for (int i = 0; i < alternate.count; ++i)
            c0.append(alternate.count == 4 ? 0.0 : 1.0);
        CosDict function;
        function.insert("FunctionType", CosObj(qint64(2)));
        function.insert("Domain", unitDomain());
        function.insert("C0", realArray(c0));
        function.insert("C1", realArray(c1));
        function.insert("N", CosObj(qint64(1)));
        // Written before the Separation array, which needs the function's object number.
        const int functionObjNum = output.writeObj(CosObj(function));
        const CosArray separation{CosObj::fromName("Separation"), CosObj::fromName(spot.name.toUtf8()),
                                  CosObj::fromName(alternate.name), CosObj::makeRef(functionObjNum)};
        spot.separationObjNum = output.writeObj(CosObj(separation));
        return CosObj::makeRef(spot.separationObjNum);
    }
    if (kind == PdfColor::DeviceN)
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid DeviceN handle %1").arg(handle));
    if (kind == PdfColor::Pattern)
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid pattern handle %1").arg(handle));
    // Gray, RGB and CMYK end here as well: they are referred to by name and have no object.
    throwPdfException(PdfErrHandle, QStringLiteral("Unsupported color space reference"));
}

int PdfEngine::spotColorIndex(const QString &name)
{
    requireDocument();
    // Names are looked up by hash: a PostScript job may define thousands of separations.
    if (const auto found = spotColorByName.constFind(name); found != spotColorByName.cend())
        return found.value();
    // Reached only for a new name. The alternate is fixed at this moment, so asking for the same
    // name later returns the old handle even if the fill colour has changed since.
    SpotColor spot;
    spot.name = name;
    spot.alternate.kind = PdfColor::Cmyk;
    spot.alternate.components = {0, 0, 0, 1};
    if (!openContents.empty()) {
        const PdfColor &fill = openContents.back()->currentState().fillColor;
        // setcolor gives spot and pattern colours a handle but no components, so they cannot serve
        // as an alternate; CMYK black stays in place then, as it does when no content is open.
        if (fill.kind != PdfColor::Spot && fill.kind != PdfColor::Pattern)
            spot.alternate = fill;
    }
    // The handle is the index in spotColors, so the list and the name table must grow together and
    // entries must keep their places.
    spotColors.append(spot);
    const int handle = int(spotColors.size() - 1);
    spotColorByName.insert(name, handle);
    return handle;
}

QByteArray PdfEngine::contentResourceName(const QByteArray &category, qint32 key, const CosObj &object,
                                          const QByteArray &prefix)
{
    // The name belongs to the resources of the content open at the time of the call.
    return currentContent().resourceName(category, key, object, prefix);
}

// ---- Shadings ---------------------------------------------------------------------------

int PdfEngine::writeType2Function(const QList<double> &c0, const QList<double> &c1, double n)
{
    // A type 2 function computes C0 + x^N * (C1 - C0) for each component, so c0 and c1 must be
    // equally long. Passing the same list twice gives a constant colour; N = 2 puts x = 0.5 only a
    // quarter of the way to c1.
    CosDict function;
    function.insert("FunctionType", CosObj(qint64(2)));
    function.insert("Domain", unitDomain());
    function.insert("C0", realArray(c0));
    function.insert("C1", realArray(c1));
    function.insert("N", CosObj(n));
    return output.writeObj(CosObj(function));
}

int PdfEngine::shading(const QString &shtype, double x0, double y0, double x1, double y1, double c1, double c2,
                       double c3, double c4, const QString &optionText)
{
    // The colours come either from the stopcolors option or from a start and an end colour; both
    // forms end as a list of stops, which is then turned into one function. c1 to c4 matter only
    // in the second form.
    checkScope({ScopeDocument, ScopePage, ScopeTemplate, ScopePattern, ScopePath}, "shading");
    OptionList options(optionText);
    const QString type = shtype.toLower();
    if (type != QLatin1String("axial") && type != QLatin1String("radial"))
        throwPdfException(PdfErrOptionContext, QStringLiteral("Unknown shading type '%1'").arg(shtype));
    const bool radial = type == QLatin1String("radial");

    QList<ShadingStop> stops;
    StopSpace space;
    if (options.hasOption(QStringLiteral("stopcolors"))) {
        const QStringList items = splitOptionList(options.getRawString(QStringLiteral("stopcolors")), true);
        // Items alternate between position and colour, so four items make two stops; at least two
        // stops are required.
        if (items.size() < 2 || items.size() % 2 != 0) {
            throwPdfException(PdfErrOptionValue, QStringLiteral("stopcolors requires pairs of position and color"));
        }
        int kind = PdfColor::Gray;
        for (qsizetype i = 0; i < items.size(); i += 2)
            stops.append(parseStop(items[i], items[i + 1], kind));
        // parseStop overwrites kind on each call, so the last stop determines the colour space.
        space = spaceOfKind(kind);
        space.count = int(stops.last().values.size());
        for (ShadingStop &stop : stops) {
            while (stop.values.size() < space.count)
                stop.values.append(0);
        }
    } else {
        // The start colour is the startcolor option if given, else the current fill of the open
        // content, else black.
        PdfColor start = PdfColor::black();
        if (options.hasOption(QStringLiteral("startcolor")))
            start = parseColor(options.getRawString(QStringLiteral("startcolor")), *this);
        else if (!openContents.empty())
            start = openContents.back()->currentState().fillColor;
        // Copying start gives end the same kind, so c1 to c4 are read in the start colour's space:
        // from RGB 1 0 0, the numbers 0 0 1 0 lead to the stops 1 0 0 and 0 0 1. An endcolor
        // option replaces this colour altogether.
        PdfColor end = start;
        end.components = {c1, c2, c3, c4};
        if (options.hasOption(QStringLiteral("endcolor")))
            end = parseColor(options.getRawString(QStringLiteral("endcolor")), *this);
        space = spaceOfKind(start.kind);
        stops.append({0, firstComponents(start, space.count)});
        stops.append({1, firstComponents(end, space.count)});
    }

    const double n = options.getFloat(QStringLiteral("N"), 1);
    int functionObjNum = 0;
    if (stops.size() == 1) {
        functionObjNum = writeType2Function(stops[0].values, stops[0].values, 1);
    } else if (stops.size() == 2 && stops.first().position <= 0 && stops.last().position >= 1) {
        // Two stops that span the whole axis need no stitching; a single function covers it.
        functionObjNum = writeType2Function(stops.first().values, stops.last().values, n);
    } else {
        // Several functions are joined end to end. The stitching function needs one bound fewer
        // than it has pieces, each bound being where one piece hands over to the next. Stops at
        // 0.2 and 0.8 give three pieces, constant, blend and constant, with the bounds 0.2 and
        // 0.8.
        CosArray pieces;
        QList<double> bounds;
        if (stops.first().position > 0) {
            pieces.append(CosObj::makeRef(writeType2Function(stops.first().values, stops.first().values, 1)));
            bounds.append(stops.first().position);
        }
        for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
            // Stops at the same position produce no piece, which makes a hard edge: 0, 0.5, 0.5
            // and 1 give two pieces that meet at 0.5, where the colour jumps.
            if (stops[i + 1].position > stops[i].position) {
                pieces.append(CosObj::makeRef(writeType2Function(stops[i].values, stops[i + 1].values, n)));
                bounds.append(stops[i + 1].position);
            }
        }
        // Before the end of the axis the last colour continues as a constant piece. Otherwise the
        // last blend already reaches the end, and its closing bound is dropped to keep one bound
        // fewer than pieces: 0, 0.5 and 1 leave just 0.5.
        if (stops.last().position < 1)
            pieces.append(CosObj::makeRef(writeType2Function(stops.last().values, stops.last().values, 1)));
        else if (!bounds.isEmpty())
            bounds.removeLast();
        if (pieces.isEmpty())
            pieces.append(CosObj::makeRef(writeType2Function(stops.first().values, stops.last().values, n)));
        CosArray encode;
        // Each piece's stretch of the axis is mapped back to 0 to 1, the domain its function was
        // written for. Between the bounds 0.2 and 0.8, position 0.5 reaches the middle function as
        // 0.5 and position 0.35 as 0.25.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            encode.append(CosObj(qint64(0)));
            encode.append(CosObj(qint64(1)));
        }
        CosDict stitching;
        stitching.insert("FunctionType", CosObj(qint64(3)));
        stitching.insert("Domain", unitDomain());
        stitching.insert("Functions", CosObj(pieces));
        stitching.insert("Bounds", realArray(bounds));
        stitching.insert("Encode", CosObj(encode));
        functionObjNum = output.writeObj(CosObj(stitching));
    }

    CosDict dict;
    dict.insert("ShadingType", CosObj(qint64(radial ? 3 : 2)));
    dict.insert("ColorSpace", CosObj::fromName(space.name));
    if (radial) {
        // The radii have no parameters of their own and come from the options. Coords lists each
        // circle as x, y, radius, the starting circle first.
        const double r0 = options.getFloat(QStringLiteral("r0"), 0);
        const double r1 = options.getFloat(QStringLiteral("r1"), 0);
        dict.insert("Coords", realArray({x0, y0, r0, x1, y1, r1}));
    } else {
        dict.insert("Coords", realArray({x0, y0, x1, y1}));
    }
    dict.insert("Function", CosObj::makeRef(functionObjNum));
    // Both ends extend by default, while PDF assumes false when the entry is absent, so Extend is
    // written in every case.
    const bool extend0 = options.getBool(QStringLiteral("extend0"), true);
    const bool extend1 = options.getBool(QStringLiteral("extend1"), true);
    dict.insert("Extend", CosObj(CosArray{CosObj(extend0), CosObj(extend1)}));
    if (options.hasOption(QStringLiteral("antialias")))
        dict.insert("AntiAlias", CosObj(options.getBool(QStringLiteral("antialias"), false)));
    const CosObj shadingDict(dict);
    const int objNum = output.writeObj(shadingDict);
    // The handle returned is the index of this record, so records must not be removed or reordered
    // while handles are in use.
    shadings.append(PdfShadingRecord{shadingDict, objNum});
    return int(shadings.size() - 1);
}

void PdfEngine::shfill(int handle)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "shfill");
    if (handle < 0 || handle >= shadings.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid shading handle %1").arg(handle));
    PdfContent &content = currentContent();
    // The sh operator takes a resource name, not an object reference, so the shading is entered in
    // the content's resources before the operator is written. It paints the current clipping area
    // and, unlike a fill, uses no path.
    const QByteArray name = content.resourceName("Shading", handle, CosObj::makeRef(shadings[handle].objNum), "Sh");
    content.writeOp("/" + name + " sh");
}

} // namespace teskpdf
