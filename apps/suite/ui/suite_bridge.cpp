/*
 * Lets another process drive the suite over a local socket, with one JSON request and one JSON
 * reply per line. create() decides whether a bridge runs, and start() opens the server and
 * publishes its name and token in an instance file. A request passes from readRequests() to
 * handleLine(), which checks JSON and token, and on to dispatch(), which finds the handler in a
 * table and passes it a BridgeCall. Handlers may run the event loop, so the window or the socket
 * can disappear during a request; both are held in a QPointer for that reason.
 */
#include "apps/suite/ui/suite_bridge.h"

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

// Upper limit for bridge.wait, so that one request holds up its caller for about a minute at most.
constexpr int kMaxWaitMs = 60000;

// Alternates between running events and sleeping, so the suite stays responsive without using a
// full core. The loop body runs once even for 0 ms. With ms 50, slice 20 and no events it sleeps
// about 20, 20 and then 10, since the last sleep is cut to the rest.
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
    // The loop below indexes both texts by the size of the first, so the sizes must match.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // A differing bit stays set in the sum once found, so the result is zero only if every pair
    // was equal.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QString widgetText(const QWidget *widget)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return QString();
}

// A value that is no array gives an empty list. An item that is no string becomes an empty string,
// so the other items keep their positions.
QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

// One bridge request on its way to its handler: the method, its parameters, the suite and its
// window (null when there is none), and where a failure is reported.
struct BridgeCall {
    // These two refer to the arguments of dispatch(), and ok and code point to locals of
    // handleLine(), so a BridgeCall must not be kept after its handler returns.
    const QString &method;
    const QJsonObject &params;
    SuiteApp *app;
    QPointer<SuiteWindow> window;
    bool *ok;
    QString *code;

    // Success is the default: a handler that returns an empty object without calling this, as
    // quitApp() does, is answered with ok set to true.
    QJsonObject fail(const char *text) const
    {
        *ok = false;
        *code = QString::fromLatin1(text);
        return QJsonObject();
    }
    QString text(const char *key) const { return params.value(QLatin1String(key)).toString(); }
    // A missing or non-numeric parameter reads as 0, so ui.click without coordinates clicks at the
    // point 0, 0.
    int number(const char *key) const { return params.value(QLatin1String(key)).toInt(); }
    // The window's state once pending events have run.
    QJsonObject state() const
    {
        // The events may close and delete the window, so it is tested after them and not before.
        QCoreApplication::processEvents();
        return window ? window->automationState() : QJsonObject();
    }
    QJsonObject withDrop(QJsonObject result) const
    {
        result.insert(QStringLiteral("drop"), app->dropRecord());
        return result;
    }
};

