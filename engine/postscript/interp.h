// The PostScript interpreter of one job.
//
// Interp owns the program text, the operand and dictionary stacks, the graphics state and
// the tables of fonts, resources and warnings, and runs the program in one pass (run()).
// It raises no PostScript errors: missing operands are null (0 as numbers), wrong types
// take each operator's fallback, and names that nothing defines are reported once. Only
// three control exceptions travel through it: PsStop, PsExit and PsAbort.
//
// This is the one declaration of Interp. Its fonts, CID-keyed fonts and CMaps (the subfolders
// fonts/, cidfonts/ and cmaps/) add their state and their entry points in the section marked
// "Fonts and CMaps" below.
#pragma once

#include "engine/postscript/cmaps/cmap_program.h"
#include "engine/postscript/dsc_prescan.h"
#include "engine/postscript/interp_gstate.h"
#include "engine/postscript/ps_object.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QSet>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace teskpdf {

class PsDevice;
struct PsNameCache;
struct OperatorEntry;
struct FontFace;
struct PsFontStore;
struct CidFontData;
struct CharTextSources;
struct EmbeddedCidFont;
struct CidNameComments;
class ImageSampleRows;
struct PsEngineOptions;

// A stop raised while code that an operator of C++ called was running (and by the depth guard);
// caught by stopped and by the main loop, and by the operators that run procedures of a font,
// a pattern or a colour space.
struct PsStop {};
// An exit raised while code that an operator of C++ called was running; caught where PsStop is
// and by the loops.
struct PsExit {};
// An exit or a stop on its way out of the procedures that run, as the interpreter carries it
// without throwing: procedure bodies end at once while one is pending, and the loops, stopped
// and the main loop take it. Where a C++ operator called the code (executeObject, executeName,
// runOperator) it is thrown as PsExit or PsStop instead.
enum class PsPendingControl : std::uint8_t { None, Exit, Stop };
// Ends the job: the token limit or one of the job budgets was passed, or a limit error that no
// stopped caught. Only the job runner catches it.
struct PsAbort {
    // The standard PostScript error name of the limit (timeout, VMerror, dictstackoverflow,
    // execstackoverflow); null when the job ends for another reason.
    const char *errorName = nullptr;
};
// The stop of a limit error (dictstackoverflow, execstackoverflow): stopped takes it as any
// stop; one that reaches the main loop ends the job with PsAbort.
struct PsLimitStop : PsStop {
    const char *errorName = nullptr;
};

// Bounds of one job. The token limit counts passes of the main loop; the budgets bound what
// the job holds and does in total, which the per-object caps do not.
struct PsJobLimits {
    std::int64_t tokenLimit = 40'000'000;
    // Live bytes of composite values, save records, the operand and gsave stacks, the pages
    // begun and the content the device holds for the page under way. 192 MiB keeps a program
    // that piles up any of these within some 300 MB of memory in all.
    std::int64_t memoryBudget = std::int64_t(192) << 20;
    // Operators and procedure bodies executed.
    std::int64_t operatorBudget = 10'000'000'000;
};

// The limits of a job with the budgets taken from the -M settings "psmemorybudget" (bytes)
// and "psoperatorbudget"; a setting that is missing or not a positive integer keeps the default.
PsJobLimits psJobLimits(const PsEngineOptions &options);

// What a show operator adds to plain show: extra advances, replaced advances, a procedure
// between characters, or a glyph chosen by name.
struct ShowOptions {
    double ax = 0, ay = 0;
    // Code whose advance also gets (cx, cy); -1 = none.
    std::int32_t charCode = -1;
    double cx = 0, cy = 0;
    // Numbers replacing the advances (xshow 1, yshow 2, xyshow 3); unused while widthsMode is 0.
    PsElementList widths;
    std::int32_t widthsMode = 0;
    // kshow's procedure, run between two characters; null when none.
    PsObject proc;
    // glyphshow's glyph name; empty when none.
    QByteArray glyphName;
};

// One save level: the contents that containers had when they were first changed after the save.
struct PsSaveLevel {
    QHash<const void *, std::pair<std::shared_ptr<PsDictTable>, PsDictTable>> dictionaries;
    QHash<const void *, std::pair<std::shared_ptr<PsElementList>, PsElementList>> arrays;
    QHash<const void *, std::pair<std::shared_ptr<QByteArray>, QByteArray>> strings;
    std::int64_t chargedBytes = 0;
    // The payload recorded last in this level (the tables above keep it alive, so its address
    // stays its own): a container changed again and again is found without a table lookup.
    const void *lastRecorded = nullptr;
};

class Interp {
public:
    Interp();
    ~Interp();
    Interp(const Interp &) = delete;
    Interp &operator=(const Interp &) = delete;

    // --- Program and scanner -------------------------------------------------------------
    QByteArray program;
    std::int64_t readPosition = 0;
    bool separatorSkipped = false;
    // The filter chains that exec is running, innermost last. currentfile names the innermost
    // one, so that code run from a chain reads its in-line data from that chain; the program
    // file when none runs.
    std::vector<PsObject> runningFiles;

    // --- Devices and options (not owned) --------------------------------------------------
    PsDevice *device = nullptr;
    PsEngineOptions *options = nullptr;

    // --- Stacks and system dictionaries ---------------------------------------------------
    std::vector<PsObject> operandStack;
    // Code that changes the dictionary stack goes through beginDictionary and endDictionary, or
    // raises psDictGeneration() afterwards.
    std::vector<PsObject> dictStack;
    PsObject systemDict;
    PsObject userDict;
    PsObject statusDict;
    PsObject internalDict;
    // Global VM: what setglobal chooses, the payloads made there (restore leaves them alone),
    // and globaldict (also shareddict) and serverdict, each one dictionary made there when
    // first asked for.
    PsGlobalVm globalVm;
    PsObject globalDict;
    PsObject serverDict;

