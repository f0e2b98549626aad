// Colour spaces and the colour operators. The current colour space and components are kept
// as set; every change turns them into one device colour for fills and strokes alike.
// There is no colour management here: CIE-based and ICC-based spaces count by components.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace teskpdf {

// Keeps the current colour in two forms: the space and components as the program gave them, and
// the DeviceColor they resolve to. The set operators pop their operands and go through
// Interp::setColor, apart from patterns, which go to setPattern. setColor stores both values and
// calls deviceColor, which picks a branch by family name and recurses into alternate or base
// spaces, running tint or lookup procedures on the operand stack. The current operators read back
// the stored form or the resolved fill colour. Component counts come from colorComponentCount, so
// it and deviceColor must agree on each family.
QByteArray colorSpaceFamily(const PsObject &space)
{
    if (space.isName())
        return space.text;
    if (space.isArrayLike() && space.elements && !space.elements->isEmpty()) {
        const PsObject &first = space.elements->first();
        return first.isName() ? first.text : QByteArray();
    }
    return QByteArrayLiteral("DeviceGray");
}

namespace {

// An index past the end, or an object without elements, gives a default PsObject, so callers can
// pick apart a short array without checking its length first. A negative index is not checked.
PsObject element(const PsObject &array, qsizetype i)
{
    return array.elements && i < array.elements->size() ? array.elements->at(i) : PsObject();
}

// Component lists may be shorter than the space needs; a missing entry reads as 0.
double componentAt(const QList<double> &c, qsizetype i)
{
    return i < c.size() ? c[i] : 0.0;
}

// The count must fit the components array of DeviceColor; callers here pass 1, 3 or 4.
DeviceColor makeColor(int kind, const QList<double> &c, int count)
{
    DeviceColor color;
    color.kind = kind;
    for (int i = 0; i < count; ++i)
        color.components[i] = componentAt(c, i);
    return color;
}

DeviceColor grayColor(const QList<double> &c)
{
    return makeColor(DeviceColorGray, c, 1);
}

// Runs a tint transform or lookup procedure with the inputs pushed and collects up to n
// results; what else it leaves above the noted depth is dropped.
QList<double> runColorProcedure(Interp &in, const PsObject &procedure, const QList<double> &inputs, int n)
{
    // Noted before the inputs go on, so inputs the procedure leaves unused are cleared too and the
    // caller's operands below stay in place.
    const size_t depth = in.operandStack.size();
    for (const double v : inputs)
        in.pushNumber(v);
    try {
        in.executeObject(procedure);
    } catch (const PsStop &) {
        // A stop ends the procedure; the results so far count.
    }
    QList<double> results;
    while (results.size() < n && in.operandStack.size() > depth) {
        const PsObject top = in.pop();
        // Popping yields the last result first; prepending restores the order. A result that is no
        // number still takes its place, as 0.
        results.prepend(top.isNumber() ? top.number : 0.0);
    }
    while (in.operandStack.size() > depth)
        in.pop();
    return results;
}

void opSetColorSpace(Interp &in)
{
    PsObject space = in.pop();
    // A space written in braces is kept as a literal array, so currentcolorspace hands back an
    // array and not a procedure.
    if (space.type == PsObjectType::Procedure)
        space.type = PsObjectType::Array;
    const int n = space.colorComponentCount();
    const QByteArray family = colorSpaceFamily(space);
    // Initial colour: zeros, except black in DeviceCMYK (0 0 0 1) and full tint for Separation and
    // DeviceN. A Pattern space has no components, so its list is empty.
    QList<double> components(n, 0.0);
    if (family == "DeviceCMYK" && n == 4)
        components = {0, 0, 0, 1};
    else if (family == "Separation" || family == "DeviceN")
        components = QList<double>(n, 1.0);
    in.setColor(space, components);
}

void opSetColor(Interp &in)
{
    if (colorSpaceFamily(in.currentColorSpace) == "Pattern") {
        // Without a dictionary on top, the stack and the current colour both stay as they are.
        if (!in.operandStack.empty() && in.operandStack.back().isDict())
            in.setPattern(in.pop());
        return;
    }
    const int n = in.currentColorSpace.colorComponentCount();
    QList<double> components;
    // Stops at the first operand that is no number, so the list can be shorter than n, even empty;
    // deviceColor then reads the missing components as 0.
    while (components.size() < n && !in.operandStack.empty() && in.operandStack.back().isNumber())
        components.prepend(in.pop().number);
    in.setColor(in.currentColorSpace, components);
}

void setDeviceSpace(Interp &in, const char *family, QList<double> components)
{
    in.setColor(PsObject::makeName(QByteArray(family)), components);
}

void opSetGray(Interp &in)
{
    setDeviceSpace(in, "DeviceGray", {in.popNumber()});
}

void opSetRgbColor(Interp &in)
{
    // Operands come off in reverse: the last one written, blue, is on top.
    const double b = in.popNumber();
    const double g = in.popNumber();
    const double r = in.popNumber();
    setDeviceSpace(in, "DeviceRGB", {r, g, b});
}

void opSetCmykColor(Interp &in)
{
    const double k = in.popNumber();
    const double y = in.popNumber();
    const double m = in.popNumber();
    const double c = in.popNumber();
    setDeviceSpace(in, "DeviceCMYK", {c, m, y, k});
}

void opSetHsbColor(Interp &in)
{
    // Clamped because QColor::fromHsvF accepts 0 to 1 and gives an invalid colour outside it.
    const float b = float(std::clamp(in.popNumber(), 0.0, 1.0));
    const float s = float(std::clamp(in.popNumber(), 0.0, 1.0));
    const float h = float(std::clamp(in.popNumber(), 0.0, 1.0));
    const QColor color = QColor::fromHsvF(h, s, b, 1.0f);
    setDeviceSpace(in, "DeviceRGB", {double(color.redF()), double(color.greenF()), double(color.blueF())});
}

void opCurrentGray(Interp &in)
{
    const DeviceColor &c = in.gstate.fillColor;
    const auto &v = c.components;
    if (c.kind == DeviceColorRgb)
        in.pushNumber(0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2]);
    else if (c.kind == DeviceColorCmyk)
        in.pushNumber(1 - std::min(1.0, 0.3 * v[0] + 0.59 * v[1] + 0.11 * v[2] + v[3]));
    else
        in.pushNumber(v[0]);
}

