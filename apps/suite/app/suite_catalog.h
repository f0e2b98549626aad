// The product catalogue: the maker's programs, how they are shown, which file types each
// opens and under which installer id each is installed; the built-in catalogue and the
// reader of the catalogue document "catalog.json".
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Texts by lower-case language key; an empty map counts as absent.
using LocalizedText = QMap<QString, QString>;

struct SuiteProduct {
    QString id;
    QString ident;
    QString exe;
    QString macBundleId;
    QString installer;
    int state = 2; // 0 hidden (never kept), 1 coming soon, 2 available
    QString group; // "dok", "bild" or "online"
    int order = 0;
    QString name;
    LocalizedText text;
    QString description; // built-in only: English fallback of `text`
    LocalizedText license;
    QString licenseText; // built-in only: English fallback of `license`
    QMap<QString, LocalizedText> links;
    QString web;
    QString icon;
    QStringList opens;
    QStringList defaults; // the document's "default" list
    QStringList ask;
};

struct SuiteCatalog {
    int version = 0; // 0 in the empty catalogue of a failed parse
    QList<SuiteProduct> products;
    QMap<QString, LocalizedText> help;
    QByteArray tips; // the document's "tips" object as compact JSON, or empty
    bool builtIn = false;

    // The first product with exactly this id, or nullptr. Valid while the catalogue lives
    // unchanged.
    const SuiteProduct *product(const QString &id) const;
    // nullptr for an empty id, else the first product with exactly this installer id.
    const SuiteProduct *productByInstaller(const QString &installerId) const;
};

// Reads a catalogue document. On failure: the empty catalogue, and in `error` one of the
// JSON parser's text, "not an object", "no version", "no products".
SuiteCatalog parseCatalog(const QByteArray &document, QString *error = nullptr);
SuiteCatalog builtInCatalog();

// A string gives {"en": it}; an object its non-empty string members under lower-cased keys;
// anything else an absent map.
LocalizedText readLocalizedText(const QJsonValue &value);
// Strings trimmed, lower-cased, one leading "." removed; empty and repeated ones skipped.
QStringList readTypeList(const QJsonValue &value);

// The text for a language ("de_ch" also finds "de"); else the "en" entry when the fallback
// is empty, else the fallback translated in context "SuiteCatalog".
QString localizedText(const LocalizedText &map, const QString &language, const QString &fallback);
QString localizedEntry(const LocalizedText &map, const QString &key);

// "12.0.0.9426".
QString suiteVersionText();
// The suite's own build.
inline constexpr int kSuiteBuild = 9426;
