// Resources over the interpreter's resource store, the parameter operators (which accept
// everything and report fixed values), internaldict, handleerror and quit.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

namespace teskpdf {

namespace {

// Carries out the resource, parameter and internaldict operators on state held by the interpreter.
// A resource is found by category and then key in resourceStore, and a font defined as a
// dictionary also goes into fontDirectory, so resourceQuery looks in both. Lookups that find
// nothing still push a value, so the calling program goes on with an operand in place. The
// handlers take their operands from the stack top downwards, and registerResourceOperators at the
// end binds them to operator names.
struct ResourceQuery {
    QByteArray key;
    QByteArray category;
    bool exists = false;
};

// Pops category and key and answers whether the resource exists.
ResourceQuery resourceQuery(Interp &in)
{
    ResourceQuery q;
    // The category lies on top of the key, so it is popped first; an operand without key text
    // counts as an empty name.
    q.category = in.pop().keyText().value_or(QByteArray());
    q.key = in.pop().keyText().value_or(QByteArray());
    const auto category = in.resourceStore.constFind(q.category);
    // The cend test must come first, as the iterator of an unknown category may not be followed.
    // Fonts in fontDirectory and the two predefined encodings exist without an entry in the store.
    q.exists = (category != in.resourceStore.cend() && category->contains(q.key))
               || (q.category == "Font" && in.fontDirectory.isDict() && in.fontDirectory.dictHas(q.key))
               || (q.category == "Encoding" && (q.key == "StandardEncoding" || q.key == "ISOLatin1Encoding"));
    return q;
}

PsObject encodingFor(const QByteArray &key)
{
    // Any key other than ISOLatin1Encoding, an unknown one included, gets table 0.
    return buildStandardEncodings(key == "ISOLatin1Encoding" ? 1 : 0);
}

void opFindResource(Interp &in)
{
    // Only the two names are used here; exists was worked out before a CMap could be defined
    // below.
    const ResourceQuery q = resourceQuery(in);
    // A predefined CMap is a resource from its first use on, without a program defining it.
    if (q.category == "CMap")
        in.defineCMapResource(q.key);
    // Looked up after the CMap step, so that an entry made there is found. A stored resource also
    // wins over the font and encoding fallbacks below.
    const auto category = in.resourceStore.constFind(q.category);
    if (category != in.resourceStore.cend()) {
        const auto it = category->constFind(q.key);
        if (it != category->cend()) {
            in.push(*it);
            return;
        }
    }
    if (q.category == "Font" || q.category == "CIDFont") {
        // findfont takes its operand from the stack, so the name is pushed first, and what the
        // operator leaves there is the result.
        in.push(PsObject::makeName(q.key));
        executeOperator(in, QByteArrayLiteral("findfont"));
        return;
    }
    if (q.category == "Encoding") {
        in.push(encodingFor(q.key));
        return;
    }
    if (q.category != "Category") {
        // Key and category together form the memo, so a program asking repeatedly for the same
        // missing resource logs one warning.
        const QByteArray once = "undefinedresource " + q.key + ' ' + q.category;
        if (!in.onceKeys.contains(once)) {
            in.onceKeys.insert(once);
            psLog(QStringLiteral("PSEngine WARNING: undefined resource '%1' in category '%2'")
                      .arg(escapeLatin1LogText(q.key), escapeLatin1LogText(q.category)));
        }
    }
    in.push(PsObject::makeDict());
}

void opResourceStatus(Interp &in)
{
    const ResourceQuery q = resourceQuery(in);
    if (q.exists) {
        // A found resource gives 0 0 true, a missing one only false, so the caller must test the
        // boolean before popping the numbers.
        in.pushNumber(0);
        in.pushNumber(0);
    }
    in.pushBool(q.exists);
}

void opUndefineResource(Interp &in)
{
    const ResourceQuery q = resourceQuery(in);
    in.resourceStore[q.category].remove(q.key);
}

void opDefineResource(Interp &in)
{
    const QByteArray category = in.pop().keyText().value_or(QByteArray());
    const PsObject instance = in.pop();
    const QByteArray key = in.pop().keyText().value_or(QByteArray());
    in.resourceStore[category].insert(key, instance);
    // A Font that is no dictionary stays in the store only. The directory uses the resource key,
    // while the Type 42 registration prefers the font's own FontName.
    if (category == "Font" && instance.isDict()) {
        if (in.fontDirectory.isDict())
            in.fontDirectory.dictPut(key, instance);
        in.registerType42Font(fontNameOf(instance, key), instance);
    }
    in.push(instance);
}

void opResourceForAll(Interp &in)
{
    for (int i = 0; i < 4; ++i)
        in.pop();
}

void opFindEncoding(Interp &in)
{
    in.push(encodingFor(in.pop().keyText().value_or(QByteArray())));
}

void opComposeFont(Interp &in)
{
    in.defineFont();
}

PsObject parameterDict()
{
    // Built anew for each call, so entries a program changes in one result do not appear in the
    // next.
    PsObject dict = PsObject::makeDict();
    for (const char *key : {"MaxFontItem", "MaxFormItem", "MaxPatternItem"})
        dict.dictPut(QByteArray(key), PsObject::makeNumber(100000));
    return dict;
}

void opCurrentParams(Interp &in)
{
    in.push(parameterDict());
}

void opCurrentDevParams(Interp &in)
{
    in.pop();
    in.push(parameterDict());
}

void opPopOne(Interp &in)
{
    in.pop();
}

void opPopTwo(Interp &in)
{
    in.pop();
    in.pop();
}

void opInternalDict(Interp &in)
{
    in.pop();
    // Created on first use and then kept in the interpreter, so later calls push the same
    // dictionary and see earlier entries.
    if (!in.internalDict.isDict())
        in.internalDict = PsObject::makeDict();
    in.push(in.internalDict);
}

void opHandleError(Interp &) {}

void opQuit(Interp &in)
{
    // With the position at the end of the program, no text is left to read from it.
    in.readPosition = in.program.size();
}

} // namespace

QByteArray fontNameOf(const PsObject &font, const QByteArray &fallback)
{
    // A FontName of another type, such as a string, is passed over in favour of the fallback.
    const PsObject name = font.isDict() ? font.dictGet("FontName") : PsObject();
    return name.isName() ? name.text : fallback;
}

void registerResourceOperators(OperatorSink &sink)
{
    sink.add({"findresource", opFindResource});
    sink.add({"resourcestatus", opResourceStatus});
    sink.add({"undefineresource", opUndefineResource});
    sink.add({"defineresource", opDefineResource});
    sink.add({"resourceforall", opResourceForAll});
    sink.add({"findencoding", opFindEncoding});
    sink.add({"composefont", opComposeFont});
    sink.add({"currentsystemparams", opCurrentParams});
    sink.add({"currentuserparams", opCurrentParams});
    sink.add({"currentdevparams", opCurrentDevParams});
    sink.add({"setsystemparams", opPopOne});
    sink.add({"setuserparams", opPopOne});
    sink.add({"setucacheparams", opPopOne});
    sink.add({"setdevparams", opPopTwo});
    sink.add({"internaldict", opInternalDict});
    sink.add({"handleerror", opHandleError});
    sink.add({"quit", opQuit});
}

} // namespace teskpdf
