/*
 * Carries a list of install and uninstall steps through one job at a time, driven by the event
 * loop. A job waits until the affected programs are closed, loads and checks its packages one
 * after the other, and is then written to job.json for the elevated setup program. JSON lines from
 * a local socket and the polled exit code both lead to finish(), the one place where a job ends
 * and its state is reset. m_busy and m_downloading gate the stages, and m_index marks the step
 * being loaded. The suite's own update at the end blocks its caller and uses none of this job
 * state.
 */
#include "apps/suite/app/suite_installer.h"

#include "apps/install/common/installer_table.h"
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_channel.h"
#include "apps/suite/app/suite_download.h"
#include "platform/process/process_services.h"
#include "platform/shell/elevated_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

// Both the chunk size when unpacking and the unit of the MB figures in the status text.
constexpr qint64 kMiB = 1048576;
// Milliseconds between two looks at the running programs while a job waits for them to be closed.
constexpr int kOpenProgramMs = 2000;
constexpr int kPollMs = 500;
// How long the drain after the setup program's end waits for more bytes on a connection
// that is still open (its end of the socket may live on in a child process).
constexpr int kDrainMs = 200;
const char kSetupProgram[] = "TeskSuiteSetup";
const char kUpdaterProgram[] = "TeskUpdater";

QString tr(const char *text)
{
    return QCoreApplication::translate("SuiteInstaller", text);
}

// The flag is a property of the application object, so without that object the answer is false.
bool isAutomationMode()
{
    return QCoreApplication::instance() && QCoreApplication::instance()->property("tesk.automation").toBool();
}

// Matters only in automation mode, where it brings back the shared folders and the real setup
// program; outside that mode the callers' conditions have the same result either way.
bool usesSystemRegistry()
{
    return qEnvironmentVariable("TESK_SUITE_REGISTRY") == QLatin1String("system");
}

QString damagedText()
{
    return QCoreApplication::translate("SuiteDownload", "The downloaded file is damaged: its checksum does not match.");
}

// A "failed" line's code that rejects the package itself: a retry must load it again.
bool rejectsPackage(const QString &code)
{
    // Codes not listed here, such as "busy", "msi" or "copy", say nothing against the package, so
    // it stays in the cache for the next try.
    for (const char *word : {"checksum", "size", "read", "unzip", "mount", "signature", "version"}) {
        if (code == QLatin1String(word))
            return true;
    }
    return false;
}

// The message of a "failed" line of the setup program.
QString failureMessage(const QString &code, int value, const QString &message)
{
    // These five codes share one text. "signature" and "version" reject the package as well but
    // get texts of their own below.
    if (code == QLatin1String("checksum") || code == QLatin1String("size") || code == QLatin1String("read")
        || code == QLatin1String("unzip") || code == QLatin1String("mount"))
        return damagedText();
    if (code == QLatin1String("signature"))
        return tr("The installer is not signed by TESK. Nothing was installed.");
    if (code == QLatin1String("version"))
        return tr("The installer belongs to another version of the programs. Nothing was installed.");
    if (code == QLatin1String("busy"))
        return tr("Another installation of the %1 is running.").arg(QStringLiteral("Tesk Suite 2027"));
    if (code == QLatin1String("notInstalled"))
        return tr("The program is not installed.");
    // -1 is no error number: the program did not start (the setup program's text names it) or
    // did not end normally.
    if ((code == QLatin1String("msi") || code == QLatin1String("vcredist")) && value == -1 && !message.isEmpty())
        return message;
    // Reached with -1 too when the setup program sent no text: "msi" with 1603 gives "ended with
    // error 1603", and -1 with an empty message gives "ended with error -1".
    if (code == QLatin1String("msi"))
        return tr("Windows Installer ended with error %1.").arg(value);
    if (code == QLatin1String("vcredist"))
        return tr("The Microsoft Visual C++ runtime could not be installed (error %1).").arg(value);
    if (code == QLatin1String("copy"))
        return tr("The program could not be copied to the Applications folder.");
    // A code without a text of its own shows what the setup program sent, which may be empty.
    return message;
}

} // namespace

