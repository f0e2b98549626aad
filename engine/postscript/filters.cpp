// Filter chains and image data sources.
//
// Nothing streams: a chain is decoded in one piece, over a string or a decoded chain when
// `filter` makes it, over the program text or a procedure when it is first read. The end of
// in-line data is found in the program text by a rule of the chain's first filter; those bytes
// are taken out of the text and every stage runs over them in turn. A procedure is called for
// more data until it gives an empty string, or until its data holds the end that the same rule
// finds. A DCT stage keeps its input so that an image can hand the JPEG itself to the device.
// A ReusableStreamDecode stage passes its data on unchanged; it reads all of it when made, and
// an image or shading reads it from its start each time.
//
// Chain state lives in the file value's dictionary payload, which every copy of the value
// shares: "_kette" (the chain's own filter name), "_fertig" (decoded), "_daten"
// (decoded data), "_pos" (read offset), "_jpeg" (input of a last DCT stage), "_innen" (the
// undecoded chain this one was made over), "_quelle" (the procedure it reads), "_parms" (the
// filter's parameter dictionary) and "_gestoert" (a stage failed). Changes of chain state are
// not undone by restore.
#include "engine/postscript/interp.h"

#include "engine/codecs/decode_ccitt.h"
#include "engine/codecs/decode_jpeg.h"
#include "engine/cos/hex_digits.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_syntax.h"
#include "engine/cos/pdi_document.h"
#include "engine/cos/pdi_streams.h"
#include "engine/cos/stream_filters.h"
#include "engine/postscript/filters.h"
#include "engine/postscript/ps_to_cos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace teskpdf {

namespace {

bool isDctName(const QByteArray &name)
{
    return name == "DCTDecode" || name == "DCT";
}

constexpr const char *kReusable = "ReusableStreamDecode";

PsObject chainGet(const PsObject &chain, const char *key)
{
    return chain.dictionary->value(PsKey(key));
}

// Chain state is changed directly in the payload: it is no dictionary the program can see,
// and restore does not undo it.
void chainPut(const PsObject &chain, const char *key, const PsObject &value)
{
    const qsizetype before = chain.dictionary->size();
    chain.dictionary->insert(PsKey(key), value);
    psChargePayloadBytes(psDictTableBytes(chain.dictionary->size()) - psDictTableBytes(before));
}

// Decodes one PDF filter stage with the parameters of the filter operator (a dictionary, or
// none: predictors, CCITT K and Columns and the like take their defaults); throws
// PdfException for unsupported filters and bad data.
QByteArray decodePdfStage(const QByteArray &name, const QByteArray &input, const PsObject &params = PsObject())
{
    CosDict dict;
    dict.insert(QByteArrayLiteral("Filter"), CosObj::fromName(name));
    if (params.isDict()) {
        PdiDocument document;
        dict.insert(QByteArrayLiteral("DecodeParms"), psValueToCos(params, document));
    }
    return decodeStream(dict, input, nullptr);
}

constexpr const char *kSubFile = "SubFileDecode";

bool isFaxName(const QByteArray &name)
{
    return name == "CCITTFaxDecode" || name == "CCF";
}

// A CCITTFaxDecode stage: the rows of the fax data, by the filter's parameters K, Columns,
// Rows, EncodedByteAlign and BlackIs1 (0, 1728, 0, false and false when not given); a black
// pixel is a 0 bit unless BlackIs1. The data ends before the first row that the end of the
// input or damage cut short. With `consumed`, the data lies in other bytes: decoding stops
// there, and the bytes the fax data took (its end-of-block codes included) are stored.
QByteArray decodeFaxStage(const QByteArray &input, const PsObject &params, qsizetype *consumed = nullptr)
{
    const auto number = [&](const char *key, double fallback) {
        const PsObject value = params.isDict() ? params.dictGet(key) : PsObject();
        return value.isNumber() && std::isfinite(value.number) ? value.number : fallback;
    };
    const auto flag = [&](const char *key) { return params.isDict() && params.dictGet(key).isTrue(); };
    const int k = int(std::clamp(number("K", 0), -1.0, 1.0));
    const int columns = int(std::clamp(number("Columns", 1728), 1.0, double(1 << 28)));
    const int rows = int(std::clamp(number("Rows", 0), 0.0, double(std::numeric_limits<int>::max())));
    std::int64_t wholeRows = 0;
    std::int64_t used = 0;
    QByteArray rowsData = decodeCcittFax(input, columns, rows, k, flag("EncodedByteAlign"), &wholeRows,
                                         consumed ? &used : nullptr);
    if (consumed)
        *consumed = qsizetype(used);
    rowsData.truncate(qsizetype(wholeRows) * ((columns + 7) / 8));
    if (!flag("BlackIs1"))
        for (char &byte : rowsData)
            byte = char(~byte);
    return rowsData;
}

// Where the data of a SubFileDecode stage ends. With an end string, the data ends before its
// occurrence after count others (which belong to the data) and the source is read past it;
// without one, after count bytes, or with the source when the count is 0. Searches go on from
// where the last call stopped, so bytes that arrive piece by piece are looked at once.
class SubFileEnd {
public:
    SubFileEnd(double count, QByteArray eod) : m_eod(std::move(eod))
    {
        // Truncated with saturation: a huge count stops at the first search that fails.
        m_count = count >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : count >= 1 ? psToInt64(count) : 0;
    }

