// Finding an installed font by name: the standard PDF font names mapped to the core font files,
// file names in the font folders, and two indexes of face names (from the registered font list
// and from the names inside those files), with common substitutes for the standard names.
#pragma once

#include "platform/fonts/host_font_sources.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

namespace teskpdf {

struct HostFontEntry {
    QString path;
    int faceIndex = 0;
};

using HostFontIndex = QHash<QString, HostFontEntry>;

// One host's fonts. The two indexes are built on first use, each once; thread-safe.
class HostFontLookup {
public:
    // folders: the machine font folder first, then the user's (either may be empty).
    // indexCacheFile (may be empty: none) keeps the names read from each font file together
    // with the file's path, size and modification time, so that a later process opens only the
    // files that changed since; it is rewritten when something changed and is not required.
    HostFontLookup(QString machineFolder, QString userFolder, QList<teskplatform::RegisteredFont> machineFonts,
                   QList<teskplatform::RegisteredFont> userFonts, QString indexCacheFile = QString());

    // The path of a font file for the name and its face index (0 when not found); empty when
    // nothing is found. standard is true only when the path comes from the standard font file
    // table; aliased is true when it comes from either standard table (the file table or the
    // aliases of the standard names) or from the installed faces of a standard PostScript
    // font's design (teskplatform::standardFontFaces, tried before the aliases), not from the
    // name itself. Names holding "/", "\", ":" or
    // ".." are never tried as file names. Never throws.
    QString find(const QString &fontName, int *faceIndex = nullptr, bool *standard = nullptr, bool *aliased = nullptr);

    // Lower-case face name -> file and face, from the registered font lists.
    const HostFontIndex &registryIndex();
    // Lower-case PostScript names and "family style" names of the faces of the registered files.
    const HostFontIndex &fileIndex();
    // The font files fileIndex opened (not found in the index cache file) to build it.
    int filesOpened() const { return m_filesOpened; }

private:
    QString m_machineFolder;
    QString m_userFolder;
    QList<teskplatform::RegisteredFont> m_machineFonts;
    QList<teskplatform::RegisteredFont> m_userFonts;
    std::once_flag m_registryOnce;
    std::once_flag m_fileOnce;
    HostFontIndex m_registryIndex;
    HostFontIndex m_fileIndex;
    QString m_indexCacheFile;
    int m_filesOpened = 0;
};

// Where the process's host font lookup keeps its index cache: a file in the user's cache
// folder; empty when there is none.
QString hostFontIndexCacheFile();

// The process's host fonts (from the platform's font folders and lists, read once).
HostFontLookup &hostFontLookup();

// hostFontLookup().find(...).
QString findHostFont(const QString &fontName, int *faceIndex = nullptr, bool *standard = nullptr,
                     bool *aliased = nullptr);

// The three lookup keys of a font name: trimmed lower case, '-' as blanks, and with
// " regular" added or removed.
QStringList hostFontKeys(const QString &fontName);

} // namespace teskpdf
