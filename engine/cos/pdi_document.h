// PdiDocument: an input PDF file opened from its bytes. Objects are parsed lazily when first
// resolved and cached; a damaged file is repaired by a scan; the page tree is walked in order,
// at opening as far as its first pages and later as far as the pages asked for reach.
//
// Bad input: `open` raises PdfException 6000 for files it cannot use; everything else is
// absorbed (a missing or unreadable object is null, a bad stream length falls back to the
// "endstream" search). Work is bounded per document: nested object loads (32 per thread),
// parsing and searching (16 times the file size plus the decoded object streams), parse
// nesting (256) and page-tree depth (256).
//
// A document is used by one thread at a time; two documents on two threads are independent.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_decryptor.h"
#include "engine/cos/stream_filters.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace teskpdf {

class MappedFile;
class PdfLexer;

// Position of "%PDF-" within the first 1029 bytes, or -1.
qint64 pdfHeaderOffset(const QByteArray &bytes);
// For a file without that header: the position of its first object header ("1 0 obj") when
// nothing but white space and comment lines comes before it within the first 1029 bytes, or -1.
// Writers that drop or mangle the header leave such files; readers open them as PDF.
qint64 headerlessPdfOffset(const QByteArray &bytes);
// Whether the bytes (the whole file or at least its first 1029 bytes) begin a PDF file: a
// header, or objects from the start.
bool looksLikePdf(const QByteArray &bytes);

class PdiDocument {
public:
    // Opens a document from its bytes. `name` names it in messages; `password` is tried as
    // owner and as user password; with `ignoreEncryption` the Encrypt entry is recorded but not
    // applied. Raises PdfException 6000 on failure (nothing stays allocated).
    static std::unique_ptr<PdiDocument> open(const QByteArray &bytes, const QString &name, const QString &password,
                                             bool ignoreEncryption);
    // As open, from a mapped file that the document keeps (shared with the documents openAgain
    // makes): fileData is a view of it, and the pages of the mapping that reading touched are
    // given back by releaseFileObjects and releaseFileStreams, and after the opening, so that
    // a pass over many pages holds only the part of the file the current page needs.
    static std::unique_ptr<PdiDocument> open(std::shared_ptr<const MappedFile> file, const QString &name,
                                             const QString &password, bool ignoreEncryption);
    // Opens the same bytes again as this document was opened (password, encryption choice,
    // skipsUndecodableContent, default MediaBoxes), for another thread: the two share no
    // state but the file's bytes. The new document's notes are kept in its `notes` only, not
    // sent to the Qt message log: the caller passes on the ones that matter. Raises as open.
    std::unique_ptr<PdiDocument> openAgain() const;

    // An empty document: no file, no objects, no stream data. Callers enter objects into
    // objectCache and their stream bytes into rawStreams; object() and streamData() find them.
    PdiDocument();
    PdiDocument(const PdiDocument &) = delete;
    PdiDocument &operator=(const PdiDocument &) = delete;
    ~PdiDocument();

    // The indirect object n, null when it cannot be found or read (cached either way). Parser
    // nesting errors and decryption errors pass through, and checkFileIntact's error.
    CosObj object(int objNum);
    // Raises 6000 when the mapped file was cut short while the document read it (see
    // MappedFile::wasCut): what was read past its new end is damaged, and so is every later read.
    void checkFileIntact() const;
    // Follows references (at most 63 steps); a direct value comes back unchanged.
    CosObj resolve(const CosObj &value);

    // How many objects were parsed from the file so far (an object parsed again after a release
    // counts again): the reading work a caller caused, counted.
    qint64 objectsParsed() const { return parsedObjects; }

