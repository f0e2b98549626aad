/*
 * Reads key=value arguments into a map, picks a short code for the interface language and installs
 * the Qt translation files that carry such a code in their name. The three jobs share no state.
 * loadTranslations needs the application object to exist already, since the translators become its
 * children.
 */
#include "apps/about/about_arguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <array>
#include <utility>

AboutArguments parseAboutArguments(const QStringList &arguments)
{
    static const QStringList hexKeys = {"video-path", "about-image-path", "info1", "info2"};
    AboutArguments result;
    for (const QString &argument : arguments) {
        const QStringList parts = argument.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        QString value = parts.at(1);
        // Only a hex value can bring a "=" through the split above: 613d62 passes as one part and
        // is decoded here to "a=b".
        if (hexKeys.contains(parts.at(0)))
            value = QString::fromUtf8(QByteArray::fromHex(value.toLatin1()));
        result.insert(parts.at(0), value);
    }
    return result;
}

QString uiLanguageCode(QLocale::Language language)
{
    static const std::array<std::pair<QLocale::Language, const char *>, 22> codes = {{
        {QLocale::Bulgarian, "bg"},  {QLocale::Catalan, "ca"},  {QLocale::Chinese, "cn"},
        {QLocale::Czech, "cz"},      {QLocale::Danish, "dk"},   {QLocale::Dutch, "nl"},
        {QLocale::French, "fr"},     {QLocale::Galician, "ga"}, {QLocale::German, "de"},
        {QLocale::Hungarian, "hu"},  {QLocale::Italian, "it"},  {QLocale::Japanese, "jp"},
        {QLocale::Lithuanian, "lt"}, {QLocale::Malay, "id"},    {QLocale::NorwegianBokmal, "no"},
        {QLocale::Polish, "pl"},     {QLocale::Russian, "ru"},  {QLocale::Slovak, "sk"},
        {QLocale::Spanish, "es"},    {QLocale::Swedish, "se"},  {QLocale::Turkish, "tr"},
        {QLocale::Ukrainian, "ua"},
    }};
    for (const auto &[known, code] : codes) {
        if (known == language)
            return QString::fromLatin1(code);
    }
    return QStringLiteral("en");
}

QString uiLanguageCode()
{
    return uiLanguageCode(QLocale::system().language());
}

void loadTranslations(const QString &folder, const QString &code)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                    QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            loadTranslations(entry.filePath(), code);
            continue;
        }
        const QString name = entry.fileName();
        if (!name.toLower().endsWith(QLatin1String(".qm")))
            continue;
        // "about.de.qm" splits into about, de and qm, so the code is the part before the last;
        // "de.qm" works too. Unlike the ending, the code must match in case.
        const QStringList parts = name.split(QLatin1Char('.'));
        if (parts.size() < 2 || parts.at(parts.size() - 2) != code)
            continue;
        auto *translator = new QTranslator(QCoreApplication::instance());
        (void)translator->load(name, entry.absolutePath());
        // Qt asks the translator installed last first, so where two files translate the same text,
        // the one met later in this walk wins.
        QCoreApplication::installTranslator(translator);
    }
}
