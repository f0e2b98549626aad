// The suite's application object: owns everything that is not a widget (start request,
// language, settings, catalogue, installed programs, updates, installer, routing records)
// and is what the window reads. One per process.
#pragma once

#include "apps/suite/app/installed_programs.h"
#include "apps/suite/app/start_request.h"
#include "apps/suite/app/suite_catalog.h"
#include "apps/suite/app/suite_updates.h"

#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <memory>

class QLocalServer;
class QNetworkReply;
class QSettings;
class QTranslator;
class QWidget;
class SuiteFrontEnd;
class SuiteInstaller;
class Te_StartGreeting;
struct SuiteDropContext;

class SuiteApp : public QObject {
    Q_OBJECT
public:
    explicit SuiteApp(const StartRequest &request, QObject *parent = nullptr);
    ~SuiteApp() override;

    static SuiteApp *instance();

    // Start-up and hand-over.
    bool start();
    void showWindow();
    // The main window once made (also while hidden), else null.
    QWidget *window() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Request and mode.
    const StartRequest &request() const { return m_request; }
    bool automation() const { return m_request.automation; }

    // Folders.
    QString basePath();
    QString preferencesPath();
    QString dataDir();
    QString catalogPath();
    void copySeed();
    void writeSuiteJson();

    // Settings and language.
    QSettings *settings();
    int afterStart();
    void setAfterStart(int value);
    bool returnAfterQuit();
    void setReturnAfterQuit(bool on);
    QString lastTip();
    // When an update check last got an answer, in this run or an earlier one; invalid: never.
    QDateTime lastUpdateAnswer();
    void setLastTip(const QString &key);
    QStringList noAskTypes();
    void setNoAskTypes(const QStringList &types);
    bool personalGreeting();
    void setPersonalGreeting(bool on);
    QString language() const { return m_language; }
    QString initialLanguage();
    void setLanguage(const QString &code);
    static QList<QPair<QString, QString>> languages();
    QSize screenSizeOverride() const;
    void reloadTranslations();

    // Catalogue and programs.
    const SuiteCatalog &catalog() const { return m_catalog; }
    QString catalogSource() const { return m_catalogSource; }
    QString catalogEndpoint();
    void loadCatalog();
    void refreshCatalog();
    void applyCatalog(const QByteArray &bytes);
    const SuiteInstalledPrograms &installedPrograms() const { return m_installed; }
    SuiteInstalledProgram installedProgram(const QString &installerId) const;
    void refreshInstalled();
    void checkUpdates();
    SuiteOffer suiteUpdate() const;
    SuiteUpdates *updates() const { return m_updates; }
    SuiteInstaller *installer() const { return m_installer; }

    // Channel: the server (opened once by a full start) and the reaction to one line.
    void channelServer();
    void handleChannelLine(const QString &line);
    const QStringList &runningPrograms() const { return m_running; }
    const QStringList &channelLog() const { return m_channelLog; }

    // Routing and launching.
    void openFiles(const QStringList &files);
    void dropRouting(const QStringList &files, const QString &target, bool ask);
    SuiteDropContext dropContext(bool ask);
    void showHint(const QString &text);
    void installAndOpen(const QStringList &productIds, const QHash<QString, QStringList> &installList);
    void openFilesWith(const QString &productId, const QStringList &files);
    bool startProgram(const SuiteProduct &product, const QStringList &files, const QStringList &switches);
    const QJsonObject &dropRecord() const { return m_dropRecord; }
    QJsonObject dropAnswers() const { return m_dropAnswers; }
    void setDropAnswers(const QJsonObject &answers) { m_dropAnswers = answers; }
    const QStringList &receivedFiles() const { return m_receivedFiles; }

    // Start greeting.
    Te_StartGreeting startGreeting(bool welcome);
    QString greetingFirstName();
    QString greetingCountry();

signals:
    void languageChanged();
    void catalogChanged();

public slots:
    void handleMessage(const QString &message);

private:
    bool askFlag() const;
    void appendHint(const QString &text);

    StartRequest m_request;
    QString m_language;
    QTranslator *m_translator = nullptr;
    std::unique_ptr<QSettings> m_settings;
    QString m_basePath;
    SuiteCatalog m_catalog;
    QString m_catalogSource;
    bool m_greetingDrawn = false;
    QJsonObject m_dropAnswers;
    QJsonObject m_routingAnswers; // the answers the current routing took
    QLocalServer *m_channel = nullptr;
    QStringList m_running;
    QStringList m_channelLog;
    QJsonObject m_dropRecord;
    int m_lastOccasion = 0;
    quint32 m_random = 0;
    SuiteInstalledPrograms m_installed;
    SuiteInstaller *m_installer = nullptr;
    SuiteUpdates *m_updates = nullptr;
    QPointer<QNetworkReply> m_catalogReply;
    bool m_catalogFailed = false;              // a failed request is not repeated in the run
    std::unique_ptr<SuiteFrontEnd> m_frontEnd; // made last in the constructor
    QStringList m_receivedFiles;
};
