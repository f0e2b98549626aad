// The About program's command line and interface language.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// key -> value (text) of the command line.
using AboutArguments = QVariantMap;

// Parses key=value arguments (the program name not included). An argument with no "=" or
// more than one is ignored; a later key replaces an earlier one. The values of "video-path",
// "about-image-path", "info1" and "info2" are the hex digits of UTF-8 text (non-hex characters
// skipped).
AboutArguments parseAboutArguments(const QStringList &arguments);

// The two-letter code of the interface language for a language; "en" for any language
// without translations.
QString uiLanguageCode(QLocale::Language language);
// The code for the system locale's language.
QString uiLanguageCode();

// Installs in the application, in the folder's order (names ignoring case, sub-folders where
// met), a translator for every file below the folder named "*.CODE.qm" or "CODE.qm" (the
// ending in any case). A missing folder or an unreadable file changes nothing.
void loadTranslations(const QString &folder, const QString &code);
