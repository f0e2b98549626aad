// Where the host's installed fonts are: the two font folders and the two lists of registered
// font files (value name -> file), as the font lookup expects them from the host.
//
// On Linux the lists come from a scan of the font directories: the machine list from
// /usr/share/fonts and /usr/local/share/fonts, the user list from the user's font folder
// ($XDG_DATA_HOME/fonts, else ~/.local/share/fonts), keeping .ttf, .otf and .ttc files. Each
// file is listed under its base name followed by " (TrueType)" or " (OpenType)", with its
// absolute path. The machine font folder is /usr/share/fonts.
//
// When the environment variable TESK_HOST_FONTS names a JSON file, everything comes from it
// instead (for tests):
//   { "fontFolder": "/dir", "userFontFolder": "/dir2",
//     "machineFonts": [ { "name": "Arial (TrueType)", "file": "arial.ttf" }, ... ],
//     "userFonts": [ ... ] }
// Missing members give an empty folder or list; an unreadable or malformed file gives a
// warning and nothing at all.
#pragma once

#include <QList>
#include <QString>

namespace teskplatform {

struct RegisteredFont {
    QString name; // value name, e.g. "Cambria & Cambria Math (TrueType)"
    QString file; // a file name relative to its font folder, or an absolute path
};

// The machine-wide font folder; empty when there is none.
QString machineFontFolder();
// The user's font folder; empty when there is none.
QString userFontFolder();
// The registered font files of the machine and of the user, in listing order.
QList<RegisteredFont> machineRegisteredFonts();
QList<RegisteredFont> userRegisteredFonts();

} // namespace teskplatform