    // Number of pages, and a reference to page n (1-based); 2110 outside 1..count. The count
    // walks the whole page tree; page n walks it as far as page n. Once the walk reaches the
    // tree's end, the pages found are held against the count the file announces (see
    // announcedPages): the damaged-file rules then may repair the tables and walk again, or give
    // missing kids blank pages.
    int pageCount();
    CosObj page(int n);
    // min(limit, pageCount()), walking the tree only as far as page `limit`: for a range of
    // pages, so that the pages after it are not read.
    int pageCountWithin(int limit);
    // The object numbers of the pages in order (a page listed twice is there twice); walks the
    // whole tree.
    const QList<int> &pages();
    // The key's value in the node or its nearest ancestor (at most 63 dictionaries), resolved;
    // null when none has it.
    CosObj inheritedAttr(const CosObj &node, const QByteArray &key);

    // Stream data of object n after all filters; empty bytes when n is no stream dictionary.
    // Raises 6000 for unsupported filters and undecodable data, and for data decoding beyond
    // `limit` (see decodeStream).
    QByteArray streamData(int objNum, qsizetype limit = kMaxDecodedBytes);
    // Stream bytes as stored (decrypted, not decoded), or empty bytes: the caller's own, which
    // may outlive the document.
    QByteArray rawStreamData(int objNum) const;
    // As rawStreamData without a copy: a large stream of a mapped file is a view of the mapping
    // (see mapping()), valid while the document lives. Read it through const access only, and
    // keep neither it nor anything that may share its bytes (decodeStream gives unfiltered
    // bytes back as they are) beyond the document: rawStreamData is for that.
    QByteArray rawStreamView(int objNum) const { return rawStreams.value(objNum); }
    // Whether `bytes` are a view of the document's mapping rather than bytes of their own.
    bool isMappedView(const QByteArray &bytes) const;
    // After a large stream's view was read (decoded): gives its pages of the mapping back, so
    // that its bytes are not held beside what was decoded from them; with `upTo`, those of its
    // first upTo bytes only. Reading it again maps them anew.
    void giveBackStreamPages(int objNum, qsizetype upTo = -1) const;

    // Drops the objects parsed from the file's own cross-reference entries, with their stream
    // bytes, so that a long read-only pass (pages rendered one after another) does not keep
    // every object it met. They are parsed again, alike, when next resolved, and that work does
    // not count against the document's bound a second time. Objects of object streams, failed
    // loads and objects a caller entered stay; a repaired document keeps everything. Only for
    // documents whose cached objects no caller changed; not while an object is being loaded.
    void releaseFileObjects();
    // As releaseFileObjects, for stream objects alone: their bytes are what a pass over many
    // pages piles up, while the small dictionaries (page tree, resources) are met again and
    // again and stay parsed.
    void releaseFileStreams();
    // For a pass over many pages, after each page: as releaseFileStreams, and as
    // releaseFileObjects once the objects held number more than 4096 and twice what the last
    // such release left, so that the dictionaries every page reads (the page tree, shared
    // resources) mostly stay parsed while those of pages gone by do not pile up.
    void releasePageObjects();
    // As releaseFileObjects, for one object: a reader that takes what it needs from an object
    // met once (a structure element) drops it, so that a pass over many such objects does not
    // keep them all. Does nothing where releaseFileObjects would keep the object.
    void releaseFileObject(int objNum);

    // For callers that convert what they can: joinedPageContents with a page number leaves out
    // a content stream that cannot be decoded (with a note) instead of raising its error.
    bool skipsUndecodableContent = false;
    // Gives every page without a usable MediaBox (an array of four numbers enclosing an area,
    // also inherited) the US Letter box [0 0 612 792] that other readers assume, with a note
    // naming the page: the pages walked so far now, the others when the walk reaches them.
    // The amended page objects stay parsed through releaseFileObjects.
    void giveDefaultMediaBoxes();

    // Enters a value of the caller's as object n, in place of the file's or as a new object,
    // kept for the document's life (never released, never parsed again). With `streamBytes` the
    // value is a stream dictionary and they are its bytes as stored (under its filters).
    void amendObject(int objNum, const CosObj &value, const QByteArray *streamBytes = nullptr);
    // A number that no object of the document has, for the objects a caller enters.
    int unusedObjectNumber();

