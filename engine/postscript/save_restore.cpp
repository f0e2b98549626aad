// Save levels: the contents containers had when first changed after a save, put back by restore.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

namespace teskpdf {

namespace {

// Keeps a copy of the list as it is now, so it has to run before the write. The entry also holds
// the shared pointer, which keeps the list alive and its address, the lookup key, from being
// reused while the level exists.
void recordList(PsSaveLevel &level, const std::shared_ptr<PsElementList> &list)
{
    // Repeated writes to one container are common in loops; comparing with the last payload spares
    // them the lookup.
    if (!list || list.get() == level.lastRecorded)
        return;
    level.lastRecorded = list.get();
    // Only the first copy shows the contents at the save; a second would replace them with changed
    // ones.
    if (level.arrays.contains(list.get()))
        return;
    level.arrays.insert(list.get(), {list, *list});
    // The next write into the live list copies it.
    psChargeWork(psElementWork(list->size()));
    const std::int64_t bytes = list->size() * std::int64_t(sizeof(PsObject));
    level.chargedBytes += bytes;
    psChargePayloadBytes(bytes);
}

} // namespace

// Has to be called before the container of value changes. Only the innermost level records: if a
// container is untouched between two saves and changed after the second, the second level's copy
// also holds its contents at the first save, so undoing both levels still brings them back.
void Interp::rememberForRestore(const PsObject &value)
{
    if (saveLevels.empty())
        return;
    PsSaveLevel &level = saveLevels.back();
    // Global VM is not saved: what changes there outlives restore.
    if (!globalVm.isEmpty()) {
        const void *payload = value.type == PsObjectType::Dictionary ? static_cast<const void *>(value.dictionary.get())
                              : value.type == PsObjectType::String ? static_cast<const void *>(value.stringBuffer.get())
                              : value.isArrayLike()                ? static_cast<const void *>(value.elements.get())
                                                                   : nullptr;
        // A payload equal to lastRecorded was already recorded in this level, so the global lookup
        // is skipped for it.
        if (payload && payload != level.lastRecorded && globalVm.contains(payload))
            return;
    }
    switch (value.type) {
    case PsObjectType::Dictionary:
        if (!value.dictionary || value.dictionary.get() == level.lastRecorded)
            break;
        level.lastRecorded = value.dictionary.get();
        if (!level.dictionaries.contains(value.dictionary.get())) {
            level.dictionaries.insert(value.dictionary.get(), {value.dictionary, *value.dictionary});
            const std::int64_t bytes = psDictTableBytes(value.dictionary->size());
            psChargeWork(psElementWork(value.dictionary->size()));
            level.chargedBytes += bytes;
            psChargePayloadBytes(bytes);
        }
        break;
    case PsObjectType::Array:
    case PsObjectType::Procedure: recordList(level, value.elements); break;
    case PsObjectType::String:
        if (!value.stringBuffer || value.stringBuffer.get() == level.lastRecorded)
            break;
        level.lastRecorded = value.stringBuffer.get();
        if (!level.strings.contains(value.stringBuffer.get())) {
            level.strings.insert(value.stringBuffer.get(), {value.stringBuffer, *value.stringBuffer});
            const std::int64_t bytes = value.stringBuffer->size();
            psChargeWork(psByteWork(bytes));
            level.chargedBytes += bytes;
            psChargePayloadBytes(bytes);
        }
        break;
    default: break;
    }
}

// Like rememberForRestore for arrays, but records the list behind value.root instead of
// value.elements. A null root is ignored by recordList.
void Interp::rememberRootForRestore(const PsObject &value)
{
    if (saveLevels.empty() || !value.isArrayLike() || (!globalVm.isEmpty() && globalVm.contains(value.root.get())))
        return;
    recordList(saveLevels.back(), value.root);
}

// Undoes levels until count remain, newest first, so that a container recorded in several levels
// ends with its oldest copy. With three levels and a count of 1, the third is undone, then the
// second. A count at or above the current number changes nothing; a negative one undoes all
// levels.
void Interp::restoreLevels(qsizetype count)
{
    const qsizetype keep = qMax<qsizetype>(0, count);
    while (qsizetype(saveLevels.size()) > keep) {
        PsSaveLevel level = std::move(saveLevels.back());
        saveLevels.pop_back();
        if (!level.dictionaries.isEmpty())
            psRaiseDictGeneration();
        for (auto &[payload, recorded] : level.dictionaries) {
            // A dictionary may have grown or shrunk since the save, so its charge moves by the
            // difference between the two table sizes.
            const qsizetype before = payload->size();
            *payload = recorded;
            psChargePayloadBytes(psDictTableBytes(payload->size()) - psDictTableBytes(before));
        }
        for (auto &[payload, recorded] : level.arrays)
            *payload = recorded;
        for (auto &[payload, recorded] : level.strings)
            *payload = recorded;
        // Returns exactly what recording added for this level's copies, which go away with the
        // level at the end of this pass.
        psChargePayloadBytes(-level.chargedBytes);
    }
}

namespace {

// The save object carries the graphics stack depth in number, the count of save levels in
// stringStart and the allocation mode in boolValue. Both sizes are read before this save adds its
// own entries: with two levels active it stores 2, and restoreLevels(2) later undoes this level
// and keeps those two.
void opSave(Interp &in)
{
    PsObject save;
    save.type = PsObjectType::Save;
    save.number = double(in.gstateStack.size());
    save.stringStart = std::int32_t(in.saveLevels.size());
    save.boolValue = in.globalVm.allocating;
    in.push(save);
    in.saveLevels.emplace_back();
    in.gstateStack.push_back(in.saveGraphicsState());
}

// An operand that is not a save object is consumed without further effect. Otherwise container
// contents go back first, then the allocation mode, then the graphics state.
void opRestore(Interp &in)
{
    const PsObject save = in.pop();
    if (save.type != PsObjectType::Save)
        return;
    in.restoreLevels(save.stringStart);
    // The allocation mode goes back to what it was at the save.
    in.globalVm.allocating = save.boolValue;
    const std::int64_t depth = std::max<std::int64_t>(0, psToInt64(save.number));
    // The state pushed by the save sits at index depth. With a depth of 3 and two more states
    // pushed since, the stack holds 6 entries and is cut to 4, leaving the save's own on top.
    while (std::int64_t(in.gstateStack.size()) > depth + 1)
        in.gstateStack.pop_back();
    // If that state has already been popped, the stack is shorter and the current graphics state
    // stays in force.
    if (std::int64_t(in.gstateStack.size()) == depth + 1) {
        const InterpGState state = std::move(in.gstateStack.back());
        in.gstateStack.pop_back();
        in.restoreGraphicsState(state);
    }
}

// The results are constants in the order level, used and maximum; they do not follow saveLevels or
// the memory charges.
void opVmStatus(Interp &in)
{
    in.pushNumber(1);
    in.pushNumber(1000000);
    in.pushNumber(10000000);
}

// For the clock operators: a program that subtracts two readings gets 0 as its elapsed time.
void opPushZero(Interp &in)
{
    in.pushNumber(0);
}
// Consumes the operand so that the stack stays balanced for the program; the value itself has no
// effect.
void opPopOne(Interp &in)
{
    in.pop();
}
void opPushFalse(Interp &in)
{
    in.pushBool(false);
}
// Leaves the operand stack untouched, so an operand on top stays there as the result.
void opNothing(Interp &) {}

void opSetGlobal(Interp &in)
{
    const PsObject mode = in.pop();
    // Any other operand type is dropped and the mode stays as it was.
    if (mode.type == PsObjectType::Boolean)
        in.globalVm.allocating = mode.boolValue;
}

void opCurrentGlobal(Interp &in)
{
    in.pushBool(in.globalVm.allocating);
}

// gcheck: simple values are global by definition; strings, arrays and dictionaries when they
// were made in global VM; everything else lives in local VM.
void opGcheck(Interp &in)
{
    const PsObject value = in.pop();
    switch (value.type) {
    // Membership goes by the address of the shared payload, so values sharing one buffer or list
    // get the same answer.
    case PsObjectType::String: in.pushBool(in.globalVm.contains(value.stringBuffer.get())); break;
    case PsObjectType::Array:
    case PsObjectType::Procedure: in.pushBool(in.globalVm.contains(value.elements.get())); break;
    case PsObjectType::Dictionary: in.pushBool(in.globalVm.contains(value.dictionary.get())); break;
    case PsObjectType::File:
    case PsObjectType::Font:
    case PsObjectType::Save:
    case PsObjectType::GState: in.pushBool(false); break;
    default: in.pushBool(true);
    }
}

} // namespace

// Operators without behaviour of their own share a handler chosen by stack effect: opPopOne for
// one operand and no result, opPushZero and opPushFalse for a single fixed result.
void registerSaveOperators(OperatorSink &sink)
{
    sink.add({"save", opSave});
    sink.add({"restore", opRestore});
    sink.add({"vmstatus", opVmStatus});
    sink.add({"usertime", opPushZero});
    sink.add({"realtime", opPushZero});
    sink.add({"vmreclaim", opPopOne});
    sink.add({"setvmthreshold", opPopOne});
    sink.add({"gcheck", opGcheck});
    // No packing: its mode operators answer with fixed values.
    sink.add({"setglobal", opSetGlobal});
    sink.add({"setpacking", opPopOne});
    sink.add({"currentglobal", opCurrentGlobal});
    sink.add({"currentpacking", opPushFalse});
    sink.add({"echo", opPopOne});
    sink.add({"bindnow", opNothing});
    sink.add({"clonedict", opNothing});
    sink.add({"clonearray", opNothing});
}

} // namespace teskpdf