    static SubFileEnd of(const PsObject &chain)
    {
        return SubFileEnd(chainGet(chain, "_eodzahl").number, chainGet(chain, "_eodtext").stringBytes());
    }

    // The data end within data[start...] and, in *after, where the source goes on; nullopt
    // while the end has not arrived.
    std::optional<qsizetype> find(const QByteArray &data, qsizetype start, qsizetype *after)
    {
        if (m_eod.isEmpty()) {
            if (m_count < 1 || data.size() - start < m_count)
                return std::nullopt;
            *after = start + qsizetype(m_count);
            return *after;
        }
        m_from = std::max(m_from, start);
        for (;;) {
            const qsizetype found = data.indexOf(m_eod, m_from);
            if (found < 0) {
                m_from = std::max(m_from, data.size() - m_eod.size() + 1);
                return std::nullopt;
            }
            m_from = found + m_eod.size();
            if (m_seen++ == m_count) {
                *after = m_from;
                return found;
            }
        }
    }

private:
    QByteArray m_eod;
    std::int64_t m_count = 0;
    std::int64_t m_seen = 0;
    qsizetype m_from = 0;
};

// One stage of a chain; a DCT stage keeps its input as the chain's JPEG. Throws PdfException.
QByteArray runStage(const PsObject &chain, const QByteArray &name, const QByteArray &input)
{
    if (name == kSubFile) {
        qsizetype after = 0;
        const std::optional<qsizetype> end = SubFileEnd::of(chain).find(input, 0, &after);
        return end ? input.left(*end) : input;
    }
    if (isDctName(name)) {
        chainPut(chain, "_jpeg", PsObject::makeString(input));
        return decodeDctSamples(input);
    }
    if (name == kReusable)
        return input;
    if (isFaxName(name))
        return decodeFaxStage(input, chainGet(chain, "_parms"));
    return decodePdfStage(name, input, chainGet(chain, "_parms"));
}

// Where the run-length records from start end: a length byte 128 ends them (and is taken, with
// *ended set), below 128 it is followed by that many plus one literal bytes, above by one byte.
// A record cut by the end of the text counts up to the end, or, with wholeOnly, not at all.
qsizetype runLengthRecordsEnd(const QByteArray &text, qsizetype start, bool wholeOnly, bool *ended)
{
    const qsizetype size = text.size();
    qsizetype p = start;
    *ended = false;
    while (p < size) {
        const auto length = static_cast<unsigned char>(text[p]);
        if (length == 128) {
            *ended = true;
            return p + 1;
        }
        const qsizetype next = p + 1 + (length < 128 ? qsizetype(length) + 1 : 1);
        if (next > size && wholeOnly)
            break;
        p = next;
    }
    return std::min(p, size);
}

// Whole run-length records from pos (runLengthRecordsEnd), taken out of the text.
QByteArray takeRunLengthRecords(const QByteArray &text, std::int64_t &pos)
{
    const qsizetype start = std::clamp<qsizetype>(pos, 0, text.size());
    bool ended = false;
    const qsizetype end = runLengthRecordsEnd(text, start, false, &ended);
    pos = end;
    return text.mid(start, end - start);
}

// The end of a first filter's data in bytes that a procedure gives piece by piece, by the rules
// that find it in the program text: "~>" for ASCII85, ">" for ASCIIHex, the 128 record for
// run-length data, the EOI marker for JPEG. Each call looks only at what came since the last
// one (and a byte before it), so the search stays linear in the data.
class ProcedureDataEnd {
public:
    ProcedureDataEnd(const QByteArray &filter, SubFileEnd subFile) : m_filter(filter), m_subFile(std::move(subFile)) {}