    // Damage met while reading that changed the result (a rebuilt table, pages that could not
    // be read, page content left out): `text` goes to the Qt message log behind "TeskPDF: "
    // (escaped for one line; not in a document from openAgain) and is kept in `notes` for the
    // caller to report.
    void note(const QString &text);
    // As note, for damage that makes the conversion fail although it goes on (a content stream
    // that decodes beyond its bound ends its page's content there): the note is marked, and the
    // mark travels with it wherever notes are passed on.
    void noteError(const QString &text);
    // Whether a note came from noteError, and the note without its mark.
    static bool isErrorNote(const QString &note);
    static QString noteText(const QString &note);
    QStringList notes;
    // Whether note() also writes to the Qt message log (for content read again, whose notes
    // were given already); returns the setting before.
    bool setNotesToMessageLog(bool on) { return std::exchange(notesToMessageLog, on); }

    // Rebuilds the cross-reference data from a scan of the file. Runs once per document; true
    // when it ran now and found at least one object.
    bool repair();
    // The mapping fileData is a view of, when the document was opened from one.
    const std::shared_ptr<const MappedFile> &mapping() const { return mappedFile; }

    QString name;
    QByteArray fileData;
    CosDict trailer;
    QByteArray version;
    QHash<int, qint64> xrefOffsets;
    QHash<int, std::pair<int, int>> objStmEntries; // object -> (object stream, index)
    QHash<int, CosObj> objectCache;
    QHash<int, QByteArray> rawStreams;
    PdfDecryptor decryptor;
    bool encrypted = false;
    int encryptObjNum = 0;
    QSet<int> plainObjects;
    bool repairTried = false;
    // The page count that the page tree's root (/Count) or the linearization dictionary (/N)
    // announces, the larger of the two; pageCount() below it means pages were lost.
    int announcedPages = 0;

private:
    PdiDocument(const QByteArray &bytes, const QString &name);
    static std::unique_ptr<PdiDocument> openWith(const QByteArray &bytes, std::shared_ptr<const MappedFile> file,
                                                 const QString &name, const QString &password, bool ignoreEncryption,
                                                 bool notesToMessageLog);

    // The steps of the opening, in order: the cross-reference chain (or the repair scan), the
    // security handler, the catalog, the page list, and the pages the file announces.
    void readCrossReferences();
    void setUpDecryption(const QString &password, bool ignoreEncryption);
    CosObj readCatalog();
    // Walks the page tree to its first page; may repair the tables, and then read the catalog
    // (`root`) again.
    void readPageTree(CosObj &root);
    // When the walk has reached the tree's end: the damaged-file rules for fewer pages than
    // announced.
    void checkAnnouncedPages();
    // A place in the page tree, in order: a page, or a kid whose object is missing (with the
    // Pages node that lists it as `parent`).
    struct PageSlot {
        int objNum;
        CosObj parent;
    };
    QList<PageSlot> pageSlots(const CosObj &root);
    // Gives the missing kids of the page tree blank pages in their places, when that makes
    // more pages than the walk found.
    void standInForMissingPages(const CosObj &root);

    // The steps of the repair: the scan for object headers, the tables rebuilt from what it
    // found, and a trailer gathered from the objects and the file's trailer dictionaries.
    QHash<int, qint64> scanObjectHeaders() const;
    // Where the object header whose "obj" keyword is at `hit` begins, with its number; -1 when
    // the bytes there are no object header.
    qint64 objectHeaderAt(qint64 hit, qint64 *number) const;
    void replaceTables(const QHash<int, qint64> &found);
    CosDict rebuiltTrailer();

