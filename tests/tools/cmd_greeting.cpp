// teskprobe greeting COUNTRY [--name TEXT] [--welcome] [--last NAME] [--random N]
//                    [--tips FILE] [--language CODE]: the suite's start greeting for the moment
// greetingNow gives (TESK_STARTDIALOG_NOW). Prints "occasion NAME" (or "occasion none"),
// "greeting TEXT", then "tip KEY TEXT" per tip of the greeting line in order.
#include "probe.h"

#include "apps/suite/app/start_greeting.h"

#include <QFile>

namespace {

// Turns the command line into one Te_StartGreeting record and prints what the suite derives from
// it. The first argument is the country; the loop collects the rest into locals whose defaults
// stand for options not given. Occasion, greeting text and tips all come from that one record, so
// they describe the same moment. Bad arguments end with 64 before any result is printed.
int greeting(const QStringList &args)
{
    const QString usage = QStringLiteral("usage: teskprobe greeting COUNTRY [--name TEXT] [--welcome] [--last NAME] "
                                         "[--random N] [--tips FILE] [--language CODE]\n");
    if (args.isEmpty()) {
        teskprobe::err(usage);
        return 64;
    }
    QString name;
    QString language = QStringLiteral("en");
    bool welcome = false;
    int last = 0;
    quint32 random = 0;
    QByteArray tips;
    for (int i = 1; i < args.size(); ++i) {
        const QString &option = args.at(i);
        if (option == QLatin1String("--welcome")) {
            welcome = true;
            continue;
        }
        // Apart from --welcome, each option needs a value, even an unknown one: a trailing "--foo"
        // ends here with the usage, while "--foo x" reaches the bad option message below.
        if (i + 1 >= args.size()) {
            teskprobe::err(usage);
            return 64;
        }
        // The increment consumes the value, so in "--name --welcome" the second word becomes the
        // name and sets no flag.
        const QString value = args.at(++i);
        bool ok = true;
        if (option == QLatin1String("--name")) {
            name = value;
        } else if (option == QLatin1String("--last")) {
            last = occasionFromName(value);
        } else if (option == QLatin1String("--random")) {
            random = value.toUInt(&ok);
        } else if (option == QLatin1String("--language")) {
            language = value;
        } else if (option == QLatin1String("--tips")) {
            QFile file(value);
            ok = file.open(QIODevice::ReadOnly);
            // After a failed open this reads nothing, and ok is already false, so the command
            // stops below before tips is used.
            tips = file.readAll();
        } else {
            ok = false;
        }
        if (!ok) {
            teskprobe::err(QStringLiteral("bad option %1 %2\n").arg(option, value));
            return 64;
        }
    }
    const Te_StartGreeting record(greetingNow(), language, args.at(0), name, welcome, tips, last, random);
    const QString occasion = occasionName(record.occasion());
    teskprobe::out(QStringLiteral("occasion %1\n").arg(occasion.isEmpty() ? QStringLiteral("none") : occasion));
    teskprobe::out(QStringLiteral("greeting %1\n").arg(record.greetingText()));
    for (const SuiteGreetingTip &tip : suiteGreetingTips(record))
        teskprobe::out(QStringLiteral("tip %1 %2\n").arg(tip.key, tip.text));
    return 0;
}

} // namespace

TESKPROBE_COMMAND("greeting",
                  "greeting COUNTRY [--name TEXT] [--welcome] [--last NAME] [--random N] [--tips FILE] "
                  "[--language CODE]",
                  greeting);
