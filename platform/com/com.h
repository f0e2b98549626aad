// A small COM-like layer of our own: GUIDs, result codes, the abstract interfaces the document
// extensions implement or receive, and task memory. Method order follows the platform's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace teskcom {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using WCHAR = char16_t;

// Zero and positive codes mean success and negative ones mean failure. S_FALSE is therefore a
// success that carries a second answer, and code that must tell the two apart has to compare with
// S_OK.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast moves the top bit of the unsigned literal into the sign: 0x80004005 becomes
// -2147467259. That is what lets succeeded() work with one comparison.
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
// HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)
constexpr HRESULT HRESULT_ALREADY_INITIALIZED = HRESULT(0x800704DFu);

inline bool succeeded(HRESULT hr)
{
    return hr >= 0;
}

// The members fill 16 bytes without padding, and the defaulted comparison checks them one by one,
// including all eight bytes of data4. Interface lookups depend on this exact match.
struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    bool operator==(const GUID &other) const = default;
};
using IID = GUID;
using CLSID = GUID;

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string guidToString(const GUID &guid);
// Parses the form above (braces optional, either case); false on anything else.
bool guidFromString(const std::string &text, GUID *guid);

// Wide text of the platform, zero-terminated.
std::size_t wideLength(const WCHAR *text);

// Memory from this function goes back through CoTaskMemFree, not through delete or free, even when
// another module releases it.
void *CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void *memory);

// The destructors of the interfaces are protected and not virtual, so deleting through an
// interface pointer does not compile. An object ends through Release, where the implementing class
// deletes itself with its full type.
class IUnknown {
public:
    // A successful query hands the caller one reference, which it must release. The
    // implementations in the module header return E_POINTER for a null object, and on an unknown
    // iid they store null before returning E_NOINTERFACE.
    virtual HRESULT QueryInterface(const IID &iid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    // Returns the references left, but callers should not build logic on the number: the class
    // factory returns a fixed 1 here and a fixed 2 from AddRef.
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    // A non-null outer asks for aggregation, which the module's class factory refuses. On success
    // the new object's only reference belongs to the caller.
    virtual HRESULT CreateInstance(IUnknown *outer, const IID &iid, void **object) = 0;
    // Nonzero adds a lock on the module and zero takes one away, so calls must come in balanced
    // pairs.
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

enum : std::uint16_t { CF_HDROP = 15 };
// Both constants are 1 but belong in different fields, dwAspect and tymed. The compiler accepts a
// mix-up.
enum : DWORD { DVASPECT_CONTENT = 1, TYMED_HGLOBAL = 1 };

// The fields have no initial values, so whoever builds a request must set every one, unlike
// STGMEDIUM, which starts empty.
struct FORMATETC {
    std::uint16_t cfFormat;
    void *ptd;
    DWORD dwAspect;
    std::int32_t lindex;
    DWORD tymed;
};

// A storage medium; the stand-in's HGLOBAL is a pointer to memory of the shell layer.
struct STGMEDIUM {
    DWORD tymed = 0;
    void *hGlobal = nullptr;
    // Frees hGlobal; set by whoever filled the medium.
    void (*release)(void *) = nullptr;
};
void ReleaseStgMedium(STGMEDIUM *medium);

class IDataObject : public IUnknown {
public:
    virtual HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) = 0;

protected:
    ~IDataObject() = default;
};

// Handle types are pointers to distinct structs that are only declared, so passing an HKEY where
// an HBITMAP is expected fails to compile.
struct HKEY__;
using HKEY = HKEY__ *;
struct ITEMIDLIST;

class IShellExtInit : public IUnknown {
public:
    virtual HRESULT Initialize(const ITEMIDLIST *folder, IDataObject *data, HKEY key) = 0;

protected:
    ~IShellExtInit() = default;
};

struct PROPSHEETPAGE_HANDLE;
using HPROPSHEETPAGE = PROPSHEETPAGE_HANDLE *;
using LPFNADDPROPSHEETPAGE = int (*)(HPROPSHEETPAGE page, std::intptr_t param);

class IShellPropSheetExt : public IUnknown {
public:
    virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, std::intptr_t param) = 0;
    virtual HRESULT ReplacePage(UINT pageId, LPFNADDPROPSHEETPAGE replaceWith, std::intptr_t param) = 0;

protected:
    ~IShellPropSheetExt() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID *classId) = 0;

protected:
    ~IPersist() = default;
};

// Because this extends IPersist, an object that offers it can answer IID_IPersist with the same
// pointer.
class IPersistFile : public IPersist {
public:
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const WCHAR *fileName, DWORD mode) = 0;
    virtual HRESULT Save(const WCHAR *fileName, int remember) = 0;
    virtual HRESULT SaveCompleted(const WCHAR *fileName) = 0;
    virtual HRESULT GetCurFile(WCHAR **fileName) = 0;

protected:
    ~IPersistFile() = default;
};

class IQueryInfo : public IUnknown {
public:
    virtual HRESULT GetInfoTip(DWORD flags, WCHAR **tip) = 0;
    virtual HRESULT GetInfoFlags(DWORD *flags) = 0;

protected:
    ~IQueryInfo() = default;
};

enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };

struct STATSTG {
    WCHAR *pwcsName = nullptr;
    DWORD type = 0;
    std::uint64_t cbSize = 0;
};

class IStream : public IUnknown {
public:
    virtual HRESULT Read(void *buffer, ULONG count, ULONG *read) = 0;
    // The move is signed and counts from the origin: in a stream of 100 bytes, -10 with
    // STREAM_SEEK_END leads to position 90.
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *newPosition) = 0;
    virtual HRESULT Stat(STATSTG *stat, DWORD flags) = 0;

protected:
    ~IStream() = default;
};

class IInitializeWithStream : public IUnknown {
public:
    virtual HRESULT Initialize(IStream *stream, DWORD mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

struct BITMAP_HANDLE;
using HBITMAP = BITMAP_HANDLE *;
enum WTS_ALPHATYPE : DWORD { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

class IThumbnailProvider : public IUnknown {
public:
    virtual HRESULT GetThumbnail(UINT cx, HBITMAP *bitmap, WTS_ALPHATYPE *alpha) = 0;

protected:
    ~IThumbnailProvider() = default;
};

// These need external linkage and one address each, since SingleInterfaceObject takes its
// identifier as a reference template argument.
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IShellExtInit;
extern const IID IID_IShellPropSheetExt;
extern const IID IID_IPersist;
extern const IID IID_IPersistFile;
extern const IID IID_IQueryInfo;
extern const IID IID_IInitializeWithStream;
extern const IID IID_IThumbnailProvider;
extern const IID IID_IStream;
extern const IID IID_IDataObject;

} // namespace teskcom
