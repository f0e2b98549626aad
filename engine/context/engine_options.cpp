#include "engine/context/engine_options.h"

#include "base/file_name.h"
#include "engine/cos/hex_digits.h"

#include <algorithm>

namespace teskpdf {

namespace {

// A whole decimal integer; 0 when the text is none.
int decimalOrZero(const QByteArray &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

int decimalOrZero(const QString &text)
{
    return decimalOrZero(text.toLatin1());
}

// The folder part of a path: everything before its last separator; empty without one.
QString folderOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : path.left(slash);
}

void storeSetting(QHash<QString, QString> &hash, const QByteArray &item)
{
    const qsizetype eq = item.indexOf('=');
    const QByteArray key = eq < 0 ? item : item.left(eq);
    const QString value = eq < 0 ? QString() : QString::fromLocal8Bit(item.mid(eq + 1));
    hash.insert(QString::fromLatin1(key).toLower(), value);
}

} // namespace

bool PsEngineOptions::hasKey(const QString &key) const
{
    return settings.contains(key.toLower());
}

QList<QByteArray> cutOptionItems(const QByteArray &text, bool *unbalanced)
{
    QList<QByteArray> items;
    if (unbalanced)
        *unbalanced = false;
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = text.indexOf('<', pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf('>', open + 1);
        if (close < 0) {
            if (unbalanced)
                *unbalanced = true;
            break;
        }
        items.append(text.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    return items;
}

QString decodeOptionText(const QByteArray &item)
{
    const QByteArray trimmed = item.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith('{') || !trimmed.endsWith('}'))
        return tesk::decodeFileName(trimmed);

    QByteArray bytes;
    bytes.reserve(trimmed.size() / 2);
    int high = -1;
    for (qsizetype i = 1; i + 1 < trimmed.size(); ++i) {
        const int v = hexValue(trimmed.at(i));
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char(high * 16 + v));
            high = -1;
        }
    }
    if (bytes.size() >= 2 && uchar(bytes.at(0)) == 0xfe && uchar(bytes.at(1)) == 0xff) {
        QString text;
        const qsizetype units = (bytes.size() - 2) / 2; // a final odd byte is ignored
        text.reserve(units);
        for (qsizetype i = 0; i < units; ++i) {
            const qsizetype at = 2 + 2 * i;
            text.append(QChar(char16_t(uchar(bytes.at(at)) << 8 | uchar(bytes.at(at + 1)))));
        }
        return text;
    }
    return tesk::decodeFileName(bytes);
}

void parseEngineOptions(PsEngineOptions &options, const QByteArray &text, QString *error)
{
    options = PsEngineOptions();
    bool unbalanced = false;
    const QList<QByteArray> items = cutOptionItems(text, &unbalanced);
    if (unbalanced && error)
        *error = QStringLiteral("unbalanced '<' in option string");

    // A value-taking option consumes the next item whatever it looks like; at the end of
    // the list its value is empty.
    qsizetype i = 0;
    auto takeValue = [&]() -> QByteArray { return i + 1 < items.size() ? items.at(++i) : QByteArray(); };

    for (; i < items.size(); ++i) {
        const QByteArray &item = items.at(i);
        if (!item.startsWith('-')) {
            if (i == 0)
                options.folder = folderOf(decodeOptionText(item));
            else
                options.inputs.append(decodeOptionText(item));
            continue;
        }
        if (item == "-c") {
            ++options.countC;
        } else if (item == "-v") {
            options.flagV = true;
        } else if (item == "-I") {
            options.skipFontInstall = true;
        } else if (item == "-2") {
            options.flag2 = true;
        } else if (item == "-g") {
            options.useBoundingBox = true;
        } else if (item == "-i") {
            options.flagI = true;
        } else if (item == "-t") {
            options.flagT = true;
        } else if (item == "-K") {
            options.flagK = true;
        } else if (item == "-f") {
            options.flagF = true;
        } else if (item == "-C") {
            options.flagC = true;
        } else if (item == "-B") {
            options.flagB = true;
        } else if (item == "-a") {
            options.optionA = decimalOrZero(takeValue());
        } else if (item == "-w") {
            options.pageWidth = decimalOrZero(takeValue());
        } else if (item == "-h") {
            options.pageHeight = decimalOrZero(takeValue());
        } else if (item == "-T") {
            options.tempFolder = decodeOptionText(takeValue());
        } else if (item == "-o") {
            options.outputPath = decodeOptionText(takeValue());
        } else if (item == "-d") {
            const QList<QByteArray> parts = takeValue().split('/');
            int *fields[] = {&options.pngDpi, &options.dpi2, &options.dpi3};
            for (qsizetype p = 0; p < parts.size() && p < 3; ++p)
                *fields[p] = decimalOrZero(parts.at(p));
        } else if (item == "-M") {
            storeSetting(options.settings, takeValue());
        } else if (item == "-m") {
            storeSetting(options.extras, takeValue());
        }
        // any other option is ignored
    }

    const QHash<QString, QString> &s = options.settings;
    const QHash<QString, QString> &x = options.extras;
    options.transmode = decimalOrZero(s.value(QStringLiteral("transmode"), QStringLiteral("0")));
    options.transdpi = decimalOrZero(s.value(QStringLiteral("transdpi"), QStringLiteral("144")));
    options.forcepdflevel = decimalOrZero(s.value(QStringLiteral("forcepdflevel"), QStringLiteral("0")));
    options.linearize = s.contains(QStringLiteral("linearize"));
    options.genpnga = s.contains(QStringLiteral("genpnga"));
    options.keeppdfboxes = s.contains(QStringLiteral("keeppdfboxes"));
    options.structured = x.contains(QStringLiteral("structured"));
    options.erewrite = x.contains(QStringLiteral("erewrite"));
    options.prewrite = x.contains(QStringLiteral("prewrite"));
    options.xpdfx = x.value(QStringLiteral("xpdfx"));
    options.xpdfxversion = x.value(QStringLiteral("xpdfxversion"));
    options.xpdfa = x.value(QStringLiteral("xpdfa"));
    options.xpdfaversion = x.value(QStringLiteral("xpdfaversion"));
    options.xpdfua = x.value(QStringLiteral("xpdfua"));
    options.xiccprofile = x.value(QStringLiteral("xiccprofile"));
    options.cmykprofile = s.value(QStringLiteral("cmykprofile"));
    options.rgbprofile = s.value(QStringLiteral("rgbprofile"));
    options.grayprofile = s.value(QStringLiteral("grayprofile"));
    const auto range = s.constFind(QStringLiteral("pdfpagerange"));
    if (range != s.constEnd()) {
        const QStringList parts = range->split(QLatin1Char(','));
        options.firstPage = decimalOrZero(parts.at(0));
        options.lastPage = parts.size() >= 2 ? decimalOrZero(parts.at(1)) : options.firstPage;
    }
}

int firstPageOfRange(const PsEngineOptions &options, int pageCount)
{
    return std::min(std::max(options.firstPage, 1), pageCount);
}

int lastPageOfRange(const PsEngineOptions &options, int pageCount)
{
    return options.lastPage > 0 && options.lastPage < pageCount ? options.lastPage : pageCount;
}

} // namespace teskpdf
