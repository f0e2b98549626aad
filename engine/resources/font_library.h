// The process's one FreeType library, and the only place where FreeType faces are created and
// destroyed (under one process-wide lock, as FreeType requires for its library object).
#pragma once

#include <QBasicMutex>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace teskpdf {

// The FreeType library, created by the first call of this or fontLibrary(); null when
// FT_Init_FreeType failed, which is not retried. Never throws. Thread-safe.
FT_Library initFontLibrary();

// As initFontLibrary(), but throws PdfException 1000 "Couldn't initialize FreeType" when the
// library could not be created.
FT_Library fontLibrary();

// The lock held around each single face creation and destruction, and around nothing else.
QBasicMutex &fontLibraryMutex();

// FT_New_Memory_Face under the lock. The face reads the caller's bytes without copying them:
// they must stay alive and unchanged until closeFontFace. Returns FreeType's error code
// (0 = success); on failure *face is null and there is nothing to close.
FT_Error openFontFace(FT_Library library, const uchar *data, qint64 size, int faceIndex, FT_Face *face);

// As openFontFace, with FreeType's incremental interface: the face reads each glyph's
// description through glyphs (which must outlive the face) instead of the data's glyf table.
FT_Error openIncrementalFontFace(FT_Library library, const uchar *data, qint64 size, void *glyphs, FT_Face *face);

// FT_Done_Face under the lock. A null face is ignored.
void closeFontFace(FT_Face face);

} // namespace teskpdf
