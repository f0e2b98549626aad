/*
 * Turns a moment, a country, a language and the catalogue's tips into one greeting line and a list
 * of tips. A Te_StartGreeting carries its inputs, the random number included, so repeated calls
 * give the same answers while its fields stay unchanged. A welcome comes before the occasion of
 * the day, and that before the time of day. Tips are handled as positions in the full event and
 * sentence lists: one pair of methods selects the positions that apply, and others turn a position
 * into text, link or key. suiteGreetingTips() joins them with the suite's own tips in an order
 * that firstTipIndex() relies on.
 */
#include "apps/suite/app/start_greeting.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

namespace {

// A row holds the name kept in the settings and two source texts, the second with a place for the
// first name. The texts are only marked for translation here; greetingTr() translates them when
// they are used.
struct OccasionText {
    const char *name;
    const char *plain;
    const char *withName;
};

// The position in this table plus one is the occasion id, and occasionCandidates() uses these ids
// as plain numbers. Reordering rows would therefore greet with the wrong text. Changing a name
// makes occasionFromName() read a value stored earlier as 0.
constexpr OccasionText kOccasions[] = {
    {"christmas", QT_TRANSLATE_NOOP("Te_StartGreeting", "Merry Christmas"),
     QT_TRANSLATE_NOOP("Te_StartGreeting", "Merry Christmas, %1")},
    {"newYearsEve", QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy New Year's Eve"),
     QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy New Year's Eve, %1")},
    {"newYear", QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy New Year"),
     QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy New Year, %1")},
    {"easter", QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy Easter"),
     QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy Easter, %1")},
    {"pentecost", QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy Pentecost"),
     QT_TRANSLATE_NOOP("Te_StartGreeting", "Happy Pentecost, %1")},
};
constexpr int kOccasionCount = int(sizeof(kOccasions) / sizeof(kOccasions[0]));

// The index of a tip becomes its key, such as "suite:2" for the third one. New tips belong at the
// end, because a changed order makes a remembered key point to another tip.
constexpr const char *kSuiteTips[] = {
    QT_TRANSLATE_NOOP("SuiteGreeting", "Drag a file onto this window. The suite opens it in the right program."),
    QT_TRANSLATE_NOOP("SuiteGreeting", "Open PDFs in TeskPDF, as a layout in TeskDesigner or as a photo in TeskPhoto."),
    QT_TRANSLATE_NOOP("SuiteGreeting",
                      "Hold down the Alt key and the suite always asks for the program when you drop a file."),
    QT_TRANSLATE_NOOP("SuiteGreeting", "Every program comes as a Free Edition, free of charge."),
    QT_TRANSLATE_NOOP("SuiteGreeting", "Place photos from TeskPhoto in TeskDesigner like an image."),
    QT_TRANSLATE_NOOP("SuiteGreeting", "TeskDesigner opens InDesign, Affinity, QuarkXPress and Word files."),
};

// The context must be the same as in the QT_TRANSLATE_NOOP marks of the greeting texts, or the
// lookup finds nothing and the English source text is shown.
QString greetingTr(const char *text)
{
    return QCoreApplication::translate("Te_StartGreeting", text);
}

// The text with name when there is a name, the name put in after translation.
QString withName(const char *plain, const char *named, const QString &name)
{
    // The single arg() call fills only the placeholder of the translated text, so a name that
    // itself contains "%1" is shown unchanged.
    return name.isEmpty() ? greetingTr(plain) : greetingTr(named).arg(name);
}

// Easter Sunday of a Gregorian year (anonymous Gregorian computus); invalid when the
// result is no date.
QDate easterSunday(int year)
{
    // For 2027: a = 13, b = 20, c = 27, d = 5, e = 0, f = 1, g = 6, h = 1, i = 6, k = 3, l = 5, m
    // = 0 and n = 120. The month is 120 / 31 = 3 and the day 120 % 31 + 1 = 28, so Easter Sunday
    // is 28 March.
    const int a = year % 19;
    const int b = year / 100;
    const int c = year % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int n = h + l - 7 * m + 114;
    return QDate(year, n / 31, (n % 31) + 1);
}

// Whether `today` lies in the `days` days that start at `first`.
bool within(const QDate &today, const QDate &first, int days)
{
    // The end is exclusive: with two days from 28 March, the 28th and 29th match and the 30th does
    // not. The validity check comes first because an invalid start has no days to count from.
    return first.isValid() && today >= first && today < first.addDays(days);
}

// Keeps the ids free of duplicates, since a repeated id would get a larger share in the modulo
// choice of chooseOccasion().
void appendOnce(QList<int> &ids, int id)
{
    if (!ids.contains(id))
        ids << id;
}

// A number, a null or a missing member reads as an empty string, which isoDate() in turn reads as
// an invalid date.
QString stringOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// Anything but an array gives an empty list, which means no restriction. An element that is no
// string becomes an empty entry instead of being dropped, so the list stays non-empty and the
// restriction stays in force.
QStringList stringList(const QJsonValue &value, QString (*shape)(const QString &))
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << shape(stringOf(item));
    return list;
}

QDate isoDate(const QJsonValue &value)
{
    return QDate::fromString(stringOf(value), Qt::ISODate);
}

// Every array element yields an entry, even one that is no object, so positions here equal those
// in the catalogue's array. Such an entry has no text, and appliesTo() rejects it.
QList<StartTip> readEntries(const QJsonValue &value)
{
    QList<StartTip> entries;
    for (const QJsonValue &item : value.toArray())
        entries << readStartTip(item.toObject());
    return entries;
}

// The positions of the entries that apply to the greeting, in list order.
QList<int> applicable(const QList<StartTip> &entries, const Te_StartGreeting &greeting)
{
    // The result holds positions in the unfiltered list, the form that eventText(), eventLink(),
    // sentenceKey() and sentenceText() expect. If entries 0 and 3 apply, the list is 0, 3.
    QList<int> positions;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).appliesTo(greeting))
            positions << i;
    }
    return positions;
}

