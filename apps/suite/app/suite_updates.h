// The update table of the maker's programs: what the web-update service offers for each
// installer id, and the state of its check. In automation mode the answers come from the
// fixture folder named by TESK_SUITE_UPDATES instead of the service.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

// What the update table offers for one product.
struct SuiteOffer {
    QString productId;
    int build = 0;
    QString version;
    QString installerUrl;
    qint64 size = 0;
    QString sha256;
    QString historyUrl;

    // Build above 0, an installer address, a size above 0 and a 64-character SHA-256 text.
    bool isComplete() const;
    // The version padded to three numbers, then "." and the build.
    QString fullVersion() const;
};

class SuiteUpdates : public QObject {
    Q_OBJECT
public:
    enum State { Idle = 0, Running = 1, Answered = 2, Failed = 3 };

    explicit SuiteUpdates(QObject *parent = nullptr);

    // The service's base address and cipher key used by the next checks.
    void setService(const QUrl &base, const QByteArray &key);
    // How long a request may go without moving a byte before it fails (state 3), in ms; 0 or
    // less keeps the default of 15000 ms.
    void setTransferTimeout(int ms);

    // Starts the check of the given products (installer id to installed build, "suite"
    // included) in the UI language.
    void check(const QHash<QString, int> &installedBuilds, const QString &language);
    State state(const QString &id) const;
    SuiteOffer offer(const QString &id) const;
    bool isChecking() const;
    // When the service last answered a check of this run; invalid before the first answer.
    QDateTime lastAnswer() const { return m_lastAnswer; }
    // Deciphers (when `enciphered`) and parses one answer, then stores offer and state.
    void handleAnswer(const QString &productId, const QByteArray &answer, bool enciphered);

signals:
    void changed();

private:
    void answerFromFixture(const QString &id, int generation);
    void setState(const QString &id, State state);

    QHash<QString, State> m_states;
    QDateTime m_lastAnswer;
    QHash<QString, SuiteOffer> m_offers;
    int m_generation = 0;
    QUrl m_base;
    QByteArray m_key;
    int m_transferTimeout = kDefaultTransferTimeoutMs;

public:
    static constexpr int kDefaultTransferTimeoutMs = 15000;
};

// Reads one deciphered answer into `offer` (product id set, the rest empty first). False
// with `error` set when it is no update table or carries a service error;
// "WEBUPDATE_NOT_AVAILABLE" gives true and an empty offer.
bool parseUpdateTable(const QByteArray &answer, const QString &productId, SuiteOffer *offer, QString *error);
