/*
 * Shrinks a parsed PDF by merging objects with equal content and dropping those the trailer
 * entries do not lead to, then writes the remainder under consecutive numbers. Optimizer::run
 * fixes the order: decrypt in place, merge, find what is reachable, write and encrypt again. The
 * steps share the representative map, which leads from each object to the one that stands for it,
 * and finalMap, which leads to the number in the new file. An empty result means that the input
 * was refused, could not be rewritten or had nothing to drop.
 */
#include "engine/structure/optimizer.h"

#include "engine/cos/cos_format.h"
#include "engine/structure/pdf_rewrite.h"

#include <QCryptographicHash>

#include <algorithm>

namespace teskpdf {
namespace {

constexpr int maxMergePasses = 8;
// Bounds the walk along a chain of merged objects, as maxReachDepth bounds the recursion into
// nested direct values.
constexpr int maxChainLookups = 64;
constexpr int maxReachDepth = 256;

int refNumber(const CosObj &value)
{
    return value.kind == CosObj::Reference ? int(value.intValue) : 0;
}

// Objects whose identity matters to a viewer even when their bytes equal another's.
bool neverMergedType(const CosObj &value)
{
    const CosObj type = value.dictValue("Type");
    if (type.kind != CosObj::Name)
        return false;
    static const QByteArray types[] = {"Page", "Pages", "Annot", "StructElem", "StructTreeRoot", "Catalog"};
    return std::find(std::begin(types), std::end(types), type.byteValue) != std::end(types);
}

// Calls mark for every reference in the value, at most maxReachDepth levels down.
template <typename Mark>
void markRefs(const CosObj &value, int depth, Mark &mark)
{
    switch (value.kind) {
    case CosObj::Reference: mark(int(value.intValue)); break;
    case CosObj::Array:
        if (value.arrayData && depth < maxReachDepth)
            for (const CosObj &element : std::as_const(*value.arrayData))
                markRefs(element, depth + 1, mark);
        break;
    case CosObj::Dictionary:
        if (value.dictData && depth < maxReachDepth)
            for (const CosObj &element : std::as_const(*value.dictData))
                markRefs(element, depth + 1, mark);
        break;
    default: break;
    }
}

class Optimizer {
public:
    // Keeps a reference to the input and changes its objects and streams, so the input must
    // outlive the Optimizer.
    Optimizer(RewriteInput &input, const RewriteCipher *cipher) : in(input), cipher(cipher) {}

    QByteArray run()
    {
        if (in.hasObjectStreams || in.numbers.isEmpty())
            return {};
        rootNum = refNumber(in.trailer.value("Root"));
        if (rootNum == 0)
            return {};
        infoNum = refNumber(in.trailer.value("Info"));
        encryptNum = in.encryptObjNum;
        // Without the handler, strings encrypted under the old numbers could not be re-encrypted;
        // a file without Encrypt dictionary has nothing to decrypt.
        if (encryptNum != 0 && !cipher)
            return {};
        if (encryptNum == 0)
            cipher = nullptr;
        plain = plainObjects(in, rootNum, cipher);
        // Has to come before merge: equal strings in two objects can differ once encrypted under
        // different object numbers, so duplicates would go unnoticed.
        decryptAll();
        merge();
        if (!reach())
            return {};
        return write();
    }

private:
    void decryptAll()
    {
        if (!cipher)
            return;
        for (const int n : std::as_const(in.numbers)) {
            if (plain.contains(n))
                continue;
            const auto decrypt = [this, n](const QByteArray &bytes) { return cipher->decrypt(bytes, n); };
            // References keep their old numbers here, because merge and reach still look objects
            // up by them; write renumbers them.
            in.objects[n] = *rewriteValue(in.objects.value(n), {}, false, decrypt);
            if (in.isStream(n))
                in.streams[n] = cipher->decrypt(in.streams.value(n), n);
        }
    }

    // Two objects are equal when their keys are. References are first replaced by their
    // representatives, so objects that point to different copies of the same thing also match. The
    // leading letter keeps a stream apart from a plain object, and stream data enters as a digest
    // to keep keys short.
    QByteArray mergeKey(int n) const
    {
        QByteArray key;
        key.reserve(256);
        const bool stream = in.isStream(n);
        key.append(stream ? 'S' : 'O');
        CosObj value = renumberRefs(in.objects.value(n), representative);
        if (stream && value.kind == CosObj::Dictionary)
            value.dictData->remove("Length"); // the copy's own storage
        serializeObj(value, key);
        if (stream) {
            key.append('\n');
            key.append(digests.value(n));
        }
        return key;
    }

    void merge()
    {
        QSet<int> neverMerged = {rootNum};
        if (encryptNum != 0)
            neverMerged.insert(encryptNum);
        // A plain Metadata stream must not stand for (or be replaced by) an encrypted one.
        neverMerged.unite(plain);
        for (const int n : std::as_const(in.numbers)) {
            representative.insert(n, n);
            if (neverMergedType(in.objects.value(n)))
                neverMerged.insert(n);
            if (in.isStream(n))
                digests.insert(n, QCryptographicHash::hash(in.streams.value(n), QCryptographicHash::Sha256));
        }

        // A merge can make other objects equal, so the search repeats. If stream 8 merges into 5
        // in one pass, dictionaries 6 and 9 that differ only in pointing to 5 and 8 get the same
        // key in the next. Stopping at the limit merely leaves some duplicates.
        for (int pass = 0; pass < maxMergePasses; ++pass) {
            QHash<QByteArray, int> keys;
            keys.reserve(in.numbers.size());
            QList<std::pair<int, int>> merges;
            for (const int n : std::as_const(in.numbers)) {
                if (representative.value(n) != n || neverMerged.contains(n))
                    continue;
                const QByteArray key = mergeKey(n);
                const auto it = keys.constFind(key);
                // The first object in the order of in.numbers stays and stands for later ones with
                // its key.
                if (it == keys.constEnd())
                    keys.insert(key, n);
                else
                    merges.append({n, it.value()});
            }
            if (merges.isEmpty())
                break;
            // Applied only after the scan, so that all keys of a pass are built from the same
            // representatives.
            for (const auto &[from, into] : std::as_const(merges))
                representative[from] = into;
            // Shortens chains: after 7 merged into 5 and then 5 into 3, object 7 must lead
            // straight to 3, since mergeKey and reach look up just one step.
            for (const int n : std::as_const(in.numbers)) {
                int current = representative.value(n);
                for (int lookups = 0; lookups < maxChainLookups; ++lookups) {
                    const int next = representative.value(current, current);
                    if (next == current)
                        break;
                    current = next;
                }
                representative[n] = current;
            }
        }
    }

