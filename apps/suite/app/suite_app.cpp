/*
 * Runs the suite as one object that owns the settings, the catalogue, the list of installed
 * programs, the update check, the installer and the front end. Files from a start, a second start
 * or a file-open event go through dropRouting(), which decides on a program for each and then
 * launches it or offers to install it first. A catalogue answer, a finished installation or the
 * end of the last running program refreshes this state and checks for updates again. Automation
 * mode replaces user settings, dialogs and keyboard state by environment variables, prepared
 * answers and a JSON record of what happened. The constructor must run completely before start()
 * or handleMessage().
 */
#include "apps/suite/app/suite_app.h"

#include "apps/suite/app/program_launch.h"
#include "apps/suite/app/service_hosts.h"
#include "apps/suite/app/start_greeting.h"
#include "apps/suite/app/suite_channel.h"
#include "apps/suite/app/suite_drop.h"
#include "apps/suite/app/suite_folders.h"
#include "apps/suite/app/suite_front_end.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/app/suite_settings.h"
#include "apps/suite/app/web_update.h"
#include "platform/process/process_services.h"
#include "platform/teskcore/tesk_core.h"
#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Set by the constructor; the destructor clears it only if it still points to the object being
// destroyed.
SuiteApp *g_instance = nullptr;

const QString kSuiteName = QStringLiteral("Tesk Suite 2027");
// 16 MiB, or 16,777,216 bytes. The limit is applied during the download and again when the answer
// is read.
constexpr qint64 kMaxCatalogBytes = 16 * 1024 * 1024;

QString dropText(const char *text)
{
    return QCoreApplication::translate("SuiteDrop", text);
}

// Folder texts may come with either separator (a switch written on another platform).
QString cleanFolder(QString path)
{
    // The parameter is a copy, so replacing in place leaves the caller's text alone.
    // "C:\Data\Tesk\" becomes "C:/Data/Tesk".
    return QDir::cleanPath(path.replace(u'\\', u'/'));
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit(). A failed write makes
    // commit() return false and leaves the former file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

void appendToArray(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    // toArray() returns a copy, so the extended array has to be inserted again. A missing key
    // starts with an empty array.
    QJsonArray array = object.value(key).toArray();
    array.append(value);
    object.insert(key, array);
}

} // namespace

SuiteApp::SuiteApp(const StartRequest &request, QObject *parent) : QObject(parent), m_request(request)
{
    g_instance = this;
    // The property comes first because automationProperty() reads the mode from it, in code that
    // has no SuiteApp at hand.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty("tesk.automation", m_request.automation);
    // The seed must be copied before the language, the settings and the catalogue are read, since
    // all of them may come from the seeded files.
    if (automation())
        copySeed();
    m_language = initialLanguage();
    reloadTranslations();
    loadCatalog();
    m_installed = ::installedPrograms(automation());
    m_updates = new SuiteUpdates(this);
    // The time of the last answer is kept first: the window reads it when the catalogue changes.
    connect(m_updates, &SuiteUpdates::changed, this, [this] {
        // The time is written only when it is valid and differs from the stored one, so repeated
        // change signals cause no needless writes.
        const QDateTime answered = m_updates->lastAnswer();
        if (answered.isValid() && answered != lastUpdateAnswer())
            settings()->setValue(QStringLiteral("Updates/LastAnswer"), answered);
    });
    connect(m_updates, &SuiteUpdates::changed, this, &SuiteApp::catalogChanged);
    m_installer = new SuiteInstaller(this, this);
    // Qt calls slots in the order of connection. This one is connected before the one made in
    // installAndOpen(), so the list already holds the new programs when that one opens the waiting
    // files. It runs after a failed installation too, because some steps may have succeeded.
    connect(m_installer, &SuiteInstaller::finished, this, [this](bool) {
        m_installed = ::installedPrograms(automation());
        emit catalogChanged();
        checkUpdates();
    });
    connect(m_installer, &SuiteInstaller::changed, this, &SuiteApp::catalogChanged);
    writeSuiteJson();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    // The front end is created last, when the language, catalogue, updates and installer it can
    // reach through this object are in place.
    m_frontEnd = createSuiteFrontEnd(this);
}

SuiteApp::~SuiteApp()
{
    // The front end goes before the settings, so that it can still reach them while it is being
    // destroyed.
    m_frontEnd.reset();
    m_settings.reset();
    if (g_instance == this)
        g_instance = nullptr;
}

SuiteApp *SuiteApp::instance()
{
    return g_instance;
}

// ---- Start-up and hand-over ----

bool SuiteApp::start()
{
    // With files and only technical switches the suite acts as a mere dispatcher: it routes the
    // files and shows no window of its own accord.
    if (m_request.onlyTechnicalSwitches()) {
        openFiles(m_request.files);
        // installAndOpen() shows a window when an installation is to run, and then the suite must
        // stay. The quit is queued because quit() has no effect before the event loop runs.
        if (!window())
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        return true;
    }
    showWindow();
    // The channel is opened before the files, so that a program launched for them finds it
    // listening when it reports its start.
    channelServer();
    if (!m_request.files.isEmpty())
        openFiles(m_request.files);
    // Zero timers run once control is back in the event loop, so the window need not wait for
    // these requests.
    QTimer::singleShot(0, this, &SuiteApp::refreshCatalog);
    QTimer::singleShot(0, this, &SuiteApp::checkUpdates);
    return true;
}

