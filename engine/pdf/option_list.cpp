/*
 * Reads an option text into key/value pairs and answers typed queries on them. Construction runs
 * parseOptionList, which stores values through set as they were written; escapes are resolved
 * later, when getString or getKeyword goes through getValueText. That later step depends on two
 * remembered facts: whether the value stood in braces, and whether the whole text had to be read
 * without protection. Getters note each requested key in a set shared between copies, and the last
 * holder logs the keys nobody requested, using process-wide state to avoid repeats. The free
 * functions apply the same backslash rule to finding braces, splitting lists and quoting.
 */
#include "engine/pdf/option_list.h"

#include "base/log_text.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_exception.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cmath>
#include <exception>
#include <optional>

namespace teskpdf {

namespace {

bool isBrace(QChar c)
{
    return c == u'{' || c == u'}';
}

// Characters that end a key (besides white space).
bool isKeyDelimiter(QChar c)
{
    return c == u'=' || isBrace(c);
}

// Returns the text size when only white space is left, so callers test the result against the
// length before reading a character.
int skipSpace(const QString &text, int p)
{
    while (p < text.size() && text.at(p).isSpace())
        ++p;
    return p;
}

// Length of the run of backslashes starting at p.
int backslashRun(const QString &text, int p)
{
    int q = p;
    while (q < text.size() && text.at(q) == u'\\')
        ++q;
    return q - p;
}

// A finite double in the C locale, or nothing.
std::optional<double> toFiniteDouble(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The first n characters of text, never splitting a surrogate pair.
QString leftCharacters(const QString &text, int n)
{
    int i = 0;
    for (int count = 0; i < text.size() && count < n; ++count) {
        // A pair counts as one character but advances two units, so n = 1 keeps both halves of a
        // leading emoji. A lone surrogate counts as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            ++i;
    }
    return text.left(i);
}

// Guards warnedNames(). It has to be held over both the lookup and the insertion, or two threads
// could report the same name.
QMutex &warnedMutex()
{
    static QMutex mutex;
    return mutex;
}

// Option names already reported in this process. Entries are never removed, so a later list with
// the same unused key stays silent.
QSet<QString> &warnedNames()
{
    static QSet<QString> names;
    return names;
}

// Set with exchange, so that of several threads falling back at the same moment just one prints
// the message.
std::atomic<bool> backslashWarningGiven{false};

// For every brace of the text that a protected scan takes as an opening brace, the index of its
// closing brace as findClosingBrace(text, index, true) finds it, or -1. One pass with a stack,
// so that splitting a list asks for each item's match in constant time instead of scanning the
// rest of the text again for every item. Backslash runs are maximal wherever a scan starts,
// so every scan that starts at an opening brace reads the escapes after it as this pass does.
QList<int> protectedBraceMatches(const QString &text)
{
    const int n = int(text.size());
    // Entries keep -1 for unclosed opening braces, for escaped ones and for characters that are
    // not opening braces.
    QList<int> matches(n, -1);
    QList<int> open;
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            const int run = backslashRun(text, i);
            i += run;
            if (i < n && run % 2 == 1 && isBrace(text.at(i)))
                ++i; // an escaped brace is an ordinary character
            continue;
        }
        if (c == u'{')
            open.append(i);
        else if (c == u'}' && !open.isEmpty())
            matches[open.takeLast()] = i;
        ++i;
    }
    return matches;
}

} // namespace

OptionList::OptionList(const QString &text) : evaluatedKeys(std::make_shared<QSet<QString>>())
{
    try {
        parseOptionList(*this, text, true);
    } catch (const PdfException &first) {
        // Without a backslash both readings are identical, so a second attempt would only fail in
        // the same way.
        if (!text.contains(u'\\'))
            throw;
        values.clear();
        bracedKeys.clear();
        keyOrder.clear();
        try {
            parseOptionList(*this, text, false);
        } catch (const PdfException &) {
            // A bare throw here would pass on the second reading's exception, so the first one is
            // thrown by name.
            throw PdfException(first);
        }
        readWithoutProtection = true;
        if (!backslashWarningGiven.exchange(true)) {
            qWarning("TeskPDF: an option list has an unprotected backslash in front of a brace "
                     "and was read without backslash protection (see the option-list syntax)");
        }
    }
}