    // The size of the filter's data within data, once its end has arrived.
    std::optional<qsizetype> find(const QByteArray &data)
    {
        const qsizetype from = std::max<qsizetype>(m_scanned - 1, 0);
        m_scanned = data.size();
        if (m_filter == kSubFile) {
            qsizetype after = 0;
            return m_subFile.find(data, 0, &after);
        }
        if (m_filter == "ASCII85Decode" || m_filter == "ASCIIHexDecode") {
            const qsizetype at = m_filter == "ASCII85Decode" ? data.indexOf("~>", from) : data.indexOf('>', from);
            return at >= 0 ? std::optional<qsizetype>(at) : std::nullopt;
        }
        if (m_filter == "RunLengthDecode") {
            // Only whole records are passed over, so a record cut between pieces is read again.
            bool ended = false;
            m_record = runLengthRecordsEnd(data, m_record, true, &ended);
            return ended ? std::optional<qsizetype>(m_record) : std::nullopt;
        }
        if (isDctName(m_filter) && data.indexOf("\xFF\xD9", from) >= 0) {
            const qsizetype end = jpegEndOffset(data, 0);
            if (end >= 2 && static_cast<unsigned char>(data[end - 2]) == 0xFF
                && static_cast<unsigned char>(data[end - 1]) == 0xD9)
                return end;
        }
        return std::nullopt;
    }

private:
    QByteArray m_filter;
    SubFileEnd m_subFile;
    qsizetype m_scanned = 0;
    qsizetype m_record = 0;
};

bool isFlateName(const QByteArray &name)
{
    return name == "FlateDecode" || name == "Fl";
}

bool isLzwName(const QByteArray &name)
{
    return name == "LZWDecode" || name == "LZW";
}

// The first stage of a Flate, LZW or CCITTFax chain over the program text: the coded data has
// no end that a search finds, so it is decoded where it lies, up to the end its own code marks;
// the stage's output (with the parameters' predictor undone) and the size of the coded data.
// Throws PdfException when nothing decodes.
struct CodedStage {
    QByteArray output;
    qsizetype consumed = 0;
};
CodedStage decodeCodedStage(const QByteArray &name, const QByteArray &text, qsizetype start, const PsObject &params)
{
    const QByteArray rest = QByteArray::fromRawData(text.constData() + start, text.size() - start);
    CodedStage stage;
    if (isFaxName(name)) {
        stage.output = decodeFaxStage(rest, params, &stage.consumed);
        stage.output.detach();
        return stage;
    }
    if (isFlateName(name)) {
        stage.output = inflateBytes(rest, kMaxDecodedBytes, -1, &stage.consumed);
    } else {
        const PsObject early = params.isDict() ? params.dictGet("EarlyChange") : PsObject();
        stage.output = decodeLzw(rest, early.isNumber() && early.number == 0 ? 0 : 1, kMaxDecodedBytes,
                                 &stage.consumed);
    }
    if (params.isDict()) {
        PdiDocument document;
        const CosObj parms = psValueToCos(params, document);
        if (parms.kind == CosObj::Dictionary && parms.dictData)
            stage.output = applyPredictor(parms.dictData.get(), std::move(stage.output));
    }
    stage.output.detach();
    return stage;
}

// Where the data of a chain whose first filter is `first` ends in text read from start: before
// "~>" for ASCII85 (and after it), before ">" for ASCIIHex, after the 128 record for run-length
// data, after the EOI marker for JPEG, at the end of a sub-file. The end and where the source
// goes on; nullopt for filters whose data has no such end (they take all that remains).
struct InlineDataEnd {
    qsizetype end;
    qsizetype after;
};
std::optional<InlineDataEnd> inlineDataEnd(const PsObject &chain, const QByteArray &first, const QByteArray &text,
                                           qsizetype start)
{
    const qsizetype size = text.size();
    if (first == "ASCII85Decode" || first == "ASCIIHexDecode") {
        const bool a85 = first == "ASCII85Decode";
        const qsizetype found = a85 ? text.indexOf("~>", start) : text.indexOf('>', start);
        if (found < 0)
            return InlineDataEnd{size, size};
        return InlineDataEnd{found, found + (a85 ? 2 : 1)};
    }
    if (first == "RunLengthDecode") {
        bool ended = false;
        const qsizetype end = runLengthRecordsEnd(text, std::clamp<qsizetype>(start, 0, size), false, &ended);
        return InlineDataEnd{end, end};
    }
    if (isDctName(first)) {
        const qsizetype end = jpegEndOffset(text, start);
        return InlineDataEnd{end, end};
    }
    if (first == kSubFile) {
        qsizetype after = size;
        const qsizetype end = SubFileEnd::of(chain).find(text, start, &after).value_or(size);
        return InlineDataEnd{end, after};
    }
    return std::nullopt;
}

// The input of a chain made over the chain source: the source is read only up to where the
// chain's data ends (inlineDataEnd), so what follows stays in it for its next reader (the code
// of a chain that exec runs goes on after an image's in-line data); all that remains of it for
// filters without such an end.
QByteArray takeChainInput(Interp &in, const PsObject &chain, const QByteArray &first, const PsObject &source)
{
    qsizetype pos = 0;
    const QByteArray bytes = in.peekFilterChain(source, &pos);
    const std::optional<InlineDataEnd> end = inlineDataEnd(chain, first, bytes, pos);
    in.seekFilterChain(source, end ? end->after : bytes.size());
    return bytes.mid(pos, (end ? end->end : bytes.size()) - pos);
}

} // namespace

