// In the role of the platform's template library for in-process servers: the module with its
// lock count, the cached class factory of the module's one class, and object creation.
#pragma once

#include "platform/com/com.h"

#include <atomic>
#include <new>

namespace teskcom {

// One per library. The lock count is thread-safe; objects and pages hold a lock while alive.
class Module {
public:
    void lock() { m_locks.fetch_add(1); }
    void unlock() { m_locks.fetch_sub(1); }
    long lockCount() const { return m_locks.load(); }
    // The module's instance handle: where its resources are (null when it has none).
    const void *instance() const { return m_instance; }
    void setInstance(const void *instance) { m_instance = instance; }

private:
    const void *m_instance = nullptr;
    std::atomic<long> m_locks{0};
};

// Reference counting for one single-threaded object that holds a lock on its module from
// creation to destruction. `Derived` answers `queryInterface(iid)` with the interface pointer
// or null.
template <typename Derived>
class ComObject {
public:
    explicit ComObject(Module &module) : m_module(module) { m_module.lock(); }
    virtual ~ComObject() { m_module.unlock(); }
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    HRESULT queryInterfaceImpl(const IID &iid, void **object)
    {
        if (!object)
            return E_POINTER;
        *object = static_cast<Derived *>(this)->interfaceFor(iid);
        if (!*object)
            return E_NOINTERFACE;
        ++m_refs;
        return S_OK;
    }
    ULONG addRefImpl() { return ++m_refs; }
    ULONG releaseImpl()
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete static_cast<Derived *>(this);
        return left;
    }

private:
    Module &m_module;
    ULONG m_refs = 0;
};

// Reference counting and QueryInterface for a plain object that implements one interface
// besides IUnknown and is deleted with its last reference. Starts with one reference.
template <typename Interface, const IID &interfaceId>
class SingleInterfaceObject : public Interface {
public:
    HRESULT QueryInterface(const IID &iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == interfaceId) {
            *object = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~SingleInterfaceObject() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

// Creates an object of `T` (constructed from the module) and queries it for `iid`. A failed
// query destroys the object.
template <typename T>
HRESULT createObject(Module &module, const IID &iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    T *created = new (std::nothrow) T(module);
    if (!created)
        return E_OUTOFMEMORY;
    created->AddRef();
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

// The class factory of one class, cached by the module for the life of the process.
template <typename T>
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(Module &module) : m_module(module) {}

    HRESULT QueryInterface(const IID &iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives as long as the module; its count only tracks the module's lock.
    ULONG AddRef() override
    {
        m_module.lock();
        return 2;
    }
    ULONG Release() override
    {
        m_module.unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown *outer, const IID &iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return HRESULT(0x80040110u); // CLASS_E_NOAGGREGATION
        return createObject<T>(m_module, iid, object);
    }
    HRESULT LockServer(int lock) override
    {
        if (lock)
            m_module.lock();
        else
            m_module.unlock();
        return S_OK;
    }

private:
    Module &m_module;
};

// The standard class-object lookup of a module with one class.
template <typename T>
HRESULT getClassObject(Module &module, const CLSID &classId, const CLSID &ownClass, const IID &iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(classId == ownClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    static ClassFactory<T> factory(module);
    return factory.QueryInterface(iid, object);
}

} // namespace teskcom
