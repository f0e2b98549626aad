// The automation bridge. This first form opens nothing: `create` gives null.
#pragma once

#include <QObject>

class SuiteApp;

class SuiteBridge : public QObject {
    Q_OBJECT
public:
    // The bridge of an automation run when TESK_BRIDGE turns it on; null here.
    static SuiteBridge *create(SuiteApp *app);

private:
    using QObject::QObject;
};