QByteArray decodeDctSamples(const QByteArray &jpeg)
{
    const JpegPicture picture = decodeJpegImage(jpeg);
    if (picture.isNull()) {
        psLog(QStringLiteral("PSEngine WARNING: DCTDecode image could not be decoded"));
        return QByteArray();
    }
    if (picture.isCmyk())
        return jpegStoredCmyk(picture, jpeg).samples();
    const QImage &image = picture.image;
    const qsizetype width = image.width();
    const bool gray = image.format() == QImage::Format_Grayscale8;
    const qsizetype rowBytes = width * (gray ? 1 : 3);
    QByteArray out(rowBytes * image.height(), Qt::Uninitialized);
    char *target = out.data();
    const QImage rgb = gray || image.format() == QImage::Format_RGB32 ? image
                                                                      : image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y, target += rowBytes) {
        if (gray) {
            std::memcpy(target, rgb.constScanLine(y), size_t(rowBytes));
            continue;
        }
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (qsizetype x = 0; x < width; ++x) {
            target[3 * x] = char(qRed(line[x]));
            target[3 * x + 1] = char(qGreen(line[x]));
            target[3 * x + 2] = char(qBlue(line[x]));
        }
    }
    return out;
}

qsizetype jpegEndOffset(const QByteArray &bytes, qsizetype start)
{
    const qsizetype size = bytes.size();
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (start < 0 || size - start < 2 || b[start] != 0xFF || b[start + 1] != 0xD8)
        return size;
    qsizetype a = start + 2;
    while (a + 1 < size) {
        if (b[a] != 0xFF) {
            ++a;
            continue;
        }
        const unsigned char m = b[a + 1];
        if (m == 0xD9)
            return a + 2;
        if (m == 0xFF) {
            ++a;
        } else if ((m >= 0x02 && m <= 0xCF) || (m >= 0xD8 && m <= 0xFE)) {
            if (a + 3 >= size)
                break;
            const int length = (b[a + 2] << 8) | b[a + 3];
            if (length < 2)
                break;
            a += 2 + length;
            if (m == 0xDA) {
                // Entropy-coded data: stuffed zero bytes and restart markers belong to it.
                while (a < size) {
                    if (b[a] != 0xFF) {
                        ++a;
                        continue;
                    }
                    if (a + 1 >= size)
                        break;
                    const unsigned char n = b[a + 1];
                    if (n == 0x00 || (n >= 0xD0 && n <= 0xD7))
                        a += 2;
                    else if (n == 0xFF)
                        ++a;
                    else
                        break;
                }
            }
        } else {
            a += 2;
        }
    }
    return size;
}

