#include "apps/suite/app/suite_installer.h"

#include "apps/suite/app/suite_app.h"

#include <QCoreApplication>

SuiteInstaller::SuiteInstaller(SuiteApp *app, QObject *parent) : QObject(parent), m_app(app) {}

bool SuiteInstaller::busy() const
{
    return false;
}

bool SuiteInstaller::cancellable() const
{
    return false;
}

QList<SuiteInstallStep> SuiteInstaller::installSteps(const QStringList &productIds, QString *error) const
{
    if (error)
        error->clear();
    for (const SuiteProduct &product : m_app->catalog().products) {
        if (!productIds.contains(product.id))
            continue;
        // No offer is known, so no product is available for download.
        if (error)
            *error = QCoreApplication::translate("SuiteInstaller", "%1 is not available for this system.").arg(product.name);
        return {};
    }
    return {};
}

bool SuiteInstaller::start(const QList<SuiteInstallStep> &)
{
    return false;
}

void SuiteInstaller::cancel() {}
