// PdfEngine: the one object through which the system writes PDF. One engine per output
// document at a time, used by one thread. API calls are named in lower case with underscores
// and take option lists; failures are PdfException (see the error policy below).
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_import.h"
#include "engine/pdf/pdf_content.h"
#include "engine/pdf/pdi_farbziel.h"
#include "engine/resources/pdf_color.h"
#include "engine/structure/struct_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <vector>

class QPainterPath;

namespace teskpdf {

class MappedFile;
class OptionList;
class PdfEncryptor;
class PdiDocument;
struct PdfFont;
struct PdfImage;

// One glyph of show_placed_glyphs: a glyph id (fonts loaded with encoding "glyphid") or a
// character code, the matrix mapping the glyph's em square into user space (its c/d column's
// length is the font size) and the origin in user space.
struct PlacedGlyph {
    quint16 code = 0;
    double glyphMatrix[4] = {1, 0, 0, 1};
    double x = 0;
    double y = 0;
};

// Scope kinds of the scope stack; scopeName() gives their names.
enum PdfScope : int {
    ScopeObject = 0,
    ScopeDocument = 1,
    ScopePage = 2,
    ScopeTemplate = 3,
    ScopePattern = 4,
    ScopeFont = 5,
    ScopeGlyph = 6,
    ScopePath = 7,
};

// The last failure handled under the error policy.
struct PdfLastError {
    int code = 0;
    QString message;
    QString apiName;
};

// An extended graphics state made by create_gstate (handle = index).
struct PdfGStateRecord {
    CosObj dict;
    int objNum = 0;
};

// A shading or shading pattern made by shading (handle = index).
struct PdfShadingRecord {
    CosObj dict;
    int objNum = 0;
};

// A spot colour (handle = index; kept across documents).
struct SpotColor {
    QString name;             // compared exactly, case included
    PdfColor alternate;       // the alternate colour at full tint
    int separationObjNum = 0; // Separation space of the current document, 0 while unwritten
};

// An imported page opened with open_pdi_page (handle = index; kept across documents).
struct PdiPage {
    int documentHandle = -1;
    int pageNumber = 0; // 1-based
    CosObj pageRef;     // the page's reference in the source
    double box[4] = {}; // used page box x1, y1, x2, y2 with x1 <= x2, y1 <= y2
    int rotate = 0;     // inherited Rotate, 0..359
    int formObjNum = 0; // form XObject of the current document, 0 while unwritten
    bool open = false;
    bool useTags = false;
};

// An embedded file (asset) of the document; handle = index.
struct PdfAsset {
    QString name;           // file name, the key in the name trees
    int fileSpecObjNum = 0; // its file specification dictionary
    bool isPdf = false;
    bool listed = false; // belongs in the EmbeddedFiles name tree
};

// ---- Navigation records (written at end_document; no engine call fills them) -----------

// One outline item (bookmark); items are addressed 1-based, 0 = none.
struct OutlineItem {
    QString title;
    int parent = 0;     // 1-based parent; 0 = top level
    int page = 0;       // 1-based page of the destination, for a structure destination
    CosObj destination; // null = none
    CosObj action;      // the item's own action; null = none (wins over the destination)
    bool open = false;
    int color = 0; // 0xRRGGBB; 0 = no colour
    bool bold = false;
    bool italic = false;
    QList<int> kids; // 1-based, in display order
    int objNum = 0;  // assigned by writeOutlines
};

// One entry of the Dests name tree.
struct NamedDestination {
    QString name;
    CosObj destination;
    int page = 0; // 1-based; below 1 = no structure destination
};

// An object written at the end because it needs the final page count or a structure
// destination.
struct DeferredObject {
    int objNum = 0;
    CosObj value;
    int structParentIndex = -1; // below 0 = no StructParent
    int destPage = 0;           // 1-based page of its D entry wanting an SD; 0 = none
};

// One optional-content group; layers are addressed by their 0-based index.
struct LayerEntry {
    QString name;
    int objNum = 0;
    int parent = -1; // below 0 = top level
    int label = -1;  // index into layerLabels grouping top-level layers; below 0 = none
};

// One document part (PDF 2.0); addressed by its 0-based index.
struct DocumentPart {
    int parent = -1; // below 0 = top level
    CosDict entries; // further entries of its DPart dictionary
    QList<int> kids;
    QList<int> pages; // 0-based page indexes
    int objNum = 0;
};

// One portfolio folder; addressed by its 0-based index.
struct PortfolioFolder {
    int parent = -1; // below 0 = none
    QString name;
    int objNum = 0;
    QList<int> children;
    QList<int> files; // asset handles
};

// A non-terminal form field node.
struct FormFieldParent {
    QString name;
    CosDict entries;
    QList<CosObj> kids; // references to the kid fields
    int objNum = 0;
};

// A page size option: a number, or a page format's dimension such as "a4.width" or
// "letter.height" (any case); the default when the key is absent; 2102 when neither.
double getPageDimension(OptionList &options, const QString &key, double defaultValue);

class PdfEngine : public ColorResources {
public:
    PdfEngine();
    // Frees everything; an output file of an unfinished document is removed.
    ~PdfEngine();
    PdfEngine(const PdfEngine &) = delete;
    PdfEngine &operator=(const PdfEngine &) = delete;

