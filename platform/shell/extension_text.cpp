/*
 * Derives the interface language and the short size text from the system locale.
 * StrFormatByteSizeEx formats the complete text first and copies it out only if it fits, so a
 * caller never sees a cut number. Its flags are ignored: values are rounded to the nearest digit.
 */
#include "platform/shell/extension_text.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <cstring>

namespace teskcom {

LANGID GetUserDefaultUILanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty())
        return LANG_NEUTRAL;
    switch (QLocale(languages.first()).language()) {
    case QLocale::German: return LANG_GERMAN;
    case QLocale::English: return LANG_ENGLISH;
    case QLocale::French: return LANG_FRENCH;
    case QLocale::Italian: return LANG_ITALIAN;
    default: return LANG_NEUTRAL;
    }
}

namespace {

QString byteSizeText(std::uint64_t size)
{
    const QLocale locale = QLocale::system();
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(locale.toString(qulonglong(size)));
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(size) / 1024.0;
    int unit = 0;
    for (;;) {
        // The limits lie where rounding would add a digit: 9.995 would become 10.00 with two
        // decimals, so it is shown with one, as 10.0.
        const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
        const double factor = std::pow(10.0, decimals);
        const double shown = std::round(value * factor) / factor;
        // Tested on the rounded value: 1023488 bytes are 999.5 KB, which rounds to 1000 and so
        // becomes 0.98 MB. The unit limit keeps the index inside the table.
        if (shown >= 1000.0 && unit < 5) {
            value /= 1024.0;
            ++unit;
            continue;
        }
        return QStringLiteral("%1 %2").arg(locale.toString(shown, 'f', decimals), QLatin1String(units[unit]));
    }
}

} // namespace

HRESULT StrFormatByteSizeEx(std::uint64_t size, DWORD, WCHAR *buffer, UINT bufferSize)
{
    if (!buffer || bufferSize == 0)
        return E_INVALIDARG;
    const QString text = byteSizeText(size);
    if (UINT(text.size()) + 1 > bufferSize) {
        buffer[0] = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(buffer, text.utf16(), std::size_t(text.size()) * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return S_OK;
}

} // namespace teskcom
