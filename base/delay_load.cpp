/*
 * Resolves a stub's first call: teskDelayResolve gets the handle from openLibrary, looks the
 * function up and stores its address in the symbol's slot. The handle is published only after the
 * data copies are filled, so a thread that sees it also sees complete copies. A failure ends the
 * process in fail(), so no caller has to handle a null result.
 */
#include "base/delay_load.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

namespace tesk {

namespace {

std::mutex &openMutex()
{
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void fail(const char *what, const char *name, const char *detail)
{
    char program[256] = "program";
    // readlink adds no terminator, so one byte is kept back for it; when it fails, the text
    // "program" stays.
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n > 0)
        program[n] = '\0';
    const char *base = std::strrchr(program, '/');
    std::fprintf(stderr, "%s: %s %s: %s\n", base ? base + 1 : program, what, name, detail ? detail : "");
    std::fflush(stderr);
    // Skips exit handlers and static destructors, which might call into the library that could not
    // be loaded.
    _exit(127);
}

// The size the library gives its own symbol, to catch a library that changed since the build.
std::size_t symbolSize(void *address)
{
    Dl_info info;
    void *entry = nullptr;
    if (!dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry)
        return 0;
    return static_cast<const ElfW(Sym) *>(entry)->st_size;
}

void *openLibrary(DelayedLibrary *library)
{
    void *handle = __atomic_load_n(&library->handle, __ATOMIC_ACQUIRE);
    if (handle)
        return handle;
    const std::lock_guard<std::mutex> lock(openMutex());
    // Another thread may have opened the library while this one waited for the lock.
    if (library->handle)
        return library->handle;
    handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        fail("cannot open shared object", library->soname, dlerror());
    // The copies of the library's data are complete before any of its functions is reached.
    for (std::size_t i = 0; i < library->dataCount; ++i) {
        const DelayedData &data = library->data[i];
        void *real = dlsym(handle, data.name);
        if (!real)
            fail("undefined symbol", data.name, library->soname);
        if (symbolSize(real) != data.size)
            fail("symbol of another size than at build time", data.name, library->soname);
        std::memcpy(data.copy, real, data.size);
    }
    __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
    return handle;
}

} // namespace

} // namespace tesk

extern "C" void *teskDelayResolve(tesk::DelayedLibrary *library, tesk::DelayedSymbol *symbol)
{
    void *handle = tesk::openLibrary(library);
    void *address = dlsym(handle, symbol->name);
    if (!address)
        tesk::fail("undefined symbol", symbol->name, library->soname);
    // Threads racing here store the same address, so no lock is needed.
    __atomic_store_n(&symbol->address, address, __ATOMIC_RELEASE);
    return address;
}