    // ---- Documents ----------------------------------------------------------------------
    // Opens a document written to fileName (created or truncated at once), or to memory when
    // fileName is empty. Returns 1; -1 only when the file cannot be created under
    // errorpolicy "return" (lastError then holds 3000). Everything else throws.
    int begin_document(const QString &fileName, const QString &options);
    // The zlib level of page content streams in the documents that follow (the stream
    // compression level when negative); for files that only this program reads back.
    void setContentCompressionLevel(int level) { output.setContentCompressionLevel(level); }
    // Streams deflated on worker threads while the caller goes on (PdfOutput).
    void setDeflatedAside(bool aside) { output.setDeflatedAside(aside); }
    // Streams deflated by libdeflate instead of zlib (PdfOutput::setFastDeflate).
    void setFastDeflate(bool fast) { output.setFastDeflate(fast); }
    bool fastDeflate() const { return output.fastDeflate(); }
    // Each page's Resources dictionary written as an object of its own rather than inside the
    // page dictionary: a reader of the file then walks the page tree over small page objects
    // and parses a page's resources only when it reaches the page (for files of many pages
    // that this program reads back).
    void setPageResourcesApart(bool apart) { pageResourcesApart = apart; }
    // Finishes the document and makes the engine ready for the next one. A memory document's
    // bytes are in resultBuffer afterwards.
    void end_document(const QString &options);

    // ---- Pages --------------------------------------------------------------------------
    // Width and height 0 make an A4 page.
    void begin_page_ext(double width, double height, const QString &options);
    void end_page_ext(const QString &options);

    // ---- Virtual files ------------------------------------------------------------------
    // Stores a copy of data under fileName (2110 when the name exists). Works in every scope.
    void create_pvf(const QString &fileName, const QByteArray &data, const QString &options);
    // Removes the entry when present; returns 1 in every case.
    int delete_pvf(const QString &fileName);
    // An input file: the virtual file of that name, else the file on disk (3002 when neither
    // exists, 3001 when it cannot be read). apiName names the caller in messages.
    QByteArray readFile(const QString &name, const char *apiName) const;

