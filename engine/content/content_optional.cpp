// Optional content: visibility of groups and membership dictionaries, and the marked-content
// stack that sends hidden content to the mute device.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/cos_read.h"
#include "engine/cos/pdi_document.h"

namespace teskpdf {

namespace {

// Decides whether optional content shows and diverts drawing while it does not. Marked-content
// operators push one flag per section and EMC pops it; a hidden flag swaps device for muteDevice
// until the outermost hidden section ends. The answer comes from layerStates first, then from the
// document's default configuration, read on first use. Groups are known by object number alone, so
// whatever cannot be tied to a numbered group counts as visible.
QSet<int> readIndirectNumbers(PdiDocument &document, const CosObj &value)
{
    QSet<int> numbers;
    const CosObj array = document.resolve(value);
    if (array.kind != CosObj::Array || !array.arrayData)
        return numbers;
    for (const CosObj &element : std::as_const(*array.arrayData)) {
        if (element.kind == CosObj::Reference)
            numbers.insert(int(element.intValue));
    }
    return numbers;
}

} // namespace

void PsContentInterp::Impl::loadLayerDefaults()
{
    // Set before anything is read, so a document without a usable configuration is not searched
    // again for each section.
    layerDefaultsLoaded = true;
    const CosObj root = document->resolve(document->trailer.value("Root"));
    const CosObj properties = document->resolve(root.dictValue("OCProperties"));
    const CosObj config = document->resolve(properties.dictValue("D"));
    if (config.kind != CosObj::Dictionary)
        return;
    baseStateOff = nameOf(document, config, "BaseState") == "OFF";
    offGroups = readIndirectNumbers(*document, config.dictValue("OFF"));
    onGroups = readIndirectNumbers(*document, config.dictValue("ON"));
}

bool PsContentInterp::Impl::isGroupVisible(int objNum) const
{
    // An explicit state wins for the groups it lists; the others fall through to the document's
    // defaults.
    if (layerStates && !layerStates->isEmpty()) {
        const auto found = layerStates->constFind(objNum);
        if (found != layerStates->constEnd())
            return *found;
    }
    // For a group in both lists the base state decides: it shows when the base is OFF and is
    // hidden otherwise.
    if (baseStateOff)
        return onGroups.contains(objNum);
    return !offGroups.contains(objNum);
}

bool PsContentInterp::Impl::isContentVisible(const CosObj &value)
{
    if (!layerDefaultsLoaded)
        loadLayerDefaults();
    const CosObj dict = document->resolve(value);
    if (dict.kind != CosObj::Dictionary)
        return true;
    const QByteArray type = nameOf(document, dict, "Type");
    // The number is taken from the unresolved value, since a group written in place has none to
    // look up.
    if (type == "OCG")
        return value.kind == CosObj::Reference ? isGroupVisible(int(value.intValue)) : true;
    if (type != "OCMD")
        return true;

    const CosObj stored = dict.dictValue("OCGs");
    const CosObj groups = document->resolve(stored);
    QList<bool> states;
    if (stored.kind == CosObj::Reference && groups.kind == CosObj::Dictionary) {
        states.append(isGroupVisible(int(stored.intValue)));
    } else if (groups.kind == CosObj::Array && groups.arrayData) {
        for (const CosObj &element : std::as_const(*groups.arrayData)) {
            if (element.kind == CosObj::Reference)
                states.append(isGroupVisible(int(element.intValue)));
        }
    }
    // Without this, an empty list would fail the final on > 0 test and hide the content.
    if (states.isEmpty())
        return true;
    // With one of two groups on, AllOn and AllOff hide the content, while AnyOff and the default
    // show it.
    const qsizetype on = states.count(true);
    const QByteArray policy = nameOf(document, dict, "P");
    if (policy == "AllOn")
        return on == states.size();
    if (policy == "AnyOff")
        return on < states.size();
    if (policy == "AllOff")
        return on == 0;
    return on > 0;
}

void PsContentInterp::Impl::beginMarkedContent(bool hidden)
{
    markedContentStack.append(hidden);
    if (!hidden)
        return;
    // Only the outermost hidden section saves the device; a nested one would save muteDevice over
    // the real one. For hidden, visible, hidden the depth runs 1, 1, 2, then 1, 1, 0 as they
    // close.
    if (hiddenDepth++ == 0) {
        savedDevice = device;
        device = &muteDevice;
    }
}

void PsContentInterp::Impl::endMarkedContent()
{
    // A stray EMC has nothing to close and is ignored.
    if (markedContentStack.isEmpty())
        return;
    if (!markedContentStack.takeLast())
        return;
    if (--hiddenDepth == 0 && savedDevice) {
        device = savedDevice;
        savedDevice = nullptr;
    }
}

void PsContentInterp::Impl::resetMarkedContent()
{
    if (savedDevice) {
        device = savedDevice;
        savedDevice = nullptr;
    }
    markedContentStack.clear();
    hiddenDepth = 0;
}

void PsContentInterp::Impl::markedContentOperator(const QByteArray &op, const QList<CosObj> &operands)
{
    if (op == "EMC") {
        endMarkedContent();
        return;
    }
    if (op == "BDC" && operands.size() >= 2) {
        const CosObj &tag = operands[operands.size() - 2];
        if (tag.kind == CosObj::Name && tag.byteValue == "OC") {
            const CosObj &top = operands.last();
            const CosObj membership = top.kind == CosObj::Name ? lookupResource("Properties", top.byteValue) : top;
            beginMarkedContent(!isContentVisible(membership));
            return;
        }
    }
    // Visible sections are pushed too, so that each EMC closes its own section.
    beginMarkedContent(false);
}

} // namespace teskpdf
