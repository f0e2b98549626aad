/*
 * Turns the command line into a running suite, or hands it to an instance that is already running.
 * suiteMain reads the automation flag from the raw arguments first, because the application object
 * needs it for its instance id, then parses the full request and tries to send it on. If that does
 * not succeed it sets up style, screens and proxy, builds the SuiteApp and enters the event loop.
 * Later messages and file-open events reach that same SuiteApp.
 */
#include "apps/suite/app/suite_main.h"

#include "apps/suite/app/start_request.h"
#include "apps/suite/app/suite_app.h"
#include "platform/process/process_services.h"
#include "platform/singleapp/qt_single_application.h"
#include "platform/teskcore/tesk_core.h"
#include "platform/teskgui/tesk_gui.h"

#include <QDir>
#include <QFileOpenEvent>

#include <cstdio>

namespace {

class FileOpenFilter : public QObject {
public:
    FileOpenFilter(SuiteApp *app) : QObject(app), m_app(app) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FileOpen)
            return QObject::eventFilter(watched, event);
        const QString file = static_cast<QFileOpenEvent *>(event)->file();
        // An event with an empty file name opens nothing but is still consumed.
        if (!file.isEmpty())
            m_app->openFiles({file});
        return true;
    }

private:
    SuiteApp *m_app;
};

// An automation run without a base folder of its own keeps its files in the user's private
// temporary folder; it cannot run without one.
bool needsPrivateTemp(const StartRequest &request)
{
    return request.automation && qEnvironmentVariable("TESK_SUITE_BASE").isEmpty()
           && hexDecodedSwitch(request.switchValue(QStringLiteral("preferences-path"))).isEmpty();
}

} // namespace

void installFileOpenFilter(SuiteApp *app)
{
    QCoreApplication::instance()->installEventFilter(new FileOpenFilter(app));
}

int suiteMain(int argc, char **argv)
{
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const bool automation = entryAutomationFlag(rawArguments);
    if (automation)
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setOrganizationName(QStringLiteral("Tesk"));
    QCoreApplication::setApplicationName(QStringLiteral("Tesk Suite"));

    QtSingleApplication app(singleInstanceId(automation), argc, argv);
    const StartRequest request = parseStartArguments(app.arguments().mid(1), QDir::currentPath());
    // When the message cannot be delivered within 5000 ms, this process carries on as a full
    // start, so the request is not lost.
    if (app.isRunning() && app.sendMessage(instanceMessage(request), 5000))
        return 0;
    // Tested after the hand-over, so a start that only passes its request on does not need the
    // folder.
    if (needsPrivateTemp(request) && teskplatform::userTempPath().isEmpty()) {
        std::fputs("TeskSuite: no private temporary folder\n", stderr);
        return 1;
    }

    Panels::PanelStyle *style = AppStyle::install(true, AppStyle::SoftDialogShadow);
    style->setBaseColorDensity(AppStyle::sharedDialogColorDensity());
    TeskLib::ScreenGeometry::keepLogicalSizeAcrossScreens();
    TeskLib::ScreenGeometry::keepWindowsReachable();
    if (!automation) {
        TeskLib::ProxyPreferences preferences;
        preferences.load();
        TeskLib::NetworkAccessManager::instance()->setProxyPreferences(preferences);
    }

    SuiteApp suite(request);
    QObject::connect(&app, &QtSingleApplication::messageReceived, &suite, &SuiteApp::handleMessage);
    installFileOpenFilter(&suite);
    // A false result ends the process with code 0 before the event loop, so it is not reported as
    // a failure.
    if (!suite.start())
        return 0;
    return app.exec();
}
