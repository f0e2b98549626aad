/*
 * Finds an installed font file, and the face within it, for a font name from a document. A lookup
 * tries file names in the font folders, then an index of registered names, then an index of names
 * read from the font files themselves, and last substitute faces for the standard PDF fonts. Both
 * indexes are built on first need and then stay unchanged. Reading names out of files is the slow
 * part, so those are kept in a cache file between processes and checked against file size and
 * modification time.
 */
#include "engine/resources/host_fonts.h"

#include "engine/resources/font_library.h"
#include "platform/fonts/standard_fonts.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace teskpdf {
namespace {

// Pairs a standard PDF font name with the file name Windows uses for its counterpart; the name
// must match exactly, including case.
struct StandardFile {
    const char *name;
    const char *file;
};
const StandardFile kStandardFiles[] = {
    {"Helvetica", "arial.ttf"},
    {"Helvetica-Bold", "arialbd.ttf"},
    {"Helvetica-Oblique", "ariali.ttf"},
    {"Helvetica-BoldOblique", "arialbi.ttf"},
    {"Times-Roman", "times.ttf"},
    {"Times-Bold", "timesbd.ttf"},
    {"Times-Italic", "timesi.ttf"},
    {"Times-BoldItalic", "timesbi.ttf"},
    {"Courier", "cour.ttf"},
    {"Courier-Bold", "courbd.ttf"},
    {"Courier-Oblique", "couri.ttf"},
    {"Courier-BoldOblique", "courbi.ttf"},
    {"Symbol", "symbol.ttf"},
    {"ZapfDingbats", "wingding.ttf"},
};

// The key has the form hostFontKeys produces, lower case with spaces for hyphens, so
// "Helvetica-BoldOblique" finds the row "helvetica boldoblique". The names are index keys and are
// tried in order, which makes the first the preferred one.
struct AliasRow {
    const char *key;
    QList<const char *> names;
};
const QList<AliasRow> &aliasRows()
{
    static const QList<AliasRow> rows = {
        {"helvetica", {"helvetica", "arial", "liberation sans", "dejavu sans"}},
        {"helvetica bold", {"helvetica bold", "arial bold", "liberation sans bold", "dejavu sans bold"}},
        {"helvetica oblique", {"helvetica oblique", "arial italic", "liberation sans italic"}},
        {"helvetica boldoblique", {"helvetica bold oblique", "arial bold italic", "liberation sans bold italic"}},
        {"times roman", {"times roman", "times new roman", "liberation serif", "dejavu serif"}},
        {"times bold", {"times bold", "times new roman bold", "liberation serif bold"}},
        {"times italic", {"times italic", "times new roman italic", "liberation serif italic"}},
        {"times bolditalic", {"times bold italic", "times new roman bold italic", "liberation serif bold italic"}},
        {"courier", {"courier", "courier new", "liberation mono", "dejavu sans mono"}},
        {"courier bold", {"courier bold", "courier new bold", "liberation mono bold"}},
        {"courier oblique", {"courier oblique", "courier new italic", "liberation mono italic"}},
        {"courier boldoblique", {"courier bold oblique", "courier new bold italic", "liberation mono bold italic"}},
        {"symbol", {"symbol"}},
        {"zapfdingbats", {"zapf dingbats", "zapfdingbats", "wingdings"}},
    };
    return rows;
}

const char *standardFile(const QString &name)
{
    for (const StandardFile &row : kStandardFiles) {
        if (name == QLatin1String(row.name))
            return row.file;
    }
    return nullptr;
}

// A name that could reach outside the font folders when used as a file name.
bool hasPathCharacters(const QString &name)
{
    // The colon is included because on Windows a drive prefix such as "C:" leaves the folder
    // without any slash.
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':'))
           || name.contains(QLatin1String(".."));
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// Adds registered fonts to the index under their lower-case names. A name already present is kept,
// so the order of calls and of the list decides which font wins.
void addRegistered(HostFontIndex &index, const QList<teskplatform::RegisteredFont> &fonts, const QString &folder,
                   const QString &machineFolder)
{
    for (const teskplatform::RegisteredFont &font : fonts) {
        const QString lower = font.file.toLower();
        // Restricts the index to outline font files; Windows also registers bitmap fonts in other
        // formats.
        if (font.file.isEmpty()
            || !(lower.endsWith(QLatin1String(".ttf")) || lower.endsWith(QLatin1String(".ttc"))
                 || lower.endsWith(QLatin1String(".otf"))))
            continue;
        QString path = QDir::isRelativePath(font.file) ? QDir(folder).filePath(font.file) : font.file;
        if (!isFile(path)) {
            // A registered path that does not exist gets a second try under its bare file name in
            // the machine folder. With no machine folder that path would be relative to the
            // working directory, so the entry is dropped.
            path = QDir(machineFolder).filePath(QFileInfo(font.file).fileName());
            if (machineFolder.isEmpty() || !isFile(path))
                continue;
        }
        QString valueName = font.name;
        // Registered names end in a format note and can list several faces: "Cambria & Cambria
        // Math (TrueType)" is cut to "Cambria & Cambria Math" and gives "cambria" as face 0 and
        // "cambria math" as face 1.
        const qsizetype paren = valueName.lastIndexOf(QLatin1String(" ("));
        if (paren > 0)
            valueName.truncate(paren);
        const QStringList parts = valueName.split(QLatin1String(" & "));
        for (int i = 0; i < parts.size(); ++i) {
            const QString key = parts[i].trimmed().toLower();
            // An empty part is skipped but still counts in i, so the names after it keep their
            // face numbers.
            if (!key.isEmpty() && !index.contains(key))
                index.insert(key, {path, i});
        }
    }
}

