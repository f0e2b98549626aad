/*
 * Hands out one FreeType library, made on first use, and opens and closes faces on it under one
 * mutex. Both openers clear the output face, check their arguments before taking the lock and
 * clear the face again when FreeType reports an error, so the result can go to closeFontFace
 * either way. The mutex is not recursive: a thread that already holds it would deadlock in these
 * calls.
 */
#include "engine/resources/font_library.h"

#include "engine/cos/pdf_exception.h"

#include <QMutexLocker>

#include FT_INCREMENTAL_H

#include <limits>

namespace teskpdf {
namespace {

FT_Library &libraryStatic()
{
    // The initialiser of a function-local static runs once even when threads race here, so no lock
    // is needed.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0)
            lib = nullptr;
        return lib;
    }();
    return library;
}

} // namespace

FT_Library initFontLibrary()
{
    return libraryStatic();
}

FT_Library fontLibrary()
{
    FT_Library lib = libraryStatic();
    if (!lib)
        throwPdfException(PdfErrFacility, QStringLiteral("Couldn't initialize FreeType"));
    return lib;
}

QBasicMutex &fontLibraryMutex()
{
    static QBasicMutex mutex;
    return mutex;
}

FT_Error openFontFace(FT_Library library, const uchar *data, qint64 size, int faceIndex, FT_Face *face)
{
    *face = nullptr;
    if (!library)
        return FT_Err_Invalid_Library_Handle;
    // FT_Long has 32 bits on 64-bit Windows, where the cast below would cut a larger size short.
    if (size < 0 || size > qint64(std::numeric_limits<FT_Long>::max()))
        return FT_Err_Invalid_Argument;
    QMutexLocker lock(&fontLibraryMutex());
    const FT_Error error = FT_New_Memory_Face(library, data, FT_Long(size), FT_Long(faceIndex), face);
    if (error != 0)
        *face = nullptr;
    return error;
}

FT_Error openIncrementalFontFace(FT_Library library, const uchar *data, qint64 size, void *glyphs, FT_Face *face)
{
    *face = nullptr;
    if (!library)
        return FT_Err_Invalid_Library_Handle;
    if (size < 0 || size > qint64(std::numeric_limits<FT_Long>::max()))
        return FT_Err_Invalid_Argument;
    FT_Parameter parameter;
    parameter.tag = FT_PARAM_TAG_INCREMENTAL;
    parameter.data = glyphs;
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY | FT_OPEN_PARAMS;
    args.memory_base = data;
    args.memory_size = FT_Long(size);
    args.num_params = 1;
    args.params = &parameter;
    QMutexLocker lock(&fontLibraryMutex());
    const FT_Error error = FT_Open_Face(library, &args, 0, face);
    if (error != 0)
        *face = nullptr;
    return error;
}

void closeFontFace(FT_Face face)
{
    if (!face)
        return;
    QMutexLocker lock(&fontLibraryMutex());
    FT_Done_Face(face);
}

} // namespace teskpdf