void opCurrentRgbColor(Interp &in)
{
    const QColor color = in.gstate.fillColor.toQColor();
    in.pushNumber(color.redF());
    in.pushNumber(color.greenF());
    in.pushNumber(color.blueF());
}

void opCurrentCmykColor(Interp &in)
{
    double c = 0, m = 0, y = 0, k = 0;
    in.gstate.fillColor.toCmyk(c, m, y, k);
    for (const double v : {c, m, y, k})
        in.pushNumber(v);
}

void opCurrentColor(Interp &in)
{
    // The components as set are preferred, since the device colour may be in another space, such
    // as the alternate of a Separation. The fallback below serves an empty list.
    if (!in.colorComponents.isEmpty()) {
        for (const double v : in.colorComponents)
            in.pushNumber(v);
        return;
    }
    const DeviceColor &c = in.gstate.fillColor;
    const int count = c.kind == DeviceColorRgb ? 3 : c.kind == DeviceColorCmyk ? 4 : 1;
    for (int i = 0; i < count; ++i)
        in.pushNumber(c.components[i]);
}

void opCurrentColorSpace(Interp &in)
{
    const PsObject &space = in.currentColorSpace;
    if (space.isArrayLike() && space.elements) {
        in.push(space);
        return;
    }
    QByteArray family;
    if (space.isName())
        family = space.text;
    else if (in.gstate.fillColor.kind == DeviceColorRgb)
        family = "DeviceRGB";
    else if (in.gstate.fillColor.kind == DeviceColorGray)
        family = "DeviceGray";
    else
        family = "DeviceCMYK";
    // A space set by name comes back as an array of one name, so the result is an array in either
    // case.
    in.push(PsObject::makeArray({PsObject::makeName(family)}, false));
}

} // namespace

int PsObject::colorComponentCount() const
{
    const QByteArray family = colorSpaceFamily(*this);
    if (family == "DeviceRGB" || family == "CIEBasedABC" || family == "CIEBasedDEF" || family == "CalRGB"
        || family == "Lab")
        return 3;
    if (family == "DeviceCMYK" || family == "CIEBasedDEFG")
        return 4;
    if (family == "DeviceN") {
        const PsObject names = element(*this, 1);
        // One component per colorant name, held within 1 to 32; a malformed DeviceN counts as one.
        if (isArrayLike() && elementCount() >= 2 && names.isArrayLike())
            return int(std::clamp<qsizetype>(names.elementCount(), 1, 32));
        return 1;
    }
    if (family == "ICCBased") {
        const PsObject dict = element(*this, 1);
        if (isArrayLike() && elementCount() >= 2 && dict.isDict()) {
            const PsObject n = dict.dictGet("N");
            if (!n.isNumber())
                return 1;
            // N is cut to a whole number and held within 1 to 4: 3.7 gives 3, and 9 gives 4.
            return int(std::clamp(std::trunc(n.number), 1.0, 4.0));
        }
        return 1;
    }
    if (family == "Pattern")
        return 0;
    return 1;
}

