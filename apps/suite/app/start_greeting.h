// The start greeting: all inputs of one greeting line, the occasions of a date, the greeting
// sentence, and the tips under it (catalogue events and sentences, the suite's own tips).
// Greeting texts are translated in context "Te_StartGreeting", the suite's tips in
// "SuiteGreeting". Nothing here fails: bad input narrows or empties the result.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Te_StartGreeting;

// One entry of the catalogue's tips.
struct StartTip {
    QMap<QString, QString> text; // by lower-cased language code
    QString link;
    QDate from;            // invalid: no lower bound
    QDate to;              // invalid: no upper bound
    QStringList countries; // upper-cased; empty: every country
    QStringList languages; // lower-cased; empty: every language
    QStringList products;  // trimmed; empty: every program

    // Whether the entry applies to the greeting's day, country, language and program.
    bool appliesTo(const Te_StartGreeting &greeting) const;
    // The text for a language: the code, its part before "_", "en", the first entry; trimmed.
    QString localizedText(const QString &language) const;
};

struct StartTips {
    QList<StartTip> sentences;
    QList<StartTip> events;
    QMap<QString, QList<QDate>> festivals; // names with at least one valid date
};

// The catalogue's tips object as compact JSON bytes; anything unreadable gives empty lists.
StartTips readStartTips(const QByteArray &bytes);
StartTip readStartTip(const QJsonObject &object);

class Te_StartGreeting {
public:
    Te_StartGreeting(const QDateTime &now, const QString &language, const QString &country, const QString &firstName,
                     bool welcome, const QByteArray &tips, int lastOccasion, quint32 random);

    // Today's occasion id (1 to 5) or 0: among several candidates the last occasion is
    // dropped, then the candidate at random modulo their count is taken.
    int occasion() const;
    // "Welcome", the occasion's greeting or the time of day's, with the plain first name.
    QString greetingText() const;

    QList<int> applicableEvents() const;
    QList<int> applicableSentences() const;
    // Empty for a position outside the list.
    QString eventText(int position) const;
    QString eventLink(int position) const;
    QString sentenceKey(int position) const;
    QString sentenceText(int position) const;

    QDateTime now;
    QString firstName;
    QString country;
    QString language;
    bool welcome = false;
    QString productCode;
    QList<StartTip> sentences;
    QList<StartTip> events;
    QMap<QString, QList<QDate>> festivals;
    int lastOccasion = 0;
    quint32 random = 0;
};

struct SuiteGreetingTip {
    QString key;
    QString text;
    QString link;
};

// Applicable events ("event:N"), the six suite tips ("suite:N"), then applicable sentences
// ("server:" and the English text); entries without text are left out.
QList<SuiteGreetingTip> suiteGreetingTips(const Te_StartGreeting &greeting);
// -1 for no tips; 0 when the first is an event; else a tip other than the one shown last,
// chosen by random modulo their count (0 when all have that key).
int firstTipIndex(const QList<SuiteGreetingTip> &tips, const QString &lastKey, quint32 random);
// Shown in place of tips while no program is installed.
QString noProgramHint();

// TESK_STARTDIALOG_NOW as an ISO 8601 date-time when set and valid, else now.
QDateTime greetingNow();
// The occasion ids that apply on the date, in rule order: New Year's Eve and New Year in
// every country; Christmas, Easter and Pentecost in the Christmas countries.
QList<int> occasionCandidates(const QDate &date, const QString &country);
// The choice among candidates: with two or more, every `last` is dropped; then the one at
// `random` modulo the count (unsigned), or 0 when none remain.
int chooseOccasion(QList<int> candidates, int last, quint32 random);
bool christmasCountry(const QString &country);
// The stored name of occasion 1 to 5, else empty.
QString occasionName(int id);
// The id whose stored name equals the text exactly, else 0.
int occasionFromName(const QString &name);
// Tags removed (and then the common entities decoded) when there are any; white space
// simplified.
QString plainName(const QString &text);
// A stored country as a two-letter code: a known code upper-cased, else the code of the
// territory whose English name matches ignoring case, else empty.
QString countryCode(const QString &value);
