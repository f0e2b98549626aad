/*
 * Copies text in one pass, replacing units that would disturb a log line with visible escapes;
 * surrogate pairs are taken first, as a whole.
 */
#include "base/log_text.h"

namespace tesk {

QString escapeLogText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        if (u == '\n') {
            out.append(u"\\n");
        } else if (u == '\r') {
            out.append(u"\\r");
        } else if (u == '\t') {
            out.append(u"\\t");
        } else if (u < 0x20 || u == 0x7f) {
            out.append(QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QChar(u'0')));
        } else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 || c.isSurrogate()) {
            out.append(QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QChar(u'0')));
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace tesk