// The names of one font file's faces, in the order fileIndex enters them, with the file's size
// and modification time when they were read.
struct FileFaces {
    // Size and time together decide whether cached names still hold; a change in either makes
    // fileIndex read the file again.
    qint64 size = -1;
    qint64 modified = 0;
    QList<QPair<QString, int>> names;
};

constexpr quint32 kIndexCacheMagic = 0x54464958; // "TFIX"
// Has to change with the layout of the cache or with the names readFaceNames makes: entries are
// otherwise accepted on file size and time alone, and old ones would stay in use.
constexpr quint32 kIndexCacheVersion = 1;
// Bounds a damaged cache file cannot make the reader go past.
constexpr qint32 kMostCachedFiles = 1 << 20;
constexpr qint32 kMostCachedNames = 1 << 16;

// The cached names by path; empty when the file is missing, of another version or damaged.
QHash<QString, FileFaces> readIndexCache(const QString &fileName)
{
    QHash<QString, FileFaces> files;
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return files;
    QDataStream in(&file);
    // Fixes the encoding whatever Qt the program runs with; writeIndexCache must set the same
    // version.
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    if (magic != kIndexCacheMagic || version != kIndexCacheVersion || count < 0 || count > kMostCachedFiles)
        return files;
    // The status check ends the loop at the first short read, so a truncated file does not run
    // through the full count it claims.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString path;
        FileFaces faces;
        qint32 names = 0;
        in >> path >> faces.size >> faces.modified >> names;
        if (names < 0 || names > kMostCachedNames)
            return {};
        for (qint32 j = 0; j < names && in.status() == QDataStream::Ok; ++j) {
            QString key;
            qint32 face = 0;
            in >> key >> face;
            faces.names.append({key, face});
        }
        files.insert(path, std::move(faces));
    }
    // A short read may have left a half-filled entry in the map, so everything is discarded rather
    // than the last entry alone.
    if (in.status() != QDataStream::Ok)
        return {};
    return files;
}

