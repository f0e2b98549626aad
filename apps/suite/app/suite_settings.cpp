/*
 * Names the settings store, fills it once from the older one, and maps languages and screen sizes
 * to the forms the suite uses. adoptSettings opens the two stores and leaves the decision to
 * copyAllSettings, which works on any pair of QSettings. The language and size functions are
 * independent of the stores and keep no state.
 */
#include "apps/suite/app/suite_settings.h"

#include "apps/suite/app/start_request.h"
#include "apps/suite/app/suite_folders.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QVariant>

QString settingsApplicationName()
{
    return QStringLiteral("TeskSuite ") + versionTag(12);
}

bool adoptSettings()
{
    if (automationProperty())
        return false;
    QSettings older(QStringLiteral("Tesk"), QStringLiteral("TeskSuite"));
    QSettings current(QStringLiteral("Tesk"), settingsApplicationName());
    return copyAllSettings(older, current);
}

bool copyAllSettings(QSettings &source, QSettings &target)
{
    // With fallbacks on, allKeys() would also list system-wide or organisation-wide values: a
    // fresh target could look filled, and foreign keys would be copied. The setting stays off in
    // both objects after the call.
    source.setFallbacksEnabled(false);
    target.setFallbacksEnabled(false);
    const QStringList keys = source.allKeys();
    // A target with even one key is left alone, so user changes are not overwritten and a call
    // after a successful copy does nothing.
    if (keys.isEmpty() || !target.allKeys().isEmpty())
        return false;
    for (const QString &key : keys)
        target.setValue(key, source.value(key));
    target.sync();
    return true;
}

QString systemLanguage(const QLocale &locale)
{
    // The codes are the suite's own and not always ISO ones, such as "cz", "jp" and "se". Only the
    // language counts, not the country: a Mexican Spanish locale gives "es", so "es_la" does not
    // result from here. Norwegian Nynorsk has no case and gives "en".
    switch (locale.language()) {
    case QLocale::Chinese: return QStringLiteral("cn");
    case QLocale::Czech: return QStringLiteral("cz");
    case QLocale::Danish: return QStringLiteral("dk");
    case QLocale::Dutch: return QStringLiteral("nl");
    case QLocale::French: return QStringLiteral("fr");
    case QLocale::German: return QStringLiteral("de");
    case QLocale::Hungarian: return QStringLiteral("hu");
    case QLocale::Italian: return QStringLiteral("it");
    case QLocale::Japanese: return QStringLiteral("jp");
    case QLocale::NorwegianBokmal: return QStringLiteral("no");
    case QLocale::Polish: return QStringLiteral("pl");
    case QLocale::Russian: return QStringLiteral("ru");
    case QLocale::Spanish: return QStringLiteral("es");
    case QLocale::Swedish: return QStringLiteral("se");
    case QLocale::Turkish: return QStringLiteral("tr");
    case QLocale::Ukrainian: return QStringLiteral("ua");
    default: return QStringLiteral("en");
    }
}

QList<QPair<QString, QString>> suiteLanguages()
{
    // Each code that systemLanguage can return must have a row here; "es_la" is the one additional
    // row.
    return {
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("es_la"), QStringLiteral("Español (América)")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("nl"), QStringLiteral("Nederlands")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("jp"), QStringLiteral("日本語")},
        {QStringLiteral("cn"), QStringLiteral("简体中文")},
        {QStringLiteral("no"), QStringLiteral("Norsk")},
        {QStringLiteral("se"), QStringLiteral("Svenska")},
        {QStringLiteral("dk"), QStringLiteral("Dansk")},
        {QStringLiteral("cz"), QStringLiteral("Česky")},
        {QStringLiteral("hu"), QStringLiteral("Magyar")},
        {QStringLiteral("pl"), QStringLiteral("Polski")},
        {QStringLiteral("ua"), QStringLiteral("Українська")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},
    };
}

QSize parseScreenSize(const QString &text)
{
    // The anchors reject extra text, and the digit limits keep both numbers within int, so toInt()
    // cannot fail. " 1280 * 800 " gives 1280 by 800, while "1280x8" does not match.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{2,5})\\s*[xX*]\\s*(\\d{2,5})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QSize();
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}
