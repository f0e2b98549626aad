// Life cycles and results of the three classes, in process.
#include "platform/shell/extension_gdi.h"
#include "shellext/propertytab/propertytab_shlext.h"
#include "shellext/thumbnail/thumbnail_shlext.h"
#include "shellext/tooltip/tooltip_shlext.h"

#include "tests/shellext/common/container_writer.h"
#include "tests/support/peak_memory.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace teskshellext {
namespace {

using namespace teskcom;

// A stream over bytes in memory that counts its references.
class MemoryStream final : public IStream {
public:
    // The test owns each stream and hands out bare pointers, so the reference count is only a
    // record of who still holds one; no count ever deletes the stream.
    explicit MemoryStream(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    HRESULT QueryInterface(const IID &, void **) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override
    {
        // Noted before the failure check, so this is the largest size asked for, whatever was
        // delivered.
        largestRead = std::max(largestRead, count);
        if (failReads)
            return E_FAIL;
        // At the end of the data n is 0: the call still succeeds, and only the 0 in *read tells
        // the caller that nothing is left.
        const qint64 n = std::min<qint64>(count, m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.constData() + m_pos, std::size_t(n));
        m_pos += n;
        *read = ULONG(n);
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *) override
    {
        // Only absolute moves are served. A position equal to the size is accepted, and a read
        // from there yields 0 bytes.
        if (origin != STREAM_SEEK_SET || move > m_bytes.size())
            return E_INVALIDARG;
        m_pos = move;
        return S_OK;
    }
    HRESULT Stat(STATSTG *stat, DWORD) override
    {
        if (failStat)
            return E_FAIL;
        stat->cbSize = std::uint64_t(m_bytes.size());
        return S_OK;
    }
    // Starts at 1 for the test itself, so 2 means that one other holder exists.
    ULONG refs = 1;
    ULONG largestRead = 0;
    bool failStat = false;
    bool failReads = false;

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
};

// Makes a T through the module and returns it as interface I, with one reference that the caller
// must release. EXPECT is used because gtest's ASSERT macros need a function returning void; after
// a failure the pointer may be null.
template <typename T, typename I>
I *create(Module &module, const IID &iid)
{
    I *object = nullptr;
    EXPECT_EQ(createObject<T>(module, iid, reinterpret_cast<void **>(&object)), S_OK);
    return object;
}

TEST(ExtensionObjects, ThumbnailInitializeOnceAndInOrder)
{
    Module module;
    auto *init = create<CTeskThumbnailShlExt, IInitializeWithStream>(module, IID_IInitializeWithStream);
    IThumbnailProvider *provider = nullptr;
    ASSERT_EQ(init->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void **>(&provider)), S_OK);
    HBITMAP bitmap = nullptr;
    // Starts at a value other than WTSAT_UNKNOWN, so the check after the failed call shows that
    // GetThumbnail() writes it even when it fails.
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    EXPECT_EQ(provider->GetThumbnail(64, &bitmap, &alpha), E_UNEXPECTED);
    EXPECT_EQ(alpha, WTSAT_UNKNOWN);
    EXPECT_EQ(provider->GetThumbnail(64, nullptr, &alpha), E_POINTER);
    // A refused null stream does not use up the single initialization: the call with the first
    // stream below still succeeds.
    EXPECT_EQ(init->Initialize(nullptr, 0), E_INVALIDARG);

