/*
 * Checks that all threads get the same FreeType library and that font faces can be opened and
 * closed, also by eight threads at once.
 */
#include "engine/resources/font_library.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace teskpdf;

TEST(FontLibrary, OneLibraryForEveryThread)
{
    std::vector<FT_Library> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Odd threads call initFontLibrary() and even ones fontLibrary(), so both ways in compete and
    // must give one result.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = i % 2 ? initFontLibrary() : fontLibrary(); });
    for (std::thread &t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (FT_Library lib : seen)
        EXPECT_EQ(lib, seen[0]);
}

TEST(FontLibrary, OpenAndCloseFaces)
{
    QFile file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "fonts-dejavu-core is missing";
    const QByteArray bytes = file.readAll();

    // Starts as a non-null value to show that a failed open resets the pointer to null.
    FT_Face face = reinterpret_cast<FT_Face>(1);
    const QByteArray junk("definitely not a font program");
    EXPECT_NE(openFontFace(fontLibrary(), reinterpret_cast<const uchar *>(junk.constData()), junk.size(), 0, &face), 0);
    EXPECT_EQ(face, nullptr);
    closeFontFace(face); // nothing to close

    // Faces opened concurrently from many threads all work.
    std::vector<std::thread> threads;
    std::vector<int> glyphs(8, 0);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // Each thread writes its own element of a vector that is no longer resized, so no lock is
        // needed. A thread whose opens all fail leaves 0, which the check below catches.
        threads.emplace_back([&bytes, &glyphs, i] {
            for (int round = 0; round < 20; ++round) {
                FT_Face f = nullptr;
                if (openFontFace(fontLibrary(), reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), 0, &f)
                    == 0) {
                    glyphs[i] = int(f->num_glyphs);
                    closeFontFace(f);
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int g : glyphs)
        EXPECT_GT(g, 1000);
}
