// exec, if, ifelse, the loops, exit, stop, stopped and cshow.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <cmath>

namespace teskpdf {

namespace {

constexpr int kLoopLimit = 999'999;
constexpr int kRepeatLimit = 1'000'000;

void opExec(Interp &in)
{
    const PsObject value = in.pop();
    switch (value.type) {
    case PsObjectType::Procedure:
        in.executeObject(value);
        break;
    case PsObjectType::ExecutableName:
        in.executeName(value.text);
        break;
    case PsObjectType::Operator:
        in.runOperator(value.text);
        break;
    default:
        in.push(value);
    }
}

void opIf(Interp &in)
{
    const PsObject proc = in.pop();
    const PsObject condition = in.pop();
    if (condition.isTrue())
        in.executeObject(proc);
}

void opIfElse(Interp &in)
{
    const PsObject second = in.pop();
    const PsObject first = in.pop();
    const PsObject condition = in.pop();
    in.executeObject(condition.isTrue() ? first : second);
}

void opFor(Interp &in)
{
    const PsObject proc = in.pop();
    const double limit = in.popNumber();
    const double increment = in.popNumber();
    double v = in.popNumber();
    if (increment == 0)
        return;
    try {
        for (int n = 0; n < kLoopLimit && (increment > 0 ? v <= limit : v >= limit); ++n) {
            in.pushNumber(v);
            in.executeObject(proc);
            v += increment;
        }
    } catch (const PsExit &) {
    }
}

void opRepeat(Interp &in)
{
    const PsObject proc = in.pop();
    const double count = std::trunc(in.popNumber());
    const int times = count >= kRepeatLimit ? kRepeatLimit : (count > 0 ? int(count) : 0);
    try {
        for (int n = 0; n < times; ++n)
            in.executeObject(proc);
    } catch (const PsExit &) {
    }
}

void opLoop(Interp &in)
{
    const PsObject proc = in.pop();
    try {
        for (int n = 0; n < kLoopLimit; ++n)
            in.executeObject(proc);
    } catch (const PsExit &) {
    }
}

void opForall(Interp &in)
{
    const PsObject proc = in.pop();
    const PsObject object = in.pop();
    try {
        if (object.isArrayLike() && object.elements) {
            // The live list: an element changed before it is reached is seen changed.
            const std::shared_ptr<PsElementList> list = object.elements;
            const qsizetype count = list->size();
            for (qsizetype i = 0; i < count && i < list->size(); ++i) {
                in.push(list->at(i));
                in.executeObject(proc);
            }
        } else if (object.isDict()) {
            // A change made by the procedure copies the table once.
            psChargeWork(psElementWork(object.dictionary->size()));
            const PsDictTable entries = *object.dictionary;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                in.push(PsObject::makeName(it.key()));
                in.push(it.value());
                in.executeObject(proc);
            }
        } else if (object.isString()) {
            const QByteArray bytes = object.stringBytes();
            for (const char c : bytes) {
                in.pushNumber(static_cast<unsigned char>(c));
                in.executeObject(proc);
            }
        }
    } catch (const PsExit &) {
    }
}

void opPathforall(Interp &in)
{
    // Pops the closepath, curveto, lineto and moveto procedures. The current path holds no
    // segments the interpreter can walk yet, so none of them is called.
    for (int i = 0; i < 4; ++i)
        in.pop();
}

void opExit(Interp &in)
{
    in.countWork(Interp::kThrowWork);
    throw PsExit{};
}

void opStop(Interp &in)
{
    in.countWork(Interp::kThrowWork);
    throw PsStop{};
}

void opStopped(Interp &in)
{
    const PsObject value = in.pop();
    bool stopped = false;
    try {
        in.executeObject(value);
    } catch (const PsStop &) {
        stopped = true;
    } catch (const PsExit &) {
    }
    in.pushBool(stopped);
}

void opCshow(Interp &in) { executeCshow(in); }

} // namespace

void registerControlOperators(OperatorSink &sink)
{
    sink.add({"exec", opExec, true});
    sink.add({"if", opIf, true});
    sink.add({"ifelse", opIfElse, true});
    sink.add({"for", opFor, true});
    sink.add({"repeat", opRepeat, true});
    sink.add({"loop", opLoop, true});
    sink.add({"forall", opForall, true});
    sink.add({"pathforall", opPathforall, true});
    sink.add({"exit", opExit, true});
    sink.add({"stop", opStop, true});
    sink.add({"stopped", opStopped, true});
    sink.add({"cshow", opCshow, true, true});
}

} // namespace teskpdf