    // --- Graphics state ---------------------------------------------------------------------
    DeviceGState gstate;
    QPainterPath currentPath;
    QPointF currentPoint;
    bool hasCurrentPoint = false;
    // A deque: a deep gsave stack grows without copying itself into a larger block.
    std::deque<InterpGState> gstateStack;
    // The graphics-state objects made by gstate, by index, and the bytes counted for them
    // (part of the live bytes).
    std::vector<InterpGState> gstateObjects;
    std::int64_t gstateObjectBytes = 0;

    // --- Page state -------------------------------------------------------------------------
    bool pageOpen = false;
    double pageSize[2] = {612, 792};
    double originOffset[2] = {0, 0};
    std::int32_t pageCount = 0;
    bool documentMode = false;
    // Text is to be written as fonts (document mode without "pstextoutlines"); it is where the
    // current device takes fonts (writesTextAsFonts).
    bool textAsFonts = false;
    bool writesTextAsFonts() const;
    double pageSizeOverride[2] = {0, 0};
    std::int32_t pageOrientationSetting = 0;
    // Lower-left corner of the current page's box (document mode; 0, 0 otherwise).
    double pageOrigin[2] = {0, 0};
    // Painting handed to the device since the last page ended, and the names run since then
    // that are no operator (at most kBlankPageNames of them). A page that ends without painting
    // names each of those not named before on a warning line of its own, so that a page left
    // blank by operators the interpreter lacks is told from a page the program left empty.
    std::int64_t pageMarks = 0;
    // Painting of the pages already ended; with pageMarks, what the whole job painted.
    std::int64_t endedPagesMarks = 0;
    std::vector<QByteArray> pageUnknownNames;
    QSet<QByteArray> blankPageNamesReported;
    static constexpr std::size_t kBlankPageNames = 32;
    // Records a name that is no operator for the page being built.
    void noteUnknownName(const QByteArray &name)
    {
        if (pageUnknownNames.size() < kBlankPageNames
            && std::find(pageUnknownNames.begin(), pageUnknownNames.end(), name) == pageUnknownNames.end())
            pageUnknownNames.push_back(name);
    }

    std::int32_t dscPageIndex = -1;
    std::int32_t pageRotationSetting = 0;
    // Right, up, left, down: glyphs shown and paths painted on the current page by direction.
    std::int32_t textDirectionCounts[4] = {0, 0, 0, 0};
    std::int32_t pathDirectionCounts[4] = {0, 0, 0, 0};
    std::int32_t landscapeNotes = 0;
    DscState dsc;
    // Begins a page on the device when none is open.
    void beginPageIfNeeded();
    // Ends the open page, if any.
    void endPage();
    // The box of a page that begins in the DSC page of that index (document mode).
    QRectF dscPageBox(int index) const;
    // 0, 90, 180 or 270 for the page being ended (document mode).
    int dscPageRotation();
    // The current page's rectangle in path space.
    QRectF pageRect() const;

    // --- Coordinates, path and painting ---------------------------------------------------
    // The CTM followed by the origin offset.
    PdfMatrix pathMatrix() const;
    QPointF mapToPath(double x, double y) const;
    QPointF mapDistance(double dx, double dy) const;
    QPointF currentPointInUserSpace() const;
    // The inverse of pathMatrix (device to user space); none when the matrix is singular.
    std::optional<QTransform> pathInverse() const;
    // Maps the unit square of an image to path space.
    PdfMatrix imageToDeviceMatrix(const PdfMatrix &imageMatrix, int width, int height) const;
    void appendArc(double x, double y, double r, double angle1, double angle2, bool clockwise);
    void fillCurrentPath(bool evenOdd);
    void strokeCurrentPath();
    void clipWithPath(bool evenOdd);
    void countPathDirection();
    // Pattern painting: the current pattern into a path in path space.
    void fillWithPattern(const QPainterPath &path);
    // Runs a tiling pattern's PaintProc once as a cell the device records (after the device's
    // beginPatternCell answered true), with the state of a cell in pattern space; the device's
    // handle of the cell. An error of the PaintProc ends the recording and passes on.
    int recordPatternCell(const PsObject &dict, const PsObject &paintProc, int paintType);
    // Paints a shading dictionary inside the clip path (path space) and the current clip;
    // the matrix maps shading space to path space.
    void paintShading(const PsObject &shading, const QPainterPath &clip, const PdfMatrix &matrix);
    std::vector<std::pair<bool, QPainterPath>> clipSaveStack;
    // The samples of the last shading handed whole to the device and the samples its stops
    // fall on: documents paint the same shading page after page, and finding the stops costs
    // the square of the samples.
    struct ShadingStopMemo {
        std::vector<DeviceColor> samples;
        std::vector<int> stopSamples;
    };
    ShadingStopMemo shadingStopMemo;

    // --- Colour -------------------------------------------------------------------------------
    PsObject currentColorSpace;
    QList<double> colorComponents;
    PsObject currentPattern;
    DeviceColor patternBaseColor;
    std::int32_t patternDepth = 0;
    // Cells of the outermost tiling fill in progress, its nested fills included.
    std::int64_t patternCells = 0;
    bool colorLocked = false;

