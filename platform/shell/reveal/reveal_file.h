// Shows a file in the desktop's file manager: asked over D-Bus
// (org.freedesktop.FileManager1.ShowItems with the file's URL); when the session bus is
// unreachable or the call fails, the containing folder is opened through QDesktopServices.
// No shell is involved: the path travels as one URL. A library of its own because it needs
// Qt D-Bus and Gui, which the other users of platform/shell do not link.
#pragma once

#include <QString>

// True when the file manager or the folder handler took the request.
bool revealFile(const QString &path);
