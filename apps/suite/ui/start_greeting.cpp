/*
 * Picks an occasion id for a date and converts between ids, stored names and country codes. Clock
 * and random number are passed in, so equal inputs give the same occasion. Ids start at 1, and 0
 * stands for none.
 */
#include "apps/suite/ui/start_greeting.h"

#include <QList>
#include <QLocale>

namespace {

// An id is the position plus 1, so "newYearsEve" at index 1 has id 2. Reordering the names would
// change the meaning of ids already in use.
constexpr const char *kOccasionNames[] = {
    "christmas", "newYearsEve", "newYear",  "easter", "pentecost",       "ramadan", "eidAlFitr",  "eidAlAdha",
    "passover",  "roshHashanah", "hanukkah", "vesak", "buddhasBirthday", "diwali",  "holi",       "lunarNewYear",
};

QList<int> occasionCandidates(const QDate &date)
{
    QList<int> ids;
    if (!date.isValid())
        return ids;
    if (date.month() == 12 && date.day() == 31)
        ids << 2;
    if (date.month() == 1 && date.day() <= 6)
        ids << 3;
    return ids;
}

} // namespace

Te_StartGreeting::Te_StartGreeting(const QDateTime &now, const QString &language, const QString &country,
                                   const QString &firstName, bool welcome, const QByteArray &tips, int lastOccasion,
                                   quint32 random)
    : now(now), language(language), country(country), firstName(firstName), welcome(welcome),
      productName(QStringLiteral("Tesk Suite 2027")), productCode(QStringLiteral("TSui")), tips(tips),
      lastOccasion(lastOccasion), random(random)
{
}

int Te_StartGreeting::occasion() const
{
    QList<int> candidates = occasionCandidates(now.date());
    // The last occasion gives way only when there is another: a single candidate stays, so 2
    // January can repeat the choice of 1 January.
    if (candidates.size() >= 2)
        candidates.removeAll(lastOccasion);
    // Also keeps the modulo below from dividing by zero.
    if (candidates.isEmpty())
        return 0;
    return candidates.at(int(random % quint32(candidates.size())));
}

QDateTime greetingNow()
{
    const QByteArray value = qgetenv("TESK_STARTDIALOG_NOW");
    if (!value.isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        // An unreadable value falls through to the real clock.
        if (parsed.isValid())
            return parsed;
    }
    return QDateTime::currentDateTime();
}

QString occasionName(int id)
{
    if (id < 1 || id > 16)
        return QString();
    return QString::fromLatin1(kOccasionNames[id - 1]);
}

int occasionFromName(const QString &name)
{
    for (int id = 1; id <= 16; ++id) {
        if (name == QLatin1String(kOccasionNames[id - 1]))
            return id;
    }
    return 0;
}

QString countryCode(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return QString();
    // "de" returns "DE" here; longer texts are compared as names below, where "germany" also gives
    // "DE".
    if (text.size() == 2 && QLocale::codeToTerritory(text) != QLocale::AnyTerritory)
        return text.toUpper();
    // Starts at 1 because 0 is AnyTerritory, which is no country.
    for (int number = 1; number <= 261; ++number) {
        const auto territory = QLocale::Territory(number);
        if (QLocale::territoryToString(territory).compare(text, Qt::CaseInsensitive) == 0)
            return QLocale::territoryToCode(territory);
    }
    return QString();
}