    MemoryStream first(teskshellext::testing::oldContainer(24660, QByteArray("not a png")));
    MemoryStream second(QByteArray("other"));
    EXPECT_EQ(init->Initialize(&first, 0), S_OK);
    EXPECT_EQ(init->Initialize(&second, 0), HRESULT_ALREADY_INITIALIZED);
    // Two references are the test's own and the object's. The second stream stays at 1 because a
    // refused stream is not kept.
    EXPECT_EQ(first.refs, 2u);
    EXPECT_EQ(second.refs, 1u);
    // The first stream is the one read: an old-format document whose PNG does not decode.
    EXPECT_EQ(provider->GetThumbnail(64, &bitmap, &alpha), E_FAIL);
    EXPECT_EQ(bitmap, nullptr);
    // Both pointers lead to one object, so giving up this one leaves it alive through init, and
    // the module stays locked.
    provider->Release();
    EXPECT_GT(module.lockCount(), 0);
    // The last reference goes here. The object must then give back both its hold on the stream,
    // from 2 to 1, and its lock on the module.
    init->Release();
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(module.lockCount(), 0);
}

TEST(ExtensionObjects, StreamDeviceReadsInChunksAndReportsFailures)
{
    // 0x280000 bytes are two and a half times the 0x100000 limit checked below, so readAll() needs
    // at least three requests. The odd byte at 0x1fffff is the last one of the second full chunk,
    // where a slip in joining chunks would show.
    QByteArray bytes(0x280000, 'x');
    bytes[0x1fffff] = 'y';
    MemoryStream stream(bytes);
    {
        IStreamDevice device(&stream);
        EXPECT_EQ(stream.refs, 2u);
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so that the
        // requests the stream sees are those of the device.
        ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        EXPECT_FALSE(device.isSequential());
        EXPECT_EQ(device.size(), bytes.size());
        EXPECT_FALSE(device.seek(-1));
        ASSERT_TRUE(device.seek(0));
        EXPECT_EQ(device.readAll(), bytes);
        EXPECT_EQ(stream.largestRead, 0x100000u);
        EXPECT_EQ(device.write("z"), -1);
        // The size was right a moment ago and is 0 now, so the device asks the stream each time
        // instead of remembering its first answer.
        stream.failStat = true;
        EXPECT_EQ(device.size(), 0);
        stream.failReads = true;
        ASSERT_TRUE(device.seek(0));
        char c;
        // A failed read must give -1, since 0 would look like the end of the data.
        EXPECT_EQ(device.read(&c, 1), -1);
    }
    EXPECT_EQ(stream.refs, 1u);
}

TEST(ExtensionObjects, BitmapsKeepSmallImagesAndFitLargeOnes)
{
    EXPECT_EQ(imageToBitmap(QImage(), 10), nullptr);
    QImage image(30, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_EQ(imageToBitmap(image, 0), nullptr);
    // A limit of 64 already holds the 30 by 10 image, which is not enlarged. A limit of 15 halves
    // the width, and the height follows from 10 to 5 to keep the proportions.
    for (auto [cx, w, h] : {std::tuple{64u, 30, 10}, {15u, 15, 5}}) {
        HBITMAP bitmap = imageToBitmap(image, cx);
        BitmapView view;
        ASSERT_TRUE(bitmapView(bitmap, &view));
        EXPECT_EQ(view.width, w);
        EXPECT_EQ(view.height, h);
        EXPECT_EQ(view.bits[2], 0xff); // red, in blue-green-red-alpha order
        EXPECT_EQ(view.bits[3], 0xff);
        // The bitmap belongs to the caller, so each round deletes its own.
        DeleteObject(bitmap);
    }
}

TEST(ExtensionObjects, InfoTipNeedsALoadedFile)
{
    Module module;
    auto *persist = create<CTeskTooltipShlExt, IPersistFile>(module, IID_IPersistFile);
    IQueryInfo *info = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IQueryInfo, reinterpret_cast<void **>(&info)), S_OK);
    // A non-null marker that is never followed: it proves that a failing GetInfoTip() clears the
    // pointer.
    WCHAR *tip = reinterpret_cast<WCHAR *>(1);
    EXPECT_EQ(info->GetInfoTip(0, &tip), E_FAIL);
    EXPECT_EQ(tip, nullptr);
    EXPECT_EQ(info->GetInfoTip(0, nullptr), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr, 0), E_INVALIDARG);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_TeskTooltipShlExt);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    DWORD flags = 7;
    EXPECT_EQ(info->GetInfoFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    void *other = nullptr;
    EXPECT_EQ(persist->QueryInterface(IID_IThumbnailProvider, &other), E_NOINTERFACE);
    info->Release();
    persist->Release();
    EXPECT_EQ(module.lockCount(), 0);
}

// Kept outside the test because keepPage() is a plain function with no captures. The test must
// empty it after destroying the page, or a stale handle would remain.
std::vector<HPROPSHEETPAGE> g_pages;
int keepPage(HPROPSHEETPAGE page, std::intptr_t)
{
    g_pages.push_back(page);
    // A nonzero result tells AddPages() that the page was taken; from then on the receiver has to
    // destroy it.
    return 1;
}

