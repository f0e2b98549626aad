// Dictionary creation, definition and lookup, and the dictionary stack.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

namespace teskpdf {

namespace {

void opDict(Interp &in)
{
    // The requested capacity is dropped unread, since makeDict takes no size.
    in.pop();
    in.push(PsObject::makeDict());
}

void opBegin(Interp &in)
{
    // A value that is not a dictionary is consumed, and the dictionary stack stays as it was.
    PsObject dict = in.pop();
    if (dict.isDict())
        in.beginDictionary(std::move(dict));
}

void opEnd(Interp &in)
{
    // The two lowest dictionaries stay in place: with three on the stack, end takes one off; with
    // two, it does nothing.
    if (in.dictStack.size() >= 3)
        in.endDictionary();
}

void opDef(Interp &in)
{
    // The value lies above the key, so it is popped first. When dictKey gives no text for the key,
    // both operands are gone and nothing is defined.
    const PsObject value = in.pop();
    const PsObject key = in.pop();
    if (const auto text = key.dictKey())
        in.defineInCurrentDict(*text, value);
}

void opStore(Interp &in)
{
    const PsObject value = in.pop();
    const PsObject key = in.pop();
    const auto text = key.dictKey();
    if (!text)
        return;
    // Walks from the top of the stack down, so the innermost dictionary that has the key is
    // changed, even when it is not the current one.
    for (auto it = in.dictStack.rbegin(); it != in.dictStack.rend(); ++it) {
        if (it->dictHas(*text)) {
            // Has to come before dictPut, while the dictionary still holds the old value.
            in.rememberForRestore(*it);
            it->dictPut(*text, value);
            return;
        }
    }
    // No dictionary on the stack has the key, so store ends as def does.
    in.defineInCurrentDict(*text, value);
}

void opLoad(Interp &in)
{
    const PsObject key = in.pop();
    if (key.type == PsObjectType::LiteralName) {
        const PsObject *found = in.lookupName(key.text);
        // An unknown name becomes an operator object without a check that such an operator exists.
        // A name whose value is the same executable name is treated alike, so the result does not
        // refer back to itself: after "/x /x cvx def", "/x load" pushes the operator object x.
        if (!found || (found->type == PsObjectType::ExecutableName && found->text == key.text))
            in.push(PsObject::makeOperator(key.text));
        else
            in.push(PsObject(*found));
        return;
    }
    const auto text = key.dictKey();
    if (!text)
        return;
    const PsObject *found = in.lookupName(*text);
    // For a key of another type a miss pushes a default PsObject, so one value is pushed either
    // way.
    in.push(found ? PsObject(*found) : PsObject());
}

void opKnown(Interp &in)
{
    const PsObject key = in.pop();
    const PsObject dict = in.pop();
    const auto text = key.dictKey();
    // The order of the tests matters: text is dereferenced only once it is known to be set. A
    // wrong operand type gives false, not an error.
    in.pushBool(dict.isDict() && text && dict.dictHas(*text));
}

void opWhere(Interp &in)
{
    const PsObject key = in.pop();
    const auto text = key.dictKey();
    if (text) {
        for (auto it = in.dictStack.rbegin(); it != in.dictStack.rend(); ++it) {
            // globaldict lies between userdict and systemdict, the bottom of the stack.
            const bool global = std::next(it) == in.dictStack.rend() && in.globalDict.isDict()
                                && in.globalDict.dictHas(*text);
            if (global || it->dictHas(*text)) {
                // On the bottom entry globaldict is asked before systemdict, so it is the one
                // pushed when both have the key.
                in.push(PsObject(global ? in.globalDict : *it));
                in.pushBool(true);
                return;
            }
        }
    }
    // A miss, or a key without text, pushes false alone; a hit pushes two values.
    in.pushBool(false);
}

void opCurrentDict(Interp &in)
{
    // With an empty stack the result is a new dictionary that is not on the stack, so name lookup
    // does not see what is put in it.
    in.push(in.dictStack.empty() ? PsObject::makeDict() : PsObject(in.dictStack.back()));
}

void opSystemDict(Interp &in)
{
    in.push(in.systemDict);
}
void opUserDict(Interp &in)
{
    in.push(in.userDict);
}

void opStatusDict(Interp &in)
{
    // Made on first use and kept in the interpreter, so later calls push the same member and
    // entries are not reset.
    if (!in.statusDict.isDict()) {
        in.statusDict = PsObject::makeDict();
        in.statusDict.dictPut(QByteArrayLiteral("processcolors"), PsObject::makeNumber(4));
    }
    in.push(in.statusDict);
}

// globaldict and shareddict give one dictionary, serverdict another, both of global VM.
template <PsObject Interp::*Member>
void opGlobalVmDict(Interp &in)
{
    PsObject &dict = in.*Member;
    if (!dict.isDict()) {
        // The flag must be set while makeDict runs for the dictionary to belong to global VM. The
        // earlier mode is put back, not false, because the program may already be allocating
        // there.
        const bool mode = in.globalVm.allocating;
        in.globalVm.allocating = true;
        dict = PsObject::makeDict();
        in.globalVm.allocating = mode;
    }
    in.push(dict);
}

void opClearDictStack(Interp &in)
{
    // Cuts the stack directly instead of calling endDictionary for each entry, so the dictionary
    // generation is raised here, and only if something was removed.
    if (in.dictStack.size() > 2) {
        in.dictStack.resize(2);
        psRaiseDictGeneration();
    }
}

void opCountDictStack(Interp &in)
{
    in.pushNumber(double(in.dictStack.size()));
}

void opDictStack(Interp &in)
{
    const PsObject operand = in.pop();
    PsElementList list(in.dictStack.begin(), in.dictStack.end());
    psChargeWork(psElementWork(list.size()));
    if (operand.type == PsObjectType::Array && operand.elements) {
        // The bottom dictionary goes to index 0. With three dictionaries and an array of five,
        // elements 0 to 2 are overwritten and 3 and 4 keep their values; an array of two gets the
        // two lowest.
        const qsizetype k = qMin(operand.elements->size(), list.size());
        for (qsizetype i = 0; i < k; ++i)
            (*operand.elements)[i] = list.at(i);
    }
    // The result is a new array of the whole stack, whatever the operand's size. The list is moved
    // from here, so the copying above must come first.
    in.push(PsObject::makeArray(std::move(list), false));
}

void opMaxLength(Interp &in)
{
    in.pop();
    // The same number for any operand, as opDict keeps no capacity that could be reported.
    in.pushNumber(9999);
}

} // namespace

void registerDictOperators(OperatorSink &sink)
{
    sink.add({"dict", opDict});
    sink.add({"begin", opBegin});
    sink.add({"end", opEnd});
    sink.add({"def", opDef});
    sink.add({"store", opStore});
    sink.add({"load", opLoad});
    sink.add({"known", opKnown});
    sink.add({"where", opWhere});
    sink.add({"currentdict", opCurrentDict});
    sink.add({"systemdict", opSystemDict});
    sink.add({"userdict", opUserDict});
    sink.add({"statusdict", opStatusDict});
    sink.add({"serverdict", opGlobalVmDict<&Interp::serverDict>});
    sink.add({"globaldict", opGlobalVmDict<&Interp::globalDict>});
    sink.add({"shareddict", opGlobalVmDict<&Interp::globalDict>});
    sink.add({"cleardictstack", opClearDictStack});
    sink.add({"countdictstack", opCountDictStack});
    sink.add({"dictstack", opDictStack});
    sink.add({"maxlength", opMaxLength});
}

} // namespace teskpdf