    // --- Fonts and CMaps ----------------------------------------------------------------------
    PsObject currentFont;
    PsObject fontDirectory;
    PsObject rootFont;
    std::int32_t codeHighBits = -1;
    std::int32_t showDepth = 0;
    // The code of the character whose cshow procedure runs (all its bytes, big-endian) and its length.
    std::int32_t cshowCode = 0;
    std::int32_t cshowCodeLength = 1;
    double type3GlyphWidth[2] = {0, 0};
    // CMap programs. The CMap dictionaries known to the job by the identity
    // of their storage (the record keeps the storage alive), and the CMap being defined: its
    // text in the form parseCMapProgram reads, its usecmap parent, the operand-stack depth at
    // the last section's begin keyword, the last usefont operand and its bf mappings so far.
    QHash<const void *, CMapResource> cmapResources;
    QByteArray cmapText;
    PsCMapPtr cmapParent;
    qsizetype cmapSectionBase = 0;
    std::int32_t cmapUseFont = 0;
    std::shared_ptr<CMapCodeTable> cmapCodeTable;
    // The built CMaps and code tables, counted toward the live-byte budget.
    PsPayloadCharge cmapCharge;
    // Runs the CMap operator of that name (begincmap, endcmap, usefont, usecmap and the begin
    // and end keywords of the sections) and answers true; false for every other name, at once for
    // the names no CMap operator has (every stack and construction operator among them).
    bool runCMapProgram(const QByteArray &name);
    // Closes a section: its operands become CMap text, or bf mappings when text is written as
    // fonts; the operand stack is cut back to the section's base either way.
    void endCMapSection(const QByteArray &section);
    // Enters the bf groups from the operand-stack depth base upward into cmapCodeTable.
    void collectBfMappings(bool isRange, qsizetype base);
    // Makes a predefined CMap the "CMap" resource of that name unless the category holds the
    // name already; nothing for a name the store does not know.
    void defineCMapResource(const QByteArray &name);
    // The record of a font dictionary's CMap entry (a dictionary, or a name looked up in the
    // "CMap" category after defineCMapResource); none when there is no record.
    std::optional<CMapResource> fontCMapResource(const PsObject &font);
    // The CMap of that record; null without one.
    PsCMapPtr fontCMap(const PsObject &font);
    // composefont: builds a composite font from the operands.
    void defineFont();
    // findfont of a name the font directory lacks that joins a CIDFont's name and a CMap's with
    // a dash ("Ryumin-Light-UniJIS-UCS2-H"): the Type 0 font composed of them, as composefont
    // makes it (entered in the font directory under the name). The CMap is one of the job's or
    // a predefined one; a CIDFont the job has not defined is a CIDFont without a program of the
    // CMap's ordering, for which a face of that script stands in. Null when no ending of the
    // name after a dash names a CMap.
    PsObject composedFont(const QByteArray &key);
    // At the end of a job with text as fonts: reports the fonts whose glyphs cannot be written.
    void reportUnwritableFonts();
    // Keeps the TrueType data of a FontType 42 dictionary defined as a font resource.
    void registerType42Font(const QByteArray &name, const PsObject &font);
    // eexec: passes over the encrypted section of a font program in the file (the program
    // text, or the filter chain that a font file run by exec reads from), up to and including
    // the first "cleartomark" preceded by at least 64 '0' digits (and white space), or to the
    // end of the text, records the program and defines its font (defineEexecFont). Nothing is
    // decrypted or run.
    void skipEexecSection(const PsObject &file);
    // Records the Type 1 program around an eexec section [start, end) of the program text
    // under its FontName; a program whose header lies more than 8 MiB back records nothing.
    // Gives the name recorded, empty when none.
    QByteArray recordFontProgram(qsizetype start, qsizetype end);
    // The same for an eexec section [start, end) of other text (a chain's data): the program's
    // bytes are kept with it.
    QByteArray recordFontProgram(const QByteArray &text, qsizetype start, qsizetype end);
    // Records font index of a CFF program (a font set's data) under the font's name, as a Type 1
    // program is recorded; gives the name. The caller charges the bytes to the font store.
    QByteArray recordCffProgram(const QByteArray &name, std::shared_ptr<const QByteArray> bytes, int index);
    // What the skipped encrypted section of the program recorded under name would do with the
    // font dictionary its clear text left on the operand stack: adds what the section holds
    // (Private, CharStrings) and defines the font. Nothing when the top of the stack is not
    // that font's dictionary.
    void defineEexecFont(const QByteArray &name);
    // The face of a font name: the job's program, else a host font, else Helvetica's; cached
    // per name until a new program is stored under it. Never null.
    std::shared_ptr<FontFace> resolveFontFace(const QByteArray &name);
    // The face a font dictionary shows with: the Type 42 program defined with it or with the
    // font it was copied from (its __program), else the face of its name; when nothing is found
    // for that name (a re-encoded or renamed copy such as "Times-Roman@0"), the face of the
    // font it was copied from (its __name) when that one is found. Never null.
    std::shared_ptr<FontFace> fontFaceOf(const PsObject &font);
    // The same without the answer kept from the last call.
    std::shared_ptr<FontFace> findFontFace(const PsObject &font);
    // What findfont gives for a name the job has not defined: FontName and __name, FontType 1,
    // FontMatrix, the FontBBox of the name's face and its Encoding (the face's own for Symbol
    // and ZapfDingbats, StandardEncoding otherwise), PaintType 0, CharStrings (the face's glyph
    // names) and Private; with __program, the key of the Type 1 program last recorded under the
    // name, which the dictionary keeps.
    PsObject hostFontDict(const QByteArray &name);
    // The device's font handle for the run's glyphs when text is written as fonts on a device
    // that takes fonts (writesTextAsFonts) and the face's program can be embedded; -1 otherwise.
    int embedFontFace(const std::shared_ptr<FontFace> &face, const GlyphRun &run);
    // Reports once per font name that a substitute (or nothing) stands in for it.
    void reportMissingFont(const FontFace &face);
    // The current font's FontName, else its __name, else "Helvetica".
    QByteArray currentFontName() const;
    // The current font's matrix from glyph space (1000 units per em) to user space.
    PdfMatrix currentFontMatrix() const;
    // Shows, measures (neither flag) or outlines (charpath) the bytes with the current font and
    // returns the total advance in user space and 0. Never fails.
    std::pair<double, double> showText(const QByteArray &bytes, bool paint, bool charpath, const ShowOptions *options);
    // showText for base fonts (Type 1, Type 42 and fonts only named): each byte selects a glyph
    // of the font's face.
    std::pair<double, double> showBaseFontText(const QByteArray &bytes, bool paint, bool charpath,
                                               const ShowOptions *options);
    // showText for Type 3 fonts: runs the glyph procedures; paint draws, advance moves the
    // current point.
    std::pair<double, double> showType3Text(const QByteArray &bytes, bool paint, bool advance,
                                            const ShowOptions *options);
    // Puts the glyphs of one show operation on the page: filled with the pattern colour, as
    // outlines (handle -1) or as glyphs of an embedded font. An empty run does nothing. The
    // run's outlines arrive in glyph space; those drawn are mapped by their glyph's matrix
    // (with the nonzero rule), those placed as glyphs of the font are dropped.
    void paintGlyphs(GlyphRun &run, const QByteArray &fontName, int fontHandle);
    // Whether paintGlyphs places the shape as a glyph of its font when the font is loaded (a
    // glyph id and a text other than U+FFFD): its outline is then never drawn.
    static bool placedAsFontGlyph(const GlyphShape &shape);
    // Whether the glyphs shown next with a face loaded under this device font handle go out as
    // font glyphs (placedAsFontGlyph) rather than outlines: a device that takes fonts, not
    // filled with a pattern.
    bool paintsFontGlyphs(int fontHandle) const;
    // The font programs, glyph maps, faces and reports of the job (made on first use).
    PsFontStore &fontStore();
    std::int32_t type3Depth = 0;
    // Bytes the font store holds (programs and faces); part of the live bytes.
    std::int64_t fontStoreBytes = 0;