void SuiteApp::handleMessage(const QString &message)
{
    const StartRequest handed = parseInstanceMessage(message);
    // Same distinction as in start(), but without quitting, as this instance is already in use. A
    // message without files, even an unreadable one, is no technical start and brings up the
    // window.
    if (handed.onlyTechnicalSwitches()) {
        m_receivedFiles += handed.files;
        dropRouting(handed.files, QString(), askFlag());
        return;
    }
    showWindow();
    if (!handed.files.isEmpty())
        openFiles(handed.files);
}

void SuiteApp::showWindow()
{
    m_frontEnd->showWindow();
}

QWidget *SuiteApp::window() const
{
    return m_frontEnd ? m_frontEnd->window() : nullptr;
}

bool SuiteApp::eventFilter(QObject *watched, QEvent *event)
{
    // macOS delivers documents opened from the Finder as this event to the application object. It
    // counts as handled even when it names no file.
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QString file = static_cast<QFileOpenEvent *>(event)->file();
        if (!file.isEmpty())
            openFiles({file});
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- Folders ----

QString SuiteApp::basePath()
{
    // The first non-empty result is kept for the whole run, so later changes to the environment
    // have no effect on it.
    if (!m_basePath.isEmpty())
        return m_basePath;
    QString base;
    if (automation()) {
        base = qEnvironmentVariable("TESK_SUITE_BASE");
        // In automation the environment comes first, then the hex-coded switch, then a temporary
        // folder with the process id in its name. If none of them gives a path, the base stays
        // empty and callers have to cope with that.
        if (base.isEmpty())
            base = hexDecodedSwitch(m_request.switchValue(QStringLiteral("preferences-path")));
        if (base.isEmpty()) {
            // A predictable name: only inside the user's private temporary folder.
            const QString temp = teskplatform::userTempPath();
            if (!temp.isEmpty())
                base = temp + QStringLiteral("/TeskSuite-automation-%1").arg(QCoreApplication::applicationPid());
        }
    } else {
        // APPDATA is the usual variable on Windows. Where it is not set, the home folder is used,
        // so "/home/ann" gives "/home/ann/Tesk".
        base = qEnvironmentVariable("APPDATA");
        if (base.isEmpty())
            base = QDir::homePath();
        base += QStringLiteral("/Tesk");
    }
    m_basePath = cleanFolder(base);
    return m_basePath;
}

QString SuiteApp::preferencesPath()
{
    // The switch is honoured in both modes here, while basePath() looks at it only in automation.
    const QString decoded = hexDecodedSwitch(m_request.switchValue(QStringLiteral("preferences-path")));
    if (!decoded.isEmpty())
        return cleanFolder(decoded);
    return basePath();
}

QString SuiteApp::dataDir()
{
    // An empty result means that there is no usable folder. Otherwise the folder is created on
    // demand, so callers can write into it directly.
    const QString folder = versionedDataDir(basePath(), 0);
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

QString SuiteApp::catalogPath()
{
    const QString folder = dataDir();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/catalog.json");
}

void SuiteApp::copySeed()
{
    const QString seed = qEnvironmentVariable("TESK_SUITE_SEED").trimmed();
    if (seed.isEmpty() || !QFileInfo(seed).isDir())
        return;
    const QString base = basePath();
    if (base.isEmpty())
        return;
    const QDir seedDir(seed);
    QDirIterator it(seed, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The position below the seed folder is kept: "/seed/a/b.json" with base "/tmp/x" goes to
        // "/tmp/x/a/b.json".
        const QString destination = QDir::cleanPath(QDir(base).absoluteFilePath(seedDir.relativeFilePath(source)));
        // Existing files win, so a second run on the same base keeps the data that the first one
        // changed.
        if (QFileInfo::exists(destination))
            continue;
        if (!QDir().mkpath(QFileInfo(destination).absolutePath()) || !QFile::copy(source, destination))
            continue;
        // QFile::copy() takes over the permissions. Without this step, copies of a write-protected
        // seed could not be changed by the suite.
        QFile::setPermissions(destination, QFile::permissions(destination) | QFileDevice::WriteOwner);
    }
}

// Written anew by each constructor run, so the recorded path follows the executable when it has
// moved. A failed write is ignored, as start-up does not depend on it.
void SuiteApp::writeSuiteJson()
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), QCoreApplication::applicationFilePath());
    object.insert(QStringLiteral("version"), suiteVersionText());
    const QString folder = dataDir();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    writeFileAtomically(folder + QStringLiteral("/suite.json"), QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// ---- Settings and language ----

QSettings *SuiteApp::settings()
{
    // The store is opened on first use. Automation uses an INI file in the data folder and so
    // leaves the user's real settings alone. Otherwise adoptSettings() has to run before the store
    // is opened for the first time.
    if (!m_settings) {
        if (automation()) {
            m_settings = std::make_unique<QSettings>(dataDir() + QStringLiteral("/TeskSuite.ini"),
                                                     QSettings::IniFormat);
        } else {
            adoptSettings();
            m_settings = std::make_unique<QSettings>(QStringLiteral("Tesk"), settingsApplicationName());
        }
    }
    return m_settings.get();
}

// 0 leaves the window open, 1 minimises it and 2 closes it when a program reports its start. A
// missing or unknown text reads as 0.
int SuiteApp::afterStart()
{
    const QString value = settings()->value(QStringLiteral("AfterStart")).toString();
    if (value == QStringLiteral("minimize"))
        return 1;
    if (value == QStringLiteral("close"))
        return 2;
    return 0;
}

void SuiteApp::setAfterStart(int value)
{
    // Any value other than 1 or 2 is stored as "open", which afterStart() reads back as 0.
    settings()->setValue(QStringLiteral("AfterStart"), value == 1   ? QStringLiteral("minimize")
                                                       : value == 2 ? QStringLiteral("close")
                                                                    : QStringLiteral("open"));
}

bool SuiteApp::returnAfterQuit()
{
    return settings()->value(QStringLiteral("ReturnAfterQuit"), true).toBool();
}

void SuiteApp::setReturnAfterQuit(bool on)
{
    settings()->setValue(QStringLiteral("ReturnAfterQuit"), on);
}

QDateTime SuiteApp::lastUpdateAnswer()
{
    // Without a stored value the result is an invalid date-time, which differs from every valid
    // answer and so lets the first one be saved.
    return settings()->value(QStringLiteral("Updates/LastAnswer")).toDateTime();
}

QString SuiteApp::lastTip()
{
    return settings()->value(QStringLiteral("Greeting/LastTip")).toString();
}

void SuiteApp::setLastTip(const QString &key)
{
    settings()->setValue(QStringLiteral("Greeting/LastTip"), key);
}

QStringList SuiteApp::noAskTypes()
{
    return settings()->value(QStringLiteral("Drop/NoAsk")).toStringList();
}

void SuiteApp::setNoAskTypes(const QStringList &types)
{
    // An empty choice removes the entry, and noAskTypes() reads the missing entry as an empty list
    // again.
    if (types.isEmpty())
        settings()->remove(QStringLiteral("Drop/NoAsk"));
    else
        settings()->setValue(QStringLiteral("Drop/NoAsk"), types);
}

bool SuiteApp::personalGreeting()
{
    return settings()->value(QStringLiteral("PersonalGreeting"), true).toBool();
}

void SuiteApp::setPersonalGreeting(bool on)
{
    settings()->setValue(QStringLiteral("PersonalGreeting"), on);
}

QString SuiteApp::initialLanguage()
{
    // The environment wins over a stored language, and the system language is the last resort.
    // Outside automation the stored value comes from "TeskApp", a different store from the one
    // settings() opens.
    QString code = qEnvironmentVariable("TESK_LANGUAGE").trimmed();
    if (code.isEmpty()) {
        if (automation())
            code = settings()->value(QStringLiteral("Language")).toString();
        else
            code = QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp"))
                       .value(QStringLiteral("Language"))
                       .toString();
    }
    return code.isEmpty() ? systemLanguage() : code;
}

void SuiteApp::setLanguage(const QString &code)
{
    // An empty code or the current language changes nothing and sends no signal.
    if (code.isEmpty() || code == m_language)
        return;
    m_language = code;
    // While the environment prescribes the language, a choice made here goes to the suite's own
    // settings and leaves the shared "TeskApp" entry as it was.
    if (automation() || !qEnvironmentVariable("TESK_LANGUAGE").isEmpty()) {
        settings()->setValue(QStringLiteral("Language"), code);
    } else {
        QSettings shared(QStringLiteral("Tesk"), QStringLiteral("TeskApp"));
        shared.setValue(QStringLiteral("Language"), code);
        shared.sync();
    }
    // The new translator must be installed before the signal, because receivers fetch their texts
    // again when it arrives.
    reloadTranslations();
    emit languageChanged();
}

QList<QPair<QString, QString>> SuiteApp::languages()
{
    return suiteLanguages();
}

QSize SuiteApp::screenSizeOverride() const
{
    if (!automation())
        return QSize();
    return parseScreenSize(qEnvironmentVariable("TESK_SUITE_SCREEN"));
}

void SuiteApp::reloadTranslations()
{
    // The old translator is removed first. If it stayed installed, its texts would still appear
    // after a change to a language without a file.
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
        m_translator = nullptr;
    }
    auto *translator = new QTranslator(this);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Translations");
    if (translator->load(QStringLiteral("TeskSuite.%1.qm").arg(m_language), folder)) {
        QCoreApplication::installTranslator(translator);
        m_translator = translator;
    } else {
        // Without a loadable file m_translator stays null and the source texts are shown.
        delete translator;
    }
}