bool hasAdobeApp14(const QByteArray &jpeg)
{
    const qsizetype size = jpeg.size();
    const auto *b = reinterpret_cast<const unsigned char *>(jpeg.constData());
    qsizetype offset = 2;
    while (offset + 4 < size) {
        if (b[offset] != 0xFF)
            return false;
        const unsigned char m = b[offset + 1];
        if (m == 0xD9 || m == 0xDA)
            return false;
        const int length = (b[offset + 2] << 8) | b[offset + 3];
        if (m == 0xEE && length > 6 && offset + 9 <= size && std::memcmp(b + offset + 4, "Adobe", 5) == 0)
            return true;
        if (length < 2)
            return false;
        offset += qsizetype(length) + 2;
    }
    return false;
}

void Interp::skipReadSeparator(bool crLf, bool markSkipped)
{
    const qsizetype size = program.size();
    if (!separatorSkipped && readPosition < size && isPdfWhitespace(program.at(qsizetype(readPosition)))) {
        const char c = program.at(qsizetype(readPosition++));
        if (crLf && c == '\r' && readPosition < size && program.at(qsizetype(readPosition)) == '\n')
            ++readPosition;
    }
    if (markSkipped)
        separatorSkipped = true;
}

void Interp::decodeFilterChain(const PsObject &outermost)
{
    // A chain made over a chain that was not decoded then is linked to it ("_innen"): the
    // inner one is decoded first and the outer one takes what remains of its data. Links are
    // followed in a loop, so no depth of chains over chains reaches the machine stack.
    std::vector<PsObject> pending;
    for (PsObject c = outermost; c.isFilterChain() && !chainGet(c, "_fertig").isTrue(); c = chainGet(c, "_innen"))
        pending.push_back(c);
    for (auto level = pending.rbegin(); level != pending.rend(); ++level)
        decodeOneChain(*level);
}