// Walks the entries in their stored order up to the first match and copies that one in chunks.
// Only a non-empty result says that the file is complete; the presence of a file in `folder` does
// not.
QString extractInstallerPackage(const QString &archive, const QString &folder)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip) || !zip.goToFirstFile())
        return QString();
    bool found = false;
    do {
        const QString name = zip.getCurrentFileName();
        // Two dots anywhere in the name rule an entry out, so "setup..x.msi" is passed over as
        // well as "../x.msi".
        if (name.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive) && !name.contains(QLatin1String(".."))) {
            found = true;
            break;
        }
    } while (zip.goToNextFile());
    if (!found)
        return QString();
    const QString name = zip.getCurrentFileName();
    // Keeps what follows the last slash of either kind: "pkg/App.msi" becomes "App.msi". Without a
    // slash both searches give -1, and mid(0) keeps the whole name.
    const QString fileName = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    if (fileName.isEmpty())
        return QString();
    QuaZipFile entry(&zip);
    const QString destination = folder + u'/' + fileName;
    QFile out(destination);
    if (!entry.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    while (!entry.atEnd()) {
        const QByteArray chunk = entry.read(kMiB);
        if (chunk.isEmpty() && entry.getZipError() != UNZ_OK)
            return QString();
        if (out.write(chunk) != chunk.size())
            return QString();
        // An empty read without a zip error ends the loop, which would spin if atEnd() stayed
        // false.
        if (chunk.isEmpty())
            break;
    }
    out.close();
    entry.close();
    // The entry's CRC is compared when the entry is closed, so a mismatch shows up only after
    // close() and not in the read loop.
    if (entry.getZipError() != UNZ_OK)
        return QString();
    return destination;
}

// The timers are only prepared here; a job starts them when needed. cleanCache() runs before a job
// can exist, so it cannot take away a job's packages. It may ask `app` for its data folder, so
// that must be usable by now.
SuiteInstaller::SuiteInstaller(SuiteApp *app, QObject *parent)
    : QObject(parent), m_app(app), m_openProgramTimer(new QTimer(this)), m_pollTimer(new QTimer(this))
{
    m_openProgramTimer->setInterval(kOpenProgramMs);
    m_pollTimer->setInterval(kPollMs);
    connect(m_openProgramTimer, &QTimer::timeout, this, &SuiteInstaller::checkOpenPrograms);
    connect(m_pollTimer, &QTimer::timeout, this, &SuiteInstaller::pollSetupProcess);
    cleanCache();
}

SuiteInstaller::~SuiteInstaller()
{
    // finish() and pollSetupProcess() set the field to 0 when they are done with the handle, so a
    // value left here belongs to a setup program still being followed.
    if (m_setupProcess)
        teskplatform::shell::release(m_setupProcess);
}

// ---- Steps ----

QList<SuiteInstallStep> SuiteInstaller::installSteps(const QStringList &productIds, QString *error) const
{
    // Clearing first lets the caller tell two empty results apart: with everything up to date the
    // error stays empty, with an unavailable product it is filled.
    if (error)
        error->clear();
    QList<SuiteInstallStep> steps;
    // Walking the catalogue instead of productIds gives the steps their order and passes over ids
    // the catalogue does not know. An id given twice adds no second step.
    for (const SuiteProduct &product : m_app->catalog().products) {
        if (!productIds.contains(product.id))
            continue;
        const SuiteOffer offer = m_app->updates()->offer(product.installer);
        if (product.installer.isEmpty() || !offer.isComplete()) {
            if (error) {
                *error = !product.installer.isEmpty()
                                 && m_app->updates()->state(product.installer) == SuiteUpdates::Failed
                             ? tr("No connection to the TESK server.")
                             : tr("%1 is not available for this system.").arg(product.name);
            }
            // All or nothing: one unavailable product also drops the steps collected so far.
            return {};
        }
        const SuiteInstalledProgram installed = m_app->installedProgram(product.installer);
        // With build 120 on offer, an installed 120 or 121 is skipped and 119 gets a step. The
        // list of installed programs is asked as well, so a build number alone does not make a
        // program count as installed.
        if (m_app->installedPrograms().contains(product.installer) && installed.build >= offer.build)
            continue;
        SuiteInstallStep step;
        step.installer = product.installer;
        step.product = product.id;
        step.offer = offer;
        steps.append(step);
    }
    return steps;
}