// ---- Catalogue and programs ----

QString SuiteApp::catalogEndpoint()
{
    // In automation only the variable counts. If it is not set, the address is empty and
    // refreshCatalog() makes no request.
    if (automation())
        return qEnvironmentVariable("TESK_SUITE_CATALOG").trimmed();
    QUrl url(settings()
                 ->value(QStringLiteral("Services/Catalog"), QString::fromLatin1(SuiteHosts::kCatalogBase))
                 .toString());
    // Path and query are set here whatever the setting contains, so a path or query written in the
    // setting is replaced.
    url.setPath(QStringLiteral("/api/suite.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("suite"), suiteVersionText());
    url.setQuery(query);
    return url.toString();
}

void SuiteApp::loadCatalog()
{
    QFile file(catalogPath());
    if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly)) {
        SuiteCatalog parsed = parseCatalog(file.readAll());
        // The cached file is held to the same test as a fresh answer in applyCatalog(): a positive
        // version and at least one product. Otherwise the built-in catalogue is used, so the suite
        // has products to show offline too.
        if (parsed.version > 0 && !parsed.products.isEmpty()) {
            m_catalog = std::move(parsed);
            m_catalogSource = QStringLiteral("cache");
            return;
        }
    }
    m_catalog = builtInCatalog();
    m_catalogSource = QStringLiteral("builtIn");
}