    // ---- Fonts --------------------------------------------------------------------------
    // A font handle for a font file, virtual file or host font ("@name" vertical, "file:N"
    // face N of a collection). Options: errorpolicy, vertical, embedding, subsetting. The same
    // name and encoding again return the first handle. -1 with lastError set on failure unless
    // errorpolicy is "exception".
    int load_font(const QString &fontName, const QString &encoding, const QString &options);
    // Writes the glyphs as one text object of the current content: one Tm per line of glyphs
    // sharing size and direction, TJ arrays with displacements where positions differ from
    // the advances, Tf only when font or size changes. An empty list writes nothing.
    void show_placed_glyphs(int fontHandle, const QList<PlacedGlyph> &glyphs);
    // The same for count glyphs in any contiguous store; invisible writes them in text render
    // mode 3 (text that paints nothing: found, selected and copied, but not seen).
    void show_placed_glyphs(int fontHandle, const PlacedGlyph *glyphs, qsizetype count, bool invisible = false);
    // The font of a handle; 1003 "Invalid font handle %1" for a handle naming none.
    PdfFont &fontByHandle(int handle) const;
    // A reference to the font's dictionary, its number reserved on the first call.
    CosObj fontObjectRef(PdfFont &font);
    bool fontCanEmbed(int handle, const QList<quint16> &glyphs, QString *reason = nullptr);
    // Non-empty bytes replace the font's PostScript name (Latin-1).
    void setFontName(int handle, const QByteArray &name);
    bool replaceFontProgram(int handle, const QByteArray &program);
    // The text recorded for a glyph, else the text the font gives it.
    QString glyphText(int handle, quint16 gid) const;
    // Records a glyph's text for the ToUnicode map unless it has one (empty text: nothing).
    void setGlyphText(int handle, quint16 gid, const QString &text);

    // ---- ICC profiles and output intents ------------------------------------------------
    // Loads a profile ("sRGB" for the built-in one) as an ICCBased colour space (the handle is
    // the space's object number) or, with usage=outputintent, as an output intent.
    int load_iccprofile(const QString &profileName, const QString &options);
    // Records the output intent's component count; a PDF/A document whose intent is gray or
    // CMYK gets one DefaultRGB space.
    void setOutputIntentComponents(int components);

    // ---- Imported PDF documents and pages ---------------------------------------------
    // Handles are indices, never reused. open_pdi_document and open_pdi_page return -1 after an
    // error (recorded as the last error) unless their errorpolicy is exactly "exception".
    // `mapping`: a mapping whose bytes are the file's; the document keeps it and gives back its
    // pages as it reads them (see PdiDocument::open).
    int open_pdi_document(const QString &fileName, const QString &options,
                          std::shared_ptr<const MappedFile> mapping = nullptr);
    // A document the caller opened and keeps, for import under a handle as open_pdi_document
    // gives: it is read, not opened again, and stays the caller's (it must outlive the handle or
    // the engine). What its reading notes stays in its notes.
    int share_pdi_document(PdiDocument &document);
    void close_pdi_document(int doc);
    int open_pdi_page(int doc, int pageNumber, const QString &options);
    void close_pdi_page(int page);
    // width, height (swapped for Rotate 90 and 270), rotate, pagenumber, xid; 2101 otherwise.
    double info_pdi_page(int page, const QString &keyword, const QString &options);
    // Draws the page, written once per output document as a form XObject, into the current
    // page, template or pattern.
    void fit_pdi_page(int page, double x, double y, const QString &options);
    // Declares that the imported document's content streams that carry FlateDecode alone were
    // deflated from their content by this engine's writer at `level` (a file this program wrote
    // for itself). A page whose one content stream is such a stream, placed without colour
    // conversion into an output written at that level, takes the stream's bytes as they are:
    // they are the bytes the output would make, so nothing is inflated and deflated again.
    void setPdiContentLevel(int doc, int level);
    // action=copyoutputintent: 1 when the source's output intents were copied, -1 when it has none.
    int process_pdi(int doc, int page, const QString &options);
    // The open document or page of a handle; 1003 otherwise.
    PdiDocument &checkPdiDocument(int doc) const;
    PdiPage &checkPdiPage(int page);
    // Object number of the page's form XObject in the current output document (written at the
    // first call). structParents: the form's StructParents, or -1 for none.
    int writePdiPageForm(PdiPage &page, int structParents);
    // The colour target of page imports; none by default.
    void setColorTarget(std::shared_ptr<PdiFarbziel> target) { colorTarget = std::move(target); }
    const std::shared_ptr<PdiFarbziel> &getColorTarget() const { return colorTarget; }
    // The PDF/A and PDF/X conformance levels begin_document took ("PDF/A-1b:2005", "PDF/X-4",
    // ...) of the current document; empty when none was asked for.
    const QString &pdfaConformance() const { return pdfaLevel; }
    const QString &pdfxConformance() const { return pdfxLevel; }