bool inRange(int position, qsizetype size)
{
    return position >= 0 && position < size;
}

} // namespace

// ---- Tips ----

StartTips readStartTips(const QByteArray &bytes)
{
    StartTips tips;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return tips;
    const QJsonObject object = document.object();
    tips.sentences = readEntries(object.value(QStringLiteral("sentences")));
    tips.events = readEntries(object.value(QStringLiteral("events")));
    const QJsonObject festivals = object.value(QStringLiteral("festivals")).toObject();
    for (auto it = festivals.constBegin(); it != festivals.constEnd(); ++it) {
        QList<QDate> dates;
        // A date that cannot be read is skipped by itself; the other dates of the same festival
        // are kept.
        for (const QJsonValue &item : it.value().toArray()) {
            const QDate date = isoDate(item);
            if (date.isValid())
                dates << date;
        }
        if (!dates.isEmpty())
            tips.festivals.insert(it.key(), dates);
    }
    return tips;
}

StartTip readStartTip(const QJsonObject &object)
{
    StartTip tip;
    const QJsonValue text = object.value(QStringLiteral("text"));
    // A text may be one plain string, which is filed under "en", or an object with one string for
    // each language code. Since localizedText() falls back to "en", a plain string serves all
    // languages.
    if (text.isString()) {
        tip.text.insert(QStringLiteral("en"), text.toString());
    } else {
        const QJsonObject texts = text.toObject();
        for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
            tip.text.insert(it.key().toLower(), stringOf(it.value()));
    }
    tip.link = stringOf(object.value(QStringLiteral("link"))).trimmed();
    tip.from = isoDate(object.value(QStringLiteral("from")));
    tip.to = isoDate(object.value(QStringLiteral("to")));
    // The lists are brought to the letter case in which appliesTo() compares them: countries in
    // capitals, languages in small letters. Program codes keep their case, as they are compared
    // without regard to it.
    tip.countries = stringList(object.value(QStringLiteral("countries")), [](const QString &s) { return s.toUpper(); });
    tip.languages = stringList(object.value(QStringLiteral("languages")), [](const QString &s) { return s.toLower(); });
    tip.products = stringList(object.value(QStringLiteral("products")), [](const QString &s) { return s.trimmed(); });
    return tip;
}