QJsonObject ping(const BridgeCall &call)
{
    return QJsonObject{{QStringLiteral("application"), QStringLiteral("Tesk Suite")},
                       {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                       {QStringLiteral("window"), !call.window.isNull()},
                       {QStringLiteral("receivedFiles"), QJsonArray::fromStringList(call.app->receivedFiles())}};
}

QJsonObject bridgeWait(const BridgeCall &call)
{
    // Brings the request into range: -5 becomes 0 and 90000 becomes 60000. The reply carries the
    // time measured, which can be longer than the time asked for when an event takes long.
    const int ms = std::clamp(call.number("ms"), 0, kMaxWaitMs);
    QElapsedTimer timer;
    timer.start();
    processFor(ms, 20);
    return QJsonObject{{QStringLiteral("waited"), timer.elapsed()}};
}

// Sends a line to the suite's own channel from another thread, as a second instance would,
// and waits up to two seconds for the suite to log it.
QJsonObject sendOnChannel(const BridgeCall &call)
{
    // Taken before the line is sent, because the suite may log it while this function is still
    // waiting for the worker.
    const qsizetype before = call.app->channelLog().size();
    const QString line = call.text("line");
    QAtomicInt sent(-1);
    // The suite takes in the line on this thread, so this thread must keep running events while
    // the worker sends. The worker writes to the local variable sent by reference, so the function
    // may not return before the worker has ended.
    QThread *worker = QThread::create([line, &sent] { sent.storeRelease(sendChannelLine(line, 1000) ? 1 : 0); });
    worker->start();
    // A thread that neither runs nor has finished did not start. Nobody would then set sent, and
    // the loop below would not end.
    if (!worker->isRunning() && !worker->isFinished()) {
        delete worker;
        return call.fail("not-sent");
    }
    // A value of -1 means that the worker has no result yet; 0 is a failed send and 1 a successful
    // one.
    while (sent.loadAcquire() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The worker sets sent shortly before its thread ends, and a QThread must not be deleted while
    // it is still running.
    worker->wait();
    delete worker;
    if (sent.loadAcquire() != 1)
        return call.fail("not-sent");
    QElapsedTimer timer;
    timer.start();
    // Running out of time is no failure: the reply then holds the log as it stands, and the caller
    // has to look for its line there.
    while (call.app->channelLog().size() == before && timer.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return QJsonObject{{QStringLiteral("channel"), QJsonArray::fromStringList(call.app->channelLog())},
                       {QStringLiteral("running"), QJsonArray::fromStringList(call.app->runningPrograms())}};
}

QJsonObject quitApp(const BridgeCall &call)
{
    if (call.window)
        call.window->close();
    // The quit waits for the next turn of the event loop, so this handler can return and
    // readRequests() can write the reply first.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return QJsonObject();
}

QJsonObject suiteState(const BridgeCall &call)
{
    QJsonObject result = call.state();
    result.insert(QStringLiteral("receivedFiles"), QJsonArray::fromStringList(call.app->receivedFiles()));
    return result;
}

QJsonObject scroll(const BridgeCall &call)
{
    call.window->setScroll(call.number("value"));
    return call.state();
}

QJsonObject setFilter(const BridgeCall &call)
{
    return call.window->setFilter(call.text("filter")) ? call.state() : call.fail("unknown-filter");
}

QJsonObject focusTile(const BridgeCall &call)
{
    return call.window->focusTile(call.text("tile")) ? call.state() : call.fail("unknown-tile");
}

QJsonObject activateTile(const BridgeCall &call)
{
    return call.window->activate(call.text("tile"), call.text("action")) ? call.state()
                                                                         : call.fail("unknown-tile-or-action");
}

// suite.dragOver shows the drop targets, suite.dragEnd hides them, suite.drop hides them and
// drops the files on a tile, or on the suite's symbol with target "symbol".
QJsonObject dragAndDrop(const BridgeCall &call)
{
    const QStringList files = stringList(call.params.value(QLatin1String("files")));
    QString tile = call.text("tile");
    const QString target = call.text("target");
    // The prefix has five characters, so "tile:abc" names the tile "abc" and takes the place of
    // the "tile" parameter.
    if (target.startsWith(QLatin1String("tile:")))
        tile = target.mid(5);
    const bool alt = call.params.value(QLatin1String("alt")).toBool();
    const QJsonObject answers = call.params.value(QLatin1String("answers")).toObject();
    if (call.method == QLatin1String("suite.drop") && target == QLatin1String("symbol")) {
        // The answers go in first, so that they are in place when openFiles() runs.
        call.app->setDropAnswers(answers);
        call.app->openFiles(files);
        return call.withDrop(call.state());
    }
    if (call.method == QLatin1String("suite.dragOver")) {
        call.window->showDropTargets(files, tile, alt);
    } else {
        // An empty file list hides the targets. suite.dragEnd stops here, while suite.drop goes on
        // if the window still exists.
        call.window->showDropTargets({}, QString(), false);
        if (call.method == QLatin1String("suite.drop") && call.window)
            call.window->dropFiles(files, tile, alt, answers);
    }
    return call.state();
}

// suite.recentReload, suite.recentOpen, suite.recentRemove and suite.recentReveal act on the
// recent panel, then wait (at most about a second) until every row has been checked. Another
// method of this family waits as well and then fails.
QJsonObject recentEntry(const BridgeCall &call)
{
    SuiteRecentPanel *panel = call.window->recentPanel();
    const int index = call.number("index");
    bool known = true;
    if (call.method == QLatin1String("suite.recentReload"))
        panel->reload();
    else if (call.method == QLatin1String("suite.recentOpen"))
        panel->openEntry(index);
    else if (call.method == QLatin1String("suite.recentRemove"))
        panel->removeEntry(index);
    else if (call.method == QLatin1String("suite.recentReveal"))
        panel->revealEntry(index);
    else
        known = false;
    // Forty passes with a sleep of 25 ms add up to the limit of about one second. The checks
    // finish through events, so each pass runs them before it looks at the rows.
    for (int pass = 0; pass < 40; ++pass) {
        QCoreApplication::processEvents();
        if (!call.window)
            break;
        // The panel is fetched again through the window in each pass, because the pointer from
        // above may be stale once events have run. An empty list counts as fully checked and ends
        // the wait at once.
        const QList<SuiteRecentItem> &rows = call.window->recentPanel()->items();
        if (std::all_of(rows.begin(), rows.end(), [](const SuiteRecentItem &row) { return row.checked; }))
            break;
        QThread::msleep(25);
    }
    if (!known)
        return call.fail("unknown-method");
    return call.withDrop(call.state());
}

QJsonObject nextTip(const BridgeCall &call)
{
    call.window->nextTip();
    // Reads the state directly, without first running pending events as BridgeCall::state() does;
    // openTipLink() does the same.
    return call.window->automationState();
}

QJsonObject openTipLink(const BridgeCall &call)
{
    call.window->openTipLink();
    return call.window->automationState();
}

QJsonObject reloadInstalled(const BridgeCall &call)
{
    call.app->refreshInstalled();
    return call.state();
}

QJsonObject setLanguage(const BridgeCall &call)
{
    call.app->setLanguage(call.text("language"));
    return call.state();
}

QJsonObject resizeWindow(const BridgeCall &call)
{
    call.window->resize(call.number("width"), call.number("height"));
    return call.state();
}

// The visible widgets with the given object name or (normalised) text, with their geometry.
QJsonObject findWidgets(const BridgeCall &call)
{
    SuiteWindow *window = call.window;
    const QString name = call.text("name");
    // Both sides are normalised, so a request for "save" finds a button labelled "&Save …".
    const QString text = normalizeUiText(call.text("text"));
    // "focused": the widget with the keyboard focus, whatever its name and text.
    const bool focused = call.params.value(QStringLiteral("focused")).toBool();
    QJsonArray matches;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Asks whether the widget would show if the window did, so a hidden or minimized window
        // can still be searched.
        if (!widget->isVisibleTo(window))
            continue;
        // With "focused" set, name and text play no part. Otherwise either one is enough, and an
        // empty one matches nothing; without that test an empty name would match every unnamed
        // widget.
        if (focused ? !widget->hasFocus()
                    : !((!name.isEmpty() && widget->objectName() == name)
                        || (!text.isEmpty() && normalizeUiText(widgetText(widget)) == text)))
            continue;
        const QPoint at = widget->mapTo(window, QPoint(0, 0));
        const int width = widget->width();
        const int height = widget->height();
        // Positions are relative to the window, as clickAt() expects them, so the centre can be
        // passed on as it is. The centre is that of the covered pixels: x 10 and width 5 cover 10
        // to 14 and give (20 + 5 - 1) / 2 = 12.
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

// A left click at a window point, sent to the widget there; answers what was clicked.
QJsonObject clickAt(const BridgeCall &call)
{
    const QPointer<SuiteWindow> &window = call.window;
    const QPoint point(call.number("x"), call.number("y"));
    QWidget *child = window->childAt(point);
    // A point on bare window has no child, so the window itself gets the click.
    QPointer<QWidget> target = child ? child : window.data();
    // A widget expects mouse positions in its own coordinates, not in those of the window.
    const QPointF local = target->mapFrom(window, point);
    const QPointF global = window->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // The press is delivered at once and its handler may delete the widget, so the release is sent
    // only if the target still exists. It reports no held buttons, since the left one has just
    // gone up.
    if (target) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }
    QCoreApplication::processEvents();
    // A click may delete its target: read it only while it lives.
    if (!target)
        return QJsonObject{{QStringLiteral("class"), QString()},
                           {QStringLiteral("objectName"), QString()},
                           {QStringLiteral("text"), QString()}};
    return QJsonObject{{QStringLiteral("class"), QString::fromLatin1(target->metaObject()->className())},
                       {QStringLiteral("objectName"), target->objectName()},
                       {QStringLiteral("text"), widgetText(target)}};
}

QJsonObject screenshot(const BridgeCall &call)
{
    const QString path = call.text("path");
    const QPixmap pixmap = call.window->grab();
    // The format is fixed to PNG whatever the file extension says, and a missing path fails in the
    // same way as a failed save.
    if (path.isEmpty() || !pixmap.save(path, "PNG"))
        return call.fail("not-saved");
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("width"), pixmap.width()},
                       {QStringLiteral("height"), pixmap.height()}};
}

// When a method runs: ping at once; the others after pending layout requests, and those that
// act on the window only while there is one.
enum class BridgeStage { Immediate, WithoutWindow, WithWindow };

// A new method needs a handler and a row in the table. The stage WithWindow promises that the
// window exists when the handler starts, but not after the handler has run events.
struct BridgeMethod {
    const char *name;
    BridgeStage stage;
    QJsonObject (*handler)(const BridgeCall &);
};

// The names are the protocol's method names and are matched exactly. Three of them share
// dragAndDrop(), which tells them apart by call.method.
const BridgeMethod kBridgeMethods[] = {
    {"ping", BridgeStage::Immediate, ping},
    {"bridge.wait", BridgeStage::WithoutWindow, bridgeWait},
    {"suite.channel", BridgeStage::WithoutWindow, sendOnChannel},
    {"app.quit", BridgeStage::WithoutWindow, quitApp},
    {"suite.state", BridgeStage::WithWindow, suiteState},
    {"suite.scroll", BridgeStage::WithWindow, scroll},
    {"suite.filter", BridgeStage::WithWindow, setFilter},
    {"suite.focus", BridgeStage::WithWindow, focusTile},
    {"suite.activate", BridgeStage::WithWindow, activateTile},
    {"suite.dragOver", BridgeStage::WithWindow, dragAndDrop},
    {"suite.dragEnd", BridgeStage::WithWindow, dragAndDrop},
    {"suite.drop", BridgeStage::WithWindow, dragAndDrop},
    {"suite.nextTip", BridgeStage::WithWindow, nextTip},
    {"suite.tipLink", BridgeStage::WithWindow, openTipLink},
    {"suite.reload", BridgeStage::WithWindow, reloadInstalled},
    {"suite.language", BridgeStage::WithWindow, setLanguage},
    {"ui.resize", BridgeStage::WithWindow, resizeWindow},
    {"ui.find", BridgeStage::WithWindow, findWidgets},
    {"ui.click", BridgeStage::WithWindow, clickAt},
    {"ui.screenshot", BridgeStage::WithWindow, screenshot},
};

const BridgeMethod *findBridgeMethod(const QString &method)
{
    // Exact names are tried before the prefix below, so a table row would win over the shared
    // handler. The result points to static data and stays valid.
    for (const BridgeMethod &entry : kBridgeMethods) {
        if (method == QLatin1String(entry.name))
            return &entry;
    }
    // The recent panel's methods share one handler, which also answers unknown ones of the family.
    static const BridgeMethod recent{"suite.recent", BridgeStage::WithWindow, recentEntry};
    if (method.startsWith(QLatin1String(recent.name)))
        return &recent;
    return nullptr;
}

} // namespace