// Replaces the cache file whole; a failure leaves the old one (or none) and is not reported:
// the index is then built again by the next process.
void writeIndexCache(const QString &fileName, const QStringList &paths, const QHash<QString, FileFaces> &files)
{
    if (fileName.isEmpty())
        return;
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_4);
    qint32 count = 0;
    // The count precedes the records and must match them, so paths without an entry are left out
    // here exactly as in the loop below. Cached files no longer in paths are not written and so
    // drop out of the cache.
    for (const QString &path : paths)
        count += files.contains(path) ? 1 : 0;
    out << kIndexCacheMagic << kIndexCacheVersion << count;
    for (const QString &path : paths) {
        const auto it = files.constFind(path);
        if (it == files.constEnd())
            continue;
        out << path << it->size << it->modified << qint32(it->names.size());
        for (const auto &name : it->names)
            out << name.first << qint32(name.second);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit; without the commit the
    // earlier cache stays as it was.
    if (out.status() == QDataStream::Ok)
        file.commit();
}

// The names of the faces of a font file, read through FreeType.
QList<QPair<QString, int>> readFaceNames(FT_Library library, const QString &path)
{
    QList<QPair<QString, int>> names;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    // Mapped rather than read: only the tables naming the faces are touched, so large
    // collections do not pass through memory whole while the index is built.
    QByteArray readBytes;
    const qint64 size = file.size();
    // An empty file or a failed mapping falls back to reading the contents. The mapping lasts as
    // long as the QFile, so each face is closed inside the loop, before file goes away.
    const uchar *bytes = size > 0 ? file.map(0, size) : nullptr;
    if (!bytes) {
        readBytes = file.readAll();
        bytes = reinterpret_cast<const uchar *>(readBytes.constData());
    }
    // readBytes is still null when the mapping succeeded, and the file size then gives the length.
    const qint64 byteCount = readBytes.isNull() ? size : readBytes.size();
    // FreeType keeps the face number in the low 16 bits of the index, with higher bits choosing a
    // named instance, hence the bound. The loop ends sooner at the first face that does not open
    // or after the last one in the file.
    for (int index = 0; index <= 0xFFFF; ++index) {
        FT_Face face = nullptr;
        if (openFontFace(library, bytes, byteCount, index, &face) != 0)
            break;
        // The PostScript name goes in before the family name; a face may lack it.
        if (const char *ps = FT_Get_Postscript_Name(face))
            names.append({QString::fromLatin1(ps).toLower(), index});
        QString family = QString::fromLatin1(face->family_name ? face->family_name : "");
        const QString style = QString::fromLatin1(face->style_name ? face->style_name : "");
        // A style other than Regular is appended: Arial with Bold gives "arial bold", Arial with
        // Regular just "arial".
        if (!style.isEmpty() && style.compare(QLatin1String("Regular"), Qt::CaseInsensitive) != 0)
            family += QLatin1Char(' ') + style;
        family = family.toLower();
        if (!family.isEmpty())
            names.append({family, index});
        // Read before the face is closed, since closing it frees the record.
        const FT_Long faces = face->num_faces;
        closeFontFace(face);
        if (index + 1 >= faces)
            break;
    }
    return names;
}

} // namespace

// An empty result turns caching off: the reader then returns nothing and the writer does nothing.
QString hostFontIndexCacheFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1String("/tesk/host-font-index");
}

// Spellings to look up, from the most literal on. "Arial-Bold" gives "arial-bold", "arial bold"
// and "arial bold regular"; "Foo Regular" gives "foo regular" twice and then "foo", 8 being the
// length of " regular".
QStringList hostFontKeys(const QString &fontName)
{
    const QString k1 = fontName.trimmed().toLower();
    QString k2 = k1;
    k2.replace(QLatin1Char('-'), QLatin1Char(' '));
    QString k3;
    if (k2.endsWith(QLatin1String(" regular")))
        k3 = k2.left(k2.size() - 8).trimmed();
    else
        k3 = k2 + QLatin1String(" regular");
    return {k1, k2, k3};
}