    // --- CID-keyed fonts ----------------------------------------------------------------------
    // Font data per sfnts array, keyed by the identity of the array's storage; at most 32.
    QHash<const void *, std::shared_ptr<CidFontData>> cidFonts;
    // The embedded-font records of the job by key, and the index of the font-name comments of
    // the program text (made on first use).
    QHash<QByteArray, std::shared_ptr<EmbeddedCidFont>> embeddedCidFonts;
    std::shared_ptr<CidNameComments> cidNameComments;
    // The name a CID font is embedded and looked up on the host under.
    QByteArray cidFontName(const PsObject &font);
    // The record of a font's instance, found or made.
    std::shared_ptr<EmbeddedCidFont> embeddedCidFont(const CidFontData &data, const PsObject &font,
                                                     std::int32_t instance);
    // The data of a CIDFont's sfnts array, made once per array; null when sfnts is no array.
    std::shared_ptr<CidFontData> cidFontData(const PsObject &font);
    // StartData ((Binary) or (Hex), length): reads a CIDFontType 0 font's data from the program
    // text after the operator into the font dictionary on top of the dictionary stack, makes it
    // the CIDFont resource of its CIDFontName and leaves that dictionary and the one below it
    // (the CIDInit procedure set). A wrong operand or short data is warned of once per font.
    void startCidData();
    // StartData of a font set (font set name, byte count): reads that many bytes of CFF data
    // from the program text after the operator and defines each font of it, a name-keyed font
    // with definefont, a CID-keyed one as CIDFont resource (CIDFontType 0). Data that cannot
    // be read are passed over all the same, and the log says so once per font set.
    void startFontSetData(const PsObject &setName, const PsObject &count);
    // The FreeType face of a CID-keyed font of a font set (glyph index = CID, outlines at the
    // face's units per em); null for other fonts.
    std::shared_ptr<FontFace> cffCidFace(const PsObject &font);
    // The face of a CIDFontType 0 font's StartData data (glyph index = CID, charstring units);
    // null without data. Warns once when FreeType refuses the data; the record then has no face.
    std::shared_ptr<FontFace> cidType1Face(const PsObject &font);
    // The text of a CID of such a font that the host's copy of the font (found by the font's
    // name) gives the glyph of the same outline; empty when none does.
    QString cidType1HostText(const PsObject &font, std::int64_t cid);
    // cidGlyph for a CIDFont without a program: a face of its CIDSystemInfo's ordering stands
    // in (Noto CJK for Japan1, GB1, CNS1 and Korea1, else the face of its name), which the log
    // names once; outline and width in glyph space (1000 per em).
    void cidStandInGlyph(const PsObject &font, std::int64_t cid, QPainterPath *outline, double *width);
    // cidGlyph for a CIDFontType 0 face: outline and width in charstring units times scale;
    // true when the glyph loaded (its glyph index is the CID).
    bool cidType1Glyph(const FontFace &face, const PsObject &font, std::int64_t cid, QPainterPath *outline,
                       double *width, double scale = 1.0);
    // The face that holds glyph index glyph: a directory font is collected again when its
    // directory changed since the last collection. Null when the program cannot be opened.
    struct FT_FaceRec_ *cidFontFace(CidFontData &data, const PsObject &font, std::int64_t glyph);
    // The glyph of a CID of a CIDFont: width (glyph space, 1000 per em) is 1000 unless the face
    // gives one; outline and glyphIndex are set only when the glyph loads. Problems warn once.
    // outlineKey, when given, is set to the key of the outline (the face's serial and the glyph,
    // as the font store keeps it) for a glyph of the font's own program, else 0.
    void cidGlyph(const PsObject &font, std::int64_t cid, QPainterPath *outline, double *width, int *glyphIndex,
                  quint64 *outlineKey = nullptr);
    // The Unicode text of one character of a composite font (or of a CIDFont shown directly).
    // showText for composite fonts and CIDFonts: codes through the CMap to
    // CIDs of the first descendant (or the CIDFont's bytes with codeHighBits), drawn from
    // cidGlyph; a CID without a glyph advances by 1000 glyph units.
    std::pair<double, double> showCompositeText(const QByteArray &bytes, bool paint, bool charpath,
                                                const ShowOptions *options);
    // Text in a composite font of FMapType 2 (8/8 mapping) and base-font descendants: each
    // pair of bytes is a font number, which selects a descendant through the font's Encoding
    // and FDepVector, and a character code shown with that descendant (its matrix followed by
    // the composite font's). Runs of one font number are shown together.
    std::pair<double, double> showMappedText(const QByteArray &bytes, bool paint, bool charpath,
                                             const ShowOptions *options);
    // The device's font handle for a run of a CIDFont's glyphs when text is written as fonts
    // (writesTextAsFonts); -1 when its glyphs go out as outlines. A CIDFontType 0 font of
    // StartData data is embedded from that data (glyph id = CID).
    int embedCidFont(const PsObject &cidFont, const GlyphRun &run);
    // The Unicode text of a character of a string shown with a composite font (or a CIDFont);
    // sources starts empty for each string and keeps what its first character looked up.
    QString compositeCharText(CharTextSources &sources, const PsObject &cidFont, const PsObject &rootFont, quint32 code,
                              int codeLength, std::int64_t cid, int glyphIndex);

