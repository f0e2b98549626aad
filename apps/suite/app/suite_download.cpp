/*
 * Fetches an installer over the network and gives it its final name only once it has passed its
 * checks. `start` opens the ".part" file and connects the reply; `readAvailable` then feeds each
 * block to both the running hash and the file, and `transferDone` adds the remainder, compares
 * size and checksum, and renames. Hash and file must receive the same bytes in the same order. An
 * attempt ends either in `finished` or, through `abort` or the destructor, without a signal.
 */
#include "apps/suite/app/suite_download.h"

#include "platform/teskcore/tesk_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace {

// Counts time without any bytes moving, not the whole transfer, so a slow but steady download may
// take longer. When it expires the reply ends with an error and `transferDone` reports the
// failure.
constexpr int kTransferTimeoutMs = 60000;
constexpr qint64 kChunk = 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("SuiteDownload", text);
}

QString wrongSize(qint64 actual, qint64 expected)
{
    return tr("The downloaded file has the wrong size (%1 instead of %2 bytes).").arg(actual).arg(expected);
}

QString damaged()
{
    return tr("The downloaded file is damaged: its checksum does not match.");
}

QString notWritten(const QString &path)
{
    return tr("The file %1 could not be written.").arg(QDir::toNativeSeparators(path));
}

} // namespace

SuiteDownload::SuiteDownload(const SuiteOffer &offer, const QString &target, QObject *parent)
    : QObject(parent), m_offer(offer), m_target(target)
{
}

SuiteDownload::~SuiteDownload()
{
    abort();
}

void SuiteDownload::start()
{
    // The result is not needed: if the folder could not be made, opening the file below fails and
    // reports it.
    QDir().mkpath(QFileInfo(m_target).absolutePath());
    m_file.setFileName(m_target + QLatin1String(".part"));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // This is emitted before `start` returns, so callers must connect to `finished`
        // beforehand.
        emit finished(false, notWritten(m_file.fileName()));
        return;
    }
    QNetworkRequest request(QUrl::fromUserInput(m_offer.installerUrl));
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    m_reply = TeskLib::NetworkAccessManager::instance()->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &SuiteDownload::readAvailable);
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit progress(received, total > 0 ? total : m_offer.size); });
    connect(m_reply, &QNetworkReply::finished, this, &SuiteDownload::transferDone);
}

bool SuiteDownload::abort()
{
    if (m_reply) {
        // Disconnecting comes first because aborting a reply makes it emit `finished`, which would
        // run `transferDone` and report a failure for a deliberate stop.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // An open file marks an unfinished transfer. After success `m_file` carries the target's name,
    // so without this test the destructor would delete the finished installer.
    if (!m_file.isOpen())
        return false;
    m_file.close();
    return m_file.remove();
}

void SuiteDownload::readAvailable()
{
    if (!m_reply)
        return;
    const QByteArray bytes = m_reply->readAll();
    m_hash.addData(bytes);
    m_file.write(bytes);
}

void SuiteDownload::fail(const QString &error)
{
    m_file.close();
    m_file.remove();
    emit finished(false, error);
}

void SuiteDownload::transferDone()
{
    QNetworkReply *reply = m_reply;
    // Cleared before anything is emitted, so an `abort` called from a `finished` handler finds no
    // running transfer.
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(tr("The download failed: %1").arg(reply->errorString()));
        return;
    }
    // Picks up bytes that arrived after the last `readyRead`; they belong to the hash as well as
    // to the file.
    const QByteArray rest = reply->readAll();
    m_hash.addData(rest);
    m_file.write(rest);
    // Closing flushes buffered bytes, so the size compared below is that of the complete file.
    m_file.close();
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    if (m_offer.size >= 1 && m_file.size() != m_offer.size) {
        fail(wrongSize(m_file.size(), m_offer.size));
        return;
    }
    // The digest is in lower-case hex and the comparison is exact, so the offer's checksum must be
    // lower-case too.
    if (!m_offer.sha256.isEmpty() && m_offer.sha256 != digest) {
        fail(damaged());
        return;
    }
    // `QFile::rename` does not overwrite, so an older file has to go first. It goes only after the
    // checks, so a failed download leaves it in place.
    QFile::remove(m_target);
    if (!m_file.rename(m_target)) {
        fail(notWritten(m_target));
        return;
    }
    emit finished(true, QString());
}

bool SuiteDownload::verifyFile(const QString &path, const SuiteOffer &offer, QString *error)
{
    QFile file(path);
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("The file %1 could not be read.").arg(QDir::toNativeSeparators(path)));
    if (offer.size > 0 && file.size() != offer.size)
        return fail(wrongSize(file.size(), offer.size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kChunk);
        // No bytes before the end of the file means a read error; without this exit the loop would
        // never end.
        if (chunk.isEmpty())
            return fail(tr("The file %1 could not be read.").arg(QDir::toNativeSeparators(path)));
        hash.addData(chunk);
    }
    if (!offer.sha256.isEmpty() && offer.sha256 != QString::fromLatin1(hash.result().toHex()))
        return fail(damaged());
    return true;
}
