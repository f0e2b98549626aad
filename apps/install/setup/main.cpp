// TeskSuiteSetup: runs one installation job that the suite wrote.
#include "apps/install/setup/setup_job.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return setupMain(app.arguments());
}