bool StartTip::appliesTo(const Te_StartGreeting &greeting) const
{
    // Both bounds are inclusive and only the day counts: an entry from 24 to 26 December still
    // applies late on the 26th. An unreadable bound is invalid and so leaves that side open.
    const QDate today = greeting.now.date();
    if ((from.isValid() && today < from) || (to.isValid() && today > to))
        return false;
    if (!countries.isEmpty() && !countries.contains(greeting.country.toUpper()))
        return false;
    if (!languages.isEmpty()) {
        const QString language = greeting.language.toLower();
        const qsizetype underscore = language.indexOf(u'_');
        // A regional language also matches its main language: "de_AT" is accepted by a list with
        // "de_at" or with "de". The reverse does not hold, so "de" is not accepted by a list with
        // only "de_at".
        if (!languages.contains(language) && !(underscore > 0 && languages.contains(language.left(underscore))))
            return false;
    }
    if (!products.isEmpty() && !products.contains(greeting.productCode, Qt::CaseInsensitive))
        return false;
    // An entry without any usable text is rejected here, so that no blank tip is selected.
    return !localizedText(greeting.language).isEmpty();
}

QString StartTip::localizedText(const QString &language) const
{
    QString result = text.value(language);
    if (result.isEmpty()) {
        const qsizetype underscore = language.indexOf(u'_');
        result = text.value(underscore > 0 ? language.left(underscore) : language);
    }
    // Each later choice is tried only while the result is empty. A text made of blanks counts as
    // found, ends the search and becomes empty when trimmed.
    if (result.isEmpty())
        result = text.value(QStringLiteral("en"));
    // QMap is ordered by key, so the last resort is the alphabetically first code: with only "fr"
    // and "it", a Spanish greeting takes "fr".
    if (result.isEmpty() && !text.isEmpty())
        result = text.constBegin().value();
    return result.trimmed();
}

// ---- The greeting record ----

Te_StartGreeting::Te_StartGreeting(const QDateTime &now, const QString &language, const QString &country,
                                   const QString &firstName, bool welcome, const QByteArray &tips, int lastOccasion,
                                   quint32 random)
    : now(now), firstName(firstName), country(country), language(language), welcome(welcome),
      productCode(QStringLiteral("TSui")), lastOccasion(lastOccasion), random(random)
{
    StartTips read = readStartTips(tips);
    sentences = std::move(read.sentences);
    events = std::move(read.events);
    festivals = std::move(read.festivals);
}

int Te_StartGreeting::occasion() const
{
    return chooseOccasion(occasionCandidates(now.date(), country), lastOccasion, random);
}

int chooseOccasion(QList<int> candidates, int last, quint32 random)
{
    // A single candidate is kept even if it was the last occasion, so Easter Monday can repeat the
    // greeting of Easter Sunday. With candidates 1 and 4 and last 1, only 4 remains.
    if (candidates.size() >= 2)
        candidates.removeAll(last);
    // This also protects the modulo below from a division by zero, for instance when every
    // candidate equalled the last occasion and was dropped.
    if (candidates.isEmpty())
        return 0;
    return candidates.at(qsizetype(random % quint32(candidates.size())));
}

