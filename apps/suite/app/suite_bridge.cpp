/*
 * Lets an outside test program drive the suite over a local socket, one JSON object per line each
 * way. `create` decides whether there is a bridge at all, and `start` opens the server and then
 * publishes name and token in an instance file. From there a request runs through `readRequests`,
 * which splits lines, and `handleLine`, which checks JSON and token, to `dispatch`, which acts on
 * the app or its window. Many requests process events while they run, so socket, window and
 * widgets can vanish midway and are held by guarded pointers. Sending a channel line is the one
 * step done on another thread.
 */
#include "apps/suite/app/suite_bridge.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_channel.h"
#include "apps/suite/ui/suite_recent_panel.h"
#include "apps/suite/ui/suite_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

// Upper limit for one `bridge.wait`, in milliseconds: a request for 90000 waits 60000.
constexpr int kMaxWaitMs = 60000;

// Keeps the event loop alive for `ms` milliseconds. `processEvents` returns as soon as nothing is
// pending, so the sleep stops the loop from spinning. With 50 and a slice of 20 the idle sleeps
// are about 20, 20 and 10. The body runs once even for 0, so events get at least one pass.
void processFor(int ms, int slice)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice);
        const qint64 rest = ms - timer.elapsed();
        if (rest > 0)
            QThread::msleep(std::min<qint64>(rest, slice));
    } while (timer.elapsed() < ms);
}

// Compares every byte pair of equally long texts, so that the time taken does not tell
// where the first difference lies.
bool sameToken(const QByteArray &a, const QByteArray &b)
{
    // Equal length is the precondition of the loop below, which indexes both texts with one
    // counter.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differing bits are only ever added, never cleared: 'a' against 'b' gives 0x61 ^ 0x62 = 0x03,
    // and later equal bytes leave that in place. An early exit here would undo the even timing.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Text shown by a button or a label. Any other widget, and null, gives an empty string, so
// `ui.find` can reach such widgets by object name only.
QString widgetText(const QWidget *widget)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return QString();
}

// A value that is no array gives an empty list. An element that is no string becomes an empty
// string, so positions and count stay as sent.
QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// Makes captions comparable however they are decorated: "&Save as..." and "save as" both become
// "save as". Mnemonic marks go first, then trailing full stops and ellipsis characters, then outer
// spaces and case. `ui.find` passes both sides through here, so a change affects both alike.
QString normalizeUiText(const QString &text)
{
    QString result = text;
    result.remove(u'&');
    while (result.endsWith(u'.') || result.endsWith(QChar(0x2026)))
        result.chop(1);
    return result.trimmed().toLower();
}

// Gives null unless this is an automation run and the environment switch is set to something other
// than empty or "0"; null also follows when `start` fails. The result is a child of `app` and is
// deleted with it, so the caller does not own it.
SuiteBridge *SuiteBridge::create(SuiteApp *app)
{
    const QByteArray flag = qgetenv("TESK_BRIDGE");
    if (!app || !app->automation() || flag.isEmpty() || flag == "0")
        return nullptr;
    auto *bridge = new SuiteBridge(app);
    // Deleting the half-started bridge also deletes the server, which is its child.
    if (!bridge->start()) {
        delete bridge;
        return nullptr;
    }
    return bridge;
}

SuiteBridge::SuiteBridge(SuiteApp *app) : QObject(app), m_app(app) {}

// Takes the instance file away so that clients do not find an entry for a bridge that has ended.
// The path is set only after a successful commit, so a failed start removes nothing.
SuiteBridge::~SuiteBridge()
{
    if (!m_instanceFile.isEmpty())
        QFile::remove(m_instanceFile);
}

