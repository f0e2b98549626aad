// Internal to the optimizer and the linearizer: a finished file loaded for rewriting, the
// cipher they re-encrypt with, and the value walk that renumbers references and re-encrypts
// strings in one copy.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace teskpdf {

class PdfEncryptor;

// Every object of a file that has a cross-reference entry with a file offset, loaded once.
// Values and stream bytes are as stored: strings and stream data still encrypted, stream data
// still filtered.
struct RewriteInput {
    QByteArray version; // the three characters after "%PDF-"
    CosDict trailer;
    QList<int> numbers;             // object numbers with a file offset, ascending
    QHash<int, CosObj> objects;     // value of each number (a stream gives its dictionary)
    QHash<int, QByteArray> streams; // stored bytes of each stream object; a key for every stream
    QList<int> pages;               // page object numbers in page order
    int encryptObjNum = 0;          // 0 when the file is not encrypted
    QSet<int> xrefStreams;          // cross-reference stream objects (never encrypted)
    bool hasObjectStreams = false;  // some object lies in an object stream
    qint64 fileSize = 0;            // bytes of the file read

    bool hasEntry(int objNum) const { return objects.contains(objNum); }
    bool isStream(int objNum) const { return streams.contains(objNum); }
};

// Reads the file with decryption off. Empty when the reader refuses the bytes (any exception).
std::optional<RewriteInput> loadRewriteInput(const QByteArray &pdf);

// The document's security handler as the rewriters use it: strings and stream data of one
// object, generation 0.
class RewriteCipher {
public:
    virtual ~RewriteCipher() = default;
    virtual QByteArray decrypt(const QByteArray &data, int objNum) const = 0;
    virtual QByteArray encrypt(const QByteArray &data, int objNum) const = 0;
    // False when the document keeps its Metadata stream unencrypted.
    virtual bool encryptsMetadata() const = 0;
};

// The cipher of a PdfEncryptor (not owned, must outlive it).
class EncryptorCipher final : public RewriteCipher {
public:
    explicit EncryptorCipher(const PdfEncryptor &encryptor) : m_encryptor(encryptor) {}
    QByteArray decrypt(const QByteArray &data, int objNum) const override;
    QByteArray encrypt(const QByteArray &data, int objNum) const override;
    bool encryptsMetadata() const override;

private:
    const PdfEncryptor &m_encryptor;
};

// The objects whose strings and streams the cipher leaves alone: the Encrypt dictionary, the
// cross-reference streams and, when the handler keeps metadata plain, the stream that the
// Catalog's Metadata entry names. `rootObjNum` is the Catalog's number.
QSet<int> plainObjects(const RewriteInput &input, int rootObjNum, const RewriteCipher *cipher);

// A copy of the value with every reference renumbered through `renumber` and, when
// `mapString` is set, every string and hex string replaced by its result. Empty when a
// reference's number is not a key of `renumber` and `requireAll` is set.
std::optional<CosObj> rewriteValue(const CosObj &value, const QHash<int, int> &renumber, bool requireAll,
                                   const std::function<QByteArray(const QByteArray &)> &mapString);

// Appends "N 0 obj ... endobj" for a rewritten value. With `streamData` the value is a stream's
// dictionary: its Length is set to the data's size and the data follows.
void appendRewrittenObject(QByteArray &out, int objNum, CosObj &value, const QByteArray *streamData);

// How the linearizer orders a file's objects (old numbers). Every object with a
// cross-reference entry is in exactly one group.
struct LinearizationGroups {
    QList<int> catalogGroup;       // Catalog, first page's parent, catalogue parts
    QList<int> firstPageGroup;     // first page and what it needs (outlines not included)
    QList<int> outlineGroup;       // outline root and what it reaches
    bool outlinesFirst = false;    // outlines follow the first page (PageMode UseOutlines)
    QList<QList<int>> pageGroups;  // pages 2..n: the page, then objects only it uses
    QList<QSet<int>> pageClosures; // pages 2..n: everything each reaches, the page included
    QList<int> sharedGroup;        // objects used by two or more of pages 2..n
    QList<int> remaining;          // everything else, Encrypt and Info included
};

// Empty when the file cannot be linearized: object streams, a direct or missing Root, no
// pages, a page listed twice or without an entry, a page that inherits Resources, MediaBox,
// CropBox or Rotate from the page tree, an object that would be placed twice.
std::optional<LinearizationGroups> groupObjects(const RewriteInput &input);

// The optimizer and the linearizer over a loaded file; the public functions load and call them.
QByteArray optimizeInput(RewriteInput input, const RewriteCipher *cipher);
QByteArray linearizeInput(const RewriteInput &input, const RewriteCipher *cipher);

} // namespace teskpdf
