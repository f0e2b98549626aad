/*
 * Scans a line of content stream syntax from left to right and stops at the first token that may
 * paint. Operands are stepped over by their own rules, so text inside strings, names or comments
 * is never taken for an operator. What remains is looked up in a table of harmless operators.
 */
#include "engine/pdf/marking_operators.h"

#include "engine/cos/pdf_syntax.h"

#include <QSet>

namespace teskpdf {

namespace {

bool isTokenEnd(char c)
{
    return isPdfWhitespace(c) || isPdfDelimiter(c);
}

const QSet<QByteArray> &nonMarkingOperators()
{
    static const QSet<QByteArray> table = {
        "w",  "J",  "j",  "M",  "d",  "ri",  "i",   "gs",  "q",  "Q",   "cm",   "m",     "l",    "c",  "v",
        "y",  "h",  "re", "n",  "W",  "W*",  "BT",  "ET",  "Tc", "Tw",  "Tz",   "TL",    "Tf",   "Tr", "Ts",
        "Td", "TD", "Tm", "T*", "d0", "d1",  "CS",  "cs",  "SC", "SCN", "sc",   "scn",   "G",    "g",  "RG",
        "rg", "K",  "k",  "MP", "DP", "BMC", "BDC", "EMC", "BX", "EX",  "true", "false", "null",
    };
    return table;
}

} // namespace

bool containsMarkingOperator(const QByteArray &line)
{
    const auto *p = reinterpret_cast<const uchar *>(line.constData());
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = p[i];
        if (isPdfWhitespace(char(c)) || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
            ++i;
        } else if (c == '%') {
            i = skipPdfComment(line.constData(), n, i);
            if (i >= n)
                return false;
        } else if (c == '(') {
            // Parentheses nest, so "(a(b)c)" runs through depths 1, 2, 1, 0 and ends at the last
            // one. A backslash skips the next byte, which keeps "\)" from closing the string.
            int depth = 0;
            for (;;) {
                if (i >= n)
                    return false;
                const uchar s = p[i++];
                if (s == '\\')
                    ++i;
                else if (s == '(')
                    ++depth;
                else if (s == ')' && --depth == 0)
                    break;
            }
        } else if (c == '<') {
            if (i + 1 < n && p[i + 1] == '<') {
                i += 2;
            } else {
                while (i < n && p[i] != '>')
                    ++i;
                if (i >= n)
                    return false;
                ++i;
            }
        } else if (c == '/') {
            ++i;
            while (i < n && !isTokenEnd(p[i]))
                ++i;
            if (i >= n)
                return false;
        } else {
            const qsizetype start = i;
            while (i < n && !isTokenEnd(p[i]))
                ++i;
            if (i == start) {
                ++i; // a lone delimiter such as ")"
                continue;
            }
            if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
                continue;
            // An operator absent from the table counts as marking, so an unknown one errs towards
            // true. In "0 0 m 9 9 l S" the operators m and l are found, S is not, and the result
            // is true.
            if (!nonMarkingOperators().contains(line.mid(start, i - start)))
                return true;
        }
    }
    return false;
}

} // namespace teskpdf
