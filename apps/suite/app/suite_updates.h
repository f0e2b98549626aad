// The update state of the products. This first form asks no server: every product stays
// at state 0 with an empty offer, and nothing is ever checking.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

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

    // Starts the check of the given products (installer id to installed build, "suite"
    // included) in the UI language.
    void check(const QHash<QString, int> &installedBuilds, const QString &language);
    State state(const QString &id) const;
    SuiteOffer offer(const QString &id) const;
    bool isChecking() const;

signals:
    void changed();

private:
    QHash<QString, State> m_states;
    QHash<QString, SuiteOffer> m_offers;
};
