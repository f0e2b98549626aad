// Shared libraries opened at their first use instead of at start.
//
// A program that calls a large library on some of its paths only (the GUI library, which draws
// pages but is not needed to copy them) links, in place of that library, the stubs that
// cmake/delay_load_stubs.py writes for it (tesk_delay_load() in cmake/Tesk.cmake). The first
// call of any of the library's functions opens it; each function is looked up at its first
// call. A library that cannot be opened, or that lacks a function, ends the program with a
// message on standard error and exit code 127, as the dynamic loader does at start.
//
// The address of a function taken in the program is its stub's, not the library's own: the
// program must not compare it with an address the library hands out (a signal of the library's
// classes connected by member pointer would not be found).
#pragma once

#include <cstddef>

namespace tesk {

// A copy, in the program, of data the library exports (a vtable), filled when it opens.
struct DelayedData {
    void *copy;
    const char *name;
    std::size_t size;
};

// One library, as the stubs lay it out; the handle is set once the library is open.
struct DelayedLibrary {
    void *handle;
    const char *soname;
    const DelayedData *data;
    std::size_t dataCount;
};

// A function's slot (its address once known; until then the way to the resolver) followed by
// its name.
struct DelayedSymbol {
    void *address;
    char name[1];
};

} // namespace tesk

// Called by the stubs: opens the library if needed, looks the symbol up, fills its slot and
// returns the address.
extern "C" void *teskDelayResolve(tesk::DelayedLibrary *library, tesk::DelayedSymbol *symbol);