// Makes labels comparable: shortcut marks go, then dots and ellipses at the end, then outer spaces
// and case. "&Open..." and "Open …" both become "open".
QString normalizeUiText(const QString &text)
{
    QString result = text;
    result.remove(u'&');
    while (result.endsWith(u'.') || result.endsWith(QChar(0x2026)))
        result.chop(1);
    return result.trimmed().toLower();
}

SuiteBridge *SuiteBridge::create(SuiteApp *app)
{
    // Two switches must agree: the app has to be in automation mode, and the variable must be set
    // to something other than "0". Callers have to expect null, both then and when the start
    // fails.
    const QByteArray flag = qgetenv("TESK_BRIDGE");
    if (!app || !app->automation() || flag.isEmpty() || flag == "0")
        return nullptr;
    auto *bridge = new SuiteBridge(app);
    if (!bridge->start()) {
        delete bridge;
        return nullptr;
    }
    return bridge;
}

// The app is the parent and deletes the bridge, so m_app stays valid while requests are handled.
SuiteBridge::SuiteBridge(SuiteApp *app) : QObject(app), m_app(app) {}

SuiteBridge::~SuiteBridge()
{
    // The path is stored only after the file was written, so a bridge that failed to start removes
    // nothing.
    if (!m_instanceFile.isEmpty())
        QFile::remove(m_instanceFile);
}