    // --- Resources ----------------------------------------------------------------------------
    // Category key text -> key text -> value.
    QHash<QByteArray, PsDictTable> resourceStore;

    // --- Warnings, execution and save levels ----------------------------------------------
    QSet<PsKey> onceKeys;
    // The kinds warnRepeated met, in order, with how often each came.
    std::vector<std::pair<QByteArray, std::int64_t>> repeatedWarnings;
    // Executable names met that nothing defines, each occurrence counted (the warning comes once).
    std::int64_t unknownNamesMet = 0;
    // Procedures and other executed values nested deeper than this end the job with
    // execstackoverflow, and so does native stack use past kMaxNativeStackBytes below
    // stackMarker (the frame that started the run), whichever comes first.
    static constexpr std::int32_t kMaxExecDepth = 250;
    static constexpr std::ptrdiff_t kMaxNativeStackBytes = 0x80000;
    std::int32_t execDepth = 0;
    const char *stackMarker = nullptr;
    // Names of the procedures running, innermost last; each name outlives its entry.
    std::vector<const QByteArray *> procedureTrace;
    std::vector<PsSaveLevel> saveLevels;
    PsJobLimits limits;
    std::int64_t executedOperators = 0;

    // --- Main loop and operand access -------------------------------------------------------
    // Runs the program from the read position to its end. PsAbort and every exception other
    // than PsStop and PsExit propagate.
    void run();
    void push(const PsObject &value) { operandStack.push_back(value); }
    void push(PsObject &&value) { operandStack.push_back(std::move(value)); }
    void pushNumber(double value)
    {
        PsObject &o = operandStack.emplace_back();
        o.type = PsObjectType::Number;
        o.number = value;
    }
    void pushBool(bool value)
    {
        PsObject &o = operandStack.emplace_back();
        o.type = PsObjectType::Boolean;
        o.boolValue = value ? 1 : 0;
    }
    // The condition of if and ifelse: true only for a literal true; the value is consumed
    // (nothing happens on an empty stack).
    bool popCondition()
    {
        if (operandStack.empty())
            return false;
        const bool condition = operandStack.back().isTrue();
        operandStack.pop_back();
        return condition;
    }
    // The top value, removed; null when the stack is empty.
    PsObject pop()
    {
        if (operandStack.empty())
            return PsObject();
        PsObject top = std::move(operandStack.back());
        operandStack.pop_back();
        return top;
    }
    // The number of the popped value; 0 when it is none (the value is consumed either way).
    double popNumber()
    {
        if (operandStack.empty())
            return 0;
        const PsObject &top = operandStack.back();
        const double value = top.type == PsObjectType::Number ? top.number : 0;
        operandStack.pop_back();
        return value;
    }
    // Defines key -> value in the top dictionary of the dictionary stack (nothing when empty).
    void defineInCurrentDict(const PsKey &key, const PsObject &value);
    // Logs "PSEngine WARNING: " + message once per key.
    void warnOnce(const QByteArray &key, const QString &message);
    // Logs "PSEngine WARNING: " + message the first time a warning of that kind comes and only
    // counts it afterwards: a program that hits the same problem in a loop gives one line, and
    // the end of the run (reportRepeatedWarnings) one more with the count.
    void warnRepeated(const QByteArray &kind, const QString &message);
    // Raises the PostScript error of that standard name (typecheck, syntaxerror ...) in the
    // operator, as a program sees it: $error records the name and the operator, and a stop is
    // left pending, which stopped takes (the errordict entries are not run). The log names the
    // error, the operator and the offending text (warnRepeated). The caller puts the operands
    // back first.
    void raiseError(const char *errorName, const char *command, const QByteArray &detail = QByteArray());
    // Logs "PSEngine WARNING: <kind> -- <n> times in all" for each kind that warnRepeated met
    // more than once, in the order the kinds first came; forgets the counts.
    void reportRepeatedWarnings();

    // --- Scanner --------------------------------------------------------------------------------
    void skipWhiteSpace();
    // The next token's bytes, a view into the program text valid until the text changes.
    QByteArrayView readToken();
    PsObject tokenToObject(QByteArrayView token);
    PsObject readProcedure();
    QByteArray readLiteralString();
    QByteArray readHexString();
    // The token operator's scan of other text: reads one token of text from offset as the
    // scanner reads the program (procedures, strings and numbers whole, "//" names looked up)
    // and answers its value and the offset after it, one white-space byte that ends the token
    // included; none when only white space and comments remain. The program text, the read
    // position and the separator flag are as they were afterwards.
    std::optional<std::pair<PsObject, qsizetype>> scanToken(const QByteArray &text, qsizetype offset);
    // Up to 2n hex digits from the read position; the flag tells whether all were found.
    std::pair<QByteArray, bool> readHexData(qsizetype n);

