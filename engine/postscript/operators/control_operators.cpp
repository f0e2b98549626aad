// exec, if, ifelse, the loops, exit, stop, stopped and cshow.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QPainterPath>
#include <QTransform>

#include <cmath>

namespace teskpdf {

namespace {

// Runs the tokens that `next` scans, one after another, as the main loop runs the program's:
// each counts as work and is checked for memory; an executable name or an operator runs, any
// other value is pushed. Ends when `next` finds no token, or after the token that leaves an
// exit or stop pending.
template <typename ScanNext>
void runScannedTokens(Interp &in, ScanNext &&next)
{
    for (;;) {
        auto scanned = next();
        if (!scanned)
            return;
        in.countWork();
        in.checkMemory();
        PsObject &value = scanned->first;
        if (value.type == PsObjectType::ExecutableName)
            in.callName(value.text);
        else if (value.type == PsObjectType::Operator)
            in.callOperator(value.text);
        else
            in.push(std::move(value));
        if (in.pendingControl != PsPendingControl::None)
            return;
    }
}

// exec of a filter chain runs the program text it decodes, from the chain's read position to
// its end or to an exit or stop (left pending). The chain is positioned after each token
// before it runs, so the code may read its own in-line data from the chain; while it runs,
// currentfile names the chain.
void runFileTokens(Interp &in, const PsObject &file)
{
    struct Running {
        Interp &in;
        Running(Interp &interp, const PsObject &chain) : in(interp) { in.runningFiles.push_back(chain); }
        ~Running() { in.runningFiles.pop_back(); }
    } running(in, file);
    runScannedTokens(in, [&] {
        qsizetype pos = 0;
        const QByteArray text = in.peekFilterChain(file, &pos);
        auto scanned = in.scanToken(text, pos);
        in.seekFilterChain(file, scanned ? scanned->second : text.size());
        return scanned;
    });
}

// exec, if and ifelse leave an exit or stop pending to whatever runs them.
void opExec(Interp &in)
{
    const PsObject value = in.pop();
    switch (value.type) {
    case PsObjectType::File:
        if (value.isFilterChain())
            runFileTokens(in, value);
        else
            in.push(value);
        break;
    case PsObjectType::Procedure:
    case PsObjectType::String: in.callObject(value); break;
    case PsObjectType::ExecutableName: in.callName(value.text); break;
    case PsObjectType::Operator: in.callOperator(value.text); break;
    default: in.push(value);
    }
}

void opIf(Interp &in)
{
    const PsObject proc = in.pop();
    if (in.popCondition())
        in.callObject(proc);
}

void opIfElse(Interp &in)
{
    PsObject second = in.pop();
    PsObject first = in.pop();
    const PsObject chosen = in.popCondition() ? std::move(first) : std::move(second);
    in.callObject(chosen);
}

// One call of a loop's procedure; false when the loop ends: an exit (taken here) or a stop
// (left pending for stopped or the main loop) ended the call. An exit thrown by an operator
// of C++ below is caught by the loop around.
inline bool loopGoesOn(Interp &in, PsRepeatedCall &call)
{
    call.run();
    if (in.pendingControl == PsPendingControl::None) [[likely]]
        return true;
    if (in.pendingControl == PsPendingControl::Exit)
        in.pendingControl = PsPendingControl::None;
    return false;
}

void opFor(Interp &in)
{
    const PsObject proc = in.pop();
    const double limit = in.popNumber();
    const double increment = in.popNumber();
    double v = in.popNumber();
    if (increment == 0)
        return;
    PsRepeatedCall call(in, proc);
    try {
        // The loop runs its full count; the operator budget ends one that would never end.
        while (increment > 0 ? v <= limit : v >= limit) {
            in.pushNumber(v);
            if (!loopGoesOn(in, call))
                break;
            v += increment;
        }
    } catch (const PsExit &) {
    }
}

void opRepeat(Interp &in)
{
    const PsObject proc = in.pop();
    const double count = std::trunc(in.popNumber());
    // 2^62 passes are more than any operator budget lets run.
    const std::int64_t times = count >= 0x1p62 ? std::int64_t(1) << 62 : (count > 0 ? std::int64_t(count) : 0);
    PsRepeatedCall call(in, proc);
    try {
        for (std::int64_t n = 0; n < times; ++n)
            if (!loopGoesOn(in, call))
                break;
    } catch (const PsExit &) {
    }
}

void opLoop(Interp &in)
{
    const PsObject proc = in.pop();
    PsRepeatedCall call(in, proc);
    try {
        // Runs until exit, or until the operator budget ends the job.
        while (loopGoesOn(in, call)) {
        }
    } catch (const PsExit &) {
    }
}

void opForall(Interp &in)
{
    const PsObject proc = in.pop();
    const PsObject object = in.pop();
    PsRepeatedCall call(in, proc);
    try {
        if (object.isArrayLike() && object.elements) {
            // The live list: an element changed before it is reached is seen changed.
            const std::shared_ptr<PsElementList> list = object.elements;
            const qsizetype count = list->size();
            for (qsizetype i = 0; i < count && i < list->size(); ++i) {
                in.push(list->at(i));
                if (!loopGoesOn(in, call))
                    break;
            }
        } else if (object.isDict()) {
            // A change made by the procedure copies the table once.
            psChargeWork(psElementWork(object.dictionary->size()));
            const PsDictTable entries = *object.dictionary;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                in.push(PsObject::makeName(it.key()));
                in.push(it.value());
                if (!loopGoesOn(in, call))
                    break;
            }
        } else if (object.isString()) {
            const QByteArray bytes = object.stringBytes();
            for (const char c : bytes) {
                in.pushNumber(static_cast<unsigned char>(c));
                if (!loopGoesOn(in, call))
                    break;
            }
        }
    } catch (const PsExit &) {
    }
}

// Walks a copy of the current path in user space. A subpath whose last point is back on its
// first point is reported as closed (before the next move and at the end of the walk).
void opPathforall(Interp &in)
{
    const PsObject closeProc = in.pop();
    const PsObject curveProc = in.pop();
    const PsObject lineProc = in.pop();
    const PsObject moveProc = in.pop();
    const QPainterPath path = in.currentPath;
    const PdfMatrix m = in.pathMatrix();
    bool invertible = false;
    const QTransform inverse = toTransform(m).inverted(&invertible);
    if (!invertible)
        return;
    QPointF first;
    QPointF last;
    int segments = 0;
    auto reportClose = [&] {
        if (segments > 0 && std::abs(last.x() - first.x()) + std::abs(last.y() - first.y()) <= 1e-7)
            in.executeObject(closeProc);
    };
    auto pushPoint = [&](const QPointF &p) {
        const QPointF user = inverse.map(p);
        in.pushNumber(user.x());
        in.pushNumber(user.y());
    };
    const int count = path.elementCount();
    psChargeWork(psElementWork(count));
    try {
        for (int i = 0; i < count; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF p(e.x, e.y);
            if (e.isMoveTo()) {
                reportClose();
                first = last = p;
                segments = 0;
                pushPoint(p);
                in.executeObject(moveProc);
            } else if (e.isLineTo()) {
                last = p;
                ++segments;
                pushPoint(p);
                in.executeObject(lineProc);
            } else if (e.isCurveTo()) {
                if (i + 2 >= count || path.elementAt(i + 1).type != QPainterPath::CurveToDataElement
                    || path.elementAt(i + 2).type != QPainterPath::CurveToDataElement)
                    continue;
                const QPainterPath::Element c2 = path.elementAt(i + 1);
                const QPainterPath::Element end = path.elementAt(i + 2);
                i += 2;
                last = QPointF(end.x, end.y);
                ++segments;
                pushPoint(p);
                pushPoint(QPointF(c2.x, c2.y));
                pushPoint(last);
                in.executeObject(curveProc);
            }
        }
        reportClose();
    } catch (const PsExit &) {
    }
}

// exit and stop end the procedures that run up to the loop or stopped that takes them; the
// work charged stands for that unwinding.
void opExit(Interp &in)
{
    in.countWork(Interp::kThrowWork);
    in.pendingControl = PsPendingControl::Exit;
}

void opStop(Interp &in)
{
    in.countWork(Interp::kThrowWork);
    in.pendingControl = PsPendingControl::Stop;
}

void opStopped(Interp &in)
{
    const PsObject value = in.pop();
    bool stopped = false;
    try {
        in.callObject(value);
        stopped = in.takePendingControl() == PsPendingControl::Stop;
    } catch (const PsStop &) {
        stopped = true;
    } catch (const PsExit &) {
    }
    in.pushBool(stopped);
}

void opCshow(Interp &in)
{
    executeCshow(in);
}

} // namespace

void Interp::runStringText(const PsObject &string)
{
    ExecDepthGuard guard(*this);
    countWork();
    // The bytes as they are now: code that changes the string while it runs does not change
    // this run, as a procedure runs from a snapshot of its body.
    const QByteArray text = string.stringBytes();
    qsizetype pos = 0;
    runScannedTokens(*this, [&] {
        auto scanned = scanToken(text, pos);
        if (scanned)
            pos = scanned->second;
        return scanned;
    });
}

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
    sink.add({"cshow", opCshow, true});
}

} // namespace teskpdf
