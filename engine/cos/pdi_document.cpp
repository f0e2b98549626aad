#include "engine/cos/pdi_document.h"

#include "base/log_text.h"

#include "engine/cos/cos_read.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/page_box.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdi_streams.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace teskpdf {
namespace {

constexpr int kMaxNestedLoads = 32;
constexpr int kMaxResolveSteps = 63;
constexpr int kMaxPageTreeDepth = 256;
// Page objects the walk of the page tree keeps parsed; those of the pages after them are let go.
constexpr qsizetype kPagesKeptParsed = 4096;
// Pages the opening walks to; the rest of the tree is walked as its pages are asked for.
constexpr qsizetype kPagesWalkedAtOpen = 64;
constexpr int kMaxInheritSteps = 63;
constexpr qint64 kStartxrefWindow = 3072;
constexpr qint64 kHeaderWindow = 1029;
// Stream data of at least this size is given back to the mapping as soon as it is copied.
constexpr qint64 kGiveBackAtOnce = qint64(64) << 10;
// Plain streams of a mapped file from this size on are held as views of the mapping.
constexpr qint64 kViewAtLeast = qint64(64) << 10;

// Objects being loaded on this thread, innermost last: guards cycles and bounds nesting.
struct LoadEntry {
    const PdiDocument *doc;
    int objNum;
};
thread_local std::vector<LoadEntry> objectsInProgress;

class LoadGuard {
public:
    LoadGuard(const PdiDocument *doc, int objNum) { objectsInProgress.push_back({doc, objNum}); }
    ~LoadGuard() { objectsInProgress.pop_back(); }
    LoadGuard(const LoadGuard &) = delete;
    LoadGuard &operator=(const LoadGuard &) = delete;
};

[[noreturn]] void fail(const char *text, const QString &name)
{
    throwPdfException(PdfErrImportedPdf, QString::fromLatin1(text).arg(name));
}

bool tokenIsNumber(const QByteArray &token, qint64 n)
{
    return isIntegerToken(token) && token.toLongLong() == n;
}

std::optional<int> toObjNum(qint64 value)
{
    if (value < 0 || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips "stream" and its end of line (one CR, then one LF); -1 when the keyword is not there.
qint64 streamDataStart(const QByteArray &data, PdfLexer &lx)
{
    lx.skipWhitespace();
    if (lx.pos < 0 || lx.pos + 6 > data.size() || std::memcmp(data.constData() + lx.pos, "stream", 6) != 0)
        return -1;
    qint64 start = lx.pos + 6;
    if (start < data.size() && data[start] == '\r')
        ++start;
    if (start < data.size() && data[start] == '\n')
        ++start;
    return start;
}

// The length of stream data that starts at `start`: `declared` when "endstream" follows it
// (after optional end-of-line bytes), else the distance to the next "endstream"; without one,
// `declared` when it fits in the data, else 0.
// A wrong /Length in a damaged file must not cut the data or swallow what follows.
qint64 checkedStreamLength(const QByteArray &data, qint64 start, qint64 declared, qint64 *searched)
{
    if (declared >= 0 && declared <= data.size() - start) {
        qint64 end = start + declared;
        while (end < data.size() && (data[end] == '\r' || data[end] == '\n'))
            ++end;
        if (QByteArrayView(data).sliced(end).startsWith("endstream"))
            return declared;
    }
    const qint64 end = data.indexOf("endstream", start);
    *searched += (end < 0 ? data.size() : end) - start;
    if (end >= 0)
        return end - start;
    return declared >= 0 && declared <= data.size() - start ? declared : 0;
}

// Adds the entries of `from` that `into` does not have yet. Trailers are met from the newest
// (the last section of the file, or the last "trailer" of a scan) back, and a key's first
// value is the one that counts.
void addMissingEntries(CosDict &into, const CosDict &from)
{
    for (auto it = from.cbegin(); it != from.cend(); ++it)
        if (!into.contains(it.key()))
            into.insert(it.key(), it.value());
}

} // namespace

qint64 pdfHeaderOffset(const QByteArray &bytes)
{
    return QByteArrayView(bytes.constData(), std::min<qint64>(bytes.size(), kHeaderWindow))
        .indexOf(QByteArrayView("%PDF-"));
}

qint64 headerlessPdfOffset(const QByteArray &bytes)
{
    const qint64 end = std::min<qint64>(bytes.size(), kHeaderWindow);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    qint64 at = 0;
    while (at < end) {
        if (space(bytes[at])) {
            ++at;
        } else if (bytes[at] == '%') {
            while (at < end && bytes[at] != '\r' && bytes[at] != '\n' && bytes[at] != '\f')
                ++at;
        } else {
            break;
        }
    }
    const qint64 start = at;
    // Object number, generation, "obj", each ended by white space or a delimiter.
    for (int number = 0; number < 2; ++number) {
        const qint64 first = at;
        while (at < end && digit(bytes[at]) && at - first < 10)
            ++at;
        if (at == first || at >= end || !space(bytes[at]))
            return -1;
        while (at < end && space(bytes[at]))
            ++at;
    }
    if (end - at < 4 || QByteArrayView(bytes.constData() + at, 3) != "obj")
        return -1;
    const char after = bytes[at + 3];
    return space(after) || after == '<' || after == '[' || after == '/' || after == '(' ? start : -1;
}

bool looksLikePdf(const QByteArray &bytes)
{
    return pdfHeaderOffset(bytes) >= 0 || headerlessPdfOffset(bytes) >= 0;
}

CosObj resolveOrCopy(PdiDocument *doc, const CosObj &value)
{
    return doc ? doc->resolve(value) : value;
}

PdiDocument::PdiDocument() = default;

PdiDocument::PdiDocument(const QByteArray &bytes, const QString &name) : name(name), fileData(bytes) {}

PdiDocument::~PdiDocument() = default;

std::unique_ptr<PdiDocument> PdiDocument::open(const QByteArray &bytes, const QString &name, const QString &password,
                                               bool ignoreEncryption)
{
    return openWith(bytes, nullptr, name, password, ignoreEncryption, true);
}

std::unique_ptr<PdiDocument> PdiDocument::open(std::shared_ptr<const MappedFile> file, const QString &name,
                                               const QString &password, bool ignoreEncryption)
{
    const QByteArray bytes = file ? file->bytes() : QByteArray();
    return openWith(bytes, std::move(file), name, password, ignoreEncryption, true);
}

std::unique_ptr<PdiDocument> PdiDocument::openAgain() const
{
    std::unique_ptr<PdiDocument> doc = openWith(fileData, mappedFile, name, openPassword, openIgnoringEncryption,
                                                false);
    doc->skipsUndecodableContent = skipsUndecodableContent;
    if (defaultMediaBoxes)
        doc->giveDefaultMediaBoxes();
    return doc;
}

std::unique_ptr<PdiDocument> PdiDocument::openWith(const QByteArray &bytes, std::shared_ptr<const MappedFile> file,
                                                   const QString &name, const QString &password, bool ignoreEncryption,
                                                   bool notesToMessageLog)
{
    const qint64 header = pdfHeaderOffset(bytes);
    if (header < 0 && headerlessPdfOffset(bytes) < 0)
        fail("File '%1' is not a PDF document", name);
    std::unique_ptr<PdiDocument> doc(new PdiDocument(bytes, name));
    doc->mappedFile = std::move(file);
    doc->openPassword = password;
    doc->openIgnoringEncryption = ignoreEncryption;
    doc->notesToMessageLog = notesToMessageLog;
    // A file without its header is read as the version most writers without one meant.
    doc->version = header >= 0 ? bytes.mid(header + 5, 3) : QByteArray("1.4");

    doc->readCrossReferences();
    doc->setUpDecryption(password, ignoreEncryption);
    CosObj root = doc->readCatalog();
    doc->readPageTree(root);
    doc->announcedPages = doc->announcedPageCount(root);
    // A short document is walked whole now, with the checks of its announced page count; the
    // rest of a long one's tree as far as its pages are asked for.
    doc->checkWhenWalked = true;
    doc->walkPages(kPagesWalkedAtOpen);
    // What the opening read (the tables, the trailer, the page tree, spread over the file in a
    // long document) is not needed again soon.
    doc->giveBackWholeFile();
    return doc;
}

void PdiDocument::readCrossReferences()
{
    const qint64 startxref = fileData.lastIndexOf("startxref");
    if (startxref >= 0 && startxref >= fileData.size() - kStartxrefWindow) {
        PdfLexer lexer(fileData, startxref + 9);
        bool ok = false;
        qint64 offset = lexer.nextToken().toLongLong(&ok);
        if (!ok)
            offset = 0;
        loadXrefChain(offset);
    }
    if (xrefOffsets.isEmpty() && objStmEntries.isEmpty() && !repair())
        fail("Couldn't find startxref in '%1'", name);
    // A section that the chain names but that cannot be read (an offset moved by lost or
    // inserted bytes, a cross-reference stream with a wrong length) leaves only part of the
    // objects listed, typically the first page of a linearized file: the scan finds them all.
    if (xrefChainBroken)
        repair();
}

void PdiDocument::setUpDecryption(const QString &password, bool ignoreEncryption)
{
    const CosObj encrypt = trailer.value("Encrypt");
    if (encrypt.kind == CosObj::Null)
        return;
    if (encrypt.kind == CosObj::Reference)
        encryptObjNum = int(encrypt.intValue);
    if (ignoreEncryption)
        return;
    const CosObj dict = resolve(encrypt);
    if (dict.kind != CosObj::Dictionary)
        fail("Damaged /Encrypt dictionary in '%1'", name);
    QByteArray documentId;
    const CosObj ids = trailer.value("ID");
    if (ids.kind == CosObj::Array && ids.arrayData && !ids.arrayData->isEmpty())
        documentId = resolve(ids.arrayData->first()).bytes();
    decryptor.open(*dict.dictData, documentId, password.toUtf8(), name);
    encrypted = true;
    if (decryptor.openedWithoutKey)
        note(QStringLiteral("'%1' is opened without its password: its pages are not encrypted "
                            "(encrypted embedded files stay as they are)")
                 .arg(name));
    // Objects read so far were read without decryption.
    objectCache.clear();
    rawStreams.clear();
    decodedObjectStreams.clear();
    // A repair before this point could not read the encrypted object streams.
    if (repairedTables)
        registerScannedObjectStreams();
}

CosObj PdiDocument::readCatalog()
{
    CosObj root = resolve(trailer.value("Root"));
    if (root.kind != CosObj::Dictionary && repair())
        root = resolve(trailer.value("Root"));
    if (root.kind != CosObj::Dictionary)
        fail("Damaged document '%1' (no /Root)", name);
    return root;
}

void PdiDocument::readPageTree(CosObj &root)
{
    // The first page is enough to know that the tree has pages.
    startPageWalk(root.dictValue("Pages"));
    walkPages(1);
    if (pageList.isEmpty() && repair()) {
        root = resolve(trailer.value("Root"));
        if (root.kind == CosObj::Dictionary) {
            startPageWalk(root.dictValue("Pages"));
            walkPages(1);
        }
    }
    if (pageList.isEmpty())
        fail("Document '%1' contains no pages", name);
}

void PdiDocument::checkAnnouncedPages()
{
    CosObj root = resolve(trailer.value("Root"));
    // Pages that the file announces but the walk could not reach: the tables may be wrong in a
    // way no section showed (a page object listed at a wrong place), so the scan is tried once.
    if (pageList.size() < announcedPages && repair()) {
        root = resolve(trailer.value("Root"));
        QList<int> previous;
        previous.swap(pageList);
        startPageWalk(root.kind == CosObj::Dictionary ? root.dictValue("Pages") : CosObj());
        walkPages(std::numeric_limits<qsizetype>::max());
        if (pageList.size() < previous.size())
            pageList.swap(previous);
    }
    // Still fewer pages than announced: kids whose objects are gone keep their places as blank
    // pages (the document's page count and numbering stay what the file says).
    if (pageList.size() < announcedPages && root.kind == CosObj::Dictionary)
        standInForMissingPages(root);
    if (pageList.size() < announcedPages)
        note(QStringLiteral("'%1' is damaged; %2 of its %3 pages could be read")
                 .arg(name)
                 .arg(pageList.size())
                 .arg(announcedPages));
}

QList<PdiDocument::PageSlot> PdiDocument::pageSlots(const CosObj &root)
{
    QList<PageSlot> places;
    QSet<int> seen;
    // The walk of the page tree, kids in order, with an explicit stack of (node, its parent,
    // depth); a kid reference whose object is missing takes a slot of its own.
    struct Pending {
        CosObj node;
        CosObj parent;
        int depth;
    };
    std::vector<Pending> stack{{root.dictValue("Pages"), CosObj(), 0}};
    while (!stack.empty() && !overBudget()) {
        const Pending at = stack.back();
        stack.pop_back();
        const CosObj dict = resolve(at.node);
        // Gone, or cut so that what is left is no dictionary.
        if (dict.kind != CosObj::Dictionary && at.node.kind == CosObj::Reference
            && at.parent.kind == CosObj::Reference) {
            places.append({int(at.node.intValue), at.parent});
            continue;
        }
        if (dict.kind != CosObj::Dictionary)
            continue;
        const QByteArray type = nameOf(this, dict, "Type");
        const CosObj kids = resolve(dict.dictValue("Kids"));
        if (type == "Page" || (type.isEmpty() && kids.kind != CosObj::Array)) {
            if (at.node.kind == CosObj::Reference)
                places.append({int(at.node.intValue), CosObj()});
            continue;
        }
        if (at.node.kind == CosObj::Reference) {
            if (seen.contains(int(at.node.intValue)))
                continue;
            seen.insert(int(at.node.intValue));
        }
        if (kids.kind != CosObj::Array || at.depth + 1 >= kMaxPageTreeDepth)
            continue;
        for (qsizetype i = kids.arrayData->size() - 1; i >= 0; --i)
            stack.push_back({kids.arrayData->at(i), at.node, at.depth + 1});
    }
    return places;
}

void PdiDocument::standInForMissingPages(const CosObj &root)
{
    const QList<PageSlot> places = pageSlots(root);
    if (places.size() <= pageList.size())
        return;
    pageList.clear();
    for (const PageSlot &slot : places) {
        pageList.append(slot.objNum);
        if (slot.parent.kind == CosObj::Null)
            continue;
        // A blank page keeps the place of one whose bytes were cut away, so that the pages
        // after it keep their numbers.
        CosDict standIn;
        standIn.insert("Type", CosObj::fromName("Page"));
        standIn.insert("Parent", slot.parent);
        // The size of the page before it (or of its parent), else US Letter.
        CosObj box = pageList.size() > 1 ? inheritedAttr(CosObj::makeRef(pageList.at(pageList.size() - 2)), "MediaBox")
                                         : inheritedAttr(slot.parent, "MediaBox");
        if (box.kind != CosObj::Array || box.arrayData->size() < 4)
            box = CosObj(CosArray{CosObj(0), CosObj(0), CosObj(612), CosObj(792)});
        standIn.insert("MediaBox", box);
        objectCache.insert(slot.objNum, CosObj(standIn));
        amendedObjects.insert(slot.objNum);
        note(QStringLiteral("'%1' page %2 (object %3) cannot be read; a blank page stands in its place")
                 .arg(name)
                 .arg(pageList.size())
                 .arg(slot.objNum));
    }
}

int PdiDocument::announcedPageCount(const CosObj &root)
{
    qint64 count = 0;
    const CosObj pages = resolve(root.dictValue("Pages"));
    if (pages.kind == CosObj::Dictionary)
        count = resolve(pages.dictValue("Count")).toInteger();
    // A linearized file names its page count in the dictionary that is its first object.
    const qint64 header = pdfHeaderOffset(fileData);
    PdfLexer lx(fileData, header >= 0 ? header + 5 : 0);
    if (header >= 0)
        lx.nextToken(); // the version; the comment line after it is skipped with the white space
    if (isIntegerToken(lx.nextToken()) && isIntegerToken(lx.nextToken()) && lx.nextTokenView() == "obj") {
        const CosObj first = parseCounted(lx);
        if (first.kind == CosObj::Dictionary && first.dictData->contains("Linearized"))
            count = std::max(count, resolve(first.dictValue("N")).toInteger());
    }
    // Counts beyond what the file could hold are not believed.
    return int(std::clamp<qint64>(count, 0, fileData.size() / 16));
}

void PdiDocument::note(const QString &text)
{
    const QString line = tesk::escapeLogText(text);
    if (notesToMessageLog)
        qWarning("TeskPDF: %s", qUtf8Printable(line));
    notes.append(line);
}

namespace {
// The mark of an error note; escaped note text never holds a control character.
constexpr QChar kErrorNoteMark = QChar(0x01);
} // namespace

void PdiDocument::noteError(const QString &text)
{
    const QString line = tesk::escapeLogText(text);
    if (notesToMessageLog)
        qWarning("TeskPDF: error: %s", qUtf8Printable(line));
    notes.append(kErrorNoteMark + line);
}

bool PdiDocument::isErrorNote(const QString &note)
{
    return note.startsWith(kErrorNoteMark);
}

QString PdiDocument::noteText(const QString &note)
{
    return isErrorNote(note) ? note.mid(1) : note;
}

// ---------------------------------------------------------------------------------------------
// Cross-reference sections

void PdiDocument::loadXrefChain(qint64 startOffset)
{
    // An explicit stack instead of recursion: a section, then its XRefStm, then its Prev.
    std::vector<qint64> pending{startOffset};
    QSet<qint64> visited;
    while (!pending.empty() && !overBudget()) {
        const qint64 offset = pending.back();
        pending.pop_back();
        loadXrefSection(offset, visited, pending);
    }
}

void PdiDocument::loadXrefSection(qint64 offset, QSet<qint64> &visited, std::vector<qint64> &pending)
{
    // Some writers put "/Prev 0" for "no earlier section": not counted as damage.
    if (offset < 0 || offset >= fileData.size()) {
        xrefChainBroken = xrefChainBroken || offset != 0;
        return;
    }
    PdfLexer lexer(fileData, offset);
    lexer.skipWhitespace();
    // Offsets that differ only by white space or comments in front name the same section.
    if (visited.contains(lexer.pos))
        return;
    visited.insert(lexer.pos);
    const qint64 start = lexer.pos;
    const bool read = lexer.nextToken() == "xref" ? loadXrefTable(lexer, pending) : loadXrefStream(start, pending);
    if (!read && offset != 0)
        xrefChainBroken = true;
}

bool PdiDocument::loadXrefTable(PdfLexer &lx, std::vector<qint64> &pending)
{
    const qint64 start = lx.pos;
    const qint64 size = fileData.size();
    const char *data = fileData.constData();
    QByteArray token;
    while (true) {
        token = lx.nextToken();
        if (token.isEmpty() || token == "trailer" || !isIntegerToken(token))
            break;
        const qint64 first = token.toLongLong();
        const qint64 count = lx.nextToken().toLongLong();
        lx.skipWhitespace();
        for (qint64 i = 0; i < count; ++i) {
            if (lx.pos < 0 || lx.pos + 18 > size)
                break;
            const char *entry = data + lx.pos;
            lx.pos += 20;
            if (entry[17] != 'n')
                continue;
            qint64 offset = 0;
            for (int k = 0; k < 10 && isDigit(entry[k]); ++k)
                offset = offset * 10 + (entry[k] - '0');
            if (first > INT_MAX || first < 0 || i > INT_MAX - first)
                continue;
            const int objNum = int(first + i);
            if (!xrefOffsets.contains(objNum) && !objStmEntries.contains(objNum))
                xrefOffsets.insert(objNum, offset);
        }
    }
    addWork(std::min(lx.pos, size) - start);
    if (token != "trailer")
        return false;
    const CosObj dict = parseCounted(lx);
    if (dict.kind != CosObj::Dictionary)
        return false;
    takeSectionTrailer(*dict.dictData, pending, true);
    return true;
}

void PdiDocument::takeSectionTrailer(const CosDict &dict, std::vector<qint64> &pending, bool hybrid)
{
    addMissingEntries(trailer, dict);
    // Pushed in reverse: XRefStm is read before Prev.
    const auto prev = dict.constFind(QByteArray("Prev"));
    if (prev != dict.constEnd() && prev->kind != CosObj::Null)
        pending.push_back(resolve(*prev).toInteger());
    const auto xrefStm = dict.constFind(QByteArray("XRefStm"));
    if (hybrid && xrefStm != dict.constEnd() && xrefStm->kind != CosObj::Null)
        pending.push_back(xrefStm->toInteger());
}

bool PdiDocument::loadXrefStream(qint64 offset, std::vector<qint64> &pending)
{
    PdfLexer lx(fileData, offset);
    const QByteArray numToken = lx.nextToken();
    lx.nextToken();
    if (lx.nextToken() != "obj")
        return false;
    if (isIntegerToken(numToken))
        if (const auto n = toObjNum(numToken.toLongLong()))
            plainObjects.insert(*n);
    const CosObj dict = parseCounted(lx);
    if (dict.kind != CosObj::Dictionary)
        return false;
    const qint64 start = streamDataStart(fileData, lx);
    if (start < 0)
        return false;
    qint64 searched = 0;
    const qint64 length = checkedStreamLength(fileData, start, resolve(dict.dictValue("Length")).toInteger(),
                                              &searched);
    addWork(searched);
    QByteArray decoded;
    try {
        decoded = decodeStream(*dict.dictData, fileData.mid(start, length), this);
    } catch (const PdfException &) {
        return false; // an unreadable section contributes nothing
    }

    const CosObj w = resolve(dict.dictValue("W"));
    int widths[3] = {0, 0, 0};
    bool widthsOk = w.kind == CosObj::Array && w.arrayData->size() >= 3;
    for (int i = 0; widthsOk && i < 3; ++i) {
        const qint64 value = resolve(w.arrayData->at(i)).toInteger();
        widthsOk = value >= 0 && value <= 8;
        widths[i] = int(value);
    }
    const int rowSize = widths[0] + widths[1] + widths[2];
    if (widthsOk && rowSize >= 1) {
        std::vector<std::pair<qint64, qint64>> sections;
        const CosObj index = resolve(dict.dictValue("Index"));
        if (index.kind == CosObj::Array && index.arrayData->size() >= 2) {
            const CosArray &list = *index.arrayData;
            for (qsizetype i = 0; i + 1 < list.size(); i += 2)
                sections.emplace_back(resolve(list.at(i)).toInteger(), resolve(list.at(i + 1)).toInteger());
        } else {
            sections.emplace_back(0, resolve(dict.dictValue("Size")).toInteger());
        }
        const uint8_t *rows = reinterpret_cast<const uint8_t *>(decoded.constData());
        const qsizetype total = decoded.size();
        qsizetype pos = 0;
        auto field = [&](int from, int width) {
            quint64 value = 0;
            for (int k = 0; k < width; ++k)
                value = (value << 8) | rows[pos + from + k];
            return value;
        };
        for (const auto &[first, count] : sections) {
            for (qint64 i = 0; i < count && pos + rowSize <= total; ++i, pos += rowSize) {
                if (first < 0 || first > INT_MAX || i > INT_MAX - first)
                    continue;
                const int objNum = int(first + i);
                const quint64 type = widths[0] == 0 ? 1 : field(0, widths[0]);
                const quint64 f2 = field(widths[0], widths[1]);
                const uint32_t f3 = uint32_t(field(widths[0] + widths[1], widths[2]));
                if (xrefOffsets.contains(objNum) || objStmEntries.contains(objNum))
                    continue;
                if (type == 1) {
                    xrefOffsets.insert(objNum, qint64(f2));
                } else if (type == 2) {
                    if (const auto stream = toObjNum(qint64(f2)))
                        objStmEntries.insert(objNum, {*stream, int(f3)});
                }
            }
        }
    }

    takeSectionTrailer(*dict.dictData, pending, false);
    return widthsOk && rowSize >= 1;
}

// ---------------------------------------------------------------------------------------------
// Objects

CosObj PdiDocument::parseCounted(PdfLexer &lx)
{
    // Counted also when the parse fails (nesting too deep): an object that fails again on
    // every request must not escape the bound.
    struct Counter {
        PdiDocument *doc;
        PdfLexer &lx;
        qint64 start;
        ~Counter() { doc->addWork(std::max<qint64>(lx.pos - start, 1)); }
    } counter{this, lx, lx.pos};
    const QByteArray first = lx.nextToken();
    return parseObject(lx, first);
}

CosObj PdiDocument::resolve(const CosObj &value)
{
    CosObj current = value;
    for (int i = 0; i < kMaxResolveSteps && current.kind == CosObj::Reference; ++i)
        current = object(int(current.intValue));
    return current;
}

void PdiDocument::checkFileIntact() const
{
    if (mappedFile && mappedFile->wasCut())
        throwPdfException(PdfErrImportedPdf,
                          QStringLiteral("'%1' was cut short while it was read").arg(tesk::escapeLogText(name)));
}

CosObj PdiDocument::object(int objNum)
{
    const auto cached = objectCache.constFind(objNum);
    if (cached != objectCache.constEnd())
        return *cached;
    checkFileIntact();
    int depth = 0;
    for (const LoadEntry &entry : objectsInProgress) {
        if (entry.doc != this)
            continue;
        if (entry.objNum == objNum)
            return CosObj(); // a cycle: not cached, the outer load decides
        ++depth;
    }
    if (depth >= kMaxNestedLoads)
        return CosObj();
    // An object released after a complete load was paid for once: loading it again is neither
    // refused nor counted.
    const bool reload = releasedObjects.remove(objNum);
    if (overBudget() && !reload) {
        objectCache.insert(objNum, CosObj());
        return CosObj();
    }
    const qint64 workBefore = workDone;
    LoadGuard guard(this, objNum);
    ++parsedObjects;
    CosObj value = loadObject(objNum);
    // What was read past a cut is zeros: the object is not kept.
    checkFileIntact();
    if (reload)
        workDone = workBefore;
    objectCache.insert(objNum, value);
    return value;
}

void PdiDocument::releaseFileObjects()
{
    releaseParsed(false);
}

void PdiDocument::releaseFileStreams()
{
    releaseParsed(true);
}

void PdiDocument::releasePageObjects()
{
    constexpr qsizetype kKeptObjects = 4096;
    if (objectCache.size() <= std::max(kKeptObjects, 2 * objectsKept)) {
        releaseParsed(true);
        return;
    }
    releaseParsed(false);
    objectsKept = objectCache.size();
}

bool PdiDocument::releasable(int objNum, const CosObj &value) const
{
    return value.kind != CosObj::Null && objNum != encryptObjNum && xrefOffsets.contains(objNum)
           && !objStmEntries.contains(objNum) && !amendedObjects.contains(objNum);
}

bool PdiDocument::mayRelease() const
{
    if (repairTried)
        return false;
    for (const LoadEntry &entry : objectsInProgress) {
        if (entry.doc == this)
            return false;
    }
    return true;
}

void PdiDocument::releaseFileObject(int objNum)
{
    if (!mayRelease())
        return;
    const auto cached = objectCache.constFind(objNum);
    if (cached != objectCache.constEnd() && releasable(objNum, *cached)) {
        objectCache.erase(cached);
        rawStreams.remove(objNum);
        releasedObjects.insert(objNum);
    }
}

void PdiDocument::touchFile(qint64 from, qint64 to)
{
    if (!mappedFile || to <= from)
        return;
    touchedFrom = touchedTo > touchedFrom ? std::min(touchedFrom, from) : from;
    touchedTo = std::max(touchedTo, to);
    // A read fault maps, besides its page, the neighbours that the page cache holds (64 KiB by
    // default): a read of a small object counts as that much. The pages go once the reads could
    // have mapped an eighth of the file, between 1 and 16 MiB: a handful of times over a long
    // pass, not after every page, so that what the next pages share (the page tree, fonts) is
    // seldom read again.
    constexpr qint64 kFaultAround = qint64(64) << 10;
    mappedSinceGiveBack += std::max(to - from, kFaultAround);
    const qint64 budget = std::clamp<qint64>(fileData.size() / 8, qint64(1) << 20, qint64(16) << 20);
    if (mappedSinceGiveBack >= budget)
        giveBackTouchedPages();
}

void PdiDocument::giveBackTouchedPages()
{
    // Besides the fault-around, a fault may map the whole large folio that holds its page, up
    // to 2 MiB: what the reads mapped lies inside this margin around them. Giving back pages
    // that are not mapped costs little.
    constexpr qint64 kFolio = qint64(2) << 20;
    if (mappedFile && touchedTo > touchedFrom)
        mappedFile->dropPages(std::max<qint64>(touchedFrom - kFolio, 0),
                              std::min<qint64>(touchedTo + kFolio, fileData.size()));
    touchedFrom = touchedTo = 0;
    mappedSinceGiveBack = 0;
}

void PdiDocument::giveBackWholeFile()
{
    touchedFrom = 0;
    touchedTo = fileData.size();
    giveBackTouchedPages();
}

void PdiDocument::releaseParsed(bool streamsOnly)
{
    if (!mayRelease())
        return;
    if (streamsOnly) {
        // Only the streams held are visited, so that releasing after every page costs what the
        // page loaded, not what the cache holds.
        for (auto it = rawStreams.begin(); it != rawStreams.end();) {
            const int objNum = it.key();
            const auto cached = objectCache.constFind(objNum);
            if (cached != objectCache.constEnd() && releasable(objNum, *cached)) {
                objectCache.remove(objNum);
                releasedObjects.insert(objNum);
                it = rawStreams.erase(it);
            } else {
                ++it;
            }
        }
        return;
    }
    for (auto it = objectCache.begin(); it != objectCache.end();) {
        const int objNum = it.key();
        if (releasable(objNum, *it)) {
            rawStreams.remove(objNum);
            releasedObjects.insert(objNum);
            it = objectCache.erase(it);
        } else {
            ++it;
        }
    }
}

CosObj PdiDocument::loadObject(int objNum)
{
    // A repair that runs inside this load (a bad header here or further down) rebuilds the
    // tables; an object that came out null under the old tables is looked up once more.
    const bool repairedBefore = repairTried;
    CosObj value = loadObjectOnce(objNum);
    if (value.kind == CosObj::Null && !repairedBefore && repairTried && !objectCache.contains(objNum))
        value = loadObjectOnce(objNum);
    return value;
}

CosObj PdiDocument::loadObjectOnce(int objNum)
{
    const bool repairedBefore = repairTried;
    const auto xrefEntry = xrefOffsets.constFind(objNum);
    if (xrefEntry != xrefOffsets.constEnd()) {
        qint64 objectAt = *xrefEntry;
        PdfLexer lx(fileData, objectAt);
        QByteArray numToken = lx.nextToken();
        QByteArray genToken = lx.nextToken();
        bool good = tokenIsNumber(numToken, objNum) && lx.nextTokenView() == "obj";
        // A bad header rebuilds the tables once; the object is then read where the scan found it.
        if (!good && repair()) {
            const auto repaired = xrefOffsets.constFind(objNum);
            if (repaired != xrefOffsets.constEnd()) {
                objectAt = *repaired;
                lx = PdfLexer(fileData, objectAt);
                numToken = lx.nextToken();
                genToken = lx.nextToken();
                good = tokenIsNumber(numToken, objNum) && lx.nextTokenView() == "obj";
            }
        }
        if (!good)
            return CosObj();
        const int generation = isIntegerToken(genToken) ? genToken.toInt() : 0;
        CosObj value = parseCounted(lx);

        const qint64 start = streamDataStart(fileData, lx);
        qint64 length = -1;
        if (start >= 0) {
            if (value.kind == CosObj::Dictionary) {
                const CosObj lengthObj = resolve(value.dictValue("Length"));
                if (lengthObj.kind == CosObj::Integer || lengthObj.kind == CosObj::Real)
                    length = lengthObj.toInteger();
            }
            qint64 searched = 0;
            length = checkedStreamLength(fileData, start, length, &searched);
            addWork(searched);
        }

        const bool decrypt = encrypted && objNum != encryptObjNum && !plainObjects.contains(objNum);
        if (decrypt && decryptor.stringMethod != 0)
            value = mapStrings(
                value, [&](const QByteArray &bytes) { return decryptor.decryptString(objNum, generation, bytes); });
        if (start >= 0) {
            // Encrypted data is decrypted straight from the file's bytes; only plain data is copied.
            const QByteArray inFile = QByteArray::fromRawData(fileData.constData() + start, length);
            const bool plainMetadata = !decryptor.encryptMetadata && value.kind == CosObj::Dictionary
                                       && value.dictValue("Type").bytes() == "Metadata";
            QByteArray bytes;
            if (decrypt && decryptor.streamMethod != 0 && !plainMetadata)
                bytes = decryptor.decryptStream(objNum, generation, inFile);
            else
                bytes = inFile;
            // A large plain stream of a mapped file stays a view of the mapping, which lives as
            // long as the document: copying it would cost as much as decoding it, and hold its
            // bytes twice. What leaves the document is copied (rawStreamData, streamData).
            // Other stored bytes own their data: the view into fileData is not kept.
            const bool view = mappedFile && length >= kViewAtLeast;
            if (bytes.constData() == inFile.constData() && !view)
                bytes = QByteArray(inFile.constData(), inFile.size());
            rawStreams.insert(objNum, bytes);
            // A large stream held as its copy: its pages of the mapping go at once rather than
            // after the page, so that its bytes are not held twice meanwhile.
            if (mappedFile && length >= kGiveBackAtOnce && bytes.constData() != inFile.constData())
                mappedFile->dropPages(start, start + length);
        }
        // A view's bytes are read when decoded, and given back then (giveBackStreamPages).
        touchFile(objectAt, start >= 0 && length < kViewAtLeast ? start + length : lx.pos);
        // The repair could not look into this object while it was being loaded.
        if (!repairedBefore && repairTried && value.kind == CosObj::Dictionary
            && resolve(value.dictValue("Type")).bytes() == "ObjStm")
            registerObjectStream(objNum, value);
        return value;
    }
    const auto entry = objStmEntries.constFind(objNum);
    if (entry != objStmEntries.constEnd()) {
        loadObjectStream(entry->first);
        return objectCache.value(objNum);
    }
    return CosObj();
}

void PdiDocument::loadObjectStream(int streamNum)
{
    if (decodedObjectStreams.contains(streamNum))
        return;
    decodedObjectStreams.insert(streamNum);
    const CosObj dict = object(streamNum);
    if (dict.kind != CosObj::Dictionary)
        return;
    const qint64 count = resolve(dict.dictValue("N")).toInteger();
    const qint64 first = resolve(dict.dictValue("First")).toInteger();
    QByteArray data;
    try {
        data = decodeStream(*dict.dictData, rawStreams.value(streamNum), this);
    } catch (const PdfException &) {
        return; // its objects stay unreadable
    }
    decodedObjStmBytes += data.size();

    PdfLexer lx(data);
    std::vector<std::pair<qint64, qint64>> pairs;
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray number = lx.nextToken();
        const QByteArray offset = lx.nextToken();
        if (!isIntegerToken(number) || !isIntegerToken(offset))
            break;
        pairs.emplace_back(number.toLongLong(), offset.toLongLong());
    }
    addWork(std::min<qint64>(lx.pos, data.size()));
    for (const auto &[number, offset] : pairs) {
        const auto objNum = toObjNum(number);
        if (!objNum || objectCache.contains(*objNum))
            continue;
        const auto entry = objStmEntries.constFind(*objNum);
        if (entry == objStmEntries.constEnd() || entry->first != streamNum)
            continue;
        CosObj value;
        if (first >= 0 && offset >= 0 && first <= data.size() && offset <= data.size() - first) {
            PdfLexer objectLexer(data, first + offset);
            value = parseCounted(objectLexer);
        }
        objectCache.insert(*objNum, value);
    }
}

QByteArray PdiDocument::streamData(int objNum, qsizetype limit)
{
    const CosObj dict = object(objNum);
    if (dict.kind != CosObj::Dictionary)
        return QByteArray();
    const QByteArray raw = rawStreams.value(objNum);
    QByteArray data = decodeStream(*dict.dictData, raw, this, limit);
    checkFileIntact();
    if (isMappedView(raw)) {
        // Unfiltered bytes come back as they are stored: the caller gets its own copy.
        if (isMappedView(data))
            data = QByteArray(data.constData(), data.size());
        giveBackStreamPages(objNum);
    }
    return data;
}

QByteArray PdiDocument::rawStreamData(int objNum) const
{
    const QByteArray raw = rawStreams.value(objNum);
    return isMappedView(raw) ? QByteArray(raw.constData(), raw.size()) : raw;
}

bool PdiDocument::isMappedView(const QByteArray &bytes) const
{
    return mappedFile && !bytes.isEmpty() && mappedFile->contains(bytes.constData());
}

void PdiDocument::giveBackStreamPages(int objNum, qsizetype upTo) const
{
    const QByteArray raw = rawStreams.value(objNum);
    if (!isMappedView(raw))
        return;
    const qint64 start = raw.constData() - mappedFile->data();
    mappedFile->dropPages(start, start + (upTo >= 0 ? std::min(upTo, raw.size()) : raw.size()));
}

// ---------------------------------------------------------------------------------------------
// Repair

bool PdiDocument::repair()
{
    if (repairTried)
        return false;
    repairTried = true;

    const QHash<int, qint64> found = scanObjectHeaders();
    // The scan (and the search for trailers below) passes over the whole file; what is needed
    // again is read again by offset.
    if (found.isEmpty()) {
        giveBackWholeFile();
        return false;
    }

    note(QStringLiteral("'%1' has a damaged cross-reference table; rebuilt from %2 objects")
             .arg(name)
             .arg(found.size()));
    replaceTables(found);
    const CosDict newTrailer = rebuiltTrailer();
    for (auto it = newTrailer.cbegin(); it != newTrailer.cend(); ++it)
        trailer.insert(it.key(), it.value());
    giveBackWholeFile();
    return true;
}

QHash<int, qint64> PdiDocument::scanObjectHeaders() const
{
    QHash<int, qint64> found;
    for (qint64 hit = fileData.indexOf("obj"); hit >= 0; hit = fileData.indexOf("obj", hit + 3)) {
        qint64 number = 0;
        const qint64 at = objectHeaderAt(hit, &number);
        if (at >= 0)
            found.insert(int(number), at);
    }
    return found;
}

qint64 PdiDocument::objectHeaderAt(qint64 hit, qint64 *number) const
{
    const char *data = fileData.constData();
    const qint64 size = fileData.size();
    auto isWs = [&](qint64 i) { return isPdfWhitespace(data[i]); };
    // "obj" ends a token, after white space, a generation number, white space.
    const qint64 after = hit + 3;
    if (after < size && !isWs(after) && !isPdfDelimiter(data[after]))
        return -1;
    qint64 p = hit - 1;
    if (p < 0 || !isWs(p))
        return -1;
    while (p >= 0 && isWs(p))
        --p;
    if (p < 0 || !isDigit(data[p]))
        return -1;
    while (p >= 0 && isDigit(data[p]))
        --p;
    if (p < 0 || !isWs(p))
        return -1;
    while (p >= 0 && isWs(p))
        --p;
    // The object number: 1 to 9 digits, first on its line (after blanks).
    int digits = 0;
    qint64 q = p;
    while (q >= 0 && isDigit(data[q]) && digits < 10) {
        --q;
        ++digits;
    }
    if (digits < 1 || digits > 9)
        return -1;
    qint64 value = 0;
    for (qint64 k = q + 1; k <= p; ++k)
        value = value * 10 + (data[k] - '0');
    qint64 lineStart = q;
    while (lineStart >= 0 && (data[lineStart] == ' ' || data[lineStart] == '\t'))
        --lineStart;
    if (lineStart >= 0 && data[lineStart] != '\n' && data[lineStart] != '\r')
        return -1;
    if (value < 1 || value > 8388607)
        return -1;
    *number = value;
    return q + 1;
}

void PdiDocument::replaceTables(const QHash<int, qint64> &found)
{
    xrefOffsets = found;
    repairedTables = true;
    objStmEntries.clear();
    decodedObjectStreams.clear();
    // Objects that could not be found before are looked up again in the new table.
    for (auto it = objectCache.begin(); it != objectCache.end();) {
        if (it->kind == CosObj::Null && !rawStreams.contains(it.key()))
            it = objectCache.erase(it);
        else
            ++it;
    }
}

CosDict PdiDocument::rebuiltTrailer()
{
    // The scanned objects in order: the first catalog, the trailer entries of cross-reference
    // streams, and the object streams' contents.
    QList<int> numbers = xrefOffsets.keys();
    std::sort(numbers.begin(), numbers.end());
    CosDict newTrailer;
    int catalog = 0;
    for (const int n : numbers) {
        const CosObj value = object(n);
        if (value.kind != CosObj::Dictionary)
            continue;
        const QByteArray type = resolve(value.dictValue("Type")).bytes();
        if (type == "Catalog") {
            if (catalog == 0)
                catalog = n;
        } else if (type == "XRef") {
            for (const char *key : {"Root", "Info", "Encrypt", "ID"})
                if (value.dictData->contains(key))
                    newTrailer.insert(key, value.dictValue(key));
        } else if (type == "ObjStm") {
            registerObjectStream(n, value);
        }
    }
    // Then every "trailer" dictionary, the last in the file first.
    for (qint64 pos = fileData.lastIndexOf("trailer"); pos >= 0 && !overBudget();
         pos = pos == 0 ? -1 : fileData.lastIndexOf("trailer", pos - 1)) {
        PdfLexer lx(fileData, pos + 7);
        const CosObj dict = parseCounted(lx);
        if (dict.kind == CosObj::Dictionary)
            addMissingEntries(newTrailer, *dict.dictData);
    }
    if (catalog != 0 && resolve(newTrailer.value("Root")).kind != CosObj::Dictionary)
        newTrailer.insert("Root", CosObj::makeRef(catalog));
    return newTrailer;
}

void PdiDocument::registerScannedObjectStreams()
{
    objStmEntries.clear();
    QList<int> numbers = xrefOffsets.keys();
    std::sort(numbers.begin(), numbers.end());
    for (const int n : numbers) {
        const CosObj value = object(n);
        if (value.kind == CosObj::Dictionary && resolve(value.dictValue("Type")).bytes() == "ObjStm")
            registerObjectStream(n, value);
    }
}

void PdiDocument::registerObjectStream(int streamNum, const CosObj &dict)
{
    const qint64 count = resolve(dict.dictValue("N")).toInteger();
    QByteArray stream;
    try {
        stream = decodeStream(*dict.dictData, rawStreams.value(streamNum), this);
    } catch (const PdfException &) {
        return;
    }
    PdfLexer lx(stream);
    for (qint64 i = 0; i < count && i < 1000000; ++i) {
        const QByteArray number = lx.nextToken();
        const QByteArray offset = lx.nextToken();
        if (!isIntegerToken(number) || !isIntegerToken(offset))
            break;
        const auto objNum = toObjNum(number.toLongLong());
        if (objNum && !xrefOffsets.contains(*objNum))
            objStmEntries.insert(*objNum, {streamNum, int(i)});
    }
    addWork(std::min<qint64>(lx.pos, stream.size()));
}

// ---------------------------------------------------------------------------------------------
// Pages

void PdiDocument::startPageWalk(const CosObj &pagesNode)
{
    pageList.clear();
    pageWalk.clear();
    walkedNodes.clear();
    visitPageNode(pagesNode, 0);
}

void PdiDocument::walkPages(qsizetype upTo)
{
    const bool walking = !pageWalk.empty();
    while (pageList.size() < upTo && !pageWalk.empty()) {
        const qsizetype at = pageWalk.size() - 1;
        if (pageWalk[at].next >= pageWalk[at].kids.size()) {
            pageWalk.pop_back();
            continue;
        }
        const CosObj kid = pageWalk[at].kids.at(pageWalk[at].next++);
        const qsizetype listed = pageList.size();
        try {
            visitPageNode(kid, pageWalk[at].depth);
        } catch (...) {
            // A kid that raises (a parse nested too deep, a decryption error, the file cut short)
            // raises again on every later walk, as it would have at the opening: the walk never
            // goes on past it with a page missing.
            pageList.resize(listed);
            --pageWalk[at].next;
            throw;
        }
    }
    // The whole tree is known: what it holds is held against what the file announces (once).
    if (pageWalk.empty() && checkWhenWalked) {
        checkWhenWalked = false;
        try {
            checkAnnouncedPages();
        } catch (...) {
            checkWhenWalked = true;
            throw;
        }
    }
    // As after the opening: the page objects of a long document, spread over the file, are not
    // needed again soon.
    if (walking && pageWalk.empty())
        giveBackWholeFile();
}

void PdiDocument::visitPageNode(const CosObj &node, int depth)
{
    if (depth >= kMaxPageTreeDepth)
        return;
    const CosObj dict = resolve(node);
    if (dict.kind != CosObj::Dictionary)
        return;
    const QByteArray type = nameOf(this, dict, "Type");
    const CosObj kids = resolve(dict.dictValue("Kids"));
    const bool isPage = type == "Page" || (type.isEmpty() && kids.kind != CosObj::Array);
    if (isPage) {
        // A page listed twice is shown twice, as every viewer does.
        if (node.kind == CosObj::Reference)
            appendPage(int(node.intValue));
        return;
    }
    // An inner node is walked once, so that loops end and shared subtrees cannot multiply the
    // work.
    if (node.kind == CosObj::Reference) {
        const int objNum = int(node.intValue);
        if (walkedNodes.contains(objNum))
            return;
        walkedNodes.insert(objNum);
    }
    if (kids.kind == CosObj::Array)
        pageWalk.push_back({*kids.arrayData, 0, depth + 1});
}

void PdiDocument::appendPage(int objNum)
{
    pageList.append(objNum);
    if (defaultMediaBoxes)
        giveDefaultMediaBox(pageList.size() - 1);
    // A long document does not keep every page object it walked past: each is parsed again,
    // alike, when a pass over the pages reaches it.
    if (pageList.size() > kPagesKeptParsed)
        releaseFileObject(objNum);
}

void PdiDocument::amendObject(int objNum, const CosObj &value, const QByteArray *streamBytes)
{
    objectCache.insert(objNum, value);
    if (streamBytes)
        rawStreams.insert(objNum, *streamBytes);
    else
        rawStreams.remove(objNum);
    releasedObjects.remove(objNum);
    amendedObjects.insert(objNum);
}

int PdiDocument::unusedObjectNumber()
{
    if (nextUnusedObject == 0) {
        qint64 highest = std::max<qint64>(0, resolve(trailer.value("Size")).toInteger() - 1);
        for (const QList<int> &numbers : {xrefOffsets.keys(), objStmEntries.keys(), objectCache.keys()})
            for (const int n : numbers)
                highest = std::max<qint64>(highest, n);
        nextUnusedObject = int(std::min<qint64>(highest + 1, INT_MAX - 1));
    }
    return nextUnusedObject < INT_MAX - 1 ? nextUnusedObject++ : nextUnusedObject;
}

void PdiDocument::giveDefaultMediaBoxes()
{
    // Pages the walk reaches later get theirs as they are reached.
    defaultMediaBoxes = true;
    for (qsizetype i = 0; i < pageList.size(); ++i) {
        giveDefaultMediaBox(i);
        // As the walk of the page tree does: a long document does not keep them all parsed.
        if (i >= kPagesKeptParsed)
            releaseFileObject(pageList.at(i));
    }
}

void PdiDocument::giveDefaultMediaBox(qsizetype index)
{
    const CosObj ref = CosObj::makeRef(pageList.at(index));
    // A box without area ([0 0 0 0]) gives a page of nothing: the default size instead.
    const std::optional<PageBox> box = pageBox(*this, ref, "MediaBox");
    if (box && box->width() != 0 && box->height() != 0 && std::isfinite(box->width()) && std::isfinite(box->height()))
        return;
    const CosObj page = resolve(ref);
    if (page.kind != CosObj::Dictionary)
        return;
    page.dictData->insert("MediaBox", CosObj(CosArray{CosObj(0), CosObj(0), CosObj(612), CosObj(792)}));
    amendedObjects.insert(pageList.at(index));
    note(QStringLiteral("'%1' page %2 has no usable MediaBox; US Letter (612 x 792) is assumed")
             .arg(name)
             .arg(index + 1));
}

int PdiDocument::pageCount()
{
    walkPages(std::numeric_limits<qsizetype>::max());
    return int(pageList.size());
}

int PdiDocument::pageCountWithin(int limit)
{
    walkPages(std::max(limit, 0));
    return int(std::min<qsizetype>(std::max(limit, 0), pageList.size()));
}

const QList<int> &PdiDocument::pages()
{
    walkPages(std::numeric_limits<qsizetype>::max());
    return pageList;
}

CosObj PdiDocument::page(int n)
{
    if (n >= 1)
        walkPages(n);
    if (n < 1 || n > pageList.size())
        throwPdfException(PdfErrOptionContext,
                          QStringLiteral("Page number %1 out of range (1..%2)").arg(n).arg(pageCount()));
    return CosObj::makeRef(pageList.at(n - 1));
}

CosObj PdiDocument::inheritedAttr(const CosObj &node, const QByteArray &key)
{
    CosObj current = node;
    for (int i = 0; i < kMaxInheritSteps; ++i) {
        const CosObj dict = resolve(current);
        if (dict.kind != CosObj::Dictionary)
            return CosObj();
        const auto it = dict.dictData->constFind(key);
        if (it != dict.dictData->constEnd())
            return resolve(*it);
        const auto parent = dict.dictData->constFind(QByteArray("Parent"));
        if (parent == dict.dictData->constEnd())
            return CosObj();
        current = *parent;
    }
    return CosObj();
}

} // namespace teskpdf