void SuiteApp::refreshCatalog()
{
    const QString endpoint = catalogEndpoint();
    // Returns early without an address, while a request is under way, or once a failure has been
    // noted. The last condition keeps a broken service from being asked again and again.
    if (endpoint.isEmpty() || m_catalogReply || m_catalogFailed)
        return;
    const QUrl url = QUrl::fromUserInput(endpoint);
    // The address may also name a local file, as a file URL or a plain path. It is then read at
    // once, and a file that cannot be opened leaves the present catalogue in use.
    if (url.isLocalFile() || QFileInfo::exists(endpoint)) {
        QFile file(url.isLocalFile() ? url.toLocalFile() : endpoint);
        if (file.open(QIODevice::ReadOnly))
            applyCatalog(file.readAll());
        return;
    }
    QNetworkRequest request(url);
    // Redirects are followed, but not from an encrypted to an unencrypted address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    QNetworkAccessManager *manager = nullptr;
    if (automation())
        manager = new QNetworkAccessManager(this);
    else
        manager = TeskLib::NetworkAccessManager::instance();
    QNetworkReply *reply = manager->get(request);
    m_catalogReply = reply;
    // A catalogue is a few kilobytes; a server sending more is not read to the end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxCatalogBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The member is cleared before anything else so that every way out allows a later request.
        // The reply is deleted later because it is still sending the signal being handled.
        m_catalogReply = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            m_catalogFailed = true;
            return;
        }
        // One byte more than the limit is requested. An answer of exactly 16,777,216 bytes passes,
        // while 16,777,217 bytes read show that it is too long.
        const QByteArray bytes = reply->read(kMaxCatalogBytes + 1);
        if (bytes.size() > kMaxCatalogBytes) {
            m_catalogFailed = true;
            return;
        }
        applyCatalog(bytes);
        // applyCatalog() returns no result, so the source name is consulted: after a rejected
        // first answer it is still "cache" or "builtIn".
        if (m_catalogSource != QStringLiteral("server"))
            m_catalogFailed = true;
    });
}

void SuiteApp::applyCatalog(const QByteArray &bytes)
{
    SuiteCatalog parsed = parseCatalog(bytes);
    // The answer is tested before it is written, so an unusable one replaces neither the cached
    // file nor the catalogue in memory.
    if (parsed.version <= 0 || parsed.products.isEmpty())
        return;
    // The received bytes are stored unchanged for loadCatalog() at the next start. If writing
    // fails, the new catalogue still serves this run.
    writeFileAtomically(catalogPath(), bytes);
    m_catalog = std::move(parsed);
    m_catalogSource = QStringLiteral("server");
    emit catalogChanged();
    checkUpdates();
}

SuiteInstalledProgram SuiteApp::installedProgram(const QString &installerId) const
{
    // An unknown id gives a default record, whose empty path startProgram() takes as not
    // installed.
    return m_installed.value(installerId);
}

void SuiteApp::refreshInstalled()
{
    m_installed = ::installedPrograms(automation());
    emit catalogChanged();
    checkUpdates();
}

void SuiteApp::checkUpdates()
{
    QHash<QString, int> builds;
    for (const SuiteProduct &product : m_catalog.products) {
        // Only products with an installer, outside the "online" group and in state 2 are asked
        // about. Programs not yet installed are included with the build of a default record,
        // because dropContext() needs their offers to call them installable.
        if (product.installer.isEmpty() || product.group == QStringLiteral("online") || product.state != 2)
            continue;
        builds.insert(product.installer, installedProgram(product.installer).build);
    }
    // The suite asks about itself under the id "suite", the one that suiteUpdate() looks up.
    builds.insert(QStringLiteral("suite"), kSuiteBuild);
    // In automation the service address, key and timeout stored in the settings are not applied.
    if (!automation()) {
        const QString base = settings()->value(QStringLiteral("Services/WebUpdate"), defaultWebUpdateBase()).toString();
        const QByteArray key = settings()
                                   ->value(QStringLiteral("Services/WebUpdateKey"),
                                           QString::fromLatin1(defaultWebUpdateKey()))
                                   .toString()
                                   .toLatin1();
        m_updates->setService(QUrl(base), key);
        m_updates->setTransferTimeout(settings()->value(QStringLiteral("Services/TransferTimeout")).toInt());
    }
    m_updates->check(builds, m_language);
}

