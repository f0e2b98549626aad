// The system dictionaries of a new job.
#include "engine/postscript/interp.h"

namespace teskpdf {

namespace {

// The built-ins that systemdict holds as operator values; all others are reached only
// through the dispatcher when no dictionary defines the name.
constexpr const char *kSystemOperators[] = {"languagelevel",
                                            "image",
                                            "imagemask",
                                            "colorimage",
                                            "setgray",
                                            "currentgray",
                                            "settransfer",
                                            "currenttransfer",
                                            "setcolortransfer",
                                            "sethalftone",
                                            "currenthalftone",
                                            "setscreen",
                                            "currentscreen",
                                            "currentcolorscreen",
                                            "setcolorspace",
                                            "setcmykcolor",
                                            "setrgbcolor",
                                            "readstring",
                                            "currentfile",
                                            "setoverprint",
                                            "currentoverprint",
                                            "save",
                                            "restore",
                                            "findfont",
                                            "setfont",
                                            "show",
                                            "statusdict",
                                            "findresource",
                                            "defineresource",
                                            "resourcestatus",
                                            "undefineresource",
                                            "resourceforall",
                                            "findencoding",
                                            "internaldict",
                                            "currentsystemparams",
                                            "setsystemparams",
                                            "currentuserparams",
                                            "setuserparams",
                                            "setpagedevice",
                                            "currentpagedevice",
                                            "dictstack",
                                            "countdictstack",
                                            "currentcolorspace",
                                            "currentcolor",
                                            "setcolor",
                                            "setglobal",
                                            "currentglobal",
                                            "<<",
                                            ">>",
                                            "currentcmykcolor",
                                            "currentrgbcolor",
                                            "sethsbcolor",
                                            "rectfill",
                                            "rectstroke",
                                            "rectclip",
                                            "selectfont",
                                            "xshow",
                                            "yshow",
                                            "xyshow",
                                            "ashow",
                                            "widthshow",
                                            "awidthshow",
                                            "kshow",
                                            "setstrokeadjust",
                                            "currentstrokeadjust",
                                            "setblackgeneration",
                                            "currentblackgeneration",
                                            "setundercolorremoval",
                                            "currentundercolorremoval",
                                            "setcolorscreen",
                                            "currentcolortransfer",
                                            "cachestatus",
                                            "setflat",
                                            "currentflat",
                                            "setsmoothness",
                                            "setdash",
                                            "currentlinecap",
                                            "currentlinejoin",
                                            "currentmiterlimit",
                                            "currentdash",
                                            "makepattern",
                                            "setpattern",
                                            "shfill",
                                            "clipsave",
                                            "cliprestore"};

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

static_assert(std::size(kSystemOperators) == 85);
static_assert(std::size(kErrorNames) == 28);

} // namespace

void fillSystemDict(Interp &interp)
{
    interp.systemDict = PsObject::makeDict();
    interp.userDict = PsObject::makeDict();
    const PsObject &sys = interp.systemDict;

    for (const char *name : kSystemOperators)
        sys.dictPut(QByteArray(name), PsObject::makeOperator(QByteArray(name)));

    PsDictTable &fontTypes = interp.resourceStore[QByteArrayLiteral("FontType")];
    for (const int type : {1, 3, 42})
        fontTypes.insert(QByteArray::number(type), PsObject::makeNumber(type));

    for (const char *name : {"composefont", "cshow", "rootfont"})
        sys.dictPut(QByteArray(name), PsObject::makeOperator(QByteArray(name)));
    defineCIDInitProcSet(interp);

    sys.dictPut(QByteArrayLiteral("StandardEncoding"), buildStandardEncodings(0));
    sys.dictPut(QByteArrayLiteral("ISOLatin1Encoding"), buildStandardEncodings(1));

    PsObject errordict = PsObject::makeDict();
    for (const char *name : kErrorNames)
        errordict.dictPut(QByteArray(name), PsObject::makeArray({}, true));
    sys.dictPut(QByteArrayLiteral("errordict"), errordict);

    PsObject error = PsObject::makeDict();
    error.dictPut(QByteArrayLiteral("newerror"), PsObject::makeBool(false));
    error.dictPut(QByteArrayLiteral("errorname"), PsObject());
    error.dictPut(QByteArrayLiteral("command"), PsObject());
    error.dictPut(QByteArrayLiteral("recordstacks"), PsObject::makeBool(false));
    error.dictPut(QByteArrayLiteral("binary"), PsObject::makeBool(false));
    sys.dictPut(QByteArrayLiteral("$error"), error);

    // definefont enters fonts here, so that programs asking "FontDirectory /F known" see them.
    sys.dictPut(QByteArrayLiteral("FontDirectory"), interp.fontDirectory);
    sys.dictPut(QByteArrayLiteral("GlobalFontDirectory"), PsObject::makeDict());

    interp.dictStack.clear();
    interp.dictStack.push_back(interp.systemDict);
    interp.dictStack.push_back(interp.userDict);
    psRaiseDictGeneration();
}

} // namespace teskpdf