// The result is empty for an unknown product, one without an installer or one that is not
// installed; start() then refuses the list.
QList<SuiteInstallStep> SuiteInstaller::uninstallSteps(const QString &productId) const
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    if (!product || product->installer.isEmpty() || !m_app->installedPrograms().contains(product->installer))
        return {};
    SuiteInstallStep step;
    step.action = 1;
    step.installer = product->installer;
    step.product = product->id;
    step.installedPath = m_app->installedProgram(product->installer).path;
    return {step};
}

int SuiteInstaller::availableBuild(const QString &productId) const
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    // A program that is not installed counts as 0, so "update all" adds no new programs.
    if (!product || product->installer.isEmpty() || !m_app->installedPrograms().contains(product->installer))
        return 0;
    const SuiteOffer offer = m_app->updates()->offer(product->installer);
    const int installed = m_app->installedProgram(product->installer).build;
    // 130 offered over 120 installed gives 130; an equal or older offer gives 0.
    return offer.isComplete() && offer.build > installed ? offer.build : 0;
}

QList<SuiteInstallStep> SuiteInstaller::updateAllSteps(QString *error) const
{
    QStringList ids;
    for (const SuiteProduct &product : m_app->catalog().products) {
        if (availableBuild(product.id) > 0)
            ids << product.id;
    }
    // Having nothing to update is no error, so the error text is emptied and not set.
    if (ids.isEmpty()) {
        if (error)
            error->clear();
        return {};
    }
    return installSteps(ids, error);
}

// ---- Folders ----

QString SuiteInstaller::dataFolder() const
{
    // Decided afresh at each call, and the shared folder is created on the way. The cache and
    // setup.lock both lie below the result, so a changed rule here moves both.
    if (!isAutomationMode() || usesSystemRegistry()) {
        const QString programData = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData"));
        const QString shared = programData + QLatin1String("/Tesk/Suite");
        // A user without the rights to write the shared folder keeps the downloads in the
        // private temporary folder.
        if (!programData.isEmpty() && QDir().mkpath(shared) && QFileInfo(shared).isWritable())
            return shared;
        return teskplatform::userTempPath() + QLatin1String("/TeskSuite");
    }
    return m_app ? m_app->dataDir() : QDir::tempPath();
}

QString SuiteInstaller::cacheDir() const
{
    return dataFolder() + QLatin1String("/cache");
}

// The full version in the name keeps packages of different versions apart in the cache. The
// product id stands in when the installer table does not know it.
QString SuiteInstaller::cacheFileName(const SuiteOffer &offer)
{
    const InstallerInfo *info = findInstaller(offer.productId);
    const QString name = info ? QString::fromUtf8(info->productName) : offer.productId;
    return name + u'-' + offer.fullVersion() + QLatin1String(".zip");
}

// The process id keeps two running suites apart. The server's name and the --pipe argument must
// both come from here, or the setup program would not find the socket.
QString SuiteInstaller::setupSocketName()
{
    return QStringLiteral("tesk-suite-setup-%1").arg(QCoreApplication::applicationPid());
}

// ---- The job ----

bool SuiteInstaller::start(const QList<SuiteInstallStep> &steps)
{
    // A second job is refused and not queued; the running one is left untouched.
    if (m_busy || steps.isEmpty())
        return false;
    // Both flags must be set before checkOpenPrograms() is called, which returns at once without
    // them.
    m_busy = true;
    m_downloading = true;
    m_steps = steps;
    m_index = 0;
    // Message, log path and failed product of the previous job stay readable up to this point.
    m_message.clear();
    m_logPath.clear();
    m_failedProduct.clear();
    m_packageRejected = false;
    m_statusText.clear();
    m_percent.clear();
    // Runs at once and not from the event loop: with all programs closed and valid packages in the
    // cache, a setup program that fails to start can emit finished(false) before start() returns
    // true.
    checkOpenPrograms();
    return true;
}