    // --- Files, filters and images ------------------------------------------------------------
    // The separator rule of the read operators: unless a separator was skipped since the
    // scanner's last token, one white-space byte at the read position is consumed (with a
    // following LF when crLf and the byte is CR). markSkipped sets separatorSkipped afterwards.
    void skipReadSeparator(bool crLf, bool markSkipped);
    // Decodes a filter chain that is not decoded yet (from the program text, or from the
    // chain it was made over); nothing for a decoded chain.
    void decodeFilterChain(const PsObject &chain);
    // Decodes one chain whose inner chain, if any, is decoded.
    void decodeOneChain(const PsObject &chain);
    // The decoded data of a chain (decoding it first if needed) and its read offset.
    QByteArray peekFilterChain(const PsObject &chain, qsizetype *offset);
    // Moves a decoded chain's read offset.
    void seekFilterChain(const PsObject &chain, qsizetype offset);
    // bytesavailable: what remains of a decoded chain; -1 for any other file or value.
    std::int64_t bytesAvailable(const PsObject &file) const;
    // The filter operator.
    void makeFilter();
    // Up to count bytes of a chain from its read offset (all that remains for a negative
    // count), decoding it first if needed; advances the offset.
    QByteArray readFilterChain(const PsObject &chain, qsizetype count);
    // The data of an image data source: string, chain, procedure, program file or a bare
    // filter file that reads the program text.
    QByteArray readDataSource(const PsObject &source, qsizetype count);
    // Where the samples of an image that reads the program text itself lie: after the
    // separator, the next count bytes (as many as the text holds), the read position moved
    // behind them; none when the text ahead is hex (the caller reads it as a hex string).
    struct ProgramSamples {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    std::optional<ProgramSamples> takeProgramSamples(qsizetype count);
    // The rows of an image's data source read as they are drawn: a procedure, or the program
    // text itself (hex text is read whole); none for the other sources, which are read whole.
    std::optional<ImageSampleRows> streamedSampleRows(const PsObject &source, std::int64_t count, std::int64_t stride);
    // Runs a procedure data source again and again and gathers the strings it gives, until it
    // gives an empty string or no string, `enough` answers true for what was gathered, or
    // 999,999 calls were made. Errors of the procedure pass through.
    QByteArray readProcedureData(const PsObject &procedure, const std::function<bool(const QByteArray &)> &enough);
    // The JPEG bytes to hand to the device instead of samples, or empty: the source is a
    // chain ending in a DCT stage whose decoded data was exactly the gathered bytes and is
    // consumed to its end.
    QByteArray jpegPassThrough(const PsObject &source, qsizetype gathered);
    // image (mask false) and imagemask (mask true), operand and dictionary form.
    void imageOperator(bool mask);
    // Decodes samples through the Decode list into colours and hands the image to the device
    // (as a JPEG when jpeg is given and the image allows it, CMYK images with their samples).
    // The rows are read to their end whatever is drawn.
    void drawSampledImage(int width, int height, int bpc, const PsObject &space, QList<double> decode,
                          ImageSampleRows &rows, const PdfMatrix &imageMatrix, const QByteArray &jpeg);

    // --- Execution --------------------------------------------------------------------------
    // The stored value of a key on the dictionary stack, searched from the top; none when no
    // dictionary holds it. The pointer is valid until the dictionary changes.
    const PsObject *lookupName(const PsKey &key) const;
    // Run a name, a value or a built-in for a C++ operator: an exit or stop that the code
    // performs and does not handle itself is thrown as PsExit or PsStop.
    void executeName(const QByteArray &name);
    void executeObject(const PsObject &value);
    // The same runs for the interpreter's own control flow: an exit or stop is left pending in
    // pendingControl when they return, for the caller to take or pass on.
    void callName(const QByteArray &name);
    void callObject(const PsObject &value);
    void callOperator(const QByteArray &name);
    // Clears a pending exit or stop and throws it as PsExit or PsStop; nothing when none is pending.
    void throwPendingControl()
    {
        if (pendingControl != PsPendingControl::None) [[unlikely]]
            throwPendingControlNow();
    }
    // Clears a pending control and answers it.
    PsPendingControl takePendingControl()
    {
        const PsPendingControl pending = pendingControl;
        pendingControl = PsPendingControl::None;
        return pending;
    }
    PsPendingControl pendingControl = PsPendingControl::None;
    // Runs the elements of a procedure body, which the caller holds unchanged while it runs;
    // stops after the element that leaves an exit or stop pending.
    void runBody(const PsElementList &body);
    // Runs a procedure's body as one call: the execution depth, the work counted for the call,
    // the memory check after it. The caller holds the body unchanged while it runs.
    void runProcedureBody(const PsElementList &body);
    // Runs an executable string's bytes as program text, token by token as exec runs a filter
    // chain, as one call (execution depth, work counted); stops after the token that leaves an
    // exit or stop pending. Text that does not scan (an unterminated string or procedure) is
    // read as the token operator reads it.
    void runStringText(const PsObject &string);
    void runOperator(const QByteArray &name);
    void bindProcedure(const PsObject &value, int depth);
    // Throws PsLimitStop (execstackoverflow) after the once-only execstackoverflow warning.
    [[noreturn]] void reportExecStackOverflow();

    // --- Save and restore ---------------------------------------------------------------------
    // Records the container of the value in the innermost save level before it changes in place.
    void rememberForRestore(const PsObject &value);
    // Records an array interval's root list, which a write through the interval also changes.
    void rememberRootForRestore(const PsObject &value);
    void restoreLevels(qsizetype count);

    // --- Graphics state -----------------------------------------------------------------------
    InterpGState saveGraphicsState() const;
    void restoreGraphicsState(const InterpGState &state);
    void resetGraphicsState();
    // Paints the open page's rectangle white on the device (document-mode erasepage); the
    // graphics state does not change. Nothing happens without an open page or device.
    void erasePage();
    // The device colour of a colour space and its components; runs tint transforms and lookup
    // procedures of the program. Callers start at depth 0.
    DeviceColor deviceColor(const PsObject &space, const QList<double> &components, int depth = 0);
    // Makes the space and components the current colour (nothing while the colour is locked).
    void setColor(const PsObject &space, const QList<double> &components);
    // Makes a pattern dictionary the current colour.
    void setPattern(const PsObject &pattern);