// The order matters: token, listening server, signal connections, and the instance file last. A
// client that finds the file can therefore connect at once and already has a valid token. False
// means that listening, opening the file or committing it failed.
bool SuiteBridge::start()
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QString name = QStringLiteral("tesk-suite-bridge-%1").arg(pid);
    // Each round adds 32 random bits as eight hex digits, padded with zeros (0x1f becomes
    // "0000001f"). Four rounds make 32 characters.
    for (int i = 0; i < 4; ++i)
        m_token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    m_server = new QLocalServer(this);
    QString error;
    if (!listenUserOnly(m_server, name, &error)) {
        qWarning("TeskSuite bridge: %s", error.toLocal8Bit().constData());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied. A socket
        // deletes itself once its client disconnects.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // The process id is in both the file name and the server name, so several running instances do
    // not collide.
    const QString folder = m_app->preferencesPath() + QLatin1String("/TeskBridge/instances");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/%1.json").arg(pid);
    const QJsonObject instance{
        {QStringLiteral("protocol"), 1},
        {QStringLiteral("pid"), pid},
        {QStringLiteral("pipe"), name},
        {QStringLiteral("socket"), m_server->fullServerName()},
        {QStringLiteral("token"), m_token},
        {QStringLiteral("application"), QStringLiteral("Tesk Suite")},
        {QStringLiteral("applicationPath"), QDir::fromNativeSeparators(QCoreApplication::applicationFilePath())},
        {QStringLiteral("started"), QDateTime::currentDateTime().toString(Qt::ISODate)},
        {QStringLiteral("platform"), qEnvironmentVariable("QT_QPA_PLATFORM")},
    };
    // The token lets any reader drive the suite: the file is written owner-only.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set while the file is still empty, so the token is not written before the permissions are
    // narrowed.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(instance).toJson(QJsonDocument::Compact));
    // The data goes to a temporary file that takes its final name only here. A client reading the
    // folder sees a complete entry or none.
    if (!file.commit())
        return false;
    m_instanceFile = path;
    return true;
}

// Answers the complete lines in the buffer in order; an incomplete line stays there until more
// data arrives. Blank lines get no reply. Because `handleLine` may process events, the client can
// disconnect meanwhile and the socket be deleted, hence the guard is tested again before writing.
void SuiteBridge::readRequests(QLocalSocket *socket)
{
    QPointer<QLocalSocket> guard(socket);
    while (guard && guard->canReadLine()) {
        const QByteArray line = guard->readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject reply = handleLine(line);
        if (!guard)
            return;
        guard->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        guard->flush();
    }
}

// Builds the reply: the request's `id` unchanged, `ok`, then either `result` or `error`. A request
// with id 7 and a wrong token gets id 7, ok false and the code "bad-token". Text that does not
// parse, or is not an object, yields "bad-json" without an id, since there is no object to take it
// from.
QJsonObject SuiteBridge::handleLine(const QByteArray &line)
{
    QJsonObject reply;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject request = doc.object();
    if (request.contains(QLatin1String("id")))
        reply.insert(QStringLiteral("id"), request.value(QLatin1String("id")));
    bool ok = true;
    QString code;
    QJsonObject result;
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        ok = false;
        code = QStringLiteral("bad-json");
    } else if (!sameToken(request.value(QLatin1String("token")).toString().toUtf8(), m_token.toUtf8())) {
        ok = false;
        code = QStringLiteral("bad-token");
    } else {
        result = dispatch(request.value(QLatin1String("method")).toString(),
                          request.value(QLatin1String("params")).toObject(), &ok, &code);
    }
    reply.insert(QStringLiteral("ok"), ok);
    if (ok)
        reply.insert(QStringLiteral("result"), result);
    else
        reply.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}});
    return reply;
}