// Each product once, in step order; steps without a product add nothing.
QStringList SuiteInstaller::jobProducts() const
{
    QStringList products;
    for (const SuiteInstallStep &step : m_steps) {
        if (!step.product.isEmpty() && !products.contains(step.product))
            products << step.product;
    }
    return products;
}

// An empty productId addresses all products of the job. A percent of -1 means that there is no
// figure to show.
void SuiteInstaller::setStatus(const QString &productId, const QString &text, int percent)
{
    const QStringList products = productId.isEmpty() ? jobProducts() : QStringList{productId};
    for (const QString &product : products) {
        m_statusText.insert(product, text);
        m_percent.insert(product, percent);
    }
    emit changed();
}

void SuiteInstaller::checkOpenPrograms()
{
    if (!m_busy || !m_downloading)
        return;
    const QStringList names = openProgramNames();
    if (names.isEmpty()) {
        // The timer must stop before the download begins: m_downloading stays true, so the next
        // tick would get past the check above and start a second download.
        m_openProgramTimer->stop();
        downloadNext();
        return;
    }
    setStatus(QString(),
              names.size() == 1
                  ? tr("%1 is still open. Please save and quit it.").arg(names.first())
                  : tr("%1 are still open. Please save and quit them.").arg(names.join(QStringLiteral(", "))),
              -1);
    if (!m_openProgramTimer->isActive())
        m_openProgramTimer->start();
}

// Finds open programs by comparing the paths of running processes with the installed paths of the
// job's steps. A program without an installed path, as on a first installation, cannot hold up the
// job.
QStringList SuiteInstaller::openProgramNames() const
{
    QMap<QString, QString> byPath; // lower-cased clean path -> display name
    for (const SuiteInstallStep &step : m_steps) {
        const QString path = m_app->installedProgram(step.installer).path;
        if (path.isEmpty())
            continue;
        QString name;
        if (const SuiteProduct *product = m_app->catalog().productByInstaller(step.installer))
            name = product->name;
        else if (step.installer == QLatin1String("suite"))
            name = QStringLiteral("Tesk Suite");
        else if (const InstallerInfo *info = findInstaller(step.installer))
            name = QString::fromUtf8(info->productName);
        else
            name = step.installer;
        // Stored in the same form as the running paths are looked up below: on Windows,
        // C:\Tesk\App.exe and c:/tesk/app.exe meet under one key.
        byPath.insert(QDir::cleanPath(QDir::fromNativeSeparators(path)).toLower(), name);
    }
    QStringList names;
    if (byPath.isEmpty())
        return names;
    for (const QString &running : teskplatform::processSnapshot()) {
        const auto it = byPath.constFind(QDir::cleanPath(QDir::fromNativeSeparators(running)).toLower());
        // Several processes of one program name it only once.
        if (it != byPath.constEnd() && !names.contains(it.value()))
            names << it.value();
    }
    return names;
}

