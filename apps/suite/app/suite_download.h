// One installer package fetched into a target file: the bytes go to target + ".part" and into
// a running SHA-256 as they arrive; only when size and checksum match the offer does the
// file get the target's name. Also checks a file already on disk against an offer.
#pragma once

#include "apps/suite/app/suite_updates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>

class QNetworkReply;

class SuiteDownload : public QObject {
    Q_OBJECT
public:
    SuiteDownload(const SuiteOffer &offer, const QString &target, QObject *parent = nullptr);
    // Stops a running transfer and removes its ".part" file, as `abort` does.
    ~SuiteDownload() override;

    // Starts the transfer; called once.
    void start();
    // Stops the transfer without `finished`; true when a ".part" file was removed.
    bool abort();

    // True when the file matches the offer's size (when above 0) and checksum (when given).
    static bool verifyFile(const QString &path, const SuiteOffer &offer, QString *error = nullptr);

signals:
    // `total` is the offer's size when the reply does not know its length.
    void progress(qlonglong received, qlonglong total);
    void finished(bool ok, const QString &error);

private:
    void readAvailable();
    void transferDone();
    void fail(const QString &error);

    SuiteOffer m_offer;
    QString m_target;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QPointer<QNetworkReply> m_reply;
};
