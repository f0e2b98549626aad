/*
 * Creates the application object first, because the folder lookup and the window depend on it.
 * Translations and proxy settings follow before the window exists, and the event loop then runs
 * until the window signals that it is finished.
 */
#include "apps/about/about_main.h"

#include "apps/about/about_app.h"
#include "apps/about/about_arguments.h"
#include "platform/teskcore/tesk_core.h"

#include <QApplication>

int aboutMain(int argc, char **argv)
{
    QApplication application(argc, argv);
    loadTranslations(QCoreApplication::applicationDirPath() + QStringLiteral("/Translations"), uiLanguageCode());

    TeskLib::ProxyPreferences proxy;
    proxy.load();
    TeskLib::NetworkAccessManager::instance()->setProxyPreferences(proxy);

    QStringList arguments;
    // Index 0 is the program's own name, so the parser gets what follows it.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const AboutArguments aboutArguments = parseAboutArguments(arguments);

    AboutApp app(aboutArguments);
    QObject::connect(&app, &AboutApp::finish, &application, &QCoreApplication::quit);
    return application.exec();
}