    // ---- Drawing and graphics states --------------------------------------------------
    void save();
    // 1004 "restore() without matching save()" when only the initial state is left.
    void restore();
    // Multiplies the current transformation by (a b c d e f); written as "cm" before the next
    // operator line.
    void concat(double a, double b, double c, double d, double e, double f);
    // Starts a path (pushes the path scope unless it is the innermost already).
    void moveto(double x, double y);
    void lineto(double x, double y);
    void curveto(double x1, double y1, double x2, double y2, double x3, double y3);
    // The path's elements as moveto, lineto and curveto write them, in one call (a path starts
    // with a move-to element); nothing for a path without elements. Scopes as moveto.
    void appendPath(const QPainterPath &path);
    // Paint or clip the path and end the path scope.
    void fill();
    void stroke();
    void clip();
    // 2110 "Illegal line width %1" for a width of 0 or less.
    void setlinewidth(double width);
    // linewidth, linecap, linejoin, miterlimit, flatness, dasharray/dashphase, fillcolor,
    // strokecolor, fillrule and gstate; each writes its operator only when the value changes.
    void set_graphics_option(const QString &options);
    void setGraphicsOptions(OptionList &options);
    // The options fillrule; linecap, linejoin and miterlimit; dasharray and dashphase, for
    // callers that set them on every drawing call: the same checks, the same operators, no
    // option text. A miter limit or dash value that is no finite number throws 2102 as its
    // option would (the cap and join before it are set).
    void setFillRule(bool evenOdd);
    void setLineStyle(int cap, int join, double miterLimit);
    void setDash(const QList<double> &dashes, double phase);
    // Writes an ExtGState dictionary and returns its handle (valid until end_document).
    int create_gstate(const QString &options);
    // "/GSn gs" unless every key of the state was last set by this handle already.
    void set_gstate(int gstate);

    // ---- Colours, colour spaces and shadings --------------------------------------------
    // Sets the fill and/or stroke colour (fstype "fill", "stroke", "fillstroke" or "both")
    // from a colour space name and up to four values.
    void setcolor(const QString &fstype, const QString &colorspace, double c1, double c2, double c3, double c4);
    // The same for a gray, RGB or CMYK colour made by the caller, for one of fill or stroke.
    void setDeviceColor(bool fill, PdfColor::Kind kind, double c1, double c2, double c3, double c4);
    // A reference to the colour space object of a Lab (4), spot (5), DeviceN (6) or pattern
    // (7) colour, written on first use in the document. 1003 for handles that name nothing.
    CosObj colorSpaceObject(int kind, int handle) override;
    // The handle of the spot colour with this name, defined when new (1002 without document).
    int spotColorIndex(const QString &name) override;
    // currentContent().resourceName(...): 1002 when no page, template or pattern is open.
    QByteArray contentResourceName(const QByteArray &category, qint32 key, const CosObj &object,
                                   const QByteArray &prefix) override;
    // Writes an axial or radial shading with its function; returns the shading handle.
    int shading(const QString &shtype, double x0, double y0, double x1, double y1, double c1, double c2, double c3,
                double c4, const QString &options);
    // Paints a shading: "/Shn sh".
    void shfill(int shading);

    // ---- Form XObjects drawn through the engine -------------------------------------------
    // Opens a form XObject with the bounding box x1 y1 x2 y2 (form space) in page, template or
    // pattern scope (1002 elsewhere) and enters the template scope: the drawing calls that
    // follow write its content, and the resources they name are its own.
    void beginFormXObject(double x1, double y1, double x2, double y2);
    // Closes the form opened last (1002 outside the template scope) and writes it; its handle
    // (valid until end_document), or -1 when nothing was written into it (no object then).
    int endFormXObject();
    // Draws the form under the matrix: "q", the matrix as "cm" (left out when identity),
    // "/Fmn Do", "Q". 1003 for a handle that names no form of this document.
    void placeFormXObject(int form, const PdfMatrix &matrix);
    // Draws the form under the matrix in force: "/Fmn Do" alone, for callers that set the
    // matrix and save the state themselves. 1003 as placeFormXObject.
    void drawFormXObject(int form);
    // For callers that write many forms' "Do" lines at once: the form's name in the current
    // content's resources (entered there at its first use), and the lines (without the last
    // line feed) written into that content. 1002 outside page, template and pattern scope,
    // 1003 as placeFormXObject.
    const QByteArray &formResourceName(int form)
    {
        // Inline where the form is named already in an open content: every glyph of outlined
        // text comes here.
        const int scope = scopeStack.last();
        if ((scope == ScopePage || scope == ScopeTemplate || scope == ScopePattern) && form >= 0
            && form < formObjNums.size() && !openContents.empty())
            return openContents.back()->formName(form, kFormResourceBase + form, formObjNums[form]);
        return checkedFormResourceName(form);
    }
    void writeFormLines(QByteArrayView lines);
    // Writes a Type 2 (exponential) function and returns its object number.
    int writeType2Function(const QList<double> &c0, const QList<double> &c1, double n);