void Interp::decodeOneChain(const PsObject &chain)
{
    const PsObject kette = chainGet(chain, "_kette");
    const PsElementList names = kette.elements ? *kette.elements : PsElementList();
    QByteArray data;
    bool failed = false;

    // Runs the stages over data; a failing stage ends the run with the data
    // of the last stage that succeeded.
    const auto runStages = [&](qsizetype firstStage = 0) {
        for (qsizetype i = firstStage; i < names.size() && !failed; ++i) {
            try {
                QByteArray output = runStage(chain, names[i].text, data);
                checkMemory(output.size());
                data = std::move(output);
            } catch (const PdfException &) {
                failed = true;
            } catch (const std::bad_alloc &) {
                failed = true;
            }
        }
        if (failed)
            psLog(QStringLiteral("PSEngine WARNING: filter chain could not be decoded"));
    };

    const PsObject inner = chainGet(chain, "_innen");
    const PsObject procedure = chainGet(chain, "_quelle");
    if (procedure.type == PsObjectType::Procedure && !names.isEmpty()) {
        // The procedure may read this chain itself: it then finds it decoded and empty.
        chainPut(chain, "_daten", PsObject::makeString(QByteArray()));
        chainPut(chain, "_pos", PsObject::makeNumber(0));
        chainPut(chain, "_fertig", PsObject::makeBool(true));
        ProcedureDataEnd dataEnd(names.first().text, SubFileEnd::of(chain));
        std::optional<qsizetype> end;
        data = readProcedureData(procedure, [&](const QByteArray &gathered) {
            end = dataEnd.find(gathered);
            return end.has_value();
        });
        if (end)
            data.truncate(*end);
        runStages();
    } else if (inner.isFilterChain()) {
        data = names.isEmpty() ? readFilterChain(inner, -1) : takeChainInput(*this, chain, names.first().text, inner);
        failed = chainGet(inner, "_gestoert").isTrue();
        if (!failed)
            runStages();
    } else if (!names.isEmpty()) {
        skipReadSeparator(false, false);
        const QByteArray &first = names.first().text;
        const qsizetype size = program.size();
        const qsizetype start = std::clamp<qsizetype>(readPosition, 0, size);
        const bool coded = isFlateName(first) || isLzwName(first) || isFaxName(first);
        if (coded) {
            // Decoded where it lies: its own code marks its end.
            try {
                CodedStage stage = decodeCodedStage(first, program, start, chainGet(chain, "_parms"));
                checkMemory(stage.output.size());
                readPosition = start + stage.consumed;
                data = std::move(stage.output);
                runStages(1);
            } catch (const PdfException &) {
                psLog(QStringLiteral("PSEngine WARNING: filter chain could not be decoded"));
                failed = true;
            } catch (const std::bad_alloc &) {
                psLog(QStringLiteral("PSEngine WARNING: filter chain could not be decoded"));
                failed = true;
            }
        }
        const std::optional<InlineDataEnd> found = coded ? std::nullopt : inlineDataEnd(chain, first, program, start);
        if (!found && !coded)
            psLog(QStringLiteral("PSEngine WARNING: filter '%1' on currentfile is not supported")
                      .arg(escapeLatin1LogText(first)));
        if (found) {
            checkMemory(found->end - start);
            data = program.mid(start, found->end - start);
            readPosition = found->after;
            runStages();
        }
    }
    chainPut(chain, "_daten", PsObject::makeString(data));
    chainPut(chain, "_pos", PsObject::makeNumber(0));
    chainPut(chain, "_fertig", PsObject::makeBool(true));
    if (failed)
        chainPut(chain, "_gestoert", PsObject::makeBool(true));
}

QByteArray Interp::peekFilterChain(const PsObject &chain, qsizetype *offset)
{
    *offset = 0;
    if (!chain.isFilterChain())
        return QByteArray();
    decodeFilterChain(chain);
    const PsObject data = chainGet(chain, "_daten");
    if (!data.stringBuffer)
        return QByteArray();
    *offset = std::clamp<std::int64_t>(psToInt64(chainGet(chain, "_pos").number), 0, data.stringBuffer->size());
    return *data.stringBuffer;
}

void Interp::seekFilterChain(const PsObject &chain, qsizetype offset)
{
    if (chain.isFilterChain())
        chainPut(chain, "_pos", PsObject::makeNumber(double(offset)));
}

QByteArray Interp::readFilterChain(const PsObject &chain, qsizetype count)
{
    qsizetype pos = 0;
    const QByteArray bytes = peekFilterChain(chain, &pos);
    const qsizetype n = count < 0 ? bytes.size() - pos : std::min<qsizetype>(count, bytes.size() - pos);
    seekFilterChain(chain, pos + n);
    return bytes.mid(pos, n);
}