    void loadXrefChain(qint64 startOffset);
    void loadXrefSection(qint64 offset, QSet<qint64> &visited, std::vector<qint64> &pending);
    // False when no section could be read there.
    bool loadXrefTable(PdfLexer &lexer, std::vector<qint64> &pending);
    bool loadXrefStream(qint64 offset, std::vector<qint64> &pending);
    // A section's trailer (a table's, or a cross-reference stream's dictionary): its entries
    // join the document's trailer where the newer sections left them unset, and the sections
    // it names are queued (Prev; for a table also a hybrid file's XRefStm, read first).
    void takeSectionTrailer(const CosDict &dict, std::vector<qint64> &pending, bool hybrid);
    void releaseParsed(bool streamsOnly);
    // Records that reading passed over the file's bytes [from, to). Once the reads since the
    // last give-back could have mapped a share of the file (see kReadGiveBack), the pages of the
    // mapping around them go: rarely enough that pages read again are few, often enough that a
    // long pass over a large file does not keep it resident.
    void touchFile(qint64 from, qint64 to);
    void giveBackTouchedPages();
    // After the opening and after the repair's pass over the whole file: the mapping's pages
    // all go.
    void giveBackWholeFile();
    // Whether parsed objects may be dropped now: not in a repaired document, not during a load.
    bool mayRelease() const;
    // Whether a cached object was parsed from the file's own cross-reference entries and comes
    // back alike when parsed again.
    bool releasable(int objNum, const CosObj &value) const;
    CosObj loadObject(int objNum);
    CosObj loadObjectOnce(int objNum);
    // Records the objects an object stream lists (repair), unless the scan found them.
    void registerObjectStream(int streamNum, const CosObj &dict);
    // After decryption is set up on a repaired document: records the objects of every scanned
    // object stream again, now that their data can be decrypted.
    void registerScannedObjectStreams();
    void loadObjectStream(int streamNum);
    // The walk of the page tree, kids in order, depth first: started at the root's Pages node,
    // taken on by walkPages until the list holds `upTo` pages or the tree ends.
    void startPageWalk(const CosObj &pagesNode);
    void walkPages(qsizetype upTo);
    // A kid met by the walk, `depth` levels below the root's node: a page joins the list, an
    // inner node not met before has its kids walked next.
    void visitPageNode(const CosObj &node, int depth);
    void appendPage(int objNum);
    // giveDefaultMediaBoxes for the page at that index of the list.
    void giveDefaultMediaBox(qsizetype index);
    int announcedPageCount(const CosObj &root);

    // Bounded work: bytes that parsing and the "endstream" search passed over.
    void addWork(qint64 bytes) { workDone += bytes; }
    bool overBudget() const { return workDone > 16 * (qint64(fileData.size()) + decodedObjStmBytes); }
    // Parses one object at the lexer's position (its first token read here) and counts the work.
    CosObj parseCounted(PdfLexer &lexer);

    qint64 workDone = 0;
    qint64 parsedObjects = 0;
    qsizetype objectsKept = 0; // objects held after the last releaseFileObjects of releasePageObjects
    std::shared_ptr<const MappedFile> mappedFile; // the bytes of fileData, when opened from a mapping
    qint64 touchedFrom = 0;                       // the bytes read since pages were last given back,
    qint64 touchedTo = 0;                         // when touchedTo > touchedFrom
    qint64 mappedSinceGiveBack = 0;               // what those reads may have mapped
    qint64 decodedObjStmBytes = 0;
    QSet<int> decodedObjectStreams;
    QSet<int> releasedObjects;    // dropped by releaseFileObjects, not yet parsed again
    QSet<int> amendedObjects;     // changed after parsing (giveDefaultMediaBoxes): never released
    bool repairedTables = false;  // the repair scan replaced the cross-reference tables
    bool xrefChainBroken = false; // a section the chain names could not be read
    // How the document was opened, for openAgain.
    QString openPassword;
    bool openIgnoringEncryption = false;
    bool defaultMediaBoxes = false;
    bool notesToMessageLog = true;
    int nextUnusedObject = 0; // 0 until unusedObjectNumber first looks
    // The page list and the walk of the page tree that fills it.
    QList<int> pageList;
    struct PageWalkStep {
        CosArray kids; // of an inner node, the next to visit at `next`
        qsizetype next;
        int depth; // of the kids
    };
    std::vector<PageWalkStep> pageWalk; // innermost last; empty once the tree is walked
    QSet<int> walkedNodes;              // inner nodes met
    bool checkWhenWalked = false;       // the announced count is still to be checked
};

// PdiDocument::resolve when a document is given, else the value itself.
CosObj resolveOrCopy(PdiDocument *doc, const CosObj &value);

} // namespace teskpdf