    // ---- Images -------------------------------------------------------------------------
    // Loads an image file (JPEG kept as DCT data, other formats decoded) or raw samples
    // ("raw"); returns the image handle, or -1 after a failure unless errorpolicy=exception.
    int load_image(const QString &imagetype, const QString &fileName, const QString &options);
    // Places the image with its reference point at (x, y) of the current user space.
    void fit_image(int image, double x, double y, const QString &options);
    // Loads 8-bit samples as load_image "raw" does without options, from memory. With
    // deflated, `samples` is their zlib stream (as flateCompress makes it at the document's
    // compression level), written as it is instead of being deflated again. Throws as
    // load_image does with errorpolicy=exception.
    int loadSampledImage(int width, int height, int components, QByteArray samples, bool deflated);
    // The zlib level of the streams the document deflates (0: none).
    int compressionLevel() const { return output.compressionLevel(); }
    // Ends the use of a handle; a placed image is written at once.
    void close_image(int image);
    // Writes the XObject of a placed image once, after the conformance reductions.
    void writeImage(PdfImage &image);

    // ---- Tagging ------------------------------------------------------------------------
    // Opens a structure element or artifact (tagged documents only, 1004 otherwise) and
    // returns its id (index + 1); withContent starts its marked-content sequence on the page.
    int begin_item(const QString &tagName, const QString &options, bool withContent);
    // Ends the item with that id (1003 outside 1..number of items) and resumes the sequence
    // of the item that becomes current.
    void closeItem(int id);
    // Opens the sequence of item index in the current page content (nothing elsewhere).
    void beginMarkedContent(int item);
    // Ends the open sequence; one in which nothing was drawn is taken back.
    void closeMarkedContent();
    // The structure items of the current document; id = index + 1.
    const QList<StructItem> &structureItems() const { return structItems; }

    // ---- State, scopes and errors -------------------------------------------------------
    // Throws 1002 "Function %1() must not be called in '%2' scope" unless the innermost scope
    // is one of allowed.
    void checkScope(std::initializer_list<int> allowed, const char *functionName) const;
    // Throws 1002 "No document open" in the object scope.
    void requireDocument() const;
    bool isPdf20() const;
    void setLastError(const char *functionName, const PdfException &error);
    // The innermost open content; 1002 "No page, template or pattern open" when none.
    PdfContent &currentContent();
    // Bytes of content text held by the open page, templates and patterns so far.
    std::int64_t openContentBytes() const;
    int currentScope() const { return scopeStack.last(); }
    bool isTagged() const { return tagged; }
    // The output's PDF version text ("1.7", "2.0", ...).
    QByteArray pdfVersion() const;
    // Title for PDF/X Info and XMP: the output file's complete base name, "Untitled" for memory.
    QString documentTitle() const;
    // The AF array of the option associatedfiles, null when absent; 2110 for unknown handles.
    CosObj associatedFiles(OptionList &options, const char *apiName) const;

    PdfLastError lastError;  // last failure handled under errorpolicy "legacy"/"return"
    QByteArray resultBuffer; // the finished document of a memory output

private:
    friend class TagScope;
    friend class StructImporter;
    friend class PdfEngineTestAccess; // built only into the tests

