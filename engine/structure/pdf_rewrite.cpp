/*
 * Copies COS values while renumbering their references and mapping their strings, and writes the
 * results as indirect objects. rewriteValue runs one ValueRewriter over a value and turns its
 * failed flag into an empty result; renumberRefs is the lenient form of the same walk.
 * plainObjects names the objects the cipher has to leave alone, and appendRewrittenObject
 * serializes a value the caller has already rewritten.
 */
#include "engine/structure/pdf_rewrite.h"

#include "engine/cos/cos_format.h"
#include "engine/structure/optimizer.h"

namespace teskpdf {
namespace {

// One walk over a value, building the copy. Values come from the reader, whose parser bounds
// nesting, or from the engine's own writers, so the recursion depth is bounded by the input.
class ValueRewriter {
public:
    ValueRewriter(const QHash<int, int> &renumber, bool requireAll,
                  const std::function<QByteArray(const QByteArray &)> &mapString)
        : m_renumber(renumber), m_requireAll(requireAll), m_mapString(mapString)
    {
    }

    CosObj run(const CosObj &value)
    {
        switch (value.kind) {
        case CosObj::Reference: {
            // The lookup goes by object number alone: with a map of 7 to 3, a reference to object
            // 7 comes back as a reference to object 3.
            const auto it = m_renumber.constFind(int(value.intValue));
            if (it == m_renumber.constEnd()) {
                // A miss does not stop the walk; rewriteValue discards the partial copy at the
                // end.
                if (m_requireAll)
                    failed = true;
                return value;
            }
            return CosObj::makeRef(it.value());
        }
        case CosObj::String:
        case CosObj::HexString:
            // An empty function means strings are copied with their stored bytes.
            if (m_mapString) {
                CosObj copy = value;
                copy.byteValue = m_mapString(value.byteValue);
                return copy;
            }
            return value;
        case CosObj::Array: {
            CosArray out;
            // A null arrayData gives an empty array instead of being dereferenced.
            if (value.arrayData) {
                out.reserve(value.arrayData->size());
                for (const CosObj &element : std::as_const(*value.arrayData))
                    out.append(run(element));
            }
            return CosObj(out);
        }
        case CosObj::Dictionary: {
            CosDict out;
            if (value.dictData) {
                // Keys arrive in order, so each insert goes to the end.
                for (auto it = value.dictData->constBegin(); it != value.dictData->constEnd(); ++it)
                    out.insert(out.constEnd(), it.key(), run(it.value()));
            }
            return CosObj(out);
        }
        default: return value;
        }
    }

    bool failed = false;

private:
    // Held by reference, so the map and the function must outlive the walk.
    const QHash<int, int> &m_renumber;
    const bool m_requireAll;
    const std::function<QByteArray(const QByteArray &)> &m_mapString;
};

} // namespace

std::optional<CosObj> rewriteValue(const CosObj &value, const QHash<int, int> &renumber, bool requireAll,
                                   const std::function<QByteArray(const QByteArray &)> &mapString)
{
    ValueRewriter rewriter(renumber, requireAll, mapString);
    CosObj out = rewriter.run(value);
    if (rewriter.failed)
        return std::nullopt;
    return out;
}

CosObj renumberRefs(const CosObj &value, const QHash<int, int> &renumber)
{
    // With requireAll false the walk cannot set failed, so the optional holds a value here.
    return *rewriteValue(value, renumber, false, {});
}

QSet<int> plainObjects(const RewriteInput &input, int rootObjNum, const RewriteCipher *cipher)
{
    QSet<int> plain = input.xrefStreams;
    if (input.encryptObjNum != 0)
        plain.insert(input.encryptObjNum);
    if (cipher && !cipher->encryptsMetadata()) {
        // The writer keeps the document's metadata readable without the key; a rewrite must
        // not encrypt it (nor try to decrypt plain text).
        const CosObj metadata = input.objects.value(rootObjNum).dictValue("Metadata");
        // A direct Metadata value, or a reference to something that is not a stream, adds nothing.
        if (metadata.kind == CosObj::Reference && input.isStream(int(metadata.intValue)))
            plain.insert(int(metadata.intValue));
    }
    return plain;
}

void appendRewrittenObject(QByteArray &out, int objNum, CosObj &value, const QByteArray *streamData)
{
    out.append(QByteArray::number(objNum));
    out.append(" 0 obj\n");
    if (streamData) {
        // Length is overwritten before the dictionary is serialized, because re-encryption can
        // change the size of the data. The value must hold a dictionary here and is changed in
        // place. The newline before endstream is not counted.
        value.dictData->insert("Length", CosObj(qint64(streamData->size())));
        serializeObj(value, out);
        out.append("\nstream\n");
        out.append(*streamData);
        out.append("\nendstream\nendobj\n");
    } else {
        serializeObj(value, out);
        out.append("\nendobj\n");
    }
}

} // namespace teskpdf