std::int64_t Interp::bytesAvailable(const PsObject &file) const
{
    if (!file.isFilterChain() || !chainGet(file, "_fertig").isTrue())
        return -1;
    const PsObject data = chainGet(file, "_daten");
    const std::int64_t size = data.stringBuffer ? data.stringBuffer->size() : 0;
    return std::max<std::int64_t>(size - psToInt64(chainGet(file, "_pos").number), 0);
}

void Interp::makeFilter()
{
    const PsObject name = pop();
    const PsObject x = pop();
    const bool literal = name.type == PsObjectType::LiteralName;
    PsObject source = x;
    PsObject params;
    if (x.isDict() && literal && name.text != "SubFileDecode") {
        params = x;
        source = pop();
    }
    PsObject file = PsObject::makeFile();
    if (literal)
        file.text = name.text;
    PsObject eodCount;
    PsObject eodString;
    if (file.text == kSubFile) {
        // The operands are a count and an end string, or a dictionary of both, over the source.
        eodString = x;
        if (x.isDict()) {
            eodString = x.dictGet(QByteArrayLiteral("EODString"));
            eodCount = x.dictGet(QByteArrayLiteral("EODCount"));
        } else {
            eodCount = pop();
        }
        source = pop();
        if (!eodString.isString())
            eodString = PsObject::makeString(QByteArray());
        if (!eodCount.isNumber())
            eodCount = PsObject::makeNumber(0);
    }
    const bool programFile = source.type == PsObjectType::File && source.text.isEmpty() && !source.dictionary;
    const bool procedure = source.type == PsObjectType::Procedure;
    if (programFile && file.text == kSubFile && eodString.stringLength < 1 && eodCount.number < 1) {
        // Without an end, the filter passes the whole program text on: it reads as the text does.
        push(source);
        return;
    }
    if (!literal || !(programFile || source.isFilterChain() || source.isString() || procedure)) {
        push(std::move(file));
        return;
    }
    // Each chain lists only its own stage: the stages below it belong to the chain it was made
    // over, which it reaches through its link or has read already.
    file.dictionary = PsObject::makeDict().dictionary;
    chainPut(file, "_kette", PsObject::makeArray({PsObject::makeName(name.text)}));
    if (params.isDict())
        chainPut(file, "_parms", params);
    if (file.text == kSubFile) {
        chainPut(file, "_eodzahl", eodCount);
        chainPut(file, "_eodtext", PsObject::makeString(eodString.stringBytes()));
    }
    // A reusable stream takes all its data when it is made: over the program text, that data
    // lies right after the filter operator, before the program goes on.
    const bool reusable = name.text == kReusable;
    if (reusable && source.isFilterChain())
        decodeFilterChain(source);
    // Over another chain the data is taken when the chain is first read, from where the other
    // one is then: code that exec runs from a chain goes on reading tokens from it after making
    // a filter over it, before the filter's data comes.
    const bool decodeNow = source.isString() || (reusable && source.isFilterChain());
    if (procedure) {
        chainPut(file, "_quelle", source);
        if (reusable)
            decodeFilterChain(file);
    } else if (source.isFilterChain() && !decodeNow) {
        chainPut(file, "_innen", source);
    } else if (decodeNow) {
        const QByteArray input = source.isString() ? source.stringBytes()
                                                   : takeChainInput(*this, file, name.text, source);
        QByteArray data;
        try {
            data = runStage(file, name.text, input);
            checkMemory(data.size());
        } catch (const PdfException &) {
            data.clear();
        } catch (const std::bad_alloc &) {
            data.clear();
        }
        chainPut(file, "_daten", PsObject::makeString(data));
        chainPut(file, "_pos", PsObject::makeNumber(0));
        chainPut(file, "_fertig", PsObject::makeBool(true));
    }
    push(std::move(file));
}

