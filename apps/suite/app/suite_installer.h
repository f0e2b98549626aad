// The installer front end: turns install, uninstall and update-all requests into a job of
// steps, runs one job at a time, waits until the job's programs are closed, downloads the
// missing packages into the cache folder (or reuses valid ones there), then hands the job to
// the setup program TeskSuiteSetup and follows its progress lines on a local socket. It also
// runs the suite's own update through a private copy of TeskUpdater.
#pragma once

#include "apps/suite/app/suite_updates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QLocalServer;
class QTimer;
class SuiteApp;
class SuiteDownload;

struct SuiteInstallStep {
    int action = 0; // 0 install, 1 uninstall
    QString installer;
    QString product;
    SuiteOffer offer;
    QString cacheFile;
    QString installedPath;
};

// Takes the first entry ending in ".msi" (any case, no "..") out of a zip archive into
// `folder` under the entry's file name; empty on any failure, also a CRC mismatch.
QString extractInstallerPackage(const QString &archive, const QString &folder);

class SuiteInstaller : public QObject {
    Q_OBJECT
public:
    SuiteInstaller(SuiteApp *app, QObject *parent = nullptr);
    ~SuiteInstaller() override;

    bool busy() const { return m_busy; }
    // Still before the setup program (waiting for programs, downloading): cancel works.
    bool downloading() const { return m_downloading; }
    bool cancellable() const { return m_downloading; }
    const QHash<QString, QString> &statusText() const { return m_statusText; }
    const QHash<QString, int> &percent() const { return m_percent; }
    QString message() const { return m_message; }
    QString logPath() const { return m_logPath; }
    QString failedProduct() const { return m_failedProduct; }

    // Install steps of the products in catalogue order; products already at the offered
    // build are skipped. An empty list with `error` set when one of them cannot be installed.
    QList<SuiteInstallStep> installSteps(const QStringList &productIds, QString *error) const;
    QList<SuiteInstallStep> uninstallSteps(const QString &productId) const;
    QList<SuiteInstallStep> updateAllSteps(QString *error) const;
    // The offered build when it is newer than the installed one, else 0.
    int availableBuild(const QString &productId) const;
    // False when a job runs or there is no step.
    bool start(const QList<SuiteInstallStep> &steps);
    // Ends a job still in its download phase as failed, without a message.
    void cancel();

    // The folder shared with the setup program, and its "cache" folder for packages.
    QString dataFolder() const;
    QString cacheDir() const;
    // "<product name>-<full version>.zip"
    static QString cacheFileName(const SuiteOffer &offer);
    // "tesk-suite-setup-<pid>"
    static QString setupSocketName();

    // Extracts the package, lets a private updater copy test its signature and starts the
    // copy detached to install it; true when that start succeeded.
    bool runSelfUpdate(const QString &archive, QString *error);

signals:
    void changed();
    void finished(bool ok);

private:
    void checkOpenPrograms();
    QStringList openProgramNames() const;
    void downloadNext();
    void writeSetupJob();
    void readSetupProgress();
    void drainSetupChannel();
    void pollSetupProcess();
    void setStatus(const QString &productId, const QString &text, int percent);
    void finish(bool ok, const QString &message, const QString &logPath);
    void removeJobFiles(bool packages);
    void cleanCache();
    QStringList jobProducts() const;

    SuiteApp *m_app;
    bool m_busy = false;
    bool m_downloading = false;
    QList<SuiteInstallStep> m_steps;
    int m_index = 0;
    QPointer<SuiteDownload> m_download;
    QLocalServer *m_setupServer = nullptr;
    QTimer *m_openProgramTimer;
    QTimer *m_pollTimer;
    qint64 m_setupProcess = 0;
    QByteArray m_buffer;
    bool m_setupFinishedSeen = false;
    bool m_packageRejected = false; // the job failed on a check of a package: it is not kept
    QHash<QString, QString> m_statusText;
    QHash<QString, int> m_percent;
    QString m_message;
    QString m_logPath;
    QString m_failedProduct;
};