bool SuiteBridge::start()
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QString name = QStringLiteral("tesk-suite-bridge-%1").arg(pid);
    // Four random 32-bit numbers, each padded to eight hex digits, so 0x1f becomes "0000001f" and
    // the token has 32 characters. They are appended, so a second call of start() would make it
    // longer.
    for (int i = 0; i < 4; ++i)
        m_token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    m_server = new QLocalServer(this);
    QString error;
    if (!listenUserOnly(m_server, name, &error)) {
        qWarning("TeskSuite bridge: %s", error.toLocal8Bit().constData());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QString folder = m_app->preferencesPath() + QLatin1String("/TeskBridge/instances");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/%1.json").arg(pid);
    // Written only once the server is listening, so whoever finds the file can connect right away.
    // The process id in the file name and the socket name keeps running instances apart.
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
    // Set before the token is written and kept when commit() moves the file into place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(instance).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return false;
    m_instanceFile = path;
    return true;
}

void SuiteBridge::readRequests(QLocalSocket *socket)
{
    // A request may run the event loop, and a client that disconnects meanwhile has its socket
    // deleted there. The guard then turns null, and the reply is dropped.
    QPointer<QLocalSocket> guard(socket);
    // A line that has arrived only in part stays in the socket's buffer until a later readyRead
    // completes it.
    while (guard && guard->canReadLine()) {
        const QByteArray line = guard->readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject reply = handleLine(line);
        if (!guard)
            return;
        // Compact JSON has no line breaks of its own, so the newline marks the end of the reply.
        guard->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        guard->flush();
    }
}

