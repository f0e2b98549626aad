// shellhost: loads the document extensions the way the file manager does, from the registry,
// and prints what they answer. No QCoreApplication exists while an extension runs; only
// --screenshot makes a QApplication, after the extension calls.
//
//   shellhost register LIB | unregister LIB
//   shellhost thumbnail FILE CX OUT.png [--stat-fails]
//   shellhost infotip FILE
//   shellhost propsheet FILE... [--screenshot OUT.png]
#include "platform/com/com.h"
#include "platform/com/com_module.h"
#include "platform/registry/registry.h"
#include "platform/shell/extension_gdi.h"
#include "platform/shell/extension_shell.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace teskcom;
using teskplatform::Registry;

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID &, const IID &, void **);
using EntryFn = HRESULT (*)();

// The name and meaning of a result, for a reader of the error output.
const char *resultText(HRESULT hr)
{
    switch (hr) {
    case E_FAIL: return "E_FAIL (unspecified failure)";
    case E_UNEXPECTED: return "E_UNEXPECTED (unexpected failure)";
    case E_POINTER: return "E_POINTER (a required pointer is missing)";
    case E_INVALIDARG: return "E_INVALIDARG (an argument is not valid)";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY (out of memory)";
    case E_NOTIMPL: return "E_NOTIMPL (not implemented)";
    case E_NOINTERFACE: return "E_NOINTERFACE (the object does not offer that interface)";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE (the library does not serve that class)";
    case HRESULT_ALREADY_INITIALIZED: return "already initialized";
    default: return "unknown failure";
    }
}

// The result on standard output as the callers read it; a failure also named on standard error.
void printResult(const char *what, HRESULT hr)
{
    std::printf("%s 0x%08x\n", what, unsigned(hr));
    // Failures are the negative results; S_FALSE is printed without an error text.
    if (hr < 0)
        std::fprintf(stderr, "shellhost: failed with 0x%08x: %s\n", unsigned(hr), resultText(hr));
}

// Returns null after reporting the loader's message. RTLD_NOW makes unresolved symbols fail here
// and not in the middle of a call, and RTLD_LOCAL keeps the equally named entry points of several
// extensions apart.
void *openLibrary(const QString &path)
{
    // Never closed: the extensions never agree to be unloaded.
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        std::fprintf(stderr, "shellhost: cannot load %s: %s\n", qPrintable(path), dlerror());
    return library;
}

int registration(const QString &path, bool registering)
{
    void *library = openLibrary(path);
    if (!library)
        return 1;
    auto entry = reinterpret_cast<EntryFn>(dlsym(library, registering ? "DllRegisterServer" : "DllUnregisterServer"));
    if (!entry) {
        std::fprintf(stderr, "shellhost: no entry point in %s\n", qPrintable(path));
        return 1;
    }
    const HRESULT hr = entry();
    printResult("hresult", hr);
    // The exit code accepts S_OK alone, so another success code counts as a failure here.
    return hr == S_OK ? 0 : 1;
}