    // --- Budgets ------------------------------------------------------------------------------
    // Live bytes the job holds now (payloads made since the interpreter started, plus the operand stack).
    std::int64_t liveBytes() const
    {
        // The capacities in bytes are the distances from the stacks' first slots to their ends.
        const auto capacityBytes = [](const std::vector<PsObject> &stack) {
            return reinterpret_cast<const char *>(stack.data() + stack.capacity())
                   - reinterpret_cast<const char *>(stack.data());
        };
        // The gsave stack's states share their paths and lists with the live state; their own
        // records are what a gsave loop piles up. The device's page content grows with every
        // painting on a page that is never shown.
        const auto gsaveBytes = std::int64_t(gstateStack.size()) * kSavedStateBytes;
        return psPayloadBytes() - m_payloadBaseline + fontStoreBytes + gstateObjectBytes + capacityBytes(operandStack)
               + capacityBytes(dictStack) + gsaveBytes + std::int64_t(pageCount) * kPageBytes
               + (device ? deviceHeldBytes() : 0);
    }
    // What one begun page costs the conversion until its end, once its content is written out
    // (the content of the page under way is the device's, counted above): the writer's records
    // of the page and what the stages that read the job's PDF back hold per page (measured at
    // under 1 KiB: page objects are parsed again as a pass reaches them, not kept). A program
    // that ends pages without end thus passes the memory budget like any other, while a job of
    // some 190,000 small pages fits the default budget.
    static constexpr std::int64_t kPageBytes = 1024;
    // What one gsave level holds: its record (an allocation of its own in the deque) with the
    // allocator's overhead and the deque's pointer to it.
    static constexpr std::int64_t kSavedStateBytes = std::int64_t(sizeof(InterpGState)) + 32;
    // The bytes the device holds for the page under way (PsDevice::heldPageBytes).
    std::int64_t deviceHeldBytes() const;
    // Ends the job with PsAbort when holding extra more bytes would pass the memory budget.
    void checkMemory(std::int64_t extra = 0)
    {
        if (liveBytes() + extra > limits.memoryBudget)
            abortForMemoryBudget();
    }
    // Counts units of work; ends the job with PsAbort past the operator budget.
    void countWork(std::int64_t units = 1)
    {
        executedOperators += units;
        if (executedOperators + psWorkUnits() - m_workBaseline > limits.operatorBudget)
            abortForOperatorBudget();
    }
    // Work units charged for throwing a control exception, which costs far more than an operator.
    static constexpr std::int64_t kThrowWork = 100;

    // The most dictionaries the dictionary stack holds (systemdict and userdict included). Names
    // are looked up through the whole stack, so an unbounded stack makes a begin loop quadratic.
    static constexpr std::size_t kDictStackLimit = 1000;
    // Throws PsLimitStop (dictstackoverflow) after the dictstackoverflow warning (given once, then counted).
    [[noreturn]] void reportDictStackOverflow();
    // begin and end: push a dictionary (reporting an overflow at the limit) and pop the top one
    // (the caller keeps systemdict and userdict). Name lookups cached under the stack they
    // return to stay valid.
    void beginDictionary(PsObject dictionary);
    void endDictionary();