SuiteOffer SuiteApp::suiteUpdate() const
{
    const SuiteOffer offer = m_updates->offer(QStringLiteral("suite"));
    // An incomplete offer or one that is not newer gives an empty offer. If the running build were
    // 100, an offer of 100 would be dropped and one of 101 returned.
    if (!offer.isComplete() || offer.build <= kSuiteBuild)
        return SuiteOffer();
    return offer;
}

void SuiteApp::channelServer()
{
    // The server object is kept even when listening fails, so this is tried once per run. The
    // suite then works on without messages from its programs.
    if (m_channel)
        return;
    m_channel = new QLocalServer(this);
    const QString name = channelPath();
    QString error;
    if (name.isEmpty())
        error = QStringLiteral("the user's private folder cannot be used");
    if (!error.isEmpty() || !listenUserOnly(m_channel, name, &error)) {
        qWarning("TeskSuite: the channel %s could not be opened: %s", name.toLocal8Bit().constData(),
                 error.toLocal8Bit().constData());
        return;
    }
    connect(m_channel, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left. Each socket deletes itself after disconnecting and would otherwise live as long as
        // the server.
        while (QLocalSocket *socket = m_channel->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Data can arrive in pieces. An incomplete line stays in the socket's buffer until
                // its line break has come, and several lines received at once are handled in turn.
                while (socket->canReadLine())
                    handleChannelLine(QString::fromUtf8(socket->readLine()).trimmed());
            });
        }
    });
}

void SuiteApp::handleChannelLine(const QString &line)
{
    SuiteChannelEvent event;
    if (!parseChannelLine(line, &event))
        return;
    m_channelLog.append(line);
    // Program and number together identify one running program, so program P with number 7 is kept
    // as "P:7" and two instances of P are counted apart.
    const QString key = event.program + u':' + QString::number(event.number);
    if (event.event == QLatin1String("start")) {
        // A repeated start message must not add a second entry, as the list is what tells whether
        // a program is still running.
        if (!m_running.contains(key))
            m_running.append(key);
        if (QWidget *main = window()) {
            const int after = afterStart();
            if (after == 1)
                main->showMinimized();
            else if (after == 2)
                main->close();
        }
        return;
    }
    // An event other than "start" is taken as the end of the program. The suite comes back only
    // when no program is left running and the setting allows it.
    m_running.removeAll(key);
    if (!m_running.isEmpty() || !returnAfterQuit())
        return;
    refreshInstalled();
    // A window that has been closed is not reopened; the installed programs have been read again
    // all the same.
    if (window()) {
        showWindow();
        m_frontEnd->reloadRecent();
    }
}

// ---- Routing ----

