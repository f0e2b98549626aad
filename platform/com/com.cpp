/*
 * Defines the interface ids and small helpers of a COM-style layer: GUIDs to and from text, wide
 * string length, task memory and the release of a storage medium. The helpers share no state and
 * don't call one another. Memory from CoTaskMemAlloc goes back through CoTaskMemFree, while a
 * medium brings its own release function.
 */
#include "platform/com/com.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace teskcom {

// IQueryInfo and IThumbnailProvider carry the ids the shell looks up as handler keys; the
// other ids belong to this layer.
const IID IID_IUnknown = {0x7e5a0000, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IClassFactory = {0x7e5a0001, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IShellExtInit = {0x7e5a0002, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IShellPropSheetExt = {0x7e5a0003, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IPersist = {0x7e5a0004, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IPersistFile = {0x7e5a0005, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IQueryInfo = {0x00021500, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IInitializeWithStream = {0x7e5a0006, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IThumbnailProvider = {0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};
const IID IID_IStream = {0x7e5a0007, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IDataObject = {0x7e5a0008, 0x1c2b, 0x4d3e, {0x9a, 0x10, 0x5b, 0x61, 0x00, 0x00, 0x00, 0x01}};

std::string guidToString(const GUID &g)
{
    // The braced form takes 38 characters plus the terminating NUL, 39 of these 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

bool guidFromString(const std::string &input, GUID *guid)
{
    std::string text = input;
    // Braces are optional but come as a pair; a text with just one fails the checks below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return false;
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // Rejects both a missing dash at these four positions and a dash anywhere else.
        if (dash != (c == '-'))
            return false;
        if (dash)
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        hex += c;
    }
    auto field = [&hex](std::size_t from, std::size_t count) {
        return std::strtoull(hex.substr(from, count).c_str(), nullptr, 16);
    };
    // Nothing is stored until the whole text has passed, so a failure leaves the caller's GUID
    // unchanged. Of the 32 digits, data4[0] takes those at 16 and 17, data4[7] those at 30 and 31.
    guid->data1 = std::uint32_t(field(0, 8));
    guid->data2 = std::uint16_t(field(8, 4));
    guid->data3 = std::uint16_t(field(12, 4));
    for (int i = 0; i < 8; ++i)
        guid->data4[i] = std::uint8_t(field(16 + 2 * i, 2));
    return true;
}

std::size_t wideLength(const WCHAR *text)
{
    // Counts WCHAR units, not characters, and needs a non-null, zero-terminated text.
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

void *CoTaskMemAlloc(std::size_t size)
{
    return std::malloc(size);
}

void CoTaskMemFree(void *memory)
{
    std::free(memory);
}

void ReleaseStgMedium(STGMEDIUM *medium)
{
    if (medium && medium->release && medium->hGlobal)
        medium->release(medium->hGlobal);
    // Clearing the fields makes a second call harmless; a handle without a release function is
    // dropped, not freed.
    if (medium) {
        medium->hGlobal = nullptr;
        medium->release = nullptr;
        medium->tymed = 0;
    }
}

} // namespace teskcom