    // Chooses the execution depth's guard; raises execDepth or stops with the overflow report.
    void enterExecution()
    {
        ++execDepth;
        const char here = 0;
        if (execDepth > kMaxExecDepth || (stackMarker && stackMarker - &here > kMaxNativeStackBytes)) [[unlikely]] {
            --execDepth;
            reportExecStackOverflow();
        }
    }

private:
    // Runs "proc if" or "proc proc ifelse" starting at body[at] when the name is the built-in;
    // answers how many elements it ran (0: none, the caller pushes the procedure).
    std::size_t runConditional(const PsElementList &body, qsizetype at);
    // Runs "a b eq" or "a b ne" starting at body[at] when both names hold values that are
    // pushed and the third is the built-in; answers how many elements it ran (0: none).
    std::size_t runEquality(const PsElementList &body, qsizetype at);
    // Runs "a n b putinterval" starting at body[at] when both names hold values that are
    // pushed, n is a number and the fourth is the built-in; answers how many elements it ran.
    std::size_t runPutInterval(const PsElementList &body, qsizetype at);
    // What the operations run in place share with the skipped pushes and built-in: false, with
    // nothing done, when the built-in (the names' work charged first) would pass the operator
    // budget, since it must then find its operands pushed; else the names' work charged, the
    // stack grown exactly as that many pushes would have grown it and the built-in counted.
    bool startInPlace(std::int64_t nameWork, std::size_t pushes)
    {
        if (executedOperators + 1 + psWorkUnits() + nameWork - m_workBaseline > limits.operatorBudget)
            return false;
        psChargeWork(nameWork);
        growStackAsPushes(pushes);
        countWork();
        return true;
    }
    void growStackAsPushes(std::size_t pushes)
    {
        if (operandStack.capacity() - operandStack.size() >= pushes)
            return;
        for (std::size_t i = 0; i < pushes; ++i)
            operandStack.emplace_back();
        operandStack.resize(operandStack.size() - pushes);
    }
    [[noreturn]] void throwPendingControlNow();
    [[noreturn]] void abortForOperatorBudget();
    [[noreturn]] void abortForMemoryBudget();
    // Empties the arrays and dictionaries that only the interpreter and reference cycles
    // among them keep alive, so that cycles (a dictionary holding itself, say) are freed
    // with the interpreter, whether its roots still reach them or not. Values still held
    // from outside keep their contents.
    void releaseCycles();
    // Every array and dictionary made while this interpreter lives, for releaseCycles.
    PsPayloadRegistry m_payloads;
    std::unique_ptr<PsNameCache> m_nameCache;
    // The built-ins that runConditional and runEquality run in place.
    const OperatorEntry *m_ifEntry = nullptr;
    const OperatorEntry *m_ifElseEntry = nullptr;
    const OperatorEntry *m_eqEntry = nullptr;
    const OperatorEntry *m_neEntry = nullptr;
    const OperatorEntry *m_putIntervalEntry = nullptr;
    std::shared_ptr<PsFontStore> m_fontStore;
    // The last answers of fontFaceOf and currentFontMatrix, each with the font dictionary's table
    // it was worked out from (held weakly, so that a table made later at the same address is
    // told apart) and that table's count of changes; the face also with the font store's.
    struct FontAnswers {
        std::weak_ptr<const PsDictTable> faceTable;
        std::uint64_t faceTableChanges = 0;
        quint64 storeChanges = 0;
        std::shared_ptr<FontFace> face;
        std::weak_ptr<const PsDictTable> matrixTable;
        std::uint64_t matrixTableChanges = 0;
        bool matrixKnown = false;
        // The elements of the table's FontMatrix when it is an array, which the table keeps
        // alive while it is unchanged (their numbers are read anew every time: an array is
        // changed in place), and whether the font is of FontType 42.
        const PsElementList *matrixElements = nullptr;
        bool type42 = false;
    };
    // True when the weak reference is to the very table of the shared one.
    static bool sameTable(const std::weak_ptr<const PsDictTable> &kept, const std::shared_ptr<PsDictTable> &table)
    {
        return !kept.owner_before(table) && !table.owner_before(kept);
    }
    mutable FontAnswers m_fontAnswers;
    std::int64_t m_payloadBaseline = 0;
    std::int64_t m_workBaseline = 0;
    std::int64_t m_passCounter = 0;
};

// Lowers Interp::execDepth when the scope it guards is left. Construct after enterExecution().
class ExecDepthGuard {
public:
    explicit ExecDepthGuard(Interp &interp) : m_interp(interp) { m_interp.enterExecution(); }
    ~ExecDepthGuard() { --m_interp.execDepth; }
    ExecDepthGuard(const ExecDepthGuard &) = delete;
    ExecDepthGuard &operator=(const ExecDepthGuard &) = delete;

private:
    Interp &m_interp;
};

// Runs one value again and again, each call as callObject would run it, an exit or stop left
// pending (the loops use it). A procedure's snapshot is kept from call to call while the procedure's list is
// unchanged, instead of being taken anew. The value must outlive the object.
class PsRepeatedCall {
public:
    PsRepeatedCall(Interp &interp, const PsObject &value) : m_interp(interp), m_value(value) {}
    void run();

private:
    Interp &m_interp;
    const PsObject &m_value;
    PsElementList m_body;
};

// Runs the built-in operator of that name; false when the name is none of them.
bool executeOperator(Interp &interp, const QByteArray &name);
void executeName(Interp &interp, const QByteArray &name);
std::uint32_t fnv1aHash(const QByteArray &bytes);
// The font dictionary's FontName when it is a name, else the fallback.
QByteArray fontNameOf(const PsObject &font, const QByteArray &fallback);
// True when the path holds more than moves.
bool pathHasSegments(const QPainterPath &path);
// The matrix that applies first and then second.
PdfMatrix matrixProduct(const PdfMatrix &first, const PdfMatrix &second);

// The work of putinterval on its three operands (destination, index, source).
void psPutInterval(Interp &in, const PsObject &dst, std::int32_t index, const PsObject &src);
// The equality of eq and ne; charges the bytes compared as work.
bool psEqualValues(const PsObject &a, const PsObject &b);
// The comparison of the texts of strings and names, charging the bytes compared as work.
inline bool psEqualBytes(QByteArrayView x, QByteArrayView y)
{
    psChargeWork(psByteWork(std::min(x.size(), y.size())));
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), size_t(x.size())) == 0);
}
// psEqualValues of two strings: the same window of one buffer is equal at once, other windows
// compare their bytes.
inline bool psEqualStrings(const PsObject &a, const PsObject &b)
{
    if (a.stringBuffer == b.stringBuffer && a.stringStart == b.stringStart && a.stringLength == b.stringLength)
        return true;
    return psEqualBytes(a.stringView(), b.stringView());
}

// The family name of a colour space value: the name itself, or the first element's name of an
// array; DeviceGray for anything else.
QByteArray colorSpaceFamily(const PsObject &space);

// True when TESK_PS_PRINT is set (read once per process).
bool psPrintWanted();

// Sends one log line through the engine's message channel.
void psLog(const QString &text);
// Program text for a log line: the bytes read as Latin-1 (PostScript strings and names carry no
// encoding; tesk::escapeLogText takes text already decoded), with control characters and
// backslashes escaped so that the text cannot break or forge a line.
QString escapeLatin1LogText(const QByteArray &bytes);

// Fills systemdict, the resource store and the dictionary stack of a new job: makes systemdict
// and userdict, enters the operator values, encodings, errordict, $error and the font
// directories, and leaves systemdict and userdict on the dictionary stack.
void fillSystemDict(Interp &interp);

// Defines the CIDInit procedure set, whose keys are bound to the CMap operators of the same
// names, as resource "CIDInit" of category "ProcSet".
void defineCIDInitProcSet(Interp &interp);
// Defines the FontSetInit procedure set, whose StartData reads the CFF data of a font set, as
// resource "FontSetInit" of category "ProcSet".
void defineFontSetInitProcSet(Interp &interp);
// The body of cshow.
void executeCshow(Interp &interp);

// A new 256-element array of glyph names: StandardEncoding for index 0, ISOLatin1Encoding for 1.
PsObject buildStandardEncodings(int index);

} // namespace teskpdf
