/*
 * Answers each query from one of two sources: the JSON file named by the environment, or the
 * host's directories. Every public function asks arrangedFonts first and looks at the host only
 * when it returns no object at all. Nothing is kept between calls, so each one reads the variable
 * again and then parses the file or walks the folders anew.
 */
#include "platform/fonts/host_font_sources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <optional>

namespace teskplatform {
namespace {

const char kEnvironmentVariable[] = "TESK_HOST_FONTS";

// The JSON description named by the environment, or nothing when the variable is unset.
std::optional<QJsonObject> arrangedFonts()
{
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    // Only this case returns nullopt, which sends the callers to the real host.
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("host fonts: cannot read '%s'", qPrintable(path));
        // An empty object, not nullopt: a broken description then yields empty folders and lists,
        // and the host's real fonts do not slip into a test.
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning("host fonts: '%s' is not a JSON object", qPrintable(path));
        return QJsonObject();
    }
    return doc.object();
}

QList<RegisteredFont> listFrom(const QJsonObject &object, const char *key)
{
    QList<RegisteredFont> list;
    // Order and duplicates are kept as written. A missing or non-array member gives no turns of
    // the loop, while an array element that is not an object still adds an entry with empty name
    // and file.
    for (const QJsonValue &value : object.value(QLatin1String(key)).toArray()) {
        const QJsonObject entry = value.toObject();
        list.append({entry.value(QLatin1String("name")).toString(), entry.value(QLatin1String("file")).toString()});
    }
    return list;
}

QString userFolderOnHost()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1String("/.local/share");
    return base + QLatin1String("/fonts");
}

// Font files under the folders, sorted by path so that the listing is stable. Links to
// directories are not followed, so a link cycle cannot make the walk endless.
QList<RegisteredFont> scan(const QStringList &folders)
{
    QStringList paths;
    for (const QString &folder : folders) {
        // A folder that does not exist simply yields no files.
        QDirIterator it(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The lower-case copy serves only the suffix test, so "ARIAL.TTF" is accepted and its
            // path keeps its case.
            const QString lower = path.toLower();
            if (lower.endsWith(QLatin1String(".ttf")) || lower.endsWith(QLatin1String(".otf"))
                || lower.endsWith(QLatin1String(".ttc")))
                paths.append(path);
        }
    }
    // Sorting covers all folders together, so files under /usr/local/share/fonts come before those
    // under /usr/share/fonts whatever order the folders were given in.
    std::sort(paths.begin(), paths.end());
    QList<RegisteredFont> list;
    list.reserve(paths.size());
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const bool openType = info.suffix().compare(QLatin1String("otf"), Qt::CaseInsensitive) == 0;
        // Only the last suffix is dropped: "Foo.Bar.otf" is listed as "Foo.Bar (OpenType)".
        // Collections ending in .ttc count as TrueType. Files with the same base name in different
        // folders all stay in the list, under equal names.
        list.append({info.completeBaseName() + (openType ? QLatin1String(" (OpenType)") : QLatin1String(" (TrueType)")),
                     info.absoluteFilePath()});
    }
    return list;
}

} // namespace

QString machineFontFolder()
{
    if (const auto arranged = arrangedFonts())
        return arranged->value(QLatin1String("fontFolder")).toString();
    return QStringLiteral("/usr/share/fonts");
}

QString userFontFolder()
{
    if (const auto arranged = arrangedFonts())
        return arranged->value(QLatin1String("userFontFolder")).toString();
    return userFolderOnHost();
}

QList<RegisteredFont> machineRegisteredFonts()
{
    if (const auto arranged = arrangedFonts())
        return listFrom(*arranged, "machineFonts");
    // The second folder lies outside machineFontFolder(), which works because scanned entries
    // carry absolute paths.
    return scan({QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts")});
}

QList<RegisteredFont> userRegisteredFonts()
{
    if (const auto arranged = arrangedFonts())
        return listFrom(*arranged, "userFonts");
    return scan({userFolderOnHost()});
}

} // namespace teskplatform
