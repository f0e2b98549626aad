// gsave and grestore, line state, dash, flatness, overprint, the device-dependent operators
// answered with fixed values, status and undef.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <cmath>

namespace teskpdf {

namespace {

void opGsave(Interp &in)
{
    in.gstateStack.push_back(in.saveGraphicsState());
}

void opGrestore(Interp &in)
{
    if (in.gstateStack.empty())
        return;
    const InterpGState state = std::move(in.gstateStack.back());
    in.gstateStack.pop_back();
    in.restoreGraphicsState(state);
}

void unwindAll(Interp &in)
{
    if (in.gstateStack.empty())
        return;
    const InterpGState state = std::move(in.gstateStack.front());
    in.gstateStack.clear();
    in.restoreGraphicsState(state);
}

void opGrestoreAll(Interp &in)
{
    unwindAll(in);
}

// gstate: a new graphics-state object holding a copy of the current graphics state. Each one
// is counted toward the live bytes with the elements of its path, which it may own alone.
void opGstate(Interp &in)
{
    InterpGState state = in.saveGraphicsState();
    const std::int64_t bytes = std::int64_t(sizeof(InterpGState))
                               + std::int64_t(state.currentPath.elementCount())
                                     * std::int64_t(sizeof(QPainterPath::Element));
    in.checkMemory(bytes);
    in.gstateObjectBytes += bytes;
    PsObject object;
    object.type = PsObjectType::GState;
    object.number = double(in.gstateObjects.size());
    in.gstateObjects.push_back(std::move(state));
    in.push(std::move(object));
}

// The stored state of a graphics-state object; none for any other value.
InterpGState *gstateObject(Interp &in, const PsObject &object)
{
    if (object.type != PsObjectType::GState || !(object.number >= 0)
        || object.number >= double(in.gstateObjects.size()))
        return nullptr;
    return &in.gstateObjects[std::size_t(object.number)];
}

// currentgstate: copies the current graphics state into the object and gives the object back.
void opCurrentGstate(Interp &in)
{
    PsObject object = in.pop();
    if (InterpGState *state = gstateObject(in, object))
        *state = in.saveGraphicsState();
    in.push(std::move(object));
}

// setgstate: makes a copy of the object's state the current graphics state; the object and the
// gsave stack stay as they are. Any other value is consumed and changes nothing.
void opSetGstate(Interp &in)
{
    const PsObject object = in.pop();
    if (const InterpGState *state = gstateObject(in, object))
        in.restoreGraphicsState(*state);
}

void opInitGraphics(Interp &in)
{
    if (in.documentMode) {
        in.resetGraphicsState();
        return;
    }
    // The graphics state itself goes back to its defaults; the gsave stack stays as it is, so
    // that gsave initgraphics ... grestore (as PGF makes its patterns) leaves the state around
    // it alone.
    in.gstate = DeviceGState();
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
    // Black in DeviceGray, as setgray sets it.
    if (const OperatorEntry *setGray = findOperator(QByteArrayLiteral("setgray"))) {
        in.pushNumber(0);
        setGray->run(in);
    }
}

void opSetLineWidth(Interp &in)
{
    in.gstate.lineWidth = in.popNumber();
}
void opCurrentLineWidth(Interp &in)
{
    in.pushNumber(in.gstate.lineWidth);
}
void opSetLineCap(Interp &in)
{
    in.gstate.lineCap = int(psToInt32(std::trunc(in.popNumber())));
}
void opCurrentLineCap(Interp &in)
{
    in.pushNumber(in.gstate.lineCap);
}
void opSetLineJoin(Interp &in)
{
    in.gstate.lineJoin = int(psToInt32(std::trunc(in.popNumber())));
}
void opCurrentLineJoin(Interp &in)
{
    in.pushNumber(in.gstate.lineJoin);
}
void opSetMiterLimit(Interp &in)
{
    in.gstate.miterLimit = in.popNumber();
}
void opCurrentMiterLimit(Interp &in)
{
    in.pushNumber(in.gstate.miterLimit);
}
void opSetFlat(Interp &in)
{
    in.gstate.flatness = in.popNumber();
}
void opCurrentFlat(Interp &in)
{
    in.pushNumber(in.gstate.flatness);
}

void opSetDash(Interp &in)
{
    in.gstate.dashPhase = in.popNumber();
    const PsObject array = in.pop();
    in.gstate.dashArray.clear();
    if (array.isArrayLike() && array.elements)
        psChargeWork(psElementWork(array.elements->size()));
    if (array.isArrayLike() && array.elements)
        for (const PsObject &element : *array.elements)
            in.gstate.dashArray.append(element.isNumber() ? element.number : 0);
}

void opCurrentDash(Interp &in)
{
    PsElementList list;
    for (const double d : in.gstate.dashArray)
        list.append(PsObject::makeNumber(d));
    in.push(PsObject::makeArray(std::move(list), false));
    in.pushNumber(in.gstate.dashPhase);
}

void opSetOverprint(Interp &in)
{
    const bool on = in.pop().isTrue();
    in.gstate.overprintFill = on;
    in.gstate.overprintStroke = on;
}

void opCurrentOverprint(Interp &in)
{
    in.pushBool(in.gstate.overprintFill);
}

// Pops up to n operands, stopping early when the stack runs empty.
template <int N>
void popUpTo(Interp &in)
{
    for (int i = 0; i < N && !in.operandStack.empty(); ++i)
        in.pop();
}

PsObject spotFunction()
{
    PsElementList list;
    for (const char *name : {"dup", "mul", "exch", "dup", "mul", "add"})
        list.append(PsObject::makeExecutableName(name));
    list.append(PsObject::makeNumber(1));
    list.append(PsObject::makeExecutableName("exch"));
    list.append(PsObject::makeExecutableName("sub"));
    return PsObject::makeArray(std::move(list), true);
}

PsObject emptyProcedure()
{
    return PsObject::makeArray({}, true);
}

void opCurrentHalftone(Interp &in)
{
    PsObject dict = PsObject::makeDict();
    dict.dictPut("HalftoneType", PsObject::makeNumber(1));
    dict.dictPut("Frequency", PsObject::makeNumber(60));
    dict.dictPut("Angle", PsObject::makeNumber(45));
    dict.dictPut("SpotFunction", spotFunction());
    in.push(std::move(dict));
}

void pushScreen(Interp &in)
{
    in.pushNumber(60);
    in.pushNumber(45);
    in.push(spotFunction());
}

void opCurrentScreen(Interp &in)
{
    pushScreen(in);
}

void opCurrentColorScreen(Interp &in)
{
    for (int i = 0; i < 4; ++i)
        pushScreen(in);
}

void opPushEmptyProcedure(Interp &in)
{
    in.push(emptyProcedure());
}

void opCurrentColorTransfer(Interp &in)
{
    for (int i = 0; i < 4; ++i)
        in.push(emptyProcedure());
}

void opCurrentStrokeAdjust(Interp &in)
{
    in.pushBool(false);
}

void opCacheStatus(Interp &in)
{
    for (const double v : {0.0, 100000.0, 0.0, 100000.0, 0.0, 100000.0, 0.0})
        in.pushNumber(v);
}

void opStatus(Interp &in)
{
    in.pushBool(in.pop().type == PsObjectType::File);
}

void opUndef(Interp &in)
{
    const PsObject key = in.pop();
    const auto text = key.dictKey();
    const PsObject dict = in.pop();
    in.rememberForRestore(dict);
    if (dict.isDict() && text)
        dict.dictRemove(*text);
}

} // namespace

void registerGStateOperators(OperatorSink &sink)
{
    sink.add({"gsave", opGsave});
    sink.add({"grestore", opGrestore});
    sink.add({"grestoreall", opGrestoreAll});
    sink.add({"gstate", opGstate});
    sink.add({"currentgstate", opCurrentGstate});
    sink.add({"setgstate", opSetGstate});
    sink.add({"initgraphics", opInitGraphics});
    sink.add({"setlinewidth", opSetLineWidth});
    sink.add({"currentlinewidth", opCurrentLineWidth});
    sink.add({"setlinecap", opSetLineCap});
    sink.add({"currentlinecap", opCurrentLineCap});
    sink.add({"setlinejoin", opSetLineJoin});
    sink.add({"currentlinejoin", opCurrentLineJoin});
    sink.add({"setmiterlimit", opSetMiterLimit});
    sink.add({"currentmiterlimit", opCurrentMiterLimit});
    sink.add({"setdash", opSetDash});
    sink.add({"currentdash", opCurrentDash});
    sink.add({"setflat", opSetFlat});
    sink.add({"currentflat", opCurrentFlat});
    // Ghostscript's own blend mode operator, which some producers call unguarded; blend modes
    // are not drawn.
    sink.add({".setblendmode", popUpTo<1>});
    sink.add({"setoverprint", opSetOverprint});
    sink.add({"currentoverprint", opCurrentOverprint});
    sink.add({"setshade", popUpTo<1>});
    sink.add({"setsmoothness", popUpTo<1>});
    sink.add({"sethalftone", popUpTo<1>});
    sink.add({"currenthalftone", opCurrentHalftone});
    sink.add({"setscreen", popUpTo<3>});
    sink.add({"currentscreen", opCurrentScreen});
    sink.add({"setcolorscreen", popUpTo<12>});
    sink.add({"currentcolorscreen", opCurrentColorScreen});
    sink.add({"settransfer", popUpTo<1>});
    sink.add({"currenttransfer", opPushEmptyProcedure});
    sink.add({"setcolortransfer", popUpTo<4>});
    sink.add({"currentcolortransfer", opCurrentColorTransfer});
    sink.add({"setblackgeneration", popUpTo<1>});
    sink.add({"currentblackgeneration", opPushEmptyProcedure});
    sink.add({"setundercolorremoval", popUpTo<1>});
    sink.add({"currentundercolorremoval", opPushEmptyProcedure});
    sink.add({"setstrokeadjust", popUpTo<1>});
    sink.add({"currentstrokeadjust", opCurrentStrokeAdjust});
    sink.add({"cachestatus", opCacheStatus});
    sink.add({"setcachelimit", popUpTo<1>});
    sink.add({"status", opStatus});
    sink.add({"undef", opUndef});
}

} // namespace teskpdf
