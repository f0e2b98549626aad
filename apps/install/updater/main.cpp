// TeskUpdater: verifies and installs a package, starts the server's service or the program
// named, or returns the layout server to a stored build.
#include "apps/install/updater/updater.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return updaterMain(app.arguments(), QCoreApplication::applicationDirPath());
}
