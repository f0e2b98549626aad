/*
 * Decodes stream bytes by running a dictionary's filters in turn, each on the output of the one
 * before. For a page, joinedPageContents first decodes the streams and adds up their sizes, then
 * joins them in a second pass. pageContentStream decides whether an error leaves the call, drops
 * one stream or ends the page's content.
 */
#include "engine/cos/pdi_streams.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/stream_filters.h"

#include <QHash>

namespace teskpdf {
namespace {

qint64 paramInteger(const CosDict &params, const char *key, qint64 fallback)
{
    // Only a missing key gives the fallback; a present one counts with whatever toInteger returns.
    const auto it = params.constFind(QByteArray(key));
    return it == params.constEnd() ? fallback : it->toInteger();
}

// The decoded data of one content stream; with a page number, in a document that skips
// undecodable content, such a stream gives empty data and a note instead of the error. A stream
// that decodes beyond the content bound is no damage that costs only itself: the page's content
// ends before it, which `*cut` tells, and the note is an error note (the conversion fails).
QByteArray pageContentStream(PdiDocument &doc, int objNum, int page, bool *cut)
{
    if (page <= 0 || !doc.skipsUndecodableContent)
        return doc.streamData(objNum, kMaxContentBytes);
    try {
        return doc.streamData(objNum, kMaxContentBytes);
    } catch (const PdfException &e) {
        // The choice hangs on the message text: isBeyondBound looks for "expands beyond", so the
        // filters' errors must keep these words, or an oversized stream would be dropped like a
        // damaged one and later streams joined.
        if (isBeyondBound(e)) {
            doc.noteError(QStringLiteral("'%1' page %2: content stream %3 decodes beyond %4 (%5); the page's "
                                         "content ends before it")
                              .arg(doc.name)
                              .arg(page)
                              .arg(objNum)
                              .arg(decodedBoundText(kMaxContentBytes), e.message));
            *cut = true;
            return QByteArray();
        }
        doc.note(QStringLiteral("'%1' page %2: content stream %3 cannot be decoded (%4); the page is converted "
                                "without it")
                     .arg(doc.name)
                     .arg(page)
                     .arg(objNum)
                     .arg(e.message));
        return QByteArray();
    }
}

} // namespace

QByteArray joinedPageContents(PdiDocument &doc, const CosObj &contents, int page)
{
    bool cut = false;
    const CosObj resolved = doc.resolve(contents);
    if (resolved.kind == CosObj::Array && resolved.arrayData) {
        QHash<int, QByteArray> decoded;
        qsizetype total = 0;
        // The elements joined: all, or those before a stream that ends the page's content.
        qsizetype used = 0;
        for (const CosObj &element : std::as_const(*resolved.arrayData)) {
            if (element.kind == CosObj::Reference) {
                const int objNum = int(element.intValue);
                auto it = decoded.find(objNum);
                if (it == decoded.end())
                    it = decoded.insert(objNum, pageContentStream(doc, objNum, page, &cut));
                // Leaving before ++used keeps this stream out of the join, and later ones are not
                // decoded. A stream dropped as damaged is still counted and leaves a lone line
                // feed.
                if (cut)
                    break;
                // The line feed needs a byte too: with 10 bytes left a stream of 9 fits and one of
                // 10 does not. A stream named twice counts twice, as it is copied twice.
                if (it->size() >= kMaxContentBytes - total) {
                    const QString message =
                        QStringLiteral("Content stream expands beyond %1").arg(decodedBoundText(kMaxContentBytes));
                    if (page <= 0 || !doc.skipsUndecodableContent)
                        throwPdfException(PdfErrImportedPdf, message);
                    doc.noteError(QStringLiteral("'%1' page %2: the content streams joined decode beyond %3 at "
                                                 "stream %4; the page's content ends before it")
                                      .arg(doc.name)
                                      .arg(page)
                                      .arg(decodedBoundText(kMaxContentBytes))
                                      .arg(objNum));
                    break;
                }
                total += it->size() + 1;
            }
            // Other elements count as well, because used is an index bound for the second pass and
            // not a number of streams.
            ++used;
        }
        QByteArray content;
        content.reserve(total);
        for (qsizetype i = 0; i < used; ++i) {
            const CosObj &element = resolved.arrayData->at(i);
            if (element.kind != CosObj::Reference)
                continue;
            content += decoded.value(int(element.intValue));
            // Keeps tokens of neighbouring streams apart: "1" followed by "0 m" would otherwise
            // read as "10 m".
            content += '\n';
        }
        return content;
    }
    // Arrays behind a reference were handled above. cut needs no test here, since the data is then
    // empty and is the whole content.
    if (contents.kind == CosObj::Reference)
        return pageContentStream(doc, int(contents.intValue), page, &cut);
    return QByteArray();
}

PredictorParams predictorParams(const CosDict *params)
{
    PredictorParams p;
    if (params) {
        // With just Predictor 15 and Columns 4 given, a pixel is one 8-bit component and a decoded
        // row has 4 bytes.
        p.predictor = paramInteger(*params, "Predictor", 1);
        p.colors = paramInteger(*params, "Colors", 1);
        p.bitsPerComponent = paramInteger(*params, "BitsPerComponent", 8);
        p.columns = paramInteger(*params, "Columns", 1);
    }
    return p;
}

QByteArray applyPredictor(const CosDict *params, QByteArray data)
{
    if (!params)
        return data;
    return applyPredictorParams(predictorParams(params), std::move(data));
}

QByteArray decodeStream(const CosDict &dict, const QByteArray &raw, PdiDocument *doc, qsizetype limit,
                        qsizetype expected)
{
    const CosObj filter = resolveOrCopy(doc, dict.value("Filter"));
    QList<QByteArray> filters;
    if (filter.kind == CosObj::Name)
        filters.append(filter.byteValue);
    else if (filter.kind == CosObj::Array && filter.arrayData)
        for (const CosObj &element : *filter.arrayData)
            filters.append(element.bytes());
    if (filters.isEmpty())
        return raw;

    const CosObj parms = resolveOrCopy(doc, dict.value("DecodeParms"));
    QList<CosObj> parmList;
    // A lone dictionary belongs to the first filter; later filters get no parameters.
    if (parms.kind == CosObj::Dictionary)
        parmList.append(parms);
    else if (parms.kind == CosObj::Array && parms.arrayData)
        parmList = *parms.arrayData;

    QByteArray data = raw;
    // Filters and parameters pair by position: for [/ASCII85Decode /FlateDecode] with [null <<
    // /Predictor 15 >>] the first round leaves p null and the second takes the dictionary.
    for (qsizetype i = 0; i < filters.size(); ++i) {
        CosObj params;
        if (i < parmList.size())
            params = resolveOrCopy(doc, parmList.at(i));
        const CosDict *p = params.kind == CosObj::Dictionary && params.dictData ? params.dictData.get() : nullptr;
        const QByteArray &name = filters.at(i);
        if (name == "FlateDecode" || name == "Fl") {
            // Inflation yields the size before the predictor is undone, and PNG rows carry one
            // extra byte: 15000 expected bytes in rows of 300 are 50 rows, so 15050 bytes.
            const PredictorParams predictor = predictorParams(p);
            // Only the last filter's output has a known size.
            const qsizetype size = i == filters.size() - 1 ? predictedInputSize(predictor, expected) : -1;
            data = applyPredictorParams(predictor, inflateBytes(data, limit, size));
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            // Two hex digits make one byte, so this step does not expand the data and takes no
            // limit.
            data = decodeAsciiHex(data);
        } else if (name == "ASCII85Decode" || name == "A85") {
            data = decodeAscii85(data, limit);
        } else if (name == "LZWDecode" || name == "LZW") {
            // With 1 the codes widen to 10 bits at 511 table entries, with 0 at 512; a wrong value
            // misreads the codes from there on.
            const qint64 earlyChange = p ? paramInteger(*p, "EarlyChange", 1) : 1;
            data = applyPredictor(p, decodeLzw(data, earlyChange, limit));
        } else if (name == "RunLengthDecode" || name == "RL") {
            data = decodeRunLength(data, limit);
        } else {
            // What earlier filters produced is discarded, so half-decoded data is not returned.
            throwPdfException(PdfErrImportedPdf,
                              QStringLiteral("Unsupported stream filter '%1'").arg(QString::fromLatin1(name)));
        }
    }
    return data;
}

} // namespace teskpdf