QString Te_StartGreeting::greetingText() const
{
    const QString name = plainName(firstName);
    // The welcome is decided before occasion() is asked, so it is shown on holidays too.
    if (welcome)
        return withName(QT_TRANSLATE_NOOP("Te_StartGreeting", "Welcome"),
                        QT_TRANSLATE_NOOP("Te_StartGreeting", "Welcome, %1"), name);
    const int id = occasion();
    if (id >= 1 && id <= kOccasionCount)
        return withName(kOccasions[id - 1].plain, kOccasions[id - 1].withName, name);
    const int hour = now.time().hour();
    if (hour >= 5 && hour <= 11)
        return withName(QT_TRANSLATE_NOOP("Te_StartGreeting", "Good morning"),
                        QT_TRANSLATE_NOOP("Te_StartGreeting", "Good morning, %1"), name);
    if (hour >= 12 && hour <= 17)
        return withName(QT_TRANSLATE_NOOP("Te_StartGreeting", "Good afternoon"),
                        QT_TRANSLATE_NOOP("Te_StartGreeting", "Good afternoon, %1"), name);
    if (hour >= 18 && hour <= 22)
        return withName(QT_TRANSLATE_NOOP("Te_StartGreeting", "Good evening"),
                        QT_TRANSLATE_NOOP("Te_StartGreeting", "Good evening, %1"), name);
    // The hours left over, 23 and 0 to 4, get the neutral greeting.
    return withName(QT_TRANSLATE_NOOP("Te_StartGreeting", "Hello"), QT_TRANSLATE_NOOP("Te_StartGreeting", "Hello, %1"),
                    name);
}

QList<int> Te_StartGreeting::applicableEvents() const
{
    return applicable(events, *this);
}

QList<int> Te_StartGreeting::applicableSentences() const
{
    return applicable(sentences, *this);
}

QString Te_StartGreeting::eventText(int position) const
{
    return inRange(position, events.size()) ? events.at(position).localizedText(language) : QString();
}

QString Te_StartGreeting::eventLink(int position) const
{
    return inRange(position, events.size()) ? events.at(position).link : QString();
}

// The key is made from the English text, not from the position or the current language. A
// remembered tip is thus still recognised after the catalogue's order or the user's language has
// changed.
QString Te_StartGreeting::sentenceKey(int position) const
{
    return inRange(position, sentences.size())
               ? QStringLiteral("server:") + sentences.at(position).localizedText(QStringLiteral("en"))
               : QString();
}

QString Te_StartGreeting::sentenceText(int position) const
{
    return inRange(position, sentences.size()) ? sentences.at(position).localizedText(language) : QString();
}

QList<SuiteGreetingTip> suiteGreetingTips(const Te_StartGreeting &greeting)
{
    QList<SuiteGreetingTip> tips;
    // Events must stay at the front: firstTipIndex() looks only at the first key to find out
    // whether there is an event.
    for (int i : greeting.applicableEvents()) {
        const QString text = greeting.eventText(i);
        if (!text.isEmpty())
            tips << SuiteGreetingTip{QStringLiteral("event:%1").arg(i), text, greeting.eventLink(i)};
    }
    for (int i = 0; i < int(std::size(kSuiteTips)); ++i)
        tips << SuiteGreetingTip{QStringLiteral("suite:%1").arg(i),
                                 QCoreApplication::translate("SuiteGreeting", kSuiteTips[i]), QString()};
    for (int j : greeting.applicableSentences()) {
        const QString text = greeting.sentenceText(j);
        if (!text.isEmpty())
            tips << SuiteGreetingTip{greeting.sentenceKey(j), text, QString()};
    }
    return tips;
}

// With six suite tips, last key "suite:2" and random 7, the others are 0, 1, 3, 4 and 5. Then 7 %
// 5 = 2 selects index 3.
int firstTipIndex(const QList<SuiteGreetingTip> &tips, const QString &lastKey, quint32 random)
{
    if (tips.isEmpty())
        return -1;
    if (tips.first().key.startsWith(QLatin1String("event:")))
        return 0;
    QList<int> others;
    for (int i = 0; i < tips.size(); ++i) {
        if (tips.at(i).key != lastKey)
            others << i;
    }
    if (others.isEmpty())
        return 0;
    return others.at(qsizetype(random % quint32(others.size())));
}

QString noProgramHint()
{
    return QCoreApplication::translate("SuiteGreeting",
                                       "Choose a program and click “Install”. The Free Edition is free.");
}

// ---- Occasions ----

QDateTime greetingNow()
{
    const QByteArray value = qgetenv("TESK_STARTDIALOG_NOW");
    if (!value.isEmpty()) {
        // A value that cannot be parsed is ignored and the clock is used instead.
        const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        if (parsed.isValid())
            return parsed;
    }
    return QDateTime::currentDateTime();
}