// Moving leaves the other list's evaluatedKeys null, which is how its destructor and markEvaluated
// recognise that it has nothing to report.
OptionList::OptionList(OptionList &&other) noexcept
    : values(std::move(other.values)), bracedKeys(std::move(other.bracedKeys)), keyOrder(std::move(other.keyOrder)),
      readWithoutProtection(other.readWithoutProtection), evaluatedKeys(std::move(other.evaluatedKeys))
{
}

// Assignment goes through a temporary that takes the old contents, so a list that is
// overwritten reports its unevaluated keys just as one that is destroyed.
OptionList &OptionList::operator=(const OptionList &other)
{
    if (this != &other) {
        OptionList copy(other);
        swap(copy);
    }
    return *this;
}

OptionList &OptionList::operator=(OptionList &&other) noexcept
{
    if (this != &other) {
        OptionList taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// The evaluated-key set travels with the values it describes; if it stayed behind, the temporary
// in the assignments would check its old keys against the wrong set.
void OptionList::swap(OptionList &other) noexcept
{
    values.swap(other.values);
    bracedKeys.swap(other.bracedKeys);
    keyOrder.swap(other.keyOrder);
    std::swap(readWithoutProtection, other.readWithoutProtection);
    evaluatedKeys.swap(other.evaluatedKeys);
}

OptionList::~OptionList()
{
    // The set is null after a move, and a use count above one means another copy will report
    // later. During stack unwinding, keys may be unrequested merely because the code that reads
    // them was skipped.
    if (!evaluatedKeys || evaluatedKeys.use_count() != 1 || std::uncaught_exceptions() > 0)
        return;
    try {
        warnUnevaluated();
    } catch (...) {
        // A warning must never turn into a failure (out of memory while formatting it).
    }
}

// Dereferences evaluatedKeys without a test; the destructor calls it only after checking that the
// set exists.
void OptionList::warnUnevaluated() const
{
    static const QString passwordWord = QStringLiteral("password");
    for (const QString &key : keyOrder) {
        if (evaluatedKeys->contains(key))
            continue;
        QMutexLocker locker(&warnedMutex());
        if (warnedNames().contains(key))
            continue;
        warnedNames().insert(key);
        const QString value = values.value(key);
        // The value is searched too, because a nested list can carry a password under an unrelated
        // outer key. In both cases only the option name is printed.
        if (key.contains(passwordWord, Qt::CaseInsensitive) || value.contains(passwordWord, Qt::CaseInsensitive)) {
            qWarning("TeskPDF: option '%s' is not evaluated and was ignored",
                     tesk::escapeLogText(key).toUtf8().constData());
        } else {
            // The byte arrays made by toUtf8 live until the end of this statement, so their
            // pointers stay valid during the call.
            qWarning("TeskPDF: option '%s' is not evaluated and was ignored (%s)",
                     tesk::escapeLogText(key).toUtf8().constData(),
                     tesk::escapeLogText(leftCharacters(value, 60)).toUtf8().constData());
        }
    }
}

void OptionList::set(const QString &key, const QString &value, bool braced)
{
    auto it = values.find(key);
    if (it == values.end()) {
        values.insert(key, value);
        keyOrder.append(key);
    } else {
        it.value() = value;
    }
    // The flag must describe the latest value: after a={x} a=y the key is no longer braced, and a
    // trailing backslash in y would be read by the unbraced rule.
    if (braced)
        bracedKeys.insert(key);
    else
        bracedKeys.remove(key);
}

// Can be const because it changes the set behind the pointer, which also makes the mark visible to
// every copy. The set has no lock, so copies sharing it must not be queried from several threads
// at once.
void OptionList::markEvaluated(const QString &key) const
{
    if (evaluatedKeys) // a moved-from list has none and reports nothing
        evaluatedKeys->insert(key);
}

bool OptionList::hasOption(const QString &key) const
{
    markEvaluated(key);
    return values.contains(key);
}

bool OptionList::getBool(const QString &key, bool defaultValue) const
{
    markEvaluated(key);
    auto it = values.constFind(key);
    if (it == values.cend())
        return defaultValue;
    const QString v = it.value().trimmed().toLower();
    // An empty value, as in key={}, counts as true.
    if (v.isEmpty() || v == u"true" || v == u"1")
        return true;
    if (v == u"false" || v == u"0")
        return false;
    throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal boolean value '%1' for option '%2'").arg(v, key));
}

int OptionList::getInt(const QString &key, int defaultValue) const
{
    markEvaluated(key);
    auto it = values.constFind(key);
    if (it == values.cend())
        return defaultValue;
    bool ok = false;
    // Numbers outside the int range, such as 2147483648, also clear ok and end in the exception
    // instead of wrapping.
    const int v = it.value().trimmed().toInt(&ok, 10);
    if (!ok) {
        throwPdfException(PdfErrOptionValue,
                          QStringLiteral("Illegal integer value '%1' for option '%2'").arg(it.value(), key));
    }
    return v;
}

double OptionList::getFloat(const QString &key, double defaultValue) const
{
    markEvaluated(key);
    auto it = values.constFind(key);
    if (it == values.cend())
        return defaultValue;
    const std::optional<double> v = toFiniteDouble(it.value().trimmed());
    if (!v) {
        throwPdfException(PdfErrOptionValue,
                          QStringLiteral("Illegal float value '%1' for option '%2'").arg(it.value(), key));
    }
    return *v;
}

QList<double> OptionList::getNumberList(const QString &key, const QList<double> &defaultValue) const
{
    markEvaluated(key);
    auto it = values.constFind(key);
    if (it == values.cend())
        return defaultValue;
    QList<double> result;
    for (const QString &word : splitWhitespace(it.value())) {
        // One bad word rejects the whole option; no partial list is returned.
        const std::optional<double> v = toFiniteDouble(word);
        if (!v) {
            throwPdfException(PdfErrOptionValue,
                              QStringLiteral("Illegal number '%1' in list option '%2'").arg(word, key));
        }
        result.append(*v);
    }
    return result;
}

QString OptionList::getKeyword(const QString &key, const QString &defaultValue, const QStringList &allowed) const
{
    markEvaluated(key);
    // The default goes through the same check as a given value, so with a non-empty allowed list a
    // default that is not in it throws when the key is absent.
    const QString value = values.contains(key) ? getValueText(key) : defaultValue;
    if (allowed.isEmpty())
        return value;
    for (const QString &keyword : allowed) {
        if (keyword.compare(value, Qt::CaseInsensitive) == 0)
            return keyword;
    }
    throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal keyword '%1' for option '%2'").arg(value, key));
}

QString OptionList::getString(const QString &key, const QString &defaultValue) const
{
    markEvaluated(key);
    return values.contains(key) ? getValueText(key) : defaultValue;
}

// Leaves backslash escapes in place, unlike getString, which suits callers that parse the value
// again.
QString OptionList::getRawString(const QString &key, const QString &defaultValue) const
{
    markEvaluated(key);
    return values.value(key, defaultValue);
}

OptionList OptionList::getOptionList(const QString &key) const
{
    markEvaluated(key);
    // The value is passed on with its escapes, since the nested parse applies the backslash rules
    // itself. An absent key yields an empty list, and a malformed value throws from the
    // constructor.
    return OptionList(values.value(key));
}

QString OptionList::bracedValue(const QString &key) const
{
    markEvaluated(key);
    QString value = values.value(key);
    if (!readWithoutProtection && !bracedKeys.contains(key)) {
        int run = 0;
        while (run < value.size() && value.at(value.size() - 1 - run) == u'\\')
            ++run;
        value.append(QString(run, u'\\'));
    }
    return u'{' + value + u'}';
}

QString OptionList::getValueText(const QString &key) const
{
    auto it = values.constFind(key);
    if (it == values.cend())
        return QString();
    // In an unprotected reading backslashes are ordinary characters, so there is nothing to
    // resolve.
    if (readWithoutProtection)
        return it.value();
    return unescapeOptionValue(it.value(), bracedKeys.contains(key));
}

QString OptionList::peek(const QString &key) const
{
    return values.value(key);
}

void parseOptionList(OptionList &list, const QString &text, bool protection)
{
    const int n = int(text.size());
    int p = 0;
    for (;;) {
        p = skipSpace(text, p);
        if (p >= n)
            return;

        const int keyStart = p;
        while (p < n && !text.at(p).isSpace() && !isKeyDelimiter(text.at(p)))
            ++p;
        // An empty key means the text has a brace or an equals sign where a key should start, as
        // in =5.
        if (p == keyStart) {
            throwPdfException(PdfErrOptionSyntax,
                              QStringLiteral("Syntax error in option list near position %1").arg(p));
        }
        const QString key = text.mid(keyStart, p - keyStart);

        p = skipSpace(text, p);
        bool hasEquals = false;
        if (p < n && text.at(p) == u'=') {
            hasEquals = true;
            // Tested only when no equals sign follows, so nofill alone stores fill=false while
            // nofill=x stores a key named nofill.
            p = skipSpace(text, p + 1);
        } else if (key.size() >= 3 && key.startsWith(u"no") && isBooleanOption(key.mid(2))) {
            list.set(key.mid(2), QStringLiteral("false"), false);
            continue;
        }

        QString value;
        bool braced = false;
        // A key that is not boolean takes what follows as its value even without an equals sign:
        // page 3 stores page = 3.
        if (hasEquals || !isBooleanOption(key)) {
            // With nothing left after the key or its equals sign, the value becomes the word true,
            // also for keys that are not boolean.
            if (p >= n) {
                value = QStringLiteral("true");
            } else if (text.at(p) == u'{') {
                const int close = findClosingBrace(text, p, protection);
                if (close < 0) {
                    throwPdfException(PdfErrOptionSyntax,
                                      QStringLiteral("Unbalanced braces in option list (option '%1')").arg(key));
                }
                value = text.mid(p + 1, close - p - 1);
                braced = true;
                // Parsing resumes right behind the brace, so a={x}b=1 gives two options without
                // white space between them.
                p = close + 1;
            } else {
                const int start = p;
                // Only white space ends an unbraced value; a=b=c stores b=c under a.
                while (p < n && !text.at(p).isSpace())
                    ++p;
                value = text.mid(start, p - start);
            }
        } else {
            // A boolean name standing alone: an explicit true/false may follow as a word.
            int q = p;
            // Looks ahead without moving p. In "fill stroke" the second word is neither true nor
            // false, so p stays in front of it and it becomes the next key.
            while (q < n && !text.at(q).isSpace() && !isKeyDelimiter(text.at(q)))
                ++q;
            const QStringView word = QStringView(text).mid(p, q - p);
            if (word == u"true" || word == u"false") {
                value = word.toString();
                p = q;
            } else {
                value = QStringLiteral("true");
            }
        }
        list.set(key, value, braced);
    }
}

// Expects openIndex to be at an opening brace and does not check it; the scan starts one character
// later at depth zero. In {a\}b} the result for index 0 is 5 with protection and 3 without.
int findClosingBrace(const QString &text, int openIndex, bool protection)
{
    const int n = int(text.size());
    int depth = 0;
    int i = openIndex + 1;
    while (i < n) {
        const QChar c = text.at(i);
        if (protection && c == u'\\') {
            const int run = backslashRun(text, i);
            i += run;
            if (i >= n)
                return -1;
            // After an even run the brace is real and is left for the next turn of the loop, which
            // counts it.
            if (run % 2 == 1 && isBrace(text.at(i)))
                ++i; // an escaped brace is an ordinary character
            continue;
        }
        if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (depth == 0)
                return i;
            --depth;
        }
        ++i;
    }
    return -1;
}

bool isBooleanOption(const QString &key)
{
    // Membership changes how texts parse: a listed name no longer takes an arbitrary following
    // word as its value, and its form with "no" in front becomes valid. The comparison is
    // case-sensitive.
    static const QSet<QString> names = {
        "antialias",
        "autosubsetting",
        "blind",
        "checked",
        "clip",
        "clockwise",
        "close",
        "centerwindow",
        "defaultstate",
        "displaydoctitle",
        "embedding",
        "fakebold",
        "fill",
        "fitwindow",
        "hidemenubar",
        "hidetoolbar",
        "hidewindowui",
        "hidden",
        "honoriccprofile",
        "ignoremask",
        "ignoreorientation",
        "initialprintstate",
        "initialviewstate",
        "inline",
        "interpolate",
        "invert",
        "isolated",
        "keepfilter",
        "kerning",
        "knockout",
        "largearc",
        "linearize",
        "locked",
        "mask",
        "multiline",
        "newwindow",
        "open",
        "optimize",
        "overline",
        "overprintfill",
        "overprintstroke",
        "password",
        "picktraybypdfsize",
        "readonly",
        "required",
        "rewind",
        "showborder",
        "strikeout",
        "stroke",
        "subsetting",
        "tagged",
        "template",
        "topdown",
        "underline",
        "unicodemap",
        "usetags",
        "shaping",
        "vertical",
        "readfeatures",
        "readkerning",
        "readshaping",
        "keepnative",
        "autocidfont",
        "fixedleading",
        "avoidemptybegin",
        "showcells",
        "showgrid",
        "showtabs",
        "checkwrap",
    };
    return names.contains(key);
}

QString unescapeOptionValue(const QString &text, bool braced)
{
    if (!text.contains(u'\\'))
        return text;
    const int n = int(text.size());
    QString out;
    out.reserve(n);
    int i = 0;
    while (i < n) {
        if (text.at(i) != u'\\') {
            out.append(text.at(i++));
            continue;
        }
        const int run = backslashRun(text, i);
        const int after = i + run;
        if (after < n && isBrace(text.at(after))) {
            // Each pair in front of a brace stands for one backslash, and an odd one left over
            // protects the brace: three backslashes and { become one backslash and {.
            out.append(QString(run / 2, u'\\'));
            if (run % 2 == 1) {
                out.append(text.at(after));
                i = after + 1;
            } else {
                i = after; // the brace is copied as any other character
            }
        } else if (after >= n && braced) {
            // Halves the run but rounds up, so that a single trailing backslash is kept rather
            // than lost.
            out.append(QString(run / 2 + run % 2, u'\\'));
            i = after;
        } else {
            // Elsewhere backslashes have no special meaning, so C:\dir passes through unchanged.
            out.append(QStringView(text).mid(i, run));
            i = after;
        }
    }
    return out;
}

QStringList splitOptionList(const QString &text, bool protection)
{
    const int n = int(text.size());
    QStringList items;
    // Groups are matched with escapes honoured whatever protection says; that argument only
    // decides whether items are unescaped.
    const QList<int> matches = text.contains(u'{') ? protectedBraceMatches(text) : QList<int>();
    int i = 0;
    for (;;) {
        i = skipSpace(text, i);
        if (i >= n)
            return items;
        if (text.at(i) == u'{') {
            bool escapesHonoured = true;
            int close = matches.at(i);
            if (close < 0) {
                // No partner was found with escapes honoured, so the group is matched by plain
                // brace counting. Its backslashes were then not read as escapes and must stay in
                // the item.
                escapesHonoured = false;
                close = findClosingBrace(text, i, false);
                if (close < 0)
                    throwPdfException(PdfErrOptionSyntax, QStringLiteral("Unbalanced braces in list"));
            }
            QString item = text.mid(i + 1, close - i - 1);
            if (protection && escapesHonoured)
                item = unescapeOptionValue(item, true);
            items.append(item);
            i = close + 1;
            continue;
        }
        const int start = i;
        // An opening brace ends a word even without white space: a{b c}d gives the items a, "b c"
        // and d.
        while (i < n && !text.at(i).isSpace() && text.at(i) != u'{') {
            if (text.at(i) == u'\\') {
                const int run = backslashRun(text, i);
                i += run;
                if (run % 2 == 1 && i < n && isBrace(text.at(i)))
                    ++i; // an escaped brace belongs to the item
                continue;
            }
            ++i;
        }
        QString item = text.mid(start, i - start);
        if (protection)
            item = unescapeOptionValue(item, false);
        items.append(item);
    }
}

QString quoteOptionValue(const QString &value)
{
    const int n = int(value.size());
    QString out;
    out.reserve(n + 8);
    out.append(u'{');
    int i = 0;
    while (i < n) {
        const QChar c = value.at(i);
        if (c == u'\\') {
            const int run = backslashRun(value, i);
            const int after = i + run;
            // Runs that the reader would take as escapes (before a brace, or before the
            // closing brace we add) are doubled; others are read unchanged.
            const bool doubled = after >= n || isBrace(value.at(after));
            // A value of one backslash and { is written as three backslashes and {: the run is
            // doubled here and the brace gets its own backslash below. The odd run keeps the brace
            // escaped, and halving it restores the single backslash.
            out.append(QString(doubled ? 2 * run : run, u'\\'));
            i = after;
            continue;
        }
        if (isBrace(c))
            out.append(u'\\');
        out.append(c);
        ++i;
    }
    out.append(u'}');
    return out;
}

} // namespace teskpdf