// Runs one method; `ok` stays true unless `fail` is called. The order of the branches is part of
// the behaviour: ping, wait, channel and quit work without a window, everything after them needs
// one. An unknown name therefore gives "no-window" while there is no window, and "unknown-method"
// otherwise.
QJsonObject SuiteBridge::dispatch(const QString &method, const QJsonObject &params, bool *ok, QString *code)
{
    // Returns an empty object so that a branch can report its error and leave in one `return`,
    // also inside a conditional expression.
    auto fail = [ok, code](const char *text) {
        *ok = false;
        *code = QString::fromLatin1(text);
        return QJsonObject();
    };
    // Becomes null by itself if the window is destroyed during one of the event passes below.
    QPointer<SuiteWindow> window = m_app->window();
    if (method == QLatin1String("ping")) {
        return QJsonObject{{QStringLiteral("application"), QStringLiteral("Tesk Suite")},
                           {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                           {QStringLiteral("window"), !window.isNull()},
                           {QStringLiteral("receivedFiles"), QJsonArray::fromStringList(m_app->receivedFiles())}};
    }
    // Carries out pending layout requests for all objects, so that positions and sizes read below
    // are current. Several rounds are needed because laying out one widget can post a new request
    // for another.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    if (method == QLatin1String("bridge.wait")) {
        // A missing or non-numeric `ms` counts as 0, and so does a negative one. The reply gives
        // the time measured, which can be longer than the time asked for.
        const int ms = std::clamp(params.value(QLatin1String("ms")).toInt(), 0, kMaxWaitMs);
        QElapsedTimer timer;
        timer.start();
        processFor(ms, 20);
        return QJsonObject{{QStringLiteral("waited"), timer.elapsed()}};
    }
    if (method == QLatin1String("suite.channel")) {
        // Taken before sending, since the wait further down recognises the arrival of the line by
        // a changed log size.
        const qsizetype before = m_app->channelLog().size();
        const QString line = params.value(QLatin1String("line")).toString();
        // -1 while the worker is still sending, then 1 for sent or 0 for failed. The worker writes
        // to this local variable, so the function must not return before the thread has ended.
        QAtomicInt sent(-1);
        QThread *worker = QThread::create([line, &sent] { sent.storeRelease(sendChannelLine(line, 1000) ? 1 : 0); });
        worker->start();
        // If the thread could not be started, nobody would ever set `sent`, and the loop below
        // would not end.
        if (!worker->isRunning() && !worker->isFinished()) {
            delete worker;
            return fail("not-sent");
        }
        // Events keep running on this thread while the worker sends, so objects living here can
        // still react.
        while (sent.loadAcquire() < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // `sent` is set shortly before the thread has really finished, and a `QThread` must not be
        // deleted while it runs.
        worker->wait();
        delete worker;
        if (sent.loadAcquire() != 1)
            return fail("not-sent");
        QElapsedTimer timer;
        timer.start();
        // Waits up to two seconds for the log to change. Running out of time is not an error: the
        // reply then carries the log as it stands.
        while (m_app->channelLog().size() == before && timer.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return QJsonObject{{QStringLiteral("channel"), QJsonArray::fromStringList(m_app->channelLog())},
                           {QStringLiteral("running"), QJsonArray::fromStringList(m_app->runningPrograms())}};
    }
    if (method == QLatin1String("app.quit")) {
        if (window)
            window->close();
        // Quitting is put off to the event loop, so that `readRequests` can still write and flush
        // the reply to this request.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        return QJsonObject();
    }
    if (!window)
        return fail("no-window");

    // Lets pending events take effect before the state is read. If they destroy the window, the
    // reply is an empty object and still counts as ok.
    auto state = [&] {
        QCoreApplication::processEvents();
        return window ? window->automationState() : QJsonObject();
    };
    // Adds the app's drop record to a result, for the requests that may open files.
    auto withDrop = [&](QJsonObject result) {
        result.insert(QStringLiteral("drop"), m_app->dropRecord());
        return result;
    };

    if (method == QLatin1String("suite.state")) {
        QJsonObject result = state();
        result.insert(QStringLiteral("receivedFiles"), QJsonArray::fromStringList(m_app->receivedFiles()));
        return result;
    }
    if (method == QLatin1String("suite.scroll")) {
        window->setScroll(params.value(QLatin1String("value")).toInt());
        return state();
    }
    // The action runs first, and only its success leads to reading the state, so the reply shows
    // the window after the change.
    if (method == QLatin1String("suite.filter"))
        return window->setFilter(params.value(QLatin1String("filter")).toString()) ? state() : fail("unknown-filter");
    if (method == QLatin1String("suite.focus"))
        return window->focusTile(params.value(QLatin1String("tile")).toString()) ? state() : fail("unknown-tile");
    if (method == QLatin1String("suite.activate")) {
        return window->activate(params.value(QLatin1String("tile")).toString(), params.value(QLatin1String("action")).toString())
                   ? state()
                   : fail("unknown-tile-or-action");
    }
    if (method == QLatin1String("suite.dragOver") || method == QLatin1String("suite.dragEnd")
        || method == QLatin1String("suite.drop")) {
        const QStringList files = stringList(params.value(QLatin1String("files")));
        QString tile = params.value(QLatin1String("tile")).toString();
        const QString target = params.value(QLatin1String("target")).toString();
        // A target of the form "tile:abc" takes precedence over the `tile` parameter and leaves
        // "abc".
        if (target.startsWith(QLatin1String("tile:")))
            tile = target.mid(5);
        const bool alt = params.value(QLatin1String("alt")).toBool();
        const QJsonObject answers = params.value(QLatin1String("answers")).toObject();
        // A drop on the symbol goes to the app's file opening and not to the window. `openFiles`
        // has no parameter for the answers, so they are stored before it is called.
        if (method == QLatin1String("suite.drop") && target == QLatin1String("symbol")) {
            m_app->setDropAnswers(answers);
            m_app->openFiles(files);
            return withDrop(state());
        }
        if (method == QLatin1String("suite.dragOver")) {
            window->showDropTargets(files, tile, alt);
        } else {
            // Both the end of a drag and a drop first clear the targets with an empty file list.
            // The window is tested again before the drop itself.
            window->showDropTargets({}, QString(), false);
            if (method == QLatin1String("suite.drop") && window)
                window->dropFiles(files, tile, alt, answers);
        }
        return state();
    }
    // Matches by prefix, so a misspelt recent method lands here too and is refused only after the
    // wait below. A missing index counts as 0, the first row.
    if (method.startsWith(QLatin1String("suite.recent"))) {
        SuiteRecentPanel *panel = window->recentPanel();
        const int index = params.value(QLatin1String("index")).toInt();
        bool known = true;
        if (method == QLatin1String("suite.recentReload"))
            panel->reload();
        else if (method == QLatin1String("suite.recentOpen"))
            panel->openEntry(index);
        else if (method == QLatin1String("suite.recentRemove"))
            panel->removeEntry(index);
        else if (method == QLatin1String("suite.recentReveal"))
            panel->revealEntry(index);
        else
            known = false;
        // Waits until each row is marked as checked, at most 40 passes with 25 ms of sleep, about
        // a second. An empty list ends the wait at once. Window and rows are fetched anew in each
        // pass, since events may replace or destroy them.
        for (int pass = 0; pass < 40; ++pass) {
            QCoreApplication::processEvents();
            if (!window)
                break;
            const QList<SuiteRecentItem> &rows = window->recentPanel()->items();
            if (std::all_of(rows.begin(), rows.end(), [](const SuiteRecentItem &row) { return row.checked; }))
                break;
            QThread::msleep(25);
        }
        if (!known)
            return fail("unknown-method");
        return withDrop(state());
    }
    if (method == QLatin1String("suite.nextTip")) {
        window->nextTip();
        return window->automationState();
    }
    if (method == QLatin1String("suite.tipLink")) {
        window->openTipLink();
        return window->automationState();
    }
    if (method == QLatin1String("suite.reload")) {
        m_app->refreshInstalled();
        return state();
    }
    if (method == QLatin1String("suite.language")) {
        m_app->setLanguage(params.value(QLatin1String("language")).toString());
        return state();
    }
    if (method == QLatin1String("ui.resize")) {
        // A missing width or height is read as 0, and the widget's own minimum size then applies.
        window->resize(params.value(QLatin1String("width")).toInt(), params.value(QLatin1String("height")).toInt());
        return state();
    }
    // Finds descendants of the window by exact object name or by normalised text; if both are
    // given, one match is enough. If both are empty, nothing matches.
    if (method == QLatin1String("ui.find")) {
        const QString name = params.value(QLatin1String("name")).toString();
        const QString text = normalizeUiText(params.value(QLatin1String("text")).toString());
        QJsonArray matches;
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            // Asks for visibility relative to the window, so widgets are found even while the
            // window itself is hidden.
            if (!widget->isVisibleTo(window))
                continue;
            if (!((!name.isEmpty() && widget->objectName() == name)
                  || (!text.isEmpty() && normalizeUiText(widgetText(widget)) == text)))
                continue;
            // Window coordinates, the same that `ui.click` expects. The centre is a pixel inside
            // the widget: x 10 and width 5 cover 10 to 14 and give (20 + 5 - 1) / 2 = 12; width 4
            // gives 11.
            const QPoint at = widget->mapTo(window, QPoint(0, 0));
            const int width = widget->width();
            const int height = widget->height();
            matches.append(QJsonObject{{QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
                                       {QStringLiteral("objectName"), widget->objectName()},
                                       {QStringLiteral("text"), widgetText(widget)},
                                       {QStringLiteral("x"), at.x()},
                                       {QStringLiteral("y"), at.y()},
                                       {QStringLiteral("width"), width},
                                       {QStringLiteral("height"), height},
                                       {QStringLiteral("centerX"), (2 * at.x() + width - 1) / 2},
                                       {QStringLiteral("centerY"), (2 * at.y() + height - 1) / 2},
                                       {QStringLiteral("enabled"), widget->isEnabled()}});
        }
        return QJsonObject{{QStringLiteral("matches"), matches}, {QStringLiteral("count"), matches.size()}};
    }
    // Sends press and release straight to the widget at the point, or to the window if no child is
    // there. The events bypass the window system, so the real pointer does not move.
    if (method == QLatin1String("ui.click")) {
        const QPoint point(params.value(QLatin1String("x")).toInt(), params.value(QLatin1String("y")).toInt());
        QWidget *child = window->childAt(point);
        QPointer<QWidget> target = child ? child : window.data();
        const QPointF local = target->mapFrom(window, point);
        const QPointF global = window->mapToGlobal(point);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        // The press handler may already have deleted the target. The release names no held button,
        // because the left one is up by then.
        if (target) {
            QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
        }
        QCoreApplication::processEvents();
        // A click may delete its target: read it only while it lives.
        if (!target)
            return QJsonObject{{QStringLiteral("class"), QString()}, {QStringLiteral("objectName"), QString()},
                               {QStringLiteral("text"), QString()}};
        return QJsonObject{{QStringLiteral("class"), QString::fromLatin1(target->metaObject()->className())},
                           {QStringLiteral("objectName"), target->objectName()},
                           {QStringLiteral("text"), widgetText(target)}};
    }
    // `grab` renders the window itself, so it need not be in front or on screen. The size reported
    // is that of the pixmap, which on a scaled display is larger than the widget's. The format is
    // PNG whatever the file extension.
    if (method == QLatin1String("ui.screenshot")) {
        const QString path = params.value(QLatin1String("path")).toString();
        const QPixmap pixmap = window->grab();
        if (path.isEmpty() || !pixmap.save(path, "PNG"))
            return fail("not-saved");
        return QJsonObject{{QStringLiteral("path"), path},
                           {QStringLiteral("width"), pixmap.width()},
                           {QStringLiteral("height"), pixmap.height()}};
    }
    return fail("unknown-method");
}