bool christmasCountry(const QString &country)
{
    // The set is built on the first call and then reused. Each line of the literal but the last
    // must end with a space, or two codes would fuse into one. A space at the very end would add
    // an empty code, and an unknown country would then count as a match.
    static const QSet<QString> codes = [] {
        const char *list = "AD AL AT AX BA BE BG BY CH CY CZ DE DK EE ES FI FO FR GB GG GI GR HR HU IE IM IS IT JE LI "
                           "LT LU LV MC MD ME MK MT NL NO PL PT RO RS RU SE SI SJ SK SM UA VA XK AG AI AR AW BB BL "
                           "BM BO BQ BR BS BZ CA CL CO CR CU CW DM DO EC FK GD GF GL GP GT GY HN HT JM KN KY LC MF "
                           "MQ MS MX NI PA PE PM PR PY SR SV SX TC TT US UY VC VE VG VI";
        QSet<QString> set;
        for (const QString &code : QString::fromLatin1(list).split(u' '))
            set.insert(code);
        return set;
    }();
    return codes.contains(country.toUpper());
}

QList<int> occasionCandidates(const QDate &date, const QString &country)
{
    QList<int> ids;
    if (!date.isValid())
        return ids;
    // These two rules stand outside the country check and apply everywhere, also when the country
    // is empty.
    if (date.month() == 12 && date.day() == 31)
        appendOnce(ids, 2);
    if (date.month() == 1 && date.day() <= 6)
        appendOnce(ids, 3);
    if (christmasCountry(country)) {
        if (date.month() == 12 && date.day() >= 24 && date.day() <= 26)
            appendOnce(ids, 1);
        const QDate easter = easterSunday(date.year());
        if (within(date, easter, 2))
            appendOnce(ids, 4);
        // Pentecost Sunday is 49 days after Easter Sunday: 28 March 2027 leads to 16 May, so 16
        // and 17 May match.
        if (easter.isValid() && within(date, easter.addDays(49), 2))
            appendOnce(ids, 5);
    }
    return ids;
}

QString occasionName(int id)
{
    if (id < 1 || id > kOccasionCount)
        return QString();
    return QString::fromLatin1(kOccasions[id - 1].name);
}

// Names are stored instead of ids. An empty or unknown stored name gives 0, which equals no
// candidate and therefore drops none.
int occasionFromName(const QString &name)
{
    for (int id = 1; id <= kOccasionCount; ++id) {
        if (name == QLatin1String(kOccasions[id - 1].name))
            return id;
    }
    return 0;
}

QString plainName(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    QString name = text;
    // Entities are decoded only in a text that had tags, as a plain text may contain "&amp;"
    // literally. "<b>Ann</b>" becomes "Ann", while a lone "<" without a closing bracket is no tag
    // and stays.
    if (name.contains(tag)) {
        name.remove(tag);
        name.replace(QLatin1String("&lt;"), QLatin1String("<"));
        name.replace(QLatin1String("&gt;"), QLatin1String(">"));
        name.replace(QLatin1String("&quot;"), QLatin1String("\""));
        name.replace(QLatin1String("&#39;"), QLatin1String("'"));
        name.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
        // The ampersand must be decoded last. Otherwise "&amp;lt;" would first become "&lt;" and
        // then "<", a second decoding that the text did not ask for.
        name.replace(QLatin1String("&amp;"), QLatin1String("&"));
    }
    return name.simplified();
}

QString countryCode(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return QString();
    if (text.size() == 2 && QLocale::codeToTerritory(text) != QLocale::AnyTerritory)
        return text.toUpper();
    // The search starts at 1 because 0 is QLocale::AnyTerritory, which stands for no country.
    // "germany" is found by its English name and gives "DE".
    for (int number = 1; number <= 261; ++number) {
        const auto territory = QLocale::Territory(number);
        if (QLocale::territoryToString(territory).compare(text, Qt::CaseInsensitive) == 0)
            return QLocale::territoryToCode(territory);
    }
    return QString();
}
