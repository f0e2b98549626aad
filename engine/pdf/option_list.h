// Option lists: the key/value texts that every option-taking engine call receives,
// e.g. "compatibility=1.7 pdfx=PDF/X-4 tagged".
//
// Syntax, in short: options are separated by white space; an option is a key, optionally
// "=" and a value. A value in braces may hold blanks and nested braces; inside braces a
// backslash protects a brace ("\{", "\}") and "\\" before a brace or at the end stands for
// one backslash. A bare key that is a boolean option name means key=true, and "no" followed
// by a boolean name means name=false.
//
// Errors are PdfException: 2100 for syntax, 2102 for a value a getter cannot convert.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace teskpdf {

class OptionList {
public:
    // Parses the text. Reads it with backslash protection first; when that fails and the
    // text holds a backslash, reads it again without protection (and warns once per
    // process). Throws PdfException 2100 with the first reading's error when both fail.
    explicit OptionList(const QString &text = QString());

    // Copies share the set of evaluated keys: a key asked for through any copy counts for
    // all of them, and only the last copy to go reports unevaluated keys.
    OptionList(const OptionList &other) = default;
    OptionList(OptionList &&other) noexcept;
    OptionList &operator=(const OptionList &other);
    OptionList &operator=(OptionList &&other) noexcept;

    // Writes one Qt warning per key that no getter asked for, at most once per option name
    // per process, unless another copy still holds the evaluated-key set or the list is
    // destroyed while an exception is in flight. Values of keys that hold passwords, and
    // values that mention a password, are never printed.
    ~OptionList();

    // Every getter but getValueText and peek marks the key as evaluated first, present or
    // not. A failing getter throws PdfException 2102 and changes nothing else.
    bool hasOption(const QString &key) const;
    bool getBool(const QString &key, bool defaultValue) const;
    int getInt(const QString &key, int defaultValue) const;
    // Finite numbers only: "nan" and "inf", and values beyond the double range, are illegal.
    double getFloat(const QString &key, double defaultValue) const;
    QList<double> getNumberList(const QString &key, const QList<double> &defaultValue = QList<double>()) const;
    // Returns the allowed keyword that equals the value ignoring case, in the list's own
    // spelling; an empty allowed list accepts any value unchanged.
    QString getKeyword(const QString &key, const QString &defaultValue, const QStringList &allowed) const;
    QString getString(const QString &key, const QString &defaultValue = QString()) const;
    QString getRawString(const QString &key, const QString &defaultValue = QString()) const;
    // The value parsed as an option list of its own, with its own evaluated-key set.
    OptionList getOptionList(const QString &key) const;
    // "{" + the value as parsed + "}", ready to be spliced into another option list.
    QString bracedValue(const QString &key) const;

    // The value with its backslash escapes resolved; empty when absent. Does not mark.
    QString getValueText(const QString &key) const;
    // The value as parsed; empty when absent. Does not mark.
    QString peek(const QString &key) const;

    // Keys in the order of their first appearance.
    const QStringList &keys() const { return keyOrder; }
    bool wasReadWithoutProtection() const { return readWithoutProtection; }

    // Stores a value: a new key is appended to the key order, an existing one keeps its
    // place and takes the new value.
    void set(const QString &key, const QString &value, bool braced);

private:
    void markEvaluated(const QString &key) const;
    void warnUnevaluated() const;
    void swap(OptionList &other) noexcept;

    QHash<QString, QString> values;
    QSet<QString> bracedKeys;
    QStringList keyOrder;
    bool readWithoutProtection = false;
    std::shared_ptr<QSet<QString>> evaluatedKeys;
};

// Parses text into list (through OptionList::set). With protection, an odd run of
// backslashes before a brace inside a braced value escapes that brace.
// Throws PdfException 2100 on a syntax error or unbalanced braces.
void parseOptionList(OptionList &list, const QString &text, bool protection);

// Index of the brace that closes the one at openIndex, or -1 when there is none.
int findClosingBrace(const QString &text, int openIndex, bool protection);

// Whether key is one of the boolean option names, which may stand alone without a value.
bool isBooleanOption(const QString &key);

// Resolves backslash escapes of a value (braced: the value was written in braces).
QString unescapeOptionValue(const QString &text, bool braced);

// Items of a list-valued option: white-space separated words, or groups in braces (which
// lose their outer pair). Throws PdfException 2100 "Unbalanced braces in list".
QStringList splitOptionList(const QString &text, bool protection);

// Braces value so that, spliced into an option list after "key=", it reads back through
// getString (and as an item of splitOptionList with protection) exactly as given, whatever
// braces, backslashes, blanks or "=" it holds, and adds no other option.
QString quoteOptionValue(const QString &value);

} // namespace teskpdf
