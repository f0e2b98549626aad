// The installer front end. This first form runs no job: it is never busy, `start` refuses
// every job and `installSteps` gives no step and "%1 is not available for this system.".
#pragma once

#include "apps/suite/app/suite_updates.h"

#include <QList>
#include <QObject>
#include <QStringList>

class SuiteApp;

struct SuiteInstallStep {
    QString installerId;
    QString productId;
    SuiteOffer offer;
};

class SuiteInstaller : public QObject {
    Q_OBJECT
public:
    SuiteInstaller(SuiteApp *app, QObject *parent = nullptr);

    bool busy() const;
    bool cancellable() const;
    // The install steps of the products in catalogue order; an empty list with `error` set
    // when one of them cannot be installed.
    QList<SuiteInstallStep> installSteps(const QStringList &productIds, QString *error) const;
    // False when a job runs or there is no step.
    bool start(const QList<SuiteInstallStep> &steps);
    void cancel();

signals:
    void finished(bool ok);
    void changed();

private:
    SuiteApp *m_app;
};