// Moves m_index past uninstall steps and packages already valid in the cache, then starts one
// download and returns. The download's finished handler raises m_index and calls this again; past
// the last step the job goes on to writeSetupJob().
void SuiteInstaller::downloadNext()
{
    while (true) {
        while (m_index < m_steps.size() && m_steps[m_index].action == 1)
            ++m_index;
        if (m_index >= m_steps.size()) {
            writeSetupJob();
            return;
        }
        SuiteInstallStep &step = m_steps[m_index];
        // Set even when the package is already there, since writeSetupJob() and removeJobFiles()
        // take the path from the step.
        step.cacheFile = cacheDir() + u'/' + cacheFileName(step.offer);
        if (QFileInfo::exists(step.cacheFile) && SuiteDownload::verifyFile(step.cacheFile, step.offer)) {
            ++m_index;
            continue;
        }
        break;
    }
    // The percentage covers the whole job, and packages found in the cache count as loaded. With
    // packages of 100, 50 and 50 MB and m_index 1, done is 100 and total 200; 25 MB of the second
    // then give 125 * 100 / 200 = 62 percent.
    qint64 done = 0;
    qint64 total = 0;
    for (int i = 0; i < m_steps.size(); ++i) {
        if (m_steps[i].action != 0)
            continue;
        total += m_steps[i].offer.size;
        if (i < m_index)
            done += m_steps[i].offer.size;
    }
    QDir().mkpath(cacheDir());
    const SuiteInstallStep &step = m_steps[m_index];
    auto *download = new SuiteDownload(step.offer, step.cacheFile, this);
    m_download = download;
    // done and total are captured by value, as they hold for this one download. The signal's own
    // total is ignored because the sum of the offers is shown.
    connect(download, &SuiteDownload::progress, this, [this, done, total](qlonglong received, qlonglong) {
        const qint64 loaded = done + received;
        const int percent = total < 1 ? -1 : int(loaded * 100 / total);
        // At least 1, so that a job below one MiB does not read "0 of 0 MB".
        const qint64 totalMb = std::max<qint64>(1, total / kMiB);
        setStatus(QString(), tr("Loading … %1 of %2 MB").arg(loaded / kMiB).arg(totalMb), percent);
    });
    connect(download, &SuiteDownload::finished, this, [this, download](bool ok, const QString &error) {
        // deleteLater() and not delete, because this handler runs inside a signal of the same
        // object.
        download->deleteLater();
        m_download = nullptr;
        if (!ok) {
            finish(false, error, QString());
            return;
        }
        ++m_index;
        downloadNext();
    });
    download->start();
}