// Stores the lists and folders and reads no files; the indexes are built by the first lookup that
// needs them.
HostFontLookup::HostFontLookup(QString machineFolder, QString userFolder,
                               QList<teskplatform::RegisteredFont> machineFonts,
                               QList<teskplatform::RegisteredFont> userFonts, QString indexCacheFile)
    : m_machineFolder(std::move(machineFolder)), m_userFolder(std::move(userFolder)),
      m_machineFonts(std::move(machineFonts)), m_userFonts(std::move(userFonts)),
      m_indexCacheFile(std::move(indexCacheFile))
{
}

// call_once makes concurrent first callers wait for a single build, and the index is not changed
// after it. Machine fonts are added first and so win over user fonts of the same name.
const HostFontIndex &HostFontLookup::registryIndex()
{
    std::call_once(m_registryOnce, [this] {
        addRegistered(m_registryIndex, m_machineFonts, m_machineFolder, m_machineFolder);
        addRegistered(m_registryIndex, m_userFonts, m_userFolder, m_machineFolder);
    });
    return m_registryIndex;
}

// Indexes the names inside the registered files, reusing cached names where the file is unchanged.
// If FreeType cannot be started, the index keeps what cached files gave up to that point, the
// cache file is left alone, and the build is not repeated.
const HostFontIndex &HostFontLookup::fileIndex()
{
    std::call_once(m_fileOnce, [this] {
        const HostFontIndex &registry = registryIndex();
        QStringList paths;
        for (const HostFontEntry &entry : registry)
            paths.append(entry.path);
        // The registry index is a hash without stable order and lists a collection once per face.
        // Sorting and removing duplicates reads each file once and makes the same file win a
        // shared name on every run.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        QHash<QString, FileFaces> cached = readIndexCache(m_indexCacheFile);
        // Differing counts reveal files that have gone. If one went and another came, the counts
        // agree, but the new path misses in the loop and sets the flag there.
        bool changed = cached.size() != paths.size();
        FT_Library library = nullptr;
        for (const QString &path : paths) {
            const QFileInfo info(path);
            const qint64 size = info.size();
            const qint64 modified = info.lastModified().toMSecsSinceEpoch();
            auto it = cached.find(path);
            if (it == cached.end() || it->size != size || it->modified != modified) {
                // The library is started at the first file that must be read, so a fully valid
                // cache needs no FreeType at all.
                if (!library && !(library = initFontLibrary()))
                    return;
                ++m_filesOpened;
                changed = true;
                // Stored even when no names were found, so an unreadable file is not opened again
                // by later processes until its size or time changes.
                it = cached.insert(path, FileFaces{size, modified, readFaceNames(library, path)});
            }
            for (const auto &name : it->names) {
                if (!m_fileIndex.contains(name.first))
                    m_fileIndex.insert(name.first, {path, name.second});
            }
        }
        if (changed)
            writeIndexCache(m_indexCacheFile, paths, cached);
    });
    return m_fileIndex;
}

