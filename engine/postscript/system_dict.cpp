// The system dictionaries of a new job.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

namespace teskpdf {

namespace {

// These become the keys of errordict in fillSystemDict, so a name left out here has no entry there
// when the job starts. The count asserted below has to change together with the list.
constexpr const char *kErrorNames[] = {"configurationerror",
                                       "dictfull",
                                       "dictstackoverflow",
                                       "dictstackunderflow",
                                       "execstackoverflow",
                                       "handleerror",
                                       "interrupt",
                                       "invalidaccess",
                                       "invalidexit",
                                       "invalidfileaccess",
                                       "invalidfont",
                                       "invalidrestore",
                                       "ioerror",
                                       "limitcheck",
                                       "nocurrentpoint",
                                       "rangecheck",
                                       "stackoverflow",
                                       "stackunderflow",
                                       "syntaxerror",
                                       "timeout",
                                       "typecheck",
                                       "undefined",
                                       "undefinedfilename",
                                       "undefinedresource",
                                       "undefinedresult",
                                       "unmatchedmark",
                                       "unregistered",
                                       "VMerror"};

static_assert(std::size(kErrorNames) == 28);

} // namespace

// Prepares the dictionaries and the dictionary stack of a job. documentMode and fontDirectory are
// read here, so both must be set before the call. systemDict and userDict are replaced, not
// emptied, and the entries made here go in before the stack is rebuilt.
void fillSystemDict(Interp &interp)
{
    interp.systemDict = PsObject::makeDict();
    interp.userDict = PsObject::makeDict();
    const PsObject &sys = interp.systemDict;

    // Every built-in of the job's mode is found in systemdict (known, where, load and bind see
    // it), taken from the operator table itself.
    for (const OperatorEntry &entry : allOperators())
        if (!entry.documentOnly || interp.documentMode)
            sys.dictPut(QByteArray(entry.name), PsObject::makeOperator(QByteArray(entry.name)));

    // Each supported font type is keyed by its decimal text and has the number itself as its
    // value, so the key 42 maps to the number 42.
    PsDictTable &fontTypes = interp.resourceStore[QByteArrayLiteral("FontType")];
    for (const int type : {1, 3, 42})
        fontTypes.insert(QByteArray::number(type), PsObject::makeNumber(type));

    defineCIDInitProcSet(interp);
    defineFontSetInitProcSet(interp);

    sys.dictPut(QByteArrayLiteral("StandardEncoding"), buildStandardEncodings(0));
    sys.dictPut(QByteArrayLiteral("ISOLatin1Encoding"), buildStandardEncodings(1));

    // Each error name gets an empty array of its own, so a lookup in errordict finds an entry even
    // before a program installs a handler.
    PsObject errordict = PsObject::makeDict();
    for (const char *name : kErrorNames)
        errordict.dictPut(QByteArray(name), PsObject::makeArray({}, true));
    sys.dictPut(QByteArrayLiteral("errordict"), errordict);

    // newerror starts as false because no error has occurred yet in the new job.
    PsObject error = PsObject::makeDict();
    error.dictPut(QByteArrayLiteral("newerror"), PsObject::makeBool(false));
    error.dictPut(QByteArrayLiteral("errorname"), PsObject());
    error.dictPut(QByteArrayLiteral("command"), PsObject());
    error.dictPut(QByteArrayLiteral("recordstacks"), PsObject::makeBool(false));
    error.dictPut(QByteArrayLiteral("binary"), PsObject::makeBool(false));
    sys.dictPut(QByteArrayLiteral("$error"), error);

    // definefont enters fonts here, so that programs asking "FontDirectory /F known" see them.
    sys.dictPut(QByteArrayLiteral("FontDirectory"), interp.fontDirectory);
    // This is a new, empty dictionary, not the object entered under FontDirectory.
    sys.dictPut(QByteArrayLiteral("GlobalFontDirectory"), PsObject::makeDict());

    // The order of the pushes matters: userdict ends up above systemdict, so a program's own
    // definitions are found before the built-ins. Clearing first drops whatever dictionaries were
    // still on the stack.
    interp.dictStack.clear();
    interp.dictStack.push_back(interp.systemDict);
    interp.dictStack.push_back(interp.userDict);
    psRaiseDictGeneration();
}

} // namespace teskpdf