void SuiteInstaller::writeSetupJob()
{
    // From here on cancel() does nothing: the job can no longer be taken back once it goes to the
    // setup program.
    m_downloading = false;
    QJsonArray steps;
    for (const SuiteInstallStep &step : std::as_const(m_steps)) {
        if (step.action == 1) {
            steps.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("uninstall")},
                                     {QStringLiteral("installer"), step.installer}});
            continue;
        }
        QString error;
        // Checked once more, since the first packages may have lain in the cache while later ones
        // were loading.
        if (!SuiteDownload::verifyFile(step.cacheFile, step.offer, &error)) {
            m_failedProduct = step.product;
            // Makes finish() remove the packages of all steps of this job, not just the one that
            // failed here.
            m_packageRejected = true;
            finish(false, error, QString());
            return;
        }
        // The size travels as a double, which holds whole numbers exactly up to 2^53. Size,
        // checksum and build go along so that the setup program has the expected values.
        steps.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("install")},
                                 {QStringLiteral("installer"), step.installer},
                                 {QStringLiteral("file"), QDir::toNativeSeparators(step.cacheFile)},
                                 {QStringLiteral("size"), double(step.offer.size)},
                                 {QStringLiteral("sha256"), step.offer.sha256},
                                 {QStringLiteral("build"), step.offer.build}});
    }
    const QJsonObject job{{QStringLiteral("steps"), steps}};
    setStatus(QString(), tr("Installing …"), -1);

    // Automation starts no setup program: the job is appended as one line to the log file, if one
    // is named, and then reported as successful.
    if (isAutomationMode() && !usesSystemRegistry()) {
        const QString log = qEnvironmentVariable("TESK_SUITE_SETUP_LOG");
        if (!log.isEmpty()) {
            QFile file(log);
            if (file.open(QIODevice::Append | QIODevice::Text))
                file.write(QJsonDocument(job).toJson(QJsonDocument::Compact) + '\n');
        }
        // Deferred to the event loop, so that a caller gets the result of start() before
        // finished() is emitted.
        QTimer::singleShot(0, this, [this] { finish(true, QString(), QString()); });
        return;
    }

    // Needed again because downloadNext() creates the folder only when it has something to load,
    // which a job of uninstall steps never does.
    QDir().mkpath(cacheDir());
    const QString jobPath = cacheDir() + QLatin1String("/job.json");
    // QSaveFile puts the file in place only at commit(), so job.json does not appear half written.
    // The commit must come before the setup program is started with that path.
    QSaveFile jobFile(jobPath);
    if (!jobFile.open(QIODevice::WriteOnly)) {
        finish(false, tr("The file %1 could not be written.").arg(QDir::toNativeSeparators(jobPath)), QString());
        return;
    }
    jobFile.write(QJsonDocument(job).toJson(QJsonDocument::Indented));
    jobFile.commit();

    m_setupServer = new QLocalServer(this);
    QString listenError;
    // Listening comes before the start, so that the socket exists when the setup program looks for
    // it. If it fails, the job still goes on without progress lines, and the exit code alone
    // decides the result.
    if (listenUserOnly(m_setupServer, setupSocketName(), &listenError)) {
        connect(m_setupServer, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_setupServer->nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    // A chunk may end in the middle of a line, so bytes are collected in m_buffer
                    // and only whole lines are taken out.
                    m_buffer += socket->readAll();
                    readSetupProgress();
                });
            }
        });
    }
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/'
                                                     + QLatin1String(kSetupProgram));
    const QStringList arguments{QStringLiteral("--job"), QDir::toNativeSeparators(jobPath), QStringLiteral("--pipe"),
                                setupSocketName()};
    // Reset for each job: an old flag would make pollSetupProcess() ignore the exit code, and the
    // rest of an old line would spoil the first new one.
    m_setupFinishedSeen = false;
    m_buffer.clear();
    const teskplatform::shell::ElevatedStart started = teskplatform::shell::startElevated(program, arguments);
    if (started.status == teskplatform::shell::ElevatedStart::Started) {
        m_setupProcess = started.handle;
        m_pollTimer->start();
        return;
    }
    // A job that mixes both kinds counts as an installation. start() refuses an empty list, for
    // which all_of would be true.
    const bool uninstall = std::all_of(m_steps.cbegin(), m_steps.cend(),
                                       [](const SuiteInstallStep &step) { return step.action == 1; });
    QString message;
    if (started.status == teskplatform::shell::ElevatedStart::Cancelled)
        message = tr("The installation was cancelled.");
    else
        message = uninstall ? tr("The uninstallation could not be started.")
                            : tr("The installation could not be started.");
    finish(false, message, QString());
}

// Takes whole lines from the front of m_buffer and leaves an unfinished one for the next call. A
// line that is no JSON object yields an empty state and is passed over.
void SuiteInstaller::readSetupProgress()
{
    while (true) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return;
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString state = object.value(QLatin1String("state")).toString();
        const SuiteProduct *product = m_app->catalog().productByInstaller(
            object.value(QLatin1String("installer")).toString());
        // An installer the catalogue does not know gives an empty id, and setStatus() then shows
        // the text on all products of the job.
        const QString productId = product ? product->id : QString();
        if (state == QLatin1String("installing")) {
            setStatus(productId, tr("Installing …"), -1);
        } else if (state == QLatin1String("uninstalling")) {
            setStatus(productId, tr("Removing …"), -1);
        } else if (state == QLatin1String("failed")) {
            // Tells pollSetupProcess() that a line has decided the result, so the exit code is not
            // used.
            m_setupFinishedSeen = true;
            // The first failure counts: a later "failed" line must not replace the product and the
            // rejection stored for the ended job.
            if (!m_busy)
                continue;
            m_failedProduct = productId;
            // Must be set before finish(), which decides from it whether the packages are removed.
            m_packageRejected = rejectsPackage(object.value(QLatin1String("code")).toString());
            finish(false,
                   failureMessage(object.value(QLatin1String("code")).toString(),
                                  object.value(QLatin1String("value")).toInt(),
                                  object.value(QLatin1String("message")).toString()),
                   object.value(QLatin1String("log")).toString());
        } else if (state == QLatin1String("finished")) {
            // After a "failed" line the job has already ended, so the finish() calls below return
            // at once and the first message stays.
            m_setupFinishedSeen = true;
            // A "finished" line without success and without a "failed" line before it
            // would leave the job open: it ends the job as not completed.
            if (object.value(QLatin1String("ok")).toBool())
                finish(true, QString(), QString());
            else
                finish(false, tr("The installation was not completed."), QString());
        }
    }
}