// Returns the path of the first match or an empty string. The three output pointers may be null;
// they are reset at the start, so a miss or a plain match leaves face 0 and both flags false.
QString HostFontLookup::find(const QString &fontName, int *faceIndex, bool *standard, bool *aliased)
{
    if (faceIndex)
        *faceIndex = 0;
    if (standard)
        *standard = false;
    if (aliased)
        *aliased = false;
    const char *stdFile = standardFile(fontName);
    const bool fileNamesAllowed = !fontName.isEmpty() && !hasPathCharacters(fontName);
    // Everything is tried in the machine folder before the user folder, so a file named after the
    // font there wins over a standard file in the user folder.
    for (const QString &folder : {m_machineFolder, m_userFolder}) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QDir dir(folder);
        // The name comes from the fixed table, so it needs no check for path characters. The file
        // is a counterpart of the named font, which is why aliased is set along with standard.
        if (stdFile && isFile(dir.filePath(QLatin1String(stdFile)))) {
            if (standard)
                *standard = true;
            if (aliased)
                *aliased = true;
            return dir.filePath(QLatin1String(stdFile));
        }
        if (!fileNamesAllowed)
            continue;
        QString noSpaces = fontName;
        noSpaces.remove(QLatin1Char(' '));
        // The last candidate covers files named without spaces: "Times New Roman" also tries
        // "TimesNewRoman.ttf". The face stays 0, for a collection too.
        for (const QString &candidate : {fontName + QLatin1String(".ttf"), fontName + QLatin1String(".otf"),
                                         fontName + QLatin1String(".ttc"), noSpaces + QLatin1String(".ttf")}) {
            if (isFile(dir.filePath(candidate)))
                return dir.filePath(candidate);
        }
    }

    const QStringList keys = hostFontKeys(fontName);
    auto hit = [faceIndex](const HostFontEntry &entry) {
        if (faceIndex)
            *faceIndex = entry.faceIndex;
        return entry.path;
    };
    // Asked before the file index because it needs no font opened. All spellings are tried here
    // first, so a looser spelling in the registry beats an exact one in the files.
    const HostFontIndex &registry = registryIndex();
    for (const QString &key : keys) {
        const auto it = registry.constFind(key);
        if (it != registry.constEnd())
            return hit(*it);
    }
    // Reached when the registry has no match; the first such lookup pays for building the index,
    // later ones reuse it.
    const HostFontIndex &files = fileIndex();
    for (const QString &key : keys) {
        const auto it = files.constFind(key);
        if (it != files.constEnd())
            return hit(*it);
    }
    // A face name of the standard tables, in the registry first, then in the files' names.
    const auto indexed = [&registry, &files](const QString &face) -> const HostFontEntry * {
        // Returns pointers into the two indexes, which stay valid because neither changes once
        // built.
        auto it = registry.constFind(face);
        if (it != registry.constEnd())
            return &*it;
        it = files.constFind(face);
        return it != files.constEnd() ? &*it : nullptr;
    };
    // A standard PostScript name the host has no font of: an installed face of the same design.
    if (const auto standardFaces = teskplatform::standardFontFaces(fontName)) {
        // The faces are tried in the order given, and a hit is marked aliased because the font
        // found is not the one named.
        for (const QString &face : standardFaces->faces) {
            if (const HostFontEntry *entry = indexed(face)) {
                if (aliased)
                    *aliased = true;
                return hit(*entry);
            }
        }
    }
    // The last resort, through the alias table: "Courier-Bold" has the spelling "courier bold",
    // whose row leads to "courier new bold" and then "liberation mono bold". Names without a row
    // fall through to the empty result.
    for (const QString &key : keys) {
        for (const AliasRow &row : aliasRows()) {
            if (key != QLatin1String(row.key))
                continue;
            for (const char *alias : row.names) {
                if (const HostFontEntry *entry = indexed(QLatin1String(alias))) {
                    if (aliased)
                        *aliased = true;
                    return hit(*entry);
                }
            }
        }
    }
    return QString();
}

HostFontLookup &hostFontLookup()
{
    // One instance serves the whole process, so the registered fonts are listed once and the
    // indexes are shared by all callers. C++ runs this initialisation once even when threads
    // arrive together.
    static HostFontLookup lookup(teskplatform::machineFontFolder(), teskplatform::userFontFolder(),
                                 teskplatform::machineRegisteredFonts(), teskplatform::userRegisteredFonts(),
                                 hostFontIndexCacheFile());
    return lookup;
}

QString findHostFont(const QString &fontName, int *faceIndex, bool *standard, bool *aliased)
{
    return hostFontLookup().find(fontName, faceIndex, standard, aliased);
}

} // namespace teskpdf