bool SuiteApp::askFlag() const
{
    // Automation ignores the keyboard, so that a key held by chance cannot change the result of a
    // run.
    if (automation())
        return false;
    // The state is queried from the system because a drop from another application may arrive
    // without a key event that Qt could have recorded.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

void SuiteApp::openFiles(const QStringList &files)
{
    // The files are logged before routing, so the log also contains those that are then refused or
    // cancelled.
    m_receivedFiles += files;
    dropRouting(files, QString(), askFlag());
}

SuiteDropContext SuiteApp::dropContext(bool ask)
{
    SuiteDropContext context;
    // The context points to the member and owns no copy, so it must not outlive this object.
    context.catalog = &m_catalog;
    context.noAsk = noAskTypes();
    context.ask = ask;
    for (const SuiteProduct &product : m_catalog.products) {
        // Online products and those in state 0 get no entry. dropRouting() treats a missing entry
        // like "coming soon" and does not launch them.
        if (product.group == QStringLiteral("online") || product.state == 0)
            continue;
        // Being installed is tested first: a program on this computer can be used even if the
        // catalogue still lists it in state 1.
        if (!product.installer.isEmpty() && m_installed.contains(product.installer)) {
            context.availability.insert(product.id, Installed);
        } else if (product.state == 1) {
            context.availability.insert(product.id, ComingSoon);
        } else if (product.installer.isEmpty() || !m_updates->offer(product.installer).isComplete()) {
            // Nothing to install from: never offered as "installed first".
            context.availability.insert(product.id, NotOffered);
        } else {
            context.availability.insert(product.id, Installable);
            context.downloadSize.insert(product.id, m_updates->offer(product.installer).size);
        }
    }
    return context;
}

void SuiteApp::dropRouting(const QStringList &files, const QString &target, bool ask)
{
    // The record describes one routing, so it starts afresh here. Later steps, up to the launch
    // after an installation, add to it.
    m_dropRecord = QJsonObject{{QStringLiteral("started"), QJsonArray()}};
    // Prepared answers serve exactly one routing: they are moved out before the work begins, and
    // an empty file list uses them up too. installAndOpen() reads the moved copy.
    m_routingAnswers = m_dropAnswers;
    m_dropAnswers = QJsonObject();
    const QJsonObject answers = m_routingAnswers;
    if (files.isEmpty())
        return;
    const SuiteDropContext context = dropContext(ask);
    QList<SuiteDropDecision> decisions;
    for (const QString &file : files)
        decisions << SuiteDrop::decide(context, file, QFileInfo(file).isDir(), target);

    // Files are first collected by program and launched at the end, so two photos for the same
    // program lead to one start with two documents.
    QHash<QString, QStringList> openList;
    QHash<QString, QStringList> installList;
    const auto assign = [&](const QString &program, const QString &file) {
        const int availability = context.availability.value(program, ComingSoon);
        if (availability == Installed)
            openList[program] << file;
        else if (availability == Installable)
            installList[program] << file;
        else
            showHint(dropText("%1 is available soon.").arg(SuiteDrop::programName(context, program)));
    };

    // Several files without a given target are settled in one common question. A single file, or
    // files dropped on a certain program, take the other branch and are decided one by one.
    if (decisions.size() > 1 && target.isEmpty()) {
        QList<SuiteDropEntry> questions;
        QStringList notOpenable;
        QStringList unavailable; // files whose programs can be neither opened nor installed now
        QJsonArray recordFiles;
        QJsonArray recordNotOpened;
        for (const SuiteDropDecision &decision : decisions) {
            // Folders and types without any program cannot be asked about; they are passed to the
            // dialog separately as not openable.
            if (SuiteDrop::programsFor(context, decision.type).isEmpty() || QFileInfo(decision.file).isDir()) {
                notOpenable << decision.file;
                recordNotOpened.append(fileName(decision.file));
                continue;
            }
            SuiteDropEntry question{decision.file, SuiteDrop::options(context, decision.type), decision.program};
            // A locked program is no preselection.
            const bool preselectedUsable = std::any_of(
                question.options.cbegin(), question.options.cend(),
                [&](const SuiteDropOption &option) { return option.id == question.preselected && !option.locked; });
            if (!preselectedUsable) {
                question.preselected.clear();
                // The first option that is not locked takes over. With A locked and B and C free,
                // B becomes the preselection; with all locked it stays empty and the file counts
                // as unavailable.
                for (const SuiteDropOption &option : question.options) {
                    if (!option.locked) {
                        question.preselected = option.id;
                        break;
                    }
                }
            }
            if (question.preselected.isEmpty()) {
                unavailable << decision.file;
                recordNotOpened.append(fileName(decision.file));
                continue;
            }
            recordFiles.append(fileName(decision.file) + u'|' + question.preselected);
            questions << question;
        }
        m_dropRecord.insert(QStringLiteral("question"), QJsonObject{{QStringLiteral("files"), recordFiles},
                                                                    {QStringLiteral("notOpened"), recordNotOpened}});
        QMap<QString, QString> choices; // by file path
        bool proceed = false;
        if (automation()) {
            proceed = !answers.value(QStringLiteral("cancel")).toBool();
            const QJsonObject chosen = answers.value(QStringLiteral("choices")).toObject();
            // Answers are keyed by the bare file name, so files with the same name in different
            // folders share an answer. A file without an answer keeps its preselection.
            for (const SuiteDropEntry &question : questions)
                choices.insert(question.file, chosen.value(fileName(question.file)).toString(question.preselected));
        } else if (questions.isEmpty() && unavailable.isEmpty()) {
            showHint(dropText("No program of the suite opens these files."));
        } else {
            proceed = m_frontEnd->askPrograms(questions, notOpenable, &choices);
        }
        if (proceed) {
            for (const SuiteDropEntry &question : questions) {
                const QString choice = choices.value(question.file);
                if (!choice.isEmpty())
                    assign(choice, question.file);
                else
                    unavailable << question.file;
            }
        }
        // Every file is opened or named: those without a program to use say so.
        if (!unavailable.isEmpty() && (proceed || questions.isEmpty())) {
            QStringList names;
            for (const QString &file : std::as_const(unavailable))
                names << fileName(file);
            showHint(dropText("Not opened: %1. No program of the suite that opens it is available yet.")
                         .arg(names.join(QStringLiteral(", "))));
        }
    } else {
        for (const SuiteDropDecision &decision : decisions) {
            if (decision.kind == SuiteDropDecision::NotOpenable) {
                showHint(decision.message);
                continue;
            }
            // A decision can carry a message and still name a program, so the hint does not end
            // the handling of the file.
            if (!decision.message.isEmpty())
                showHint(decision.message);
            if (decision.kind != SuiteDropDecision::Ask) {
                assign(decision.program, decision.file);
                continue;
            }
            QJsonArray options;
            for (const SuiteDropOption &option : decision.options) {
                options.append(QJsonObject{{QStringLiteral("id"), option.id},
                                           {QStringLiteral("default"), option.isDefault},
                                           {QStringLiteral("locked"), option.locked},
                                           {QStringLiteral("sentence"), option.sentence},
                                           {QStringLiteral("note"), option.note}});
            }
            m_dropRecord.insert(QStringLiteral("question"),
                                QJsonObject{{QStringLiteral("file"), fileName(decision.file)},
                                            {QStringLiteral("preselected"), decision.program},
                                            {QStringLiteral("offerNoAsk"), decision.offerNoAsk},
                                            {QStringLiteral("options"), options}});
            QString chosen;
            bool noAsk = false;
            bool proceed = false;
            if (automation()) {
                proceed = !answers.value(QStringLiteral("cancel")).toBool();
                chosen = answers.value(QStringLiteral("program")).toString(decision.program);
                noAsk = answers.value(QStringLiteral("noAsk")).toBool();
            } else {
                proceed = m_frontEnd->askProgram(decision.file, decision.type, decision.options, decision.program,
                                                 decision.offerNoAsk, &chosen, &noAsk);
            }
            if (!proceed)
                continue;
            // The wish not to be asked again counts only where it was offered. The type is added
            // once, and dropContext() passes it on with the next drop.
            if (noAsk && decision.offerNoAsk) {
                QStringList types = noAskTypes();
                if (!types.contains(decision.type)) {
                    types << decision.type;
                    setNoAskTypes(types);
                }
            }
            assign(chosen, decision.file);
        }
    }

    // Launches follow the order of the catalogue because a QHash has no dependable order. The list
    // of programs to install is put together in the same way.
    for (const SuiteProduct &product : m_catalog.products) {
        const auto it = openList.constFind(product.id);
        if (it != openList.constEnd())
            openFilesWith(product.id, *it);
    }
    QStringList toInstall;
    for (const SuiteProduct &product : m_catalog.products) {
        if (installList.contains(product.id))
            toInstall << product.id;
    }
    installAndOpen(toInstall, installList);
}

void SuiteApp::appendHint(const QString &text)
{
    appendToArray(m_dropRecord, QStringLiteral("hints"), text);
}

void SuiteApp::showHint(const QString &text)
{
    // The hint is recorded before the mode is checked, so automated runs can examine it although
    // no dialog appears.
    appendHint(text);
    if (automation())
        return;
    QMessageBox box(QMessageBox::Information, kSuiteName, text, QMessageBox::Ok, window());
    // Plain text keeps a file name that looks like markup from being interpreted as such.
    box.setTextFormat(Qt::PlainText);
    m_frontEnd->prepareDialog(&box);
    TeskLib::DialogUtilities::prepareDialog(box).exec();
}

void SuiteApp::installAndOpen(const QStringList &productIds, const QHash<QString, QStringList> &installList)
{
    if (productIds.isEmpty())
        return;
    // The installer runs one job at a time. The files of this drop are not queued; the user gets a
    // hint instead.
    if (m_installer->busy()) {
        showHint(dropText("Another installation of the %1 is running.").arg(kSuiteName));
        return;
    }
    QString error;
    const QList<SuiteInstallStep> steps = m_installer->installSteps(productIds, &error);
    if (steps.isEmpty()) {
        showHint(error);
        return;
    }
    // The sum covers every step returned by the installer, which need not be one step for each
    // program.
    qint64 totalSize = 0;
    for (const SuiteInstallStep &step : steps)
        totalSize += step.offer.size;
    QStringList names;
    int fileCount = 0;
    QString firstFile;
    for (const QString &id : productIds) {
        const SuiteProduct *product = m_catalog.product(id);
        names << (product ? product->name : id);
        const QStringList files = installList.value(id);
        fileCount += int(files.size());
        if (firstFile.isEmpty() && !files.isEmpty())
            firstFile = files.first();
    }
    const QString joined = names.join(QStringLiteral(", "));
    const QString title = productIds.size() == 1 ? dropText("%1 is not installed yet").arg(joined)
                                                 : dropText("%1 are not installed yet").arg(joined);
    const QString object = fileCount == 1 ? dropText("“%1”").arg(fileName(firstFile))
                                          : dropText("%1 files").arg(fileCount);
    // Sizes are divided by 1,048,576 and rounded down, but at least 1 is shown: 52,428,800 bytes
    // give 50 and 500,000 bytes give 1. The three values go in with one arg() call, so a "%1" in a
    // file name is not mistaken for a placeholder.
    const QString text = dropText("The Suite downloads %1 (%2 MB) and opens %3 afterwards.")
                             .arg(joined, QString::number(qMax<qint64>(1, totalSize / 1048576)), object);
    m_dropRecord.insert(QStringLiteral("install"),
                        QJsonObject{{QStringLiteral("title"), title},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("programs"), QJsonArray::fromStringList(productIds)}});
    bool proceed = false;
    if (automation()) {
        // Without a prepared answer an automated run agrees to the installation.
        proceed = m_routingAnswers.value(QStringLiteral("install")).toBool(true);
    } else {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, window());
        box.setTextFormat(Qt::PlainText);
        QPushButton *install = box.addButton(dropText("Install and open"), QMessageBox::AcceptRole);
        box.addButton(QCoreApplication::translate("SuiteDropDialogs", "Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(install);
        m_frontEnd->prepareDialog(&box);
        TeskLib::DialogUtilities::prepareDialog(box).exec();
        // Closing the box in another way, such as with Escape, does not count as consent.
        proceed = box.clickedButton() == install;
    }
    if (!proceed)
        return;
    // A start with only technical switches has no window yet. Showing one makes start() refrain
    // from quitting while the installation is running.
    if (!window())
        showWindow();
    // The handle returned by connect() is needed inside the slot itself, so both share it through
    // a pointer. Disconnecting at the first signal prevents a later installation from opening the
    // same files again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_installer, &SuiteInstaller::finished, this,
                          [this, connection, productIds, installList](bool ok) {
                              disconnect(*connection);
                              if (!ok)
                                  return;
                              for (const QString &id : productIds)
                                  openFilesWith(id, installList.value(id));
                          });
    // If the installer does not start, the waiting connection is removed, or the next finished
    // installation would open these files.
    if (!m_installer->start(steps))
        disconnect(*connection);
}

