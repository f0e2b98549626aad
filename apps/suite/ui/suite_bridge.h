// The automation bridge: in an automation run with TESK_BRIDGE set (and not "0") the suite
// listens on "tesk-suite-bridge-<pid>" for the same user, announces itself in an
// owner-only instance file with a per-run token, and answers one JSON request per line
// ({"id", "token", "method", "params"}) with one JSON reply per line.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class SuiteApp;

class SuiteBridge : public QObject {
    Q_OBJECT
public:
    // The bridge of an automation run when TESK_BRIDGE turns it on; null otherwise or when
    // it cannot listen or write its instance file.
    static SuiteBridge *create(SuiteApp *app);
    ~SuiteBridge() override;

    QString instanceFile() const { return m_instanceFile; }

    // One request line (trimmed) to its reply object; empty lines give an empty object.
    QJsonObject handleLine(const QByteArray &line);

private:
    explicit SuiteBridge(SuiteApp *app);
    bool start();
    void readRequests(QLocalSocket *socket);
    QJsonObject dispatch(const QString &method, const QJsonObject &params, bool *ok, QString *code);

    SuiteApp *m_app;
    QLocalServer *m_server = nullptr;
    QString m_token;
    QString m_instanceFile;
};

// Removes "&", then trailing "." and "…", then blanks at both ends, then lower-cases.
QString normalizeUiText(const QString &text);
