/*
 * Asks the update service about a set of products and keeps the latest offer and check state for
 * each. check() marks products as running and sends one request per product, or schedules a
 * fixture answer in automation mode. Both routes end in handleAnswer, which deciphers if needed,
 * parses with parseUpdateTable and stores the result, and listeners learn of it through changed().
 * A generation number shared by the callbacks drops answers that belong to an earlier check.
 */
#include "apps/suite/app/suite_updates.h"

#include "apps/install/common/installer_table.h"
#include "apps/suite/app/web_update.h"
#include "platform/teskcore/tesk_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

namespace {

// The service's texts reach a warning line: control characters are written as \\xNN so
// they cannot start a line of their own.
QByteArray logText(const QString &text)
{
    QString out;
    for (QChar c : text) {
        // Covers both control ranges, DEL and the Unicode line and paragraph separators. The width
        // of 2 is a minimum: a line feed becomes "\x0a", while U+2028 becomes "\x2028".
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0)
            || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toLocal8Bit();
}

void warnTable(const QString &id, const QString &error)
{
    qWarning("TeskSuite: update table for %s: %s", logText(id).constData(), logText(error).constData());
}

} // namespace

bool SuiteOffer::isComplete() const
{
    // Testing the length is enough for a parsed offer, because parseUpdateTable clears a checksum
    // that is not 64 hex digits.
    return build > 0 && !installerUrl.isEmpty() && size > 0 && sha256.size() == 64;
}

QString SuiteOffer::fullVersion() const
{
    QStringList parts = version.split(u'.', Qt::SkipEmptyParts);
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.mid(0, 3).join(u'.') + u'.' + QString::number(build);
}

bool parseUpdateTable(const QByteArray &answer, const QString &productId, SuiteOffer *offer, QString *error)
{
    SuiteOffer result;
    result.productId = productId;
    // Both output pointers may be null. Each failure happens before the first offer field is read,
    // so the caller's offer is reset to the product id alone and keeps no older data.
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        if (offer)
            *offer = result;
        return false;
    };
    QDomDocument doc;
    // The document type is checked as well as the XML, so a well-formed page of another kind is
    // not taken for a table.
    if (!doc.setContent(answer) || doc.doctype().name() != QLatin1String("vupd"))
        return fail(QStringLiteral("no answer of the update table"));
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("vupd") || root.attribute(QStringLiteral("version")) != QLatin1String("1.0"))
        return fail(QStringLiteral("unknown answer of the update table"));
    const QString code = root.firstChildElement(QStringLiteral("errorcode")).text().trimmed();
    if (code == QLatin1String("WEBUPDATE_NOT_AVAILABLE")) {
        if (offer)
            *offer = result;
        return true;
    }
    if (code != QLatin1String("WEBUPDATE_OK"))
        return fail(code.isEmpty() ? QStringLiteral("no error code") : code);
    // Missing elements do not fail the parse: they give empty text and a build of 0, which
    // handleAnswer then treats as no offer.
    result.build = root.firstChildElement(QStringLiteral("build")).text().trimmed().toInt();
    result.version = root.firstChildElement(QStringLiteral("version")).text().trimmed();
    result.historyUrl = root.firstChildElement(QStringLiteral("history")).attribute(QStringLiteral("href")).trimmed();
    const QDomElement installer = root.firstChildElement(QStringLiteral("installer"));
    result.installerUrl = installer.attribute(QStringLiteral("href")).trimmed();
    result.size = installer.attribute(QStringLiteral("size")).toLongLong();
    result.sha256 = installer.attribute(QStringLiteral("sha256")).trimmed().toLower();
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    // A malformed checksum does not reject the answer. It is emptied, which makes isComplete()
    // false while the other fields stay usable.
    if (!sha.match(result.sha256).hasMatch())
        result.sha256.clear();
    if (offer)
        *offer = result;
    return true;
}

SuiteUpdates::SuiteUpdates(QObject *parent)
    : QObject(parent), m_base(defaultWebUpdateBase()), m_key(defaultWebUpdateKey())
{
}

void SuiteUpdates::setService(const QUrl &base, const QByteArray &key)
{
    m_base = base;
    m_key = key;
}

void SuiteUpdates::setTransferTimeout(int ms)
{
    m_transferTimeout = ms > 0 ? ms : kDefaultTransferTimeoutMs;
}