// ---- Launching ----

void SuiteApp::openFilesWith(const QString &productId, const QStringList &files)
{
    const SuiteProduct *found = m_catalog.product(productId);
    if (!found || files.isEmpty())
        return;
    // A copy is taken because the hint below runs an event loop, in which a new catalogue may
    // replace the one that the pointer leads into.
    const SuiteProduct product = *found;
    // Both entries are written before the start and so also list attempts that fail. For id P and
    // files /d/a.jpg and /d/b.jpg they read "P|/d/a.jpg|/d/b.jpg" and "P:a.jpg,b.jpg".
    appendToArray(m_dropRecord, QStringLiteral("launched"), (QStringList{productId} + files).join(u'|'));
    QStringList names;
    for (const QString &file : files)
        names << fileName(file);
    appendToArray(m_dropRecord, QStringLiteral("started"), productId + u':' + names.join(u','));
    if (!startProgram(product, files, QStringList()))
        showHint(dropText("%1 could not be started.").arg(product.name));
}

bool SuiteApp::startProgram(const SuiteProduct &product, const QStringList &files, const QStringList &switches)
{
    if (product.installer.isEmpty())
        return false;
    const SuiteInstalledProgram record = installedProgram(product.installer);
    if (record.path.isEmpty())
        return false;
    const QFileInfo executable(record.path);
    LaunchContext context{executable.absolutePath(), buildPlatform()};
    // Linux executables have no extension, so a dot belongs to the name and is kept. Elsewhere the
    // last extension is cut off: "Name.exe" becomes "Name".
    const QString name = context.platform == 2 ? executable.fileName() : executable.completeBaseName();
    // The switch "suite=1" is placed before the caller's switches, and launchProgram() puts all of
    // them before the documents.
    return launchProgram(name, files, QStringList{QStringLiteral("suite=1")} + switches, context);
}