// The setup program's exit can be seen before its last lines, or even its connection, have
// reached the event loop; those lines decide the job's result, so they are taken in first.
void SuiteInstaller::drainSetupChannel()
{
    if (m_setupServer && m_setupServer->isListening())
        m_setupServer->waitForNewConnection(0); // a waiting connection goes to newConnection's handler
    if (m_setupServer) {
        // The sockets are children of the server that accepted them, so they can be found without
        // a list of their own.
        const QList<QLocalSocket *> sockets = m_setupServer->findChildren<QLocalSocket *>();
        // A line handled inside the wait can end the job, which closes the server and schedules it
        // for deletion with its sockets. QPointer notices a socket that is gone, and the m_busy
        // test stops the waiting.
        for (const QPointer<QLocalSocket> socket : sockets) {
            // readyRead (emitted inside the wait) hands every chunk to readSetupProgress.
            while (socket && m_busy && socket->state() == QLocalSocket::ConnectedState
                   && socket->waitForReadyRead(kDrainMs)) {
            }
            if (socket && socket->bytesAvailable() > 0)
                m_buffer += socket->readAll();
        }
    }
    // Handles lines among the bytes just appended, for which no readyRead handler ran.
    readSetupProgress();
}

void SuiteInstaller::pollSetupProcess()
{
    if (!m_setupProcess)
        return;
    const int code = teskplatform::shell::poll(m_setupProcess);
    // A negative value leaves the timer running for another look; 0 and above is taken as the exit
    // code.
    if (code < 0)
        return;
    // Cleared before the drain, so that a finish() reached from there does not call release() for
    // this handle.
    m_setupProcess = 0;
    m_pollTimer->stop();
    drainSetupChannel();
    // The exit code is only the fallback for a run without a deciding line: 0 then means success,
    // anything else not completed.
    if (!m_setupFinishedSeen) {
        if (code == 0)
            finish(true, QString(), QString());
        else
            finish(false, tr("The installation was not completed."), QString());
    }
}

void SuiteInstaller::cancel()
{
    if (!m_busy || !m_downloading)
        return;
    if (m_download) {
        // Disconnected before the abort, so that a finished signal from the download cannot end
        // the job with an error text or move on to the next package.
        disconnect(m_download, nullptr, this, nullptr);
        m_download->abort();
        m_download->deleteLater();
        m_download = nullptr;
    }
    // The empty message tells a cancelled job from a failed one. Packages already loaded stay in
    // the cache, as none was rejected.
    finish(false, QString(), QString());
}

void SuiteInstaller::finish(bool ok, const QString &message, const QString &logPath)
{
    // The first result counts; later calls for the same job have no effect.
    if (!m_busy)
        return;
    // Cleared long before the signals at the end, so that a slot connected to finished() can call
    // start() for a retry straight away.
    m_busy = false;
    m_downloading = false;
    m_openProgramTimer->stop();
    m_pollTimer->stop();
    if (m_setupProcess) {
        teskplatform::shell::release(m_setupProcess);
        m_setupProcess = 0;
    }
    if (m_setupServer) {
        m_setupServer->close();
        // finish() can run inside a readyRead handler of one of the server's sockets, so the
        // server must outlive this call.
        m_setupServer->deleteLater();
        m_setupServer = nullptr;
    }
    m_statusText.clear();
    m_percent.clear();
    // The packages of a failed job stay for a retry, unless a check rejected them.
    removeJobFiles(ok || m_packageRejected);
    if (!ok) {
        m_message = message;
        m_logPath = logPath;
        // Without a known culprit the job's first product is named; value(0) gives an empty id
        // when the steps name no product.
        if (m_failedProduct.isEmpty())
            m_failedProduct = jobProducts().value(0);
    }
    emit changed();
    emit finished(ok);
}