QByteArray Interp::readDataSource(const PsObject &source, qsizetype count)
{
    if (source.isString())
        return source.stringBytes();
    if (source.isFilterChain()) {
        const PsObject names = chainGet(source, "_kette");
        if (names.elementCount() > 0 && names.elements->first().text == kReusable)
            seekFilterChain(source, 0);
        return readFilterChain(source, count < 1 ? -1 : count);
    }
    if (source.type == PsObjectType::Procedure) {
        if (count < 1)
            return QByteArray();
        return readProcedureData(source, [count](const QByteArray &gathered) { return gathered.size() >= count; });
    }
    if (source.type != PsObjectType::File)
        return QByteArray();
    const qsizetype size = program.size();
    if (source.text.isEmpty()) {
        if (const std::optional<ProgramSamples> range = takeProgramSamples(count))
            return program.mid(range->start, range->length);
        return readHexString();
    }
    if (source.text == "ASCIIHexDecode")
        return readHexString();
    if (source.text == "ASCII85Decode" || source.text == "RunLengthDecode") {
        const qsizetype start = std::clamp<qsizetype>(readPosition, 0, size);
        QByteArray raw;
        if (source.text == "ASCII85Decode") {
            const qsizetype tilde = program.indexOf('~', start);
            const qsizetype end = tilde < 0 ? size : tilde;
            raw = program.mid(start, end - start);
            readPosition = tilde < 0 ? size
                                     : (tilde + 1 < size && program.at(tilde + 1) == '>' ? tilde + 2 : tilde + 1);
        } else {
            std::int64_t pos = start;
            raw = takeRunLengthRecords(program, pos);
            readPosition = pos;
        }
        try {
            QByteArray decoded = decodePdfStage(source.text, raw);
            checkMemory(decoded.size());
            return decoded;
        } catch (const PdfException &) {
            return QByteArray();
        } catch (const std::bad_alloc &) {
            return QByteArray();
        }
    }
    psLog(QStringLiteral("PSEngine WARNING: unsupported image filter '%1'").arg(escapeLatin1LogText(source.text)));
    return QByteArray();
}

std::optional<Interp::ProgramSamples> Interp::takeProgramSamples(qsizetype count)
{
    const qsizetype size = program.size();
    skipReadSeparator(false, false);
    separatorSkipped = false;
    const qsizetype start = std::clamp<qsizetype>(readPosition, 0, size);
    const qsizetype probeEnd = std::min<qsizetype>(size, start + 256);
    bool hex = true;
    for (qsizetype i = start; i < probeEnd && hex; ++i) {
        const auto c = static_cast<unsigned char>(program.at(i));
        hex = hexValue(c) >= 0 || isPdfWhitespace(c);
    }
    if (hex)
        return std::nullopt;
    const qsizetype n = std::min<qsizetype>(std::max<qsizetype>(count, 0), size - start);
    readPosition = start + n;
    return ProgramSamples{start, n};
}

QByteArray Interp::readProcedureData(const PsObject &procedure, const std::function<bool(const QByteArray &)> &enough)
{
    QByteArray out;
    for (int calls = 0; calls < kMaxDataSourceCalls; ++calls) {
        executeObject(procedure);
        const PsObject value = pop();
        if (!value.isString() || value.stringLength < 1)
            break;
        const QByteArray piece = value.stringBytes();
        // All that was gathered counts: a procedure that never ends its data stops at the budget.
        checkMemory(out.size() + piece.size());
        out += piece;
        if (enough(out))
            break;
    }
    return out;
}

QByteArray Interp::jpegPassThrough(const PsObject &source, qsizetype gathered)
{
    if (!source.isFilterChain())
        return QByteArray();
    const PsObject names = chainGet(source, "_kette");
    const PsObject jpeg = chainGet(source, "_jpeg");
    if (names.elementCount() == 0 || !isDctName(names.elements->last().text) || !jpeg.isString())
        return QByteArray();
    const PsObject data = chainGet(source, "_daten");
    const qsizetype length = data.stringBuffer ? data.stringBuffer->size() : 0;
    if (length != gathered || psToInt64(chainGet(source, "_pos").number) != length)
        return QByteArray();
    return jpeg.stringBytes();
}

} // namespace teskpdf
