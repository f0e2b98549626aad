// The web-update exchange: the enciphered message codec (Twofish, 16-byte blocks each on
// its own, Base64 on the wire), the request document, and the request of one program.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// The cipher as the service speaks it: zero fill to a multiple of 16 bytes, each block
// enciphered alone with the key, Base64 of the result.
QByteArray webUpdateEncode(const QByteArray &plain, const QByteArray &key);
// The reverse; a trailing piece shorter than a block stays as it is and trailing zero bytes
// are removed. Never fails: a wrong key gives bytes the answer parser refuses.
QByteArray webUpdateDecode(const QByteArray &wire, const QByteArray &key);
// The "vreqparams" document of a query text ("name[index]...=value" pieces joined by "&"),
// enciphered with `webUpdateEncode`. Names, index texts and values are XML-escaped.
QByteArray buildUpdateRequestXml(const QString &query, const QByteArray &key, bool percentDecode);
// The plain document, before enciphering (what `buildUpdateRequestXml` enciphers).
QByteArray updateRequestDocument(const QString &query, bool percentDecode);

// The values of one update request.
struct UpdateRequestValues {
    QString installer;
    QString platform;
    QString build;
    QString lang;
    int major = 0;
    QString arch;
};

QString webUpdatePlatform();
QString webUpdateArch();
// The hardware address of the first interface that has one, or "not found".
QString macAddress();
QString buildUpdateQuery(const UpdateRequestValues &values);
// "p=" and the percent-encoded wire text of the request document.
QByteArray webUpdateBody(const QString &query, const QByteArray &key);
// A POST request for `<base>/webupdate/` with the form headers.
QNetworkRequest webUpdateRequest(const QUrl &base, const QByteArray &body);

// The build's default service address and key; both are settings ("Services/WebUpdate",
// "Services/WebUpdateKey").
QString defaultWebUpdateBase();
QByteArray defaultWebUpdateKey();