void SuiteInstaller::removeJobFiles(bool packages)
{
    if (packages) {
        for (const SuiteInstallStep &step : std::as_const(m_steps)) {
            // Uninstall steps and steps the download phase did not reach have no path.
            if (!step.cacheFile.isEmpty())
                QFile::remove(step.cacheFile);
        }
    }
    QFile::remove(cacheDir() + QLatin1String("/job.json"));
    QFile::remove(cacheDir() + QLatin1String("/job.txt"));
}

// No job is pending when the suite starts: what an earlier run left in the cache (packages,
// partial downloads, job files) goes, unless a setup program still works on it.
void SuiteInstaller::cleanCache()
{
    const QString folder = cacheDir();
    QDir cache(folder);
    if (!cache.exists())
        return;
    // The lock file lies beside the cache folder and not in it, so the deletion below does not
    // touch it.
    QLockFile setupLock(dataFolder() + QLatin1String("/setup.lock"));
    // Does not wait: if the lock is held, the whole cache is left as it is until a later start.
    if (!setupLock.tryLock(0))
        return;
    // Files only; subfolders stay. The lock is held until the last one is gone.
    for (const QString &name : cache.entryList(QDir::Files | QDir::Hidden | QDir::System))
        cache.remove(name);
    setupLock.unlock();
}

// ---- Self-update ----

bool SuiteInstaller::runSelfUpdate(const QString &archive, QString *error)
{
    // Lets each failure below leave with one return; `error` may be null.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // A new folder for each run keeps its package and updater apart from those of other runs. It
    // is left in place on return because the detached updater runs from it.
    const QString runFolder = teskplatform::userTempPath() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString updaterFolder = runFolder + QLatin1String("/updater/");
    // The empty check matters because an empty temporary path would turn runFolder into a folder
    // directly below the root.
    if (teskplatform::userTempPath().isEmpty() || !QDir().mkpath(updaterFolder))
        return fail(tr("The file %1 could not be written.").arg(QDir::toNativeSeparators(updaterFolder)));
    const QString package = extractInstallerPackage(archive, runFolder);
    if (package.isEmpty())
        return fail(damagedText());
    // Qt, ICU and the C++ runtime are libraries of the system here: the updater alone is copied.
    const QString updater = updaterFolder + QLatin1String(kUpdaterProgram);
    QFile::copy(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kUpdaterProgram), updater);
    // The folder is new, so the file's presence alone shows whether the copy worked.
    if (!QFileInfo::exists(updater))
        return fail(tr("The installer could not be started."));
    QProcess verify;
    verify.start(updater, {QDir::toNativeSeparators(package), QStringLiteral("verify")});
    // Blocks without a time limit. Only a normal end with exit code 0 lets the update go on; a
    // crash or a failed start gives the same message as a refused signature.
    if (!verify.waitForStarted() || !verify.waitForFinished(-1) || verify.exitStatus() != QProcess::NormalExit
        || verify.exitCode() != 0)
        return fail(tr("The installer is not signed by TESK. Nothing was installed."));
    QProcess run;
    run.setProgram(updater);
    run.setArguments({QDir::toNativeSeparators(package), QStringLiteral("app"),
                      QDir::fromNativeSeparators(QCoreApplication::applicationFilePath())});
    // The copy runs away from the suite's folder, which holds the stand-ins of the system's
    // programs when no system folder is set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value already set is kept. Otherwise the copy is given the folder of the running suite,
    // since its own program folder is the temporary one.
    if (environment.value(QStringLiteral("TESK_PLATFORM_SYSTEM_DIR")).isEmpty())
        environment.insert(QStringLiteral("TESK_PLATFORM_SYSTEM_DIR"), QCoreApplication::applicationDirPath());
    run.setProcessEnvironment(environment);
    // The detached updater outlives this process, so true says only that it was started, not that
    // the update was installed.
    if (!run.startDetached())
        return fail(tr("The installer could not be started."));
    return true;
}