    void readViewerSettings(OptionList &options);
    void readViewerPreferences(OptionList &nested);
    void readSecurityOptions(OptionList &options);
    int writeEncryptDict();
    void writePage(PdfContent &page, const QString &options);
    void preflight() const;
    int writeCatalog();
    int writeInfo();
    int writeMetadata();
    // Structure import of pages opened with usetags: the source's tree is taken over once per
    // document (false when it has none); linking records where the page's MCRs were placed.
    bool importPdiStructure(int doc);
    void linkPlacedStructure(const PdiPage &page, int formObjNum);
    // The innermost open content is a page (marked content is written only there).
    bool pageContentOpen() const { return !openContents.empty() && openContents.back()->kind == 0; }
    // Writes the sequence line of an item (artifact or element) into content c.
    void openItemSequence(PdfContent &c, int index);
    // A page that could not be written leaves the page list: its MCIDs (owned by mcidItems)
    // and the placed forms linked on it are taken back out of the items.
    void forgetPageStructure(int pageIndex, const QList<int> &mcidItems);
    void writeAcroForm(QMap<QByteArray, CosObj> &catalog);
    int writeDocumentParts(QMap<QByteArray, CosObj> &catalog);
    void writeEmbeddedFiles(QMap<QByteArray, CosObj> &catalog);
    void writeDestinations();
    void postProcess();
    void rewriteOutputFile(const QByteArray &bytes);
    void applyColor(PdfColor color, bool fill);
    void writeLineCap(PdfContent &content, int cap);
    void writeLineJoin(PdfContent &content, int join);
    void writeMiterLimit(PdfContent &content, double limit);
    void writeDash(PdfContent &content, const QList<double> &dashes, double phase);
    PdfImage *imageRecord(int handle) const;
    std::unique_ptr<PdfImage> loadImageRecord(const QString &imagetype, const QString &fileName, OptionList &options);
    void resetDocument();
    int writeIccBasedSpace(const QByteArray &profile, int components, const QByteArray &alternate);

    // Members are destroyed in reverse order: output is declared first so that it goes last
    // and removes an unfinished file after everything that could still write has gone.
    PdfOutput output;
    // show_placed_glyphs' text, kept with its room from one run to the next.
    QByteArray placedText;
    QString errorPolicy = QStringLiteral("return");
    QList<int> scopeStack{ScopeObject};
    std::vector<std::unique_ptr<PdfContent>> openContents;
    std::vector<std::unique_ptr<PdfContent>> patternContents;
    QList<int> pageObjNums;
    bool pageResourcesApart = false;
    int pagesObjNum = 0;
    int pageCounter = 0;

    // Handle lists; handles are indices and never reused.
    std::vector<std::unique_ptr<PdfFont>> fonts;
    std::vector<std::unique_ptr<PdfImage>> images; // freed records leave a null slot
    QList<PdfGStateRecord> gstates;
    QList<PdfShadingRecord> shadings;
    QList<PdfShadingRecord> shadingPatterns;
    QList<int> formObjNums; // object numbers of the forms of endFormXObject, by handle
    // Resource keys of the forms in a content's XObject names, apart from images and placed pages.
    static constexpr qint32 kFormResourceBase = 0x40000000;
    // formResourceName with its checks: 1002 and 1003 as drawFormXObject.
    const QByteArray &checkedFormResourceName(int form);
    QList<SpotColor> spotColors;
    QHash<QString, int> spotColorByName; // name -> index in spotColors
    int labColorSpaceObjNum = 0;
    std::vector<std::shared_ptr<PdiDocument>> pdiDocuments;
    QList<PdiPage> pdiPages;
    QHash<int, PdiObjectMap> pdiObjectMaps; // per imported document, for the current output
    QHash<int, int> pdiContentLevels;       // per imported document, see setPdiContentLevel
    std::shared_ptr<PdiFarbziel> colorTarget;

    // ICC profiles and output intents.
    QHash<QString, int> profileCache;
    QHash<int, int> profileComponents;
    CosObj outputIntents;
    int outputIntentComponents = 0;
    int defaultRgbObjNum = 0;