// Creates the object of a class registered under CLSID\{id}\InprocServer32.
HRESULT createFromClassId(const Registry &registry, const QString &classId, const IID &iid, void **object)
{
    *object = nullptr;
    CLSID clsid;
    if (!guidFromString(classId.toStdString(), &clsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    QString path;
    // The default value of the key holds the path of the library to load.
    if (registry.queryValue(Registry::ClassesRoot, QStringLiteral("CLSID\\%1\\InprocServer32").arg(classId), QString(),
                            &path)
        != Registry::Success)
        return CLASS_E_CLASSNOTAVAILABLE;
    void *library = openLibrary(path);
    if (!library)
        return E_FAIL;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject)
        return E_FAIL;
    IClassFactory *factory = nullptr;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (!succeeded(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    // The factory is needed for one object only. The object outlives it, and its code stays loaded
    // because the library is never closed.
    factory->Release();
    return hr;
}

// The handler of an interface for the file's extension: .ext\ShellEx\{iid}.
HRESULT createHandler(const QString &file, const IID &handlerId, const IID &iid, void **object)
{
    *object = nullptr;
    const Registry registry = Registry::load();
    // suffix() is the part after the last dot, so "a.tar.gz" looks under ".gz". The handler's
    // interface id names the subkey, whose default value is the class id.
    const QString key = QStringLiteral(".%1\\ShellEx\\%2")
                            .arg(QFileInfo(file).suffix(), QString::fromStdString(guidToString(handlerId)));
    QString classId;
    if (registry.queryValue(Registry::ClassesRoot, key, QString(), &classId) != Registry::Success) {
        std::fprintf(stderr, "shellhost: no handler under %s\n", qPrintable(key));
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return createFromClassId(registry, classId, iid, object);
}

// A read-only stream over a file, as the shell hands one to a thumbnail provider.
class FileStream final : public SingleInterfaceObject<IStream, IID_IStream> {
public:
    FileStream(const QString &path, bool statFails) : m_file(path), m_statFails(statFails) {}
    bool open() { return m_file.open(QIODevice::ReadOnly); }
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override
    {
        const qint64 got = m_file.read(static_cast<char *>(buffer), count);
        if (got < 0)
            return E_FAIL;
        if (read)
            *read = ULONG(got);
        // A short read at the end of the file is a success with S_FALSE; the caller has to look at
        // the count to know how many bytes are valid.
        return got == qint64(count) ? S_OK : S_FALSE;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *newPosition) override
    {
        // An unknown origin also lands on the file size here, but the next check rejects it before
        // anything moves. For a file of 100 bytes, a move of -10 from the end gives position 90.
        qint64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? m_file.pos() : m_file.size();
        if (origin > STREAM_SEEK_END || base + move < 0 || !m_file.seek(base + move))
            return E_INVALIDARG;
        if (newPosition)
            *newPosition = std::uint64_t(m_file.pos());
        return S_OK;
    }
    HRESULT Stat(STATSTG *stat, DWORD) override
    {
        // Lets a run check how a provider copes with a stream that cannot tell its size.
        if (m_statFails)
            return E_FAIL;
        *stat = STATSTG();
        stat->cbSize = std::uint64_t(m_file.size());
        return S_OK;
    }

private:
    QFile m_file;
    bool m_statFails;
};

// Loads the handler, initializes it with a stream, asks it for a bitmap and saves that as PNG.
// Returns 2 for missing arguments, which makes main print the usage, and 1 for a failure in any
// later step.
int thumbnail(const QStringList &args)
{
    if (args.size() < 3)
        return 2;
    const QString file = args.at(0);
    // Text that is not a number becomes 0 and is passed on to the provider as that size.
    const UINT cx = args.at(1).toUInt();
    const QString out = args.at(2);
    const bool statFails = args.contains(QStringLiteral("--stat-fails"));
    IInitializeWithStream *init = nullptr;
    // The class is registered under the thumbnail interface but is first asked for its
    // initialization interface, because it needs the stream before it can draw. The provider
    // interface is queried from the same object afterwards.
    HRESULT hr = createHandler(file, IID_IThumbnailProvider, IID_IInitializeWithStream,
                               reinterpret_cast<void **>(&init));
    if (!succeeded(hr)) {
        printResult("hresult", hr);
        return 1;
    }
    auto *stream = new FileStream(file, statFails);
    if (!stream->open()) {
        stream->Release();
        init->Release();
        printResult("hresult", E_FAIL);
        return 1;
    }
    hr = init->Initialize(stream, 0);
    // Gives up our reference at once; a provider that reads the stream later, in GetThumbnail,
    // must have taken its own.
    stream->Release();
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (succeeded(hr)) {
        IThumbnailProvider *provider = nullptr;
        hr = init->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void **>(&provider));
        if (succeeded(hr)) {
            hr = provider->GetThumbnail(cx, &bitmap, &alpha);
            provider->Release();
        }
    }
    init->Release();
    printResult("hresult", hr);
    if (hr != S_OK)
        return 1;
    BitmapView view;
    if (!bitmapView(bitmap, &view))
        return 1;
    std::printf("bitmap %d %d alpha %u\n", view.width, view.height, unsigned(alpha));
    // The image uses the section's pixels without copying them, so the bitmap may be deleted only
    // after the conversion and saving below. ARGB32 matches the byte order blue, green, red, alpha
    // on a little-endian machine.
    QImage image(view.bits, view.width, view.height, view.width * 4, QImage::Format_ARGB32);
    // RGB888 has no alpha, so the PNG shows the bare colour values, whatever their transparency.
    const bool saved = image.convertToFormat(QImage::Format_RGB888).save(out, "PNG");
    DeleteObject(bitmap);
    return saved ? 0 : 1;
}

int infotip(const QStringList &args)
{
    if (args.isEmpty())
        return 2;
    IPersistFile *persist = nullptr;
    // As with thumbnails, the class is found under the interface that answers but is first asked
    // for the one that takes the file.
    HRESULT hr = createHandler(args.at(0), IID_IQueryInfo, IID_IPersistFile, reinterpret_cast<void **>(&persist));
    if (!succeeded(hr)) {
        printResult("hresult", hr);
        return 1;
    }
    hr = persist->Load(reinterpret_cast<const WCHAR *>(args.at(0).utf16()), 0);
    WCHAR *tip = nullptr;
    if (succeeded(hr)) {
        IQueryInfo *info = nullptr;
        hr = persist->QueryInterface(IID_IQueryInfo, reinterpret_cast<void **>(&info));
        if (succeeded(hr)) {
            hr = info->GetInfoTip(0, &tip);
            info->Release();
        }
    }
    persist->Release();
    printResult("hresult", hr);
    // The tip belongs to the caller and comes from the COM allocator, so it is freed with
    // CoTaskMemFree. It stays null when an earlier step failed.
    if (tip) {
        std::printf("%s\n", QString::fromUtf16(tip).toUtf8().constData());
        CoTaskMemFree(tip);
    }
    return hr == S_OK ? 0 : 1;
}

// Pages handed over by the extensions, in order of arrival. acceptPage fills the list during
// AddPages; propsheet then destroys each page after printing it.
std::vector<HPROPSHEETPAGE> g_pages;

// The callback given to AddPages. The non-zero result tells the extension that the page was taken,
// so destroying it is now up to this program.
int acceptPage(HPROPSHEETPAGE page, std::intptr_t)
{
    g_pages.push_back(page);
    return 1;
}

// Dialog units at 6 x 13 base units, rounded half up.
int unitsX(int x)
{
    // A horizontal unit is a quarter of the base width, so x * 6 / 4, doubled to round in whole
    // numbers: 7 units are 10.5 pixels, and (84 + 4) / 8 gives 11.
    return (x * 6 * 2 + 4) / 8;
}
int unitsY(int y)
{
    // A vertical unit is an eighth of the base height: 4 units are 6.5 pixels, and (104 + 8) / 16
    // gives 7.
    return (y * 13 * 2 + 8) / 16;
}

// Rebuilds the page as a window of labels with the recorded texts and saves what the screen shows
// of it. It creates the QApplication itself, so it must run after the extension calls. Returns
// false when the window never appeared in time or the file could not be saved.
bool screenshotPage(const DialogTemplate &dialog, const QMap<int, QString> &texts, const QString &out)
{
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "shellhost";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(unitsX(dialog.width), unitsY(dialog.height));
    for (const DialogControl &control : dialog.controls) {
        auto *label = new QLabel(&window);
        label->setGeometry(unitsX(control.x), unitsY(control.y), unitsX(control.width), unitsY(control.height));
        // Keeps a text that contains markup, such as a file name with angle brackets, from being
        // rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        QString text = texts.value(control.id);
        // QLabel does not shorten text by itself, so the ellipsis is put in here, measured with
        // the label's own font and width.
        if (control.style & SS_ENDELLIPSIS)
            text = label->fontMetrics().elidedText(text, Qt::ElideRight, label->width());
        label->setText(text);
    }
    window.show();
    bool saved = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWindow *handle = window.windowHandle();
        // Until the window system has exposed the window, a grab would show whatever lies there
        // instead; the timer tries again 100 ms later.
        if (!handle || !handle->isExposed())
            return;
        poll.stop();
        QScreen *screen = handle->screen();
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        // Grabs from the screen and not from the widget, so the picture shows what a user would
        // see at that place.
        const QPixmap shot = screen->grabWindow(0, origin.x(), origin.y(), window.width(), window.height());
        saved = shot.save(out, "PNG");
        app.quit();
    });
    poll.start(100);
    // Ends the loop after 20 seconds if the window is never exposed; saved is then still false and
    // the run fails.
    QTimer::singleShot(20000, &app, &QApplication::quit);
    app.exec();
    return saved;
}

// Works in two passes: first the registered handlers are asked for their pages, then the collected
// pages are opened, printed and destroyed. A failing handler is reported and skipped without
// changing the exit code, which after the argument check depends on the screenshot alone.
int propsheet(const QStringList &args)
{
    QStringList files;
    QString screenshot;
    for (int i = 0; i < args.size(); ++i) {
        // Without a name after it, --screenshot is taken as a file like the other arguments.
        if (args.at(i) == QLatin1String("--screenshot") && i + 1 < args.size())
            screenshot = args.at(++i);
        else
            files.append(args.at(i));
    }
    if (files.isEmpty())
        return 2;
    const Registry registry = Registry::load();
    QStringList handlers;
    // The first file's extension selects the handlers, though they receive the whole selection.
    // The subkey names are themselves the class ids.
    registry.subkeys(Registry::ClassesRoot,
                     QStringLiteral("SystemFileAssociations\\.%1\\ShellEx\\PropertySheetHandlers")
                         .arg(QFileInfo(files.first()).suffix()),
                     &handlers);
    for (const QString &classId : handlers) {
        IShellExtInit *init = nullptr;
        HRESULT hr = createFromClassId(registry, classId, IID_IShellExtInit, reinterpret_cast<void **>(&init));
        if (!succeeded(hr)) {
            printResult("initialize", hr);
            continue;
        }
        IDataObject *data = createFileDataObject(files);
        hr = init->Initialize(nullptr, data, nullptr);
        // An extension that needs the selection after Initialize must have copied it or taken its
        // own reference.
        data->Release();
        printResult("initialize", hr);
        if (succeeded(hr)) {
            IShellPropSheetExt *sheet = nullptr;
            hr = init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void **>(&sheet));
            if (succeeded(hr)) {
                hr = sheet->AddPages(acceptPage, 0);
                sheet->Release();
            }
            printResult("addpages", hr);
        }
        // The extension object may be gone before its pages are opened below, so a page has to
        // keep alive what its dialog procedure needs.
        init->Release();
    }
    bool ok = true;
    for (HPROPSHEETPAGE handle : g_pages) {
        PROPSHEETPAGEW *page = propertySheetPage(handle);
        HWND window = createDialogWindow();
        // The dialog procedure gets the page's stored copy as lParam and reaches the extension's
        // own data through the lParam field in it.
        if (page->pfnDlgProc)
            page->pfnDlgProc(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(page));
        std::printf("title %s\n", page->pszTitle ? QString::fromUtf16(page->pszTitle).toUtf8().constData() : "");
        const QMap<int, QString> texts = dialogTexts(window);
        // The map is sorted, so the lines come out by ascending control id, whatever order the
        // texts were set in.
        for (auto it = texts.begin(); it != texts.end(); ++it)
            std::printf("control %d %s\n", it.key(), it.value().toUtf8().constData());
        // Puts the text out before a QApplication is started, so it is not lost if that ends the
        // process.
        std::fflush(stdout);
        if (!screenshot.isEmpty()) {
            // The template is looked up through the page's own module handle, because the dialogs
            // belong to the extension's library and not to this program.
            const DialogTemplate *dialog = findDialogTemplate(page->hInstance, page->pszTemplate);
            ok = dialog && screenshotPage(*dialog, texts, screenshot) && ok;
            // Only the first page is pictured, which also limits the run to a single QApplication.
            screenshot.clear();
        }
        destroyDialogWindow(window);
        // Runs the page's release callback, so this comes after the last use of the title and the
        // template.
        DestroyPropertySheetPage(handle);
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    // 2 stands for wrong usage: it remains for an unknown command or a wrong count for register,
    // and the other commands return it when arguments are missing.
    int code = 2;
    if ((command == QLatin1String("register") || command == QLatin1String("unregister")) && args.size() == 1)
        code = registration(args.at(0), command == QLatin1String("register"));
    else if (command == QLatin1String("thumbnail"))
        code = thumbnail(args);
    else if (command == QLatin1String("infotip"))
        code = infotip(args);
    else if (command == QLatin1String("propsheet"))
        code = propsheet(args);
    if (code == 2)
        std::fprintf(stderr, "usage: shellhost register LIB | unregister LIB | thumbnail FILE CX OUT.png "
                             "[--stat-fails] | infotip FILE | propsheet FILE... [--screenshot OUT.png]\n");
    std::fflush(stdout);
    return code;
}
