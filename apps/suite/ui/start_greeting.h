// The inputs of the start greeting and the choice of today's occasion. This first form
// knows the New Year group (31 December, 1 to 6 January) only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class Te_StartGreeting {
public:
    Te_StartGreeting(const QDateTime &now, const QString &language, const QString &country, const QString &firstName,
                     bool welcome, const QByteArray &tips, int lastOccasion, quint32 random);

    // Today's occasion id (1 to 16) or 0: among several candidates the last occasion is
    // dropped, then the candidate at random modulo their count is taken.
    int occasion() const;

    QDateTime now;
    QString language;
    QString country;
    QString firstName;
    bool welcome = false;
    QString productName;
    QString productCode;
    QByteArray tips;
    int lastOccasion = 0;
    quint32 random = 0;
};

// TESK_STARTDIALOG_NOW as an ISO 8601 date-time when set and valid, else now.
QDateTime greetingNow();
// The stored name of occasion 1 to 16, else empty.
QString occasionName(int id);
// The id whose stored name equals the text exactly, else 0.
int occasionFromName(const QString &name);
// A stored country as a two-letter code: a known code upper-cased, else the code of the
// territory whose English name matches ignoring case, else empty.
QString countryCode(const QString &value);
