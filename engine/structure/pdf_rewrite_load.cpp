/*
 * Loads a finished file into a RewriteInput and hosts the public entry points of the optimizer and
 * the linearizer. Both entry points load first, wrap the encryptor in a cipher when there is one,
 * and pass the two on. Any exception on the way ends as an empty result, so callers see just bytes
 * or nothing.
 */
#include "engine/structure/pdf_rewrite.h"

#include "engine/cos/pdf_encryptor.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/structure/optimizer.h"

#include <algorithm>

namespace teskpdf {

std::optional<RewriteInput> loadRewriteInput(const QByteArray &pdf)
{
    try {
        // Decryption off: strings and streams come back exactly as stored.
        const std::unique_ptr<PdiDocument> doc = PdiDocument::open(pdf, QString(), QString(), true);
        RewriteInput in;
        in.version = doc->version;
        in.trailer = doc->trailer;
        in.fileSize = pdf.size();
        in.hasObjectStreams = !doc->objStmEntries.isEmpty();
        in.encryptObjNum = doc->encryptObjNum;
        in.pages = doc->pages();
        // On this path numbers, objects and streams stay empty, so hasObjectStreams has to be
        // tested before they are relied on.
        if (in.hasObjectStreams)
            return in; // neither rewriter handles them; nothing more to load
        in.numbers = doc->xrefOffsets.keys();
        // RewriteInput promises ascending numbers, and the optimizer's renumbering in input order
        // builds on that.
        std::sort(in.numbers.begin(), in.numbers.end());
        in.objects.reserve(in.numbers.size());
        for (const int n : std::as_const(in.numbers)) {
            in.objects.insert(n, doc->object(n));
            if (doc->rawStreams.contains(n))
                in.streams.insert(n, doc->rawStreamData(n));
        }
        // The reader keeps cross-reference streams apart as never encrypted.
        in.xrefStreams = doc->plainObjects;
        return in;
    } catch (const PdfException &) {
        // Other exception types pass through here and are caught by the two entry points below.
        return std::nullopt;
    }
}

QByteArray EncryptorCipher::decrypt(const QByteArray &data, int objNum) const
{
    return m_encryptor.decrypt(data, objNum, 0);
}

QByteArray EncryptorCipher::encrypt(const QByteArray &data, int objNum) const
{
    // Generation 0 matches the "N 0 obj" header that appendRewrittenObject writes.
    return m_encryptor.encrypt(data, objNum, 0);
}

bool EncryptorCipher::encryptsMetadata() const
{
    return m_encryptor.encryptMetadata;
}

QByteArray optimizePdf(const QByteArray &pdf, const PdfEncryptor *encryptor)
{
    try {
        std::optional<RewriteInput> input = loadRewriteInput(pdf);
        if (!input)
            return {};
        if (!encryptor)
            return optimizeInput(std::move(*input), nullptr);
        // The cipher lives on this stack frame, so the pointer to it is valid just for the
        // duration of the call.
        const EncryptorCipher cipher(*encryptor);
        return optimizeInput(std::move(*input), &cipher);
    } catch (...) {
        // All-or-nothing: any failure keeps the file as written.
        return {};
    }
}

QByteArray linearizePdf(const QByteArray &pdf, const PdfEncryptor *encryptor)
{
    try {
        const std::optional<RewriteInput> input = loadRewriteInput(pdf);
        if (!input)
            return {};
        if (!encryptor)
            return linearizeInput(*input, nullptr);
        const EncryptorCipher cipher(*encryptor);
        // The linearizer reads the input through a const reference, whereas the optimizer takes it
        // over by move.
        return linearizeInput(*input, &cipher);
    } catch (...) {
        return {};
    }
}

} // namespace teskpdf
