// Fuzzes the start greeting with outside text: the bytes are the catalogue's tips and, up to
// the first newline, the user's first name. Reading, the greeting sentence, the tips of the
// greeting line and the choice of the first tip must neither crash nor hang.
#include "apps/suite/app/start_greeting.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString name = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QDateTime moment(QDate(2027, 3, 28), QTime(10, 0));
    const Te_StartGreeting greeting(moment, QStringLiteral("es_la"), QStringLiteral("DE"), name, false, bytes, 4,
                                    0xFFFFFFFFu);
    if (greeting.greetingText().isEmpty())
        std::abort();
    const QList<SuiteGreetingTip> tips = suiteGreetingTips(greeting);
    // The six tips of the suite are always there.
    if (tips.size() < 6)
        std::abort();
    const int first = firstTipIndex(tips, QStringLiteral("suite:0"), 7);
    if (first < 0 || first >= tips.size())
        std::abort();
    return 0;
}