    // Fills kept and the final map; false when there is nothing to gain.
    bool reach()
    {
        QSet<int> reached;
        QList<int> stack;
        auto mark = [&](int x) {
            // Marks the representative instead of the object named, so merged duplicates are never
            // reached and drop out. References to absent objects are ignored.
            const int r = representative.value(x, x);
            if (!in.hasEntry(r) || reached.contains(r))
                return;
            reached.insert(r);
            stack.append(r);
        };
        mark(rootNum);
        if (infoNum != 0)
            mark(infoNum);
        if (encryptNum != 0)
            mark(encryptNum);
        while (!stack.isEmpty())
            markRefs(in.objects.value(stack.takeLast()), 0, mark);

        kept = QList<int>(reached.cbegin(), reached.cend());
        std::sort(kept.begin(), kept.end());
        // Equal sizes mean that each object is still needed, so a rewrite would drop nothing.
        if (kept.isEmpty() || kept.size() == in.numbers.size())
            return false;
        QHash<int, int> keptNumber;
        keptNumber.reserve(kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            keptNumber.insert(kept[i], int(i + 1));
        // Duplicates get the number of their representative: if 3, 5 and 9 are kept they become 1,
        // 2 and 3, and a 7 merged into 5 also becomes 2. Unreached objects get no entry.
        for (const int n : std::as_const(in.numbers)) {
            const auto it = keptNumber.constFind(representative.value(n));
            if (it != keptNumber.constEnd())
                finalMap.insert(n, it.value());
        }
        return true;
    }

    QByteArray write() const
    {
        QByteArray out;
        out.reserve(in.fileSize);
        out.append("%PDF-");
        out.append(in.version);
        out.append("\n%\xE2\xE3\xCF\xD3\n");
        QList<qint64> offsets;
        offsets.reserve(kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const int old = kept[i];
            const int m = int(i + 1);
            // Offsets are collected in number order from object 1, the order in which the table
            // below lists them.
            offsets.append(out.size());
            const bool recrypt = cipher && !plain.contains(old);
            std::function<QByteArray(const QByteArray &)> encrypt;
            // decryptAll has already removed the old encryption, so only encryption under the new
            // number m is left to do.
            if (recrypt)
                encrypt = [this, m](const QByteArray &bytes) { return cipher->encrypt(bytes, m); };
            // A reference that cannot be renumbered would name another object afterwards.
            std::optional<CosObj> value = rewriteValue(in.objects.value(old), finalMap, true, encrypt);
            if (!value)
                return {};
            if (in.isStream(old) && value->kind == CosObj::Dictionary) {
                QByteArray data = in.streams.value(old);
                if (recrypt)
                    data = cipher->encrypt(data, m);
                appendRewrittenObject(out, m, *value, &data);
            } else {
                appendRewrittenObject(out, m, *value, nullptr);
            }
        }

        const qint64 xrefOffset = out.size();
        out.append("xref\n0 ");
        out.append(QByteArray::number(kept.size() + 1));
        out.append("\n0000000000 65535 f \n");
        for (const qint64 offset : std::as_const(offsets)) {
            // Table entries have a fixed width; an offset of 1234 is written as 0000001234.
            out.append(QByteArray::number(offset).rightJustified(10, '0'));
            out.append(" 00000 n \n");
        }

        if (!finalMap.contains(rootNum))
            return {};
        CosDict trailer;
        trailer.insert("Size", CosObj(qint64(kept.size() + 1)));
        trailer.insert("Root", CosObj::makeRef(finalMap.value(rootNum)));
        if (infoNum != 0 && finalMap.contains(infoNum))
            trailer.insert("Info", CosObj::makeRef(finalMap.value(infoNum)));
        if (encryptNum != 0) {
            if (!finalMap.contains(encryptNum))
                return {};
            trailer.insert("Encrypt", CosObj::makeRef(finalMap.value(encryptNum)));
        }
        if (in.trailer.contains("ID"))
            trailer.insert("ID", in.trailer.value("ID"));
        out.append("trailer\n");
        serializeObj(CosObj(trailer), out);
        out.append("\nstartxref\n");
        out.append(QByteArray::number(xrefOffset));
        out.append("\n%%EOF\n");
        return out;
    }

    RewriteInput &in;
    const RewriteCipher *cipher;
    int rootNum = 0;
    int infoNum = 0;
    int encryptNum = 0;
    QSet<int> plain;
    QHash<int, int> representative;
    QHash<int, QByteArray> digests;
    QList<int> kept;
    QHash<int, int> finalMap;
};

} // namespace

// Takes the input by value because the Optimizer decrypts it in place; the caller's own
// RewriteInput keeps its objects for another attempt.
QByteArray optimizeInput(RewriteInput input, const RewriteCipher *cipher)
{
    return Optimizer(input, cipher).run();
}

} // namespace teskpdf