void SuiteUpdates::check(const QHash<QString, int> &installedBuilds, const QString &language)
{
    // The callbacks capture this number and compare it with the member later, so a newer check
    // makes replies still on their way ineffective.
    const int generation = ++m_generation;
    const bool automation = qApp && qApp->property("tesk.automation").toBool();
    for (auto it = installedBuilds.cbegin(); it != installedBuilds.cend(); ++it) {
        const QString id = it.key();
        // An id that the installer table does not know gets no request and no new state.
        if (!findInstaller(id))
            continue;
        // Set directly and not through setState, so that listeners get one changed() after the
        // loop and not one per product.
        m_states.insert(id, Running);
        if (automation) {
            answerFromFixture(id, generation);
            continue;
        }
        UpdateRequestValues values;
        values.installer = id;
        values.platform = webUpdatePlatform();
        values.build = QString::number(std::max(it.value(), 0));
        values.lang = language;
        values.arch = webUpdateArch();
        // The major version is sent only when no build is installed. A build of -1 gives "build=0"
        // and "major=12"; a build of 345 gives "build=345" and no major, since 0 leaves it out.
        values.major = it.value() <= 0 ? 12 : 0;
        const QByteArray body = webUpdateBody(buildUpdateQuery(values), m_key);
        // A service that takes the connection and never answers must not leave the request
        // running for good: its tile would ask the server forever.
        QNetworkRequest request = webUpdateRequest(m_base, body);
        request.setTransferTimeout(m_transferTimeout);
        QNetworkReply *reply = TeskLib::NetworkAccessManager::instance()->post(request, body);
        connect(reply, &QNetworkReply::finished, this, [this, reply, id, generation] {
            // Comes before the generation test so that outdated replies are freed too.
            reply->deleteLater();
            if (generation != m_generation)
                return;
            // A failed request changes only the state; an offer from an earlier check stays
            // stored.
            if (reply->error() != QNetworkReply::NoError) {
                warnTable(id, reply->errorString());
                setState(id, Failed);
                return;
            }
            handleAnswer(id, reply->readAll(), true);
        });
    }
    emit changed();
}

void SuiteUpdates::answerFromFixture(const QString &id, int generation)
{
    const QString folder = qEnvironmentVariable("TESK_SUITE_UPDATES");
    QByteArray bytes;
    if (!folder.isEmpty()) {
        QFile file(folder + u'/' + id + QLatin1String(".xml"));
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        const QByteArray url = QUrl::fromLocalFile(QDir(folder).absolutePath()).toEncoded(QUrl::FullyEncoded) + '/';
        // Lets a fixture name files beside itself: "fixture:setup.exe" in quotes becomes the file
        // URL of setup.exe in the fixture folder.
        bytes.replace("\"fixture:", '"' + url);
    }
    // The zero timer delivers the answer from the event loop, so check() returns with the products
    // still running, as it does with a real request.
    QTimer::singleShot(0, this, [this, id, generation, bytes, folder] {
        if (generation != m_generation)
            return;
        if (!bytes.isEmpty()) {
            handleAnswer(id, bytes, false);
            return;
        }
        m_offers.remove(id);
        // No fixture folder counts as a failed service, but a folder without a file for this
        // product, or with an empty one, means that there is no update.
        setState(id, folder.isEmpty() ? Failed : Answered);
    });
}

void SuiteUpdates::handleAnswer(const QString &productId, const QByteArray &answer, bool enciphered)
{
    SuiteOffer offer;
    QString error;
    if (parseUpdateTable(enciphered ? webUpdateDecode(answer, m_key) : answer, productId, &offer, &error)) {
        // This test is weaker than isComplete(): an offer without a size or checksum is still
        // stored, and an answer without a build or address removes the earlier offer.
        if (offer.build <= 0 || offer.installerUrl.isEmpty())
            m_offers.remove(productId);
        else
            m_offers.insert(productId, offer);
        setState(productId, Answered);
    } else {
        warnTable(productId, error);
        setState(productId, Failed);
    }
}

void SuiteUpdates::setState(const QString &id, State state)
{
    m_states.insert(id, state);
    // Set before the signal so that a slot reading lastAnswer() sees the new time. Failed checks
    // leave it unchanged.
    if (state == Answered)
        m_lastAnswer = QDateTime::currentDateTime();
    emit changed();
}

SuiteUpdates::State SuiteUpdates::state(const QString &id) const
{
    return m_states.value(id, Idle);
}

SuiteOffer SuiteUpdates::offer(const QString &id) const
{
    return m_offers.value(id);
}

bool SuiteUpdates::isChecking() const
{
    for (State state : m_states) {
        if (state == Running)
            return true;
    }
    return false;
}
