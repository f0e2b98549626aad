// Loads the translations below argv[1] for the system language, then prints the code and,
// for each "context:text" argument after it, what the text becomes, one a line.
#include "apps/about/about_arguments.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString code = uiLanguageCode();
    loadTranslations(QString::fromLocal8Bit(argv[1]), code);
    std::printf("%s\n", qPrintable(code));
    for (int i = 2; i < argc; ++i) {
        const QByteArray pair(argv[i]);
        const int colon = pair.indexOf(':');
        std::printf("%s\n", qPrintable(QCoreApplication::translate(pair.left(colon).constData(),
                                                                   pair.mid(colon + 1).constData())));
    }
    return 0;
}
