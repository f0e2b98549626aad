/*
 * Builds the enciphered request to the web-update service and deciphers its answers. A request
 * starts as a query string from buildUpdateQuery; webUpdateBody turns that into an XML document,
 * enciphers it with Twofish, encodes it as base64 and wraps it as a form field. webUpdateDecode
 * reverses the base64 and cipher steps for the answer. Both directions must use the same key and
 * the same block handling.
 */
#include "apps/suite/app/web_update.h"

#include "platform/teskcore/tesk_core.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>

#include <cryptopp/twofish.h>

namespace {

constexpr int kBlock = 16;
constexpr char kDefaultKey[] = "TeskSuite-WebUpdate-0123456789ab";
static_assert(sizeof(kDefaultKey) - 1 == 32, "the web-update key has 32 characters");

// Twofish accepts keys of 16, 24 or 32 bytes; other lengths are padded with zeros or cut
// to the next allowed size so that a malformed setting cannot make the cipher throw.
QByteArray cipherKey(const QByteArray &key)
{
    QByteArray k = key.left(32);
    // A 20-byte key gets 4 zeros to reach 24, and a 40-byte key has already been cut to 32.
    const int size = k.size() <= 16 ? 16 : k.size() <= 24 ? 24 : 32;
    k.append(QByteArray(size - k.size(), '\0'));
    return k;
}

QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Going through the text once, character by character, keeps the ampersands of inserted
    // entities from being escaped again.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QByteArray webUpdateEncode(const QByteArray &plain, const QByteArray &key)
{
    QByteArray data = plain;
    // The cipher works on whole blocks. 20 bytes get 12 zeros and become 32, while a length that
    // is already a multiple of 16 gets no padding.
    if (data.size() % kBlock)
        data.append(QByteArray(kBlock - data.size() % kBlock, '\0'));
    const QByteArray k = cipherKey(key);
    CryptoPP::Twofish::Encryption cipher(reinterpret_cast<const CryptoPP::byte *>(k.constData()), k.size());
    auto *bytes = reinterpret_cast<CryptoPP::byte *>(data.data());
    // Blocks are enciphered in place and independently, with no chaining, so webUpdateDecode can
    // treat them the same way.
    for (qsizetype at = 0; at + kBlock <= data.size(); at += kBlock)
        cipher.ProcessBlock(bytes + at);
    return data.toBase64();
}

QByteArray webUpdateDecode(const QByteArray &wire, const QByteArray &key)
{
    QByteArray data = QByteArray::fromBase64(wire);
    const QByteArray k = cipherKey(key);
    CryptoPP::Twofish::Decryption cipher(reinterpret_cast<const CryptoPP::byte *>(k.constData()), k.size());
    auto *bytes = reinterpret_cast<CryptoPP::byte *>(data.data());
    // The condition stops before an incomplete last block, so ProcessBlock stays inside the buffer
    // even when the input length is no multiple of 16.
    for (qsizetype at = 0; at + kBlock <= data.size(); at += kBlock)
        cipher.ProcessBlock(bytes + at);
    qsizetype end = data.size();
    // The padding length is not transmitted, so trailing zeros are all taken as padding. This
    // suits XML text, which cannot contain a zero character.
    while (end > 0 && data.at(end - 1) == '\0')
        --end;
    data.truncate(end);
    return data;
}

QByteArray updateRequestDocument(const QString &query, bool percentDecode)
{
    // Splits a name from its bracketed indexes: "a[b][c]" gives the name "a" and the attributes
    // index1="b" and index2="c".
    static const QRegularExpression namePattern(QStringLiteral("^([^\\[]+)(\\[.+\\])?$"));
    static const QRegularExpression indexPattern(QStringLiteral("\\[([^\\]]+)\\]"));
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!DOCTYPE vreqparams>\n"
                                 "<vreqparams version=\"1.0\">\n");
    for (const QString &piece : query.split(u'&', Qt::SkipEmptyParts)) {
        const QStringList parts = piece.split(u'=');
        // A piece needs exactly one "=" with text on both sides. An empty value therefore leaves
        // its parameter out, and a value containing "=" must arrive percent-encoded.
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
            continue;
        const QRegularExpressionMatch name = namePattern.match(parts[0]);
        if (!name.hasMatch())
            continue;
        doc += QLatin1String("<param name=\"") + xmlEscaped(name.captured(1)) + u'"';
        const QString tail = name.captured(2);
        int index = 1;
        for (auto it = indexPattern.globalMatch(tail); !tail.isEmpty() && it.hasNext();) {
            doc += QStringLiteral(" index%1=\"").arg(index++) + xmlEscaped(it.next().captured(1)) + u'"';
        }
        // Decoded only after the splitting, so an encoded "&" or "=" inside a value cannot break
        // the query apart. Names are not decoded.
        const QString value = percentDecode ? QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1].toUtf8()))
                                            : parts[1];
        doc += u'>' + xmlEscaped(value) + QLatin1String("</param>\n");
    }
    doc += QLatin1String("</vreqparams>");
    return doc.toUtf8();
}

QByteArray buildUpdateRequestXml(const QString &query, const QByteArray &key, bool percentDecode)
{
    return webUpdateEncode(updateRequestDocument(query, percentDecode), key);
}

QString webUpdatePlatform()
{
    return QStringLiteral("winxp");
}

QString webUpdateArch()
{
#if defined(__aarch64__) || defined(_M_ARM64)
    return QStringLiteral("arm64");
#else
    return QStringLiteral("64");
#endif
}

QString macAddress()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // The first interface that reports an address wins, so the result depends on the order in
        // which Qt lists them.
        const QString address = interface.hardwareAddress().trimmed();
        if (!address.isEmpty())
            return address;
    }
    return QStringLiteral("not found");
}

QString buildUpdateQuery(const UpdateRequestValues &values)
{
    // All values go into one arg() call because an encoded address contains text such as "%3A",
    // which a further arg() could take for placeholder %3.
    QString query = QStringLiteral("version=1&installer=%1&platform=%2&build=%3&lang=%4&mac=%5")
                        .arg(values.installer, values.platform, values.build, values.lang,
                             QString::fromLatin1(macAddress().toUtf8().toPercentEncoding()));
    query += QLatin1String("&arch=") + (values.arch.isEmpty() ? webUpdateArch() : values.arch);
    query += QLatin1String("&appArch=64");
    if (values.major > 0)
        query += QLatin1String("&major=") + QString::number(values.major);
    // Appended unchanged, so it must already be in name=value form joined by "&";
    // updateRequestDocument drops other pieces.
    const QString system = TeSystemInfo::ToHttpParameters();
    if (!system.isEmpty())
        query += u'&' + system;
    return query;
}

QByteArray webUpdateBody(const QString &query, const QByteArray &key)
{
    // Base64 may contain "+", "/" and "=", and a form decoder would read a bare "+" as a space.
    // Passing true undoes the percent-encoding that buildUpdateQuery gave the hardware address.
    return "p=" + buildUpdateRequestXml(query, key, true).toPercentEncoding();
}

QNetworkRequest webUpdateRequest(const QUrl &base, const QByteArray &body)
{
    QUrl url = base;
    // Replaces whatever path the base address has, so only its scheme, host and port need to be
    // configured.
    url.setPath(QStringLiteral("/webupdate/"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The length is taken from this body, so the same bytes must be posted with the request.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return request;
}

QString defaultWebUpdateBase()
{
    return QStringLiteral("https://update.example.com");
}

QByteArray defaultWebUpdateKey()
{
    return QByteArray(kDefaultKey);
}
