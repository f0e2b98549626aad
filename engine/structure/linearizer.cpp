/*
 * Rewrites a parsed PDF as a linearized file, whose first page and the objects it needs stand
 * ahead of the other pages. linearizeInput first has Grouper place each object in one ordered
 * group; buildPlan then turns the group order into new object numbers, serializes each object once
 * and computes the hint measures. writeLinearizedFile runs twice over that plan: the first pass
 * measures positions, the second prints them. This works because positions are printed at a fixed
 * width, so both passes must give the same layout. An empty result means that the input could not
 * be linearized.
 */
#include "engine/structure/pdf_rewrite.h"

#include "engine/cos/cos_format.h"
#include "engine/structure/hint_stream.h"
#include "engine/structure/optimizer.h"

#include <algorithm>

namespace teskpdf {
namespace {

constexpr qint64 maxLinearizedSize = qint64(1) << 32; // hint table fields are 32 bits
// Ten digits, a space, five digits, a space, the letter n, a space and a newline make 20 bytes.
// The patching of the first table relies on this width.
constexpr int xrefEntrySize = 20;

// Gives 0 for anything but a reference, so callers treat 0 as "no such object"; a direct
// dictionary also counts as absent.
int refNumber(const CosObj &value)
{
    return value.kind == CosObj::Reference ? int(value.intValue) : 0;
}

// A position in ten characters with leading zeros; a negative value as "-" and nine digits,
// so that it takes the width of the real position the next pass writes.
QByteArray fixed10(qint64 value)
{
    // -1 becomes "-000000001", ten characters like "0000001234". The first pass needs this for /T,
    // which is one less than a position still at 0.
    if (value < 0)
        return "-" + QByteArray::number(-value).rightJustified(9, '0');
    return QByteArray::number(value).rightJustified(10, '0');
}

// Adds to found the numbers of the objects reachable from start, depth first. Parent and P
// entries are not followed (they lead back up the page and structure trees); references in
// stop other than self are not followed; stream data is not searched.
void collectReachable(const RewriteInput &input, const CosObj &start, QSet<int> &found, const QSet<int> &stop, int self)
{
    // An explicit stack instead of recursion, so that long chains of objects, such as outline
    // items linked by Next, cannot exhaust the call stack.
    QList<CosObj> stack{start};
    while (!stack.isEmpty()) {
        const CosObj value = stack.takeLast();
        switch (value.kind) {
        case CosObj::Array:
            if (value.arrayData)
                stack.append(*value.arrayData);
            break;
        case CosObj::Dictionary:
            if (value.dictData)
                for (auto it = value.dictData->constBegin(); it != value.dictData->constEnd(); ++it)
                    if (it.key() != "Parent" && it.key() != "P")
                        stack.append(it.value());
            break;
        case CosObj::Reference: {
            const int h = int(value.intValue);
            // The found test ends reference cycles. A page is itself in stop, so self lets a
            // page's closure contain its own number; callers without such a page pass -1, which
            // matches no object.
            if (found.contains(h) || (h != self && stop.contains(h)))
                break;
            // The number is recorded even when the input has no such object, so callers test
            // hasEntry before they place it.
            found.insert(h);
            stack.append(input.objects.value(h));
            break;
        }
        default: break;
        }
    }
}

// The iteration order of a QSet can differ between runs; sorting makes the object order, and so
// the output, repeatable.
QList<int> sorted(const QSet<int> &set)
{
    QList<int> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// True when a page tree node above some page holds an inheritable page attribute. Viewers
// read the pages of a linearized file without walking up the page tree, so such a page would
// lose its resources or page box.
bool inheritsAttributes(const RewriteInput &in)
{
    QSet<int> checked;
    for (const int page : in.pages) {
        CosObj parent = in.objects.value(page).dictValue("Parent");
        // checked is shared by all pages: a walk stops at the first node an earlier page already
        // went through, which saves repeated climbs and also ends a Parent cycle.
        while (parent.kind == CosObj::Reference && !checked.contains(int(parent.intValue))) {
            checked.insert(int(parent.intValue));
            const CosObj node = in.objects.value(int(parent.intValue));
            for (const char *key : {"Resources", "MediaBox", "CropBox", "Rotate"})
                if (node.dictValue(key).kind != CosObj::Null)
                    return true;
            parent = node.dictValue("Parent");
        }
    }
    return false;
}

// Hands out objects group by group; assigned records what is gone, so the earlier group wins when
// several could claim an object. run moves the result out of g, so a Grouper serves for one call.
class Grouper {
public:
    explicit Grouper(const RewriteInput &input) : in(input) {}

    std::optional<LinearizationGroups> run()
    {
        if (in.hasObjectStreams || in.pages.isEmpty())
            return std::nullopt;
        const int root = refNumber(in.trailer.value("Root"));
        if (root == 0 || !in.hasEntry(root))
            return std::nullopt;
        encryptNum = in.encryptObjNum;
        // A page listed twice makes the set smaller than the list, for example 2 against 3. It
        // would need two places in the file, so the grouping is given up.
        pageSet = QSet<int>(in.pages.cbegin(), in.pages.cend());
        if (pageSet.size() != in.pages.size())
            return std::nullopt;
        for (const int page : std::as_const(in.pages))
            if (!in.hasEntry(page))
                return std::nullopt;
        if (inheritsAttributes(in))
            return std::nullopt;
        const int firstPage = in.pages.first();
        const CosObj catalog = in.objects.value(root);

        // Catalogue group: the Catalog and the first page's parent node.
        take(g.catalogGroup, root);
        const int parent = refNumber(in.objects.value(firstPage).dictValue("Parent"));
        // The first page may hang directly below the Catalog's number in a malformed file; taking
        // that number again would set failed.
        if (parent != 0 && parent != root && in.hasEntry(parent))
            take(g.catalogGroup, parent);

        // Outline group.
        const CosObj outlines = catalog.dictValue("Outlines");
        const int outlineRoot = refNumber(outlines);
        // An outline dictionary written directly into the Catalog gives 0 and forms no group, as
        // it travels with the Catalog.
        if (outlineRoot != 0 && !assigned.contains(outlineRoot) && in.hasEntry(outlineRoot)) {
            QSet<int> found;
            collectReachable(in, outlines, found, pageSet, -1);
            found.remove(outlineRoot);
            // The outline root has to be the first member: buildPlan takes the group's first
            // object as the start of the outlines.
            take(g.outlineGroup, outlineRoot);
            takeAll(g.outlineGroup, unassignedSorted(found));
            const CosObj mode = catalog.dictValue("PageMode");
            g.outlinesFirst = mode.kind == CosObj::Name && mode.byteValue == "UseOutlines";
        }

        // Catalogue parts a viewer reads before the first page.
        QSet<int> parts;
        // Pages are in the stop set, so an OpenAction destination or a form field does not pull
        // whole pages into this group.
        for (const char *key : {"ViewerPreferences", "PageMode", "Threads", "OpenAction", "AcroForm"})
            collectReachable(in, catalog.dictValue(key), parts, pageSet, -1);
        takeAll(g.catalogGroup, unassignedSorted(parts));

        // First page.
        take(g.firstPageGroup, firstPage);
        QSet<int> firstNeeds;
        // Resources already placed in the catalogue or outline group stay there; the rest of the
        // closure goes with the first page, even when later pages use it too.
        collectReachable(in, in.objects.value(firstPage), firstNeeds, pageSet, firstPage);
        firstNeeds.remove(firstPage);
        takeAll(g.firstPageGroup, unassignedSorted(firstNeeds));

        // Page tree nodes and what they hold (inherited resources): never part of one page.
        QSet<int> pageTree;
        collectReachable(in, catalog.dictValue("Pages"), pageTree, pageSet, -1);

        // Closures and use counts of pages 2..n.
        QHash<int, int> useCount;
        // Closures include objects already placed, because buildPlan derives the shared references
        // from them. Counts cover pages 2..n only: a font on pages 2 and 3 counts 2 and becomes
        // shared, an image on page 3 alone counts 1 and stays with page 3. A font on pages 1 and 2
        // already belongs to the first page.
        for (qsizetype k = 1; k < in.pages.size(); ++k) {
            const int page = in.pages[k];
            QSet<int> closure;
            collectReachable(in, in.objects.value(page), closure, pageSet, page);
            closure.insert(page);
            for (const int member : std::as_const(closure))
                if (member != page)
                    ++useCount[member];
            g.pageClosures.append(std::move(closure));
        }

        for (qsizetype k = 1; k < in.pages.size(); ++k) {
            const int page = in.pages[k];
            QList<int> group;
            take(group, page);
            // pageClosures starts with the second page, hence k - 1. Objects with more than one
            // user, or held by the page tree, are left for the groups below.
            for (const int member : sorted(g.pageClosures[k - 1])) {
                if (member != page && !assigned.contains(member) && member != encryptNum && useCount.value(member) == 1
                    && !pageTree.contains(member) && in.hasEntry(member))
                    take(group, member);
            }
            g.pageGroups.append(std::move(group));
        }

        for (const int n : std::as_const(in.numbers))
            if (!assigned.contains(n) && n != encryptNum && useCount.value(n) > 1)
                take(g.sharedGroup, n);
        // Takes all that is left, including objects no page reaches and the Encrypt dictionary,
        // which the filters above pass over. buildPlan fails if the latter has no new number.
        for (const int n : std::as_const(in.numbers))
            if (!assigned.contains(n))
                take(g.remaining, n);

        if (failed)
            return std::nullopt;
        return std::move(g);
    }

private:
    // Places an object; placing one twice would write it twice, so the grouping fails.
    void take(QList<int> &group, int n)
    {
        if (assigned.contains(n))
            failed = true;
        assigned.insert(n);
        group.append(n);
    }

    void takeAll(QList<int> &group, const QList<int> &numbers)
    {
        for (const int n : numbers)
            take(group, n);
    }

    // Filters before anything is taken, so the takeAll that receives the list finds no number
    // already assigned.
    QList<int> unassignedSorted(const QSet<int> &candidates) const
    {
        QList<int> list;
        for (const int n : candidates)
            if (!assigned.contains(n) && n != encryptNum && in.hasEntry(n))
                list.append(n);
        std::sort(list.begin(), list.end());
        return list;
    }

    const RewriteInput &in;
    int encryptNum = 0;
    QSet<int> pageSet;
    QSet<int> assigned;
    bool failed = false;
    LinearizationGroups g;
};

// An object in its final form, already renumbered and encrypted. Both passes append the same
// bytes, so an object cannot change its length between them.
struct ObjChunk {
    int oldNum = 0;
    int newNum = 0;
    QByteArray bytes;
};

// Positions one writing pass measures; the next pass writes them.
struct LinearizationLayout {
    qint64 fileLength = 0;
    qint64 firstXrefOffset = 0;
    qint64 hintOffset = 0;
    qint64 hintLength = 0;
    qint64 firstPageEnd = 0;
    qint64 mainXrefOffset = 0;
    // Position of the first entry line, behind the "0 count" header; /T is printed as one less,
    // the newline before it.
    qint64 mainXrefFirstEntry = 0;
    uint32_t firstPageObject = 0;
    // Taken at the index where the shared group starts in rest. Without shared objects it is the
    // position of whatever follows the page groups, or 0 when nothing does.
    uint32_t firstSharedObject = 0;
    uint32_t firstOutlineObject = 0;

    bool operator==(const LinearizationLayout &) const = default;
};

// Everything that does not depend on file positions. The passes only read it, which keeps their
// output equal in length.
struct LinearizationPlan {
    QList<ObjChunk> firstSection;
    QList<ObjChunk> rest;
    int linDictNum = 0; // L
    int hintNum = 0;    // N
    int pageCount = 0;
    int firstPageOld = 0;
    int firstPageNew = 0;
    int outlineFirstOld = 0; // 0 without outlines
    bool outlinesFirst = false;
    qsizetype pageGroupObjects = 0; // objects of pages 2..n, which open the rest
    CosDict trailer;
    const RewriteCipher *cipher = nullptr;
    HintMeasures measures;
    qint64 chunkBytes = 0;
};

// Gives no chunk when the value holds a reference without a new number, since the old number would
// name some other object in the new file.
std::optional<ObjChunk> buildChunk(const RewriteInput &in, int objNum, const QHash<int, int> &renumber,
                                   const RewriteCipher *cipher, const QSet<int> &plain)
{
    ObjChunk chunk;
    chunk.oldNum = objNum;
    chunk.newNum = renumber.value(objNum, objNum);
    const int newNum = chunk.newNum;
    const bool recrypt = cipher && !plain.contains(objNum);
    std::function<QByteArray(const QByteArray &)> recryptBytes;
    if (recrypt) {
        // The cipher works with the object number, so strings and stream data are decrypted under
        // the old number and encrypted again under the new one. Objects in plain keep their bytes.
        recryptBytes = [cipher, objNum, newNum](const QByteArray &bytes) {
            return cipher->encrypt(cipher->decrypt(bytes, objNum), newNum);
        };
    }
    std::optional<CosObj> value = rewriteValue(in.objects.value(objNum), renumber, true, recryptBytes);
    if (!value)
        return std::nullopt;
    if (in.isStream(objNum) && value->kind == CosObj::Dictionary) {
        QByteArray data = in.streams.value(objNum);
        if (recrypt)
            data = recryptBytes(data);
        appendRewrittenObject(chunk.bytes, newNum, *value, &data);
    } else {
        appendRewrittenObject(chunk.bytes, newNum, *value, nullptr);
    }
    return chunk;
}

// Negative differences become 0 instead of wrapping: no shared object (0) less a hint stream of
// 700 bytes is -700 and gives 0. Values above 4294967295 are held at that limit.
uint32_t clamp32(qint64 value)
{
    return value <= 0 ? 0u : uint32_t(std::min<qint64>(value, 0xFFFFFFFF));
}

std::optional<LinearizationPlan> buildPlan(const RewriteInput &in, const LinearizationGroups &g,
                                           const RewriteCipher *cipher)
{
    LinearizationPlan plan;
    plan.cipher = cipher;
    plan.outlinesFirst = g.outlinesFirst;
    plan.pageCount = int(in.pages.size());
    plan.firstPageOld = in.pages.first();
    plan.outlineFirstOld = g.outlineGroup.isEmpty() ? 0 : g.outlineGroup.first();

    // The order of these lists is both the writing order and the numbering order. The hint
    // measures count on it, as they give only a first number and a count for a run of objects.
    QList<int> firstSection = g.catalogGroup + g.firstPageGroup;
    if (g.outlinesFirst)
        firstSection += g.outlineGroup;
    QList<int> rest;
    for (const QList<int> &group : g.pageGroups)
        rest += group;
    // Has to be read before the shared group is appended; it later marks where the shared objects
    // start.
    plan.pageGroupObjects = rest.size();
    rest += g.sharedGroup;
    if (!g.outlinesFirst)
        rest += g.outlineGroup;
    rest += g.remaining;

    // The rest gets the low numbers, so that the main table covers 0..L-1 and the first table L..N
    // without gaps. With 5 objects in rest and 3 in the first section, rest is 1..5, L is 6, the
    // first section is 7..9, N is 10 and Size is 11.
    QHash<int, int> renumber;
    renumber.reserve(rest.size() + firstSection.size());
    for (qsizetype j = 0; j < rest.size(); ++j)
        renumber.insert(rest[j], int(j + 1));
    plan.linDictNum = int(rest.size() + 1);
    for (qsizetype j = 0; j < firstSection.size(); ++j)
        renumber.insert(firstSection[j], int(plan.linDictNum + 1 + j));
    plan.hintNum = int(rest.size() + firstSection.size() + 2);
    plan.firstPageNew = renumber.value(plan.firstPageOld);

    const int root = refNumber(in.trailer.value("Root"));
    const QSet<int> plain = plainObjects(in, root, cipher);
    QHash<int, qint64> chunkLength;
    chunkLength.reserve(renumber.size());
    // The address of the list decides where its chunks go. Lengths are keyed by old number, as the
    // groups still use old numbers.
    for (const auto *list : {&firstSection, &rest}) {
        QList<ObjChunk> &chunks = list == &firstSection ? plan.firstSection : plan.rest;
        chunks.reserve(list->size());
        for (const int old : *list) {
            std::optional<ObjChunk> chunk = buildChunk(in, old, renumber, cipher, plain);
            if (!chunk)
                return std::nullopt;
            chunkLength.insert(old, chunk->bytes.size());
            plan.chunkBytes += chunk->bytes.size();
            chunks.append(std::move(*chunk));
        }
    }
    // A cheap early refusal. The sum leaves out headers, tables and the hint stream, so
    // linearizeInput tests the measured file length again.
    if (plan.chunkBytes >= maxLinearizedSize)
        return std::nullopt;

    // Hint table measures.
    HintMeasures &m = plan.measures;
    const auto groupLength = [&](const QList<int> &group) {
        qint64 sum = 0;
        for (const int n : group)
            sum += chunkLength.value(n);
        return sum;
    };
    // The catalogue group is not counted as part of the first page, though it stands in the same
    // section.
    QList<int> firstPageObjects = g.firstPageGroup;
    if (g.outlinesFirst)
        firstPageObjects += g.outlineGroup;
    m.pages.append({uint32_t(firstPageObjects.size()), clamp32(groupLength(firstPageObjects)), {}});
    // Shared ids run over the first page's objects and then the shared group: with 4 first page
    // objects and 2 shared ones, the ids are 0..3 and 4..5. sharedLengths is filled in step, so an
    // id is also its index there.
    QHash<int, uint32_t> sharedId;
    for (const int n : std::as_const(firstPageObjects)) {
        sharedId.insert(n, uint32_t(m.sharedLengths.size()));
        m.sharedLengths.append(clamp32(chunkLength.value(n)));
    }
    m.firstPageEntries = uint32_t(firstPageObjects.size());
    for (const int n : g.sharedGroup) {
        sharedId.insert(n, uint32_t(m.sharedLengths.size()));
        m.sharedLengths.append(clamp32(chunkLength.value(n)));
    }
    for (qsizetype k = 0; k < g.pageGroups.size(); ++k) {
        HintPage page{uint32_t(g.pageGroups[k].size()), clamp32(groupLength(g.pageGroups[k])), {}};
        // Only closure members with a shared id are listed; the page's private objects have none.
        // The set has no fixed order, hence the sort below.
        for (const int member : g.pageClosures[k]) {
            const auto it = sharedId.constFind(member);
            if (it != sharedId.constEnd())
                page.sharedRefs.append(it.value());
        }
        std::sort(page.sharedRefs.begin(), page.sharedRefs.end());
        m.pages.append(std::move(page));
    }
    // The first page's record was appended above, so first() is valid even for a document of one
    // page.
    m.leastObjects = m.pages.first().objects;
    m.leastLength = m.pages.first().length;
    for (const HintPage &page : std::as_const(m.pages)) {
        m.leastObjects = std::min(m.leastObjects, page.objects);
        m.leastLength = std::min(m.leastLength, page.length);
    }
    if (!m.sharedLengths.isEmpty())
        m.leastSharedLength = *std::min_element(m.sharedLengths.cbegin(), m.sharedLengths.cend());
    m.sharedGroupSize = uint32_t(g.sharedGroup.size());
    // Numbers in rest start at 1: with 12 objects in the page groups, the first shared object is
    // number 13.
    m.firstSharedObjNum = g.sharedGroup.isEmpty() ? 0 : uint32_t(plan.pageGroupObjects + 1);
    if (!g.outlineGroup.isEmpty()) {
        m.hasOutlines = true;
        m.outlineFirstObjNum = uint32_t(renumber.value(g.outlineGroup.first()));
        m.outlineObjects = uint32_t(g.outlineGroup.size());
        m.outlineLength = clamp32(groupLength(g.outlineGroup));
    }

    // Trailer: references renumbered; one that has no new number would name another object.
    plan.trailer.insert("Root", CosObj::makeRef(renumber.value(root)));
    // A missing Info only loses metadata and is dropped, whereas an encrypted file without its
    // Encrypt entry could not be read, so that case fails.
    const int info = refNumber(in.trailer.value("Info"));
    if (info != 0 && renumber.contains(info))
        plan.trailer.insert("Info", CosObj::makeRef(renumber.value(info)));
    if (in.encryptObjNum != 0) {
        if (!renumber.contains(in.encryptObjNum))
            return std::nullopt;
        plan.trailer.insert("Encrypt", CosObj::makeRef(renumber.value(in.encryptObjNum)));
    }
    // ID is copied unchanged, because the standard security handler can derive the file key from
    // it.
    if (in.trailer.contains("ID"))
        plan.trailer.insert("ID", in.trailer.value("ID"));
    plan.trailer.insert("Size", CosObj(qint64(plan.hintNum + 1)));
    return plan;
}

// One writing pass with the positions of the previous pass; measures into `measured`.
QByteArray writeLinearizedFile(const LinearizationPlan &plan, const QByteArray &version,
                               const LinearizationLayout &previous, LinearizationLayout *measured)
{
    LinearizationLayout m;
    const int L = plan.linDictNum;
    const int N = plan.hintNum;
    // Indexed by new object number, with slot 0 unused.
    QList<qint64> offsets(N + 1, 0);
    QByteArray out;
    out.reserve(plan.chunkBytes + qint64(N) * xrefEntrySize + 4096);

    out.append("%PDF-");
    out.append(version);
    out.append("\n%\xE2\xE3\xCF\xD3\n");

    offsets[L] = out.size();
    out.append(QByteArray::number(L));
    out.append(" 0 obj\n<< /Linearized 1 /L ");
    out.append(fixed10(previous.fileLength));
    out.append(" /H [ ");
    out.append(fixed10(previous.hintOffset));
    out.append(' ');
    out.append(fixed10(previous.hintLength));
    out.append(" ] /O ");
    out.append(QByteArray::number(plan.firstPageNew));
    out.append(" /E ");
    out.append(fixed10(previous.firstPageEnd));
    out.append(" /N ");
    out.append(QByteArray::number(plan.pageCount));
    out.append(" /T ");
    out.append(fixed10(previous.mainXrefFirstEntry - 1));
    out.append(" >>\nendobj\n");

    m.firstXrefOffset = out.size();
    out.append("xref\n");
    out.append(QByteArray::number(L));
    out.append(' ');
    // L and N are both included: with L 6 and N 10 there are 5 entries, for the linearization
    // dictionary, three objects and the hint stream.
    out.append(QByteArray::number(N - L + 1));
    out.append('\n');
    // The objects of this table are written after it, so their offsets are unknown here; the
    // entries are filled in at the end of the pass.
    const qint64 placeholders = out.size();
    for (int n = L; n <= N; ++n)
        out.append("0000000000 00000 n \n");

    const QByteArray trailer = serializeObj(CosObj(plan.trailer));
    out.append("trailer\n");
    // Cuts off the closing ">>" so that /Prev, which leads to the main table, can be added inside
    // the dictionary.
    out.append(trailer.chopped(2));
    out.append("/Prev ");
    out.append(fixed10(previous.mainXrefOffset));
    out.append("\n>>\nstartxref\n0\n%%EOF\n");

    for (const ObjChunk &chunk : plan.firstSection) {
        offsets[chunk.newNum] = out.size();
        if (chunk.oldNum == plan.firstPageOld)
            m.firstPageObject = uint32_t(out.size());
        if (plan.outlinesFirst && chunk.oldNum == plan.outlineFirstOld)
            m.firstOutlineObject = uint32_t(out.size());
        out.append(chunk.bytes);
    }
    m.firstPageEnd = out.size();

    // Objects behind the hint stream are located as if it were not there.
    const uint32_t sharedLocation = clamp32(previous.firstSharedObject - previous.hintLength);
    const uint32_t outlineLocation = plan.outlinesFirst ? previous.firstOutlineObject
                                                        : clamp32(previous.firstOutlineObject - previous.hintLength);
    const HintStreamData hint = writeHintBits(plan.measures, previous.firstPageObject, sharedLocation, outlineLocation);
    // Encrypted under N, the number of the stream's own object. If the encrypted length differed
    // between the passes, all later positions would move and linearizeInput would refuse the
    // result.
    const QByteArray hintData = plan.cipher ? plan.cipher->encrypt(hint.data, N) : hint.data;
    m.hintOffset = out.size();
    offsets[N] = out.size();
    out.append(QByteArray::number(N));
    out.append(" 0 obj\n<< /Length ");
    // Length is that of the stored, possibly encrypted data, while /S and /O are offsets into the
    // hint data before encryption.
    out.append(QByteArray::number(hintData.size()));
    out.append(" /S ");
    out.append(QByteArray::number(hint.sharedTableOffset));
    if (hint.outlineTableOffset > 0) {
        out.append(" /O ");
        out.append(QByteArray::number(hint.outlineTableOffset));
    }
    out.append(" >>\nstream\n");
    out.append(hintData);
    out.append("\nendstream\nendobj\n");
    // Covers the whole object from its number to endobj, not just the stream data.
    m.hintLength = out.size() - m.hintOffset;

    for (qsizetype j = 0; j < plan.rest.size(); ++j) {
        const ObjChunk &chunk = plan.rest[j];
        offsets[chunk.newNum] = out.size();
        if (j == plan.pageGroupObjects)
            m.firstSharedObject = uint32_t(out.size());
        if (!plan.outlinesFirst && chunk.oldNum == plan.outlineFirstOld)
            m.firstOutlineObject = uint32_t(out.size());
        out.append(chunk.bytes);
    }

    m.mainXrefOffset = out.size();
    out.append("xref\n0 ");
    out.append(QByteArray::number(L));
    out.append('\n');
    m.mainXrefFirstEntry = out.size();
    out.append("0000000000 65535 f \n");
    // The chunks in rest carry exactly the numbers 1..L-1, so each of these offsets has been set.
    for (int n = 1; n < L; ++n) {
        out.append(fixed10(offsets[n]));
        out.append(" 00000 n \n");
    }

    out.append("trailer\n");
    out.append(trailer);
    out.append("\nstartxref\n");
    // Readers start at the end of the file, so this points to the first table, whose /Prev leads
    // to the main one.
    out.append(fixed10(previous.firstXrefOffset));
    out.append("\n%%EOF\n");

    // Overwrites ten digits with ten digits, so nothing moves: entry n starts (n - L) * 20 bytes
    // behind the first one.
    for (int n = L; n <= N; ++n)
        out.replace(placeholders + qint64(n - L) * xrefEntrySize, 10, fixed10(offsets[n]));
    m.fileLength = out.size();
    if (measured)
        *measured = m;
    return out;
}

} // namespace

std::optional<LinearizationGroups> groupObjects(const RewriteInput &input)
{
    return Grouper(input).run();
}

// Returns an empty array whenever linearization is refused or fails; the input itself is not
// changed.
QByteArray linearizeInput(const RewriteInput &input, const RewriteCipher *cipher)
{
    // Without the handler, strings encrypted under the old numbers could not be re-encrypted.
    if (input.encryptObjNum != 0 && !cipher)
        return {};
    // A file without Encrypt dictionary has nothing to decrypt or re-encrypt.
    if (input.encryptObjNum == 0)
        cipher = nullptr;
    const std::optional<LinearizationGroups> groups = groupObjects(input);
    if (!groups)
        return {};
    const std::optional<LinearizationPlan> plan = buildPlan(input, *groups, cipher);
    if (!plan)
        return {};

    // The first pass prints zeros as positions, and its bytes are used only for their length.
    LinearizationLayout first;
    const qint64 firstLength = writeLinearizedFile(*plan, input.version, {}, &first).size();
    if (first.fileLength >= maxLinearizedSize)
        return {};
    LinearizationLayout second;
    QByteArray result = writeLinearizedFile(*plan, input.version, first, &second);
    // The second file contains the positions from first. They are true only if the second pass
    // measured the very same layout.
    if (result.size() != firstLength || second != first)
        return {};
    return result;
}

} // namespace teskpdf
