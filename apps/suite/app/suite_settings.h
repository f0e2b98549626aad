// The suite's settings stores, UI languages and the automation screen size.
#pragma once

#include <QList>
#include <QLocale>
#include <QPair>
#include <QSize>
#include <QString>

class QSettings;

// "TeskSuite v12": the application name of the current generation's settings.
QString settingsApplicationName();

// Copies the older settings (organisation "Tesk", application "TeskSuite") once into the
// empty current store; false in automation mode and when nothing was copied.
bool adoptSettings();
// Copies every key of `source` into `target` when the source has keys and the target has
// none; fallbacks are turned off in both.
bool copyAllSettings(QSettings &source, QSettings &target);

// The UI language code for a locale's language ("en" for languages without one).
QString systemLanguage(const QLocale &locale = QLocale::system());
// The 18 UI languages (code, native name) in menu order.
QList<QPair<QString, QString>> suiteLanguages();

// "1280x800" ("x", "X" or "*", 2 to 5 digits each, blanks around the parts); else an invalid
// size.
QSize parseScreenSize(const QString &text);