QJsonObject SuiteBridge::handleLine(const QByteArray &line)
{
    QJsonObject reply;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject request = doc.object();
    // Copied before the checks, so that a refusal such as "bad-token" can also be matched to its
    // request. Text that does not parse gives an empty object, and its reply has no id.
    if (request.contains(QLatin1String("id")))
        reply.insert(QStringLiteral("id"), request.value(QLatin1String("id")));
    bool ok = true;
    QString code;
    QJsonObject result;
    // Valid JSON that is not an object, such as an array, is refused here too.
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

QJsonObject SuiteBridge::dispatch(const QString &method, const QJsonObject &params, bool *ok, QString *code)
{
    // The window is looked up anew for each request, so the bridge works before a window exists
    // and after it has closed.
    const BridgeCall call{method, params, m_app, suiteWindowOf(m_app), ok, code};
    const BridgeMethod *entry = findBridgeMethod(method);
    if (entry && entry->stage == BridgeStage::Immediate)
        return entry->handler(call);
    // Settles pending layouts first, so that positions, clicks and screenshots match what the last
    // request changed. Only layout requests are delivered; other posted events stay queued.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (entry && entry->stage == BridgeStage::WithoutWindow)
        return entry->handler(call);
    // Comes before the test for unknown names, so without a window an unknown method is answered
    // with "no-window".
    if (!call.window)
        return call.fail("no-window");
    if (!entry)
        return call.fail("unknown-method");
    return entry->handler(call);
}