// ---- Start greeting ----

Te_StartGreeting SuiteApp::startGreeting(bool welcome)
{
    // The last occasion and the random number are drawn once per run and then reused, so the
    // greeting does not jump when it is built again. Reading the setting a second time would
    // return the occasion just saved and exclude it from the choice.
    if (!m_greetingDrawn) {
        m_greetingDrawn = true;
        m_lastOccasion = occasionFromName(settings()->value(QStringLiteral("Greeting/LastOccasion")).toString());
        // In automation the number is 0, so the first candidate is taken and results can be
        // repeated.
        m_random = automation() ? 0u : QRandomGenerator::system()->generate();
        // This record serves only to find the occasion, which depends on neither the name nor the
        // welcome flag.
        const Te_StartGreeting provisional(greetingNow(), m_language, greetingCountry(), QString(), false,
                                           m_catalog.tips, m_lastOccasion, m_random);
        const int occasion = provisional.occasion();
        // Days without an occasion leave the stored name alone, so it still tells which occasion
        // was greeted last.
        if (occasion != 0)
            settings()->setValue(QStringLiteral("Greeting/LastOccasion"), occasionName(occasion));
    }
    return Te_StartGreeting(greetingNow(), m_language, greetingCountry(), greetingFirstName(), welcome, m_catalog.tips,
                            m_lastOccasion, m_random);
}

QString SuiteApp::greetingFirstName()
{
    // An empty name makes greetingText() choose the sentence without a name. That happens when the
    // personal greeting is switched off, in automation, and when no first name is stored.
    if (!personalGreeting())
        return QString();
    if (!automation()) {
        const QString name = QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp"))
                                 .value(QStringLiteral("Registration/FirstName"))
                                 .toString()
                                 .trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

QString SuiteApp::greetingCountry()
{
    QString code;
    // The stored country may be a code or an English name. If countryCode() recognises neither, or
    // in automation, the territory of the system locale decides.
    if (!automation())
        code = countryCode(QSettings(QStringLiteral("Tesk"), QStringLiteral("TeskApp"))
                               .value(QStringLiteral("Registration/Country"))
                               .toString());
    if (code.isEmpty())
        code = QLocale::territoryToCode(QLocale::system().territory());
    return code;
}