    // Document settings of begin_document.
    int extensionLevel = 0;
    QString pdfaLevel;
    QString pdfxLevel;
    QString pdfuaLevel;
    QString pdfvtLevel;
    bool tagged = false;
    QString lang;
    QMap<QByteArray, QByteArray> roleMap;
    QString structureType = QStringLiteral("weak");
    QByteArray pageMode;
    QByteArray pageLayout;
    QMap<QByteArray, CosObj> viewerPreferences;
    bool hasViewerPreferences = false;
    bool optimize = false;
    bool linearize = false;
    QString tempDirName;
    QString outputFileName;
    std::unique_ptr<PdfEncryptor> encryptor; // none when the document is not encrypted

    // End-of-document data.
    QMap<QString, QString> documentInfo; // information entries; no call fills them yet
    QDateTime documentDate;
    CosObj associatedFilesObj;

    // Structure and navigation.
    int currentItem = -1;
    int formStateIndex = -1;
    bool markedContentOpen = false;
    // Tagged structure of the current document (reset with it, see resetDocument).
    QList<StructItem> structItems;                 // item id = index + 1
    QList<int> openItems;                          // indexes of open items, in opening order
    QList<int> rootKids;                           // kids of the structure tree root
    QHash<QByteArray, int> structIds;              // element id -> item index
    QList<StructParentObject> structParentObjects; // objects written as OBJR kids
    QHash<int, PdiStructImport> structImports;     // per source document handle
    QList<QList<int>> placedFormParents;           // per placed form: item index per MCID
    bool warnedFormMarkedContent = false;          // usetags: MCR with Stm in the source
    bool warnedPlacedAgain = false;                // usetags: a page placed a second time
    bool warnedAttributeClasses = false;           // usetags: /C of the source
    QByteArray userXmpPacket;                      // merged into the engine's packet when not empty
    // Once per engine, not per document.
    bool warnedRefBelow20 = false;
    bool warnedListNumbering20 = false;
    QList<QList<int>> pageParentLists; // per page index: structure item per MCID
    QList<PdfAsset> assets;

    // Virtual files.
    QHash<QString, QByteArray> pvf;

    // ---- Navigation and document parts (navigation.cpp) ---------------------------------
    int writeOutlines();
    CosObj writeDestination(const CosObj &destination, int page);
    int findStructElemForPage(int pageIndex);
    CosObj layerOrder() const;
    int builtinHelveticaFont();
    void writeNamedDestinations(QMap<QByteArray, CosObj> &catalog);
    void writeOCProperties(QMap<QByteArray, CosObj> &catalog);
    void resetNavigation();

    QList<OutlineItem> outlineItems;
    QList<NamedDestination> namedDestinations;
    QList<DeferredObject> deferredObjects;
    QHash<int, int> pendingPageObjects; // 1-based page number -> reserved object number
    QList<LayerEntry> layers;
    QStringList layerLabels;
    QList<DocumentPart> documentParts;
    QList<int> openDocumentParts; // stack of open part indexes
    QList<PortfolioFolder> portfolioFolders;
    bool portfolioView = false;
    QList<CosObj> formFields; // the AcroForm's Fields entries
    QList<FormFieldParent> formFieldParents;
    bool needAppearances = false;
    int formFontHandle = -1; // a loaded font used as Helv; -1 = built-in Helvetica
    int builtinHelveticaObjNum = 0;
    bool noStructElemWarned = false;
    // Per page, the element standing for it through placed-page marked content only; built
    // once per document on first use (the items no longer change at end_document).
    struct {
        bool built = false;
        QHash<int, int> exact; // page -> first element whose lowest such page it is
        QHash<int, int> any;   // page -> first element with such content on it
    } streamElems;
};

// Guard of the tag option of placing calls: opens a tagged item for the call and closes it
// when the call returns or throws.
class TagScope {
public:
    TagScope(PdfEngine &engine, OptionList &options, bool immediate);
    ~TagScope();
    TagScope(const TagScope &) = delete;
    TagScope &operator=(const TagScope &) = delete;

private:
    PdfEngine &engine;
    int item = -1;
};

} // namespace teskpdf