TEST(ExtensionObjects, PageOutlivesItsObjectAndHoldsTheModule)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.tkma");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(teskshellext::testing::currentContainer(1, {}, {}));
    // Closed before the extension opens the same path, so that no bytes are still waiting in
    // QFile's buffer.
    file.close();

    Module module;
    registerPageTemplate(module);
    auto *init = create<CTeskPropertyTabShlExt, IShellExtInit>(module, IID_IShellExtInit);
    IShellPropSheetExt *sheet = nullptr;
    ASSERT_EQ(init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void **>(&sheet)), S_OK);
    EXPECT_EQ(sheet->AddPages(keepPage, 0), E_UNEXPECTED);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    // A directory is refused, and the object stays uninitialized: AddPages() answers E_UNEXPECTED
    // as it did before.
    IDataObject *folder = createFileDataObject({dir.path()});
    EXPECT_EQ(init->Initialize(nullptr, folder, nullptr), E_FAIL);
    folder->Release();
    EXPECT_EQ(sheet->AddPages(keepPage, 0), E_UNEXPECTED);
    EXPECT_EQ(sheet->ReplacePage(0, keepPage, 0), E_NOTIMPL);

    IDataObject *data = createFileDataObject({path});
    EXPECT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
    data->Release();
    EXPECT_EQ(sheet->AddPages(keepPage, 0), S_OK);
    ASSERT_EQ(g_pages.size(), 1u);
    sheet->Release();
    init->Release();
    EXPECT_GT(module.lockCount(), 0); // the page still holds the module

    PROPSHEETPAGEW *page = propertySheetPage(g_pages.front());
    const DialogTemplate *dialog = findDialogTemplate(page->hInstance, page->pszTemplate);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->controls.size(), 18);
    HWND window = createDialogWindow();
    // Plays the part of the property sheet, which passes the page structure as the LPARAM of
    // WM_INITDIALOG.
    EXPECT_EQ(page->pfnDlgProc(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(page)), 1);
    EXPECT_EQ(dialogTexts(window).value(202), "doc.tkma");
    destroyDialogWindow(window);
    // The page held the last lock, so the count can reach 0 only after this call.
    DestroyPropertySheetPage(g_pages.front());
    g_pages.clear();
    EXPECT_EQ(module.lockCount(), 0);
}

TEST(ExtensionObjects, LibraryNeverAgreesToUnloadAndServesOnlyItsClass)
{
    void *library = dlopen(THUMBNAIL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
    auto getClassObject = reinterpret_cast<HRESULT (*)(const CLSID &, const IID &, void **)>(
        dlsym(library, "DllGetClassObject"));
    ASSERT_TRUE(canUnload && getClassObject);
    // Asked before any object exists and again after the factory is released, so the refusal does
    // not depend on objects being alive.
    EXPECT_EQ(canUnload(), S_FALSE);
    void *object = nullptr;
    EXPECT_EQ(getClassObject(CLSID_TeskTooltipShlExt, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    IClassFactory *factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_TeskThumbnailShlExt, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    // The class is served here, but its object lacks this interface, hence E_NOINTERFACE and not
    // CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IQueryInfo, &object), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IThumbnailProvider, nullptr), E_POINTER);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
}

} // namespace
} // namespace teskshellext

// A PNG thumbnail is decoded only when each chunk lies within the data: a chunk that claims
// more had the PNG reader set aside that much memory first.
TEST(ExtensionObjects, ThumbnailChunksMustFitTheData)
{
    QImage picture(5, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    // A chunk begins with a 4-byte length before its type, so stepping back 4 from the name gives
    // the start of the chunk.
    const qsizetype iend = png.lastIndexOf("IEND") - 4;
    ASSERT_GT(iend, 8);
    // A text chunk before IEND that claims 0x70000000 bytes, as a damaged file had.
    QByteArray lying = png.left(iend) + QByteArray::fromHex("70000000") + "tEXt" + "date" + png.mid(iend);
    // IEND takes 12 bytes, so cutting 20 also removes 8 from the chunk before it. The last row
    // ends exactly between chunks: all that remain fit, yet the data is refused because IEND is
    // absent.
    const struct {
        const char *what;
        QByteArray data;
        bool fits;
    } rows[] = {
        {"a whole PNG", png, true},
        {"a chunk longer than the data", lying, false},
        {"cut inside a chunk", png.left(png.size() - 20), false},
        {"no IEND", png.left(iend), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(teskshellext::pngChunksFit(row.data), row.fits);
        teskshellext::DocumentMetadata metadata;
        metadata.thumbnail = row.data;
        metadata.thumbnailFormat = "PNG";
        testsupport::PeakMemory peak;
        const QImage decoded = teskshellext::decodeThumbnail(metadata);
        EXPECT_EQ(decoded.isNull(), !row.fits);
        // Growth means something only if the peak could be reset first; otherwise the memory check
        // is skipped.
        if (peak.isReset()) {
            // 64 << 20 is 67,108,864, far below the 1,879,048,192 that the lying chunk claims, so
            // setting that much aside would fail here.
            EXPECT_LT(peak.growth(), 64 << 20);
        }
    }
}
