#pragma once
// Owners for COM: the interface pointer and the thread's apartment.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <utility>

namespace tivolen::win {

// WRL's reference-counting pointer, with put() for out-parameters so a call reads
// `object->GetX(p.put())`, the way the handle owners read.
template <class T>
class ComPtr : public Microsoft::WRL::ComPtr<T> {
    using Base = Microsoft::WRL::ComPtr<T>;

public:
    using Base::Base;
    using Base::operator=;
    ComPtr() = default;
    ComPtr(const Base& other) : Base(other) {}
    ComPtr(Base&& other) noexcept : Base(std::move(other)) {}

    // Releases what is held and gives the slot for the callee to fill.
    T** put() { return this->ReleaseAndGetAddressOf(); }
    // The same slot as void**, for CoCreateInstance, QueryInterface and their kind.
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // The object asked for the interface `out` holds: `a.As(b)`, QueryInterface into an owner.
    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        return this->Get()->QueryInterface(__uuidof(U), out.putVoid());
    }
    // Out-parameters are spelled put() only, as with every other owner; WRL's `&p` (which
    // also empties p) and GetAddressOf (which leaks what p held) are kept out.
    void operator&() const = delete;
    T* const* GetAddressOf() const = delete;
    T** GetAddressOf() = delete;
};

// The reference count of a COM object the program implements, between the object and the
// interfaces it implements: `class Site final : public ComObject<IOleClientSite, ...>`. The count
// starts at one, for whoever made the object, which gives that reference up with Release; the
// last Release deletes the object. The apartment calls it on one thread only, so a plain count.
// COM interfaces have no virtual destructor: nothing deletes through them, only Release does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG refs_ = 1;
};
#pragma GCC diagnostic pop

// The calling thread's single-threaded COM apartment (the browser control and the shell's
// dialogs need one), entered on construction and left on destruction when entering succeeded.
// Entering where COM is already entered in that mode is counted too, so nesting is harmless.
class ComApartment {
public:
    ComApartment() : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (entered_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool entered_;
};

}  // namespace tivolen::win