DeviceColor Interp::deviceColor(const PsObject &space, const QList<double> &c, int depth)
{
    // Alternate and base spaces can nest, even refer back to themselves. Depths 0 to 4 are
    // resolved; anything deeper gets a default colour, which ends the recursion.
    if (depth > 4)
        return DeviceColor();
    const QByteArray family = colorSpaceFamily(space);
    if (family == "DeviceRGB" || family == "CIEBasedABC" || family == "CalRGB")
        return makeColor(DeviceColorRgb, c, 3);
    if (family == "DeviceCMYK" || family == "CIEBasedDEFG")
        return makeColor(DeviceColorCmyk, c, 4);
    if (family == "ICCBased") {
        const int n = space.colorComponentCount();
        return n == 3 ? makeColor(DeviceColorRgb, c, 3) : n == 4 ? makeColor(DeviceColorCmyk, c, 4) : grayColor(c);
    }
    // Both array forms need four elements: family, names, alternate and tint procedure, or family,
    // base, highest index and lookup. A shorter array falls through to gray.
    const bool longArray = space.isArrayLike() && space.elementCount() >= 4;
    if ((family == "Separation" || family == "DeviceN") && longArray) {
        const PsObject names = element(space, 1);
        const PsObject alternate = element(space, 2);
        const PsObject tint = element(space, 3);
        const QByteArray colorant = names.isString() ? names.stringBytes() : names.keyText().value_or(QByteArray());
        const bool separation = family == "Separation";
        const double c0 = componentAt(c, 0);
        // The tint goes to all four inks directly, without running the tint procedure.
        if (separation && colorant == "All")
            return makeColor(DeviceColorCmyk, {c0, c0, c0, c0}, 4);
        const int n = alternate.colorComponentCount();
        QList<double> results;
        if (tint.isArrayLike())
            results = runColorProcedure(*this, tint, c, n);
        while (results.size() < n)
            results.append(0.0);
        const DeviceColor a = deviceColor(alternate, results, depth + 1);
        // A spot colour needs a CMYK alternate and a tint above 0, because the tint is the divisor
        // below. Otherwise the alternate colour is used as it is.
        if (separation && a.kind == DeviceColorCmyk && !colorant.isEmpty() && colorant != "None" && c0 > 0) {
            DeviceColor spot;
            spot.kind = DeviceColorSpot;
            spot.name = colorant;
            spot.components[0] = c0;
            // Scales the alternate back to full tint: cyan 0.4 at tint 0.5 is stored as 0.8. The
            // rgb value below is taken at the current tint instead.
            for (int i = 0; i < 4; ++i)
                spot.alternateCmyk[i] = std::clamp(a.components[i] / c0, 0.0, 1.0);
            spot.hasRgb = true;
            spot.rgb = a.toQColor().rgb();
            return spot;
        }
        return a;
    }
    if (family == "Indexed" && longArray) {
        const PsObject base = element(space, 1);
        const PsObject lookup = element(space, 3);
        const int n = base.colorComponentCount();
        const PsObject hival = element(space, 2);
        qint64 limit = hival.isNumber() ? qint64(psToInt32(std::trunc(hival.number))) : 0;
        if (limit < 1)
            limit = 0;
        // Rounds to the nearest index, so 2.5 becomes 3, then clamps to 0 up to the limit. A
        // non-finite value is replaced by 0 before the integer conversion, which would be
        // undefined for it.
        const double raw = std::trunc(componentAt(c, 0) + 0.5);
        const qint64 index = std::isfinite(raw) ? qint64(std::clamp(raw, 0.0, double(limit))) : 0;
        QList<double> components;
        if (lookup.isString()) {
            const QByteArray bytes = lookup.stringBytes();
            for (int j = 0; j < n; ++j) {
                // Entries are packed n bytes each: with an RGB base, index 2 reads bytes 6, 7 and
                // 8. Bytes past the end of the string count as 0.
                const qint64 at = index * n + j;
                components.append(at < bytes.size() ? static_cast<unsigned char>(bytes[at]) / 255.0 : 0.0);
            }
        } else if (lookup.type == PsObjectType::Procedure) {
            components = runColorProcedure(*this, lookup, {double(index)}, n);
        }
        return deviceColor(base, components, depth + 1);
    }
    return grayColor(c);
}

void Interp::setColor(const PsObject &space, const QList<double> &components)
{
    // The operators pop their operands before calling here, so a locked colour still leaves the
    // stack as the program expects.
    if (colorLocked)
        return;
    currentColorSpace = space;
    colorComponents = components;
    gstate.fillColor = deviceColor(space, components, 0);
    gstate.strokeColor = gstate.fillColor;
}

// The handlers above are local to this source file; this table is what makes them reachable under
// their operator names.
void registerColorOperators(OperatorSink &sink)
{
    sink.add({"setcolorspace", opSetColorSpace});
    sink.add({"setcolor", opSetColor});
    sink.add({"setgray", opSetGray});
    sink.add({"setrgbcolor", opSetRgbColor});
    sink.add({"sethsbcolor", opSetHsbColor});
    sink.add({"setcmykcolor", opSetCmykColor});
    sink.add({"currentcolor", opCurrentColor});
    sink.add({"currentcolorspace", opCurrentColorSpace});
    sink.add({"currentgray", opCurrentGray});
    sink.add({"currentrgbcolor", opCurrentRgbColor});
    sink.add({"currentcmykcolor", opCurrentCmykColor});
}

} // namespace teskpdf
