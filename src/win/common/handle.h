#pragma once
// One move-only owner for every kind of Windows handle; the traits say how to close it and
// which value means "none". Every release call of the program (CloseHandle, closesocket,
// GlobalFree, VariantClear, DeleteObject, RegCloseKey and their kind) is written here and
// nowhere else: code elsewhere gives a new handle to an owner at once (its constructor, or put()
// for an out-parameter) and lets the owner close it.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincrypt.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include <utility>

#include "core/owner.h"

namespace tivolen::win {

// The caller's last error survives a release: a failed call's code is often read after its
// owners have been emptied on the way out.
struct KeepLastError {
    DWORD saved = ::GetLastError();
    ~KeepLastError() { ::SetLastError(saved); }
};
template <typename Traits>
using Handle = UniqueResource<Traits, KeepLastError>;
struct FileTraits {
    using Type = HANDLE;
    static Type empty() { return INVALID_HANDLE_VALUE; }
    static void close(Type h) { ::CloseHandle(h); }
};
struct KernelTraits {
    using Type = HANDLE;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::CloseHandle(h); }
};
template <typename T>
struct GdiTraits {
    using Type = T;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::DeleteObject(h); }
};
struct MemoryDcTraits {
    using Type = HDC;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::DeleteDC(h); }
};
struct KeyTraits {
    using Type = HKEY;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::RegCloseKey(h); }
};
struct IconTraits {
    using Type = HICON;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::DestroyIcon(h); }
};
struct BstrTraits {
    using Type = BSTR;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::SysFreeString(h); }
};
// Memory the callee allocated with CoTaskMemAlloc for the caller to free (shell paths, ProgIDs).
template <typename T>
struct CoTaskMemTraits {
    using Type = T*;
    static Type empty() { return nullptr; }
    static void close(Type p) { ::CoTaskMemFree(p); }
};
struct MenuTraits {
    using Type = HMENU;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::DestroyMenu(h); }
};
// A search of FindFirstFile, which has a closer of its own.
struct FindTraits {
    using Type = HANDLE;
    static Type empty() { return INVALID_HANDLE_VALUE; }
    static void close(Type h) { ::FindClose(h); }
};
struct SocketTraits {
    using Type = SOCKET;
    static Type empty() { return INVALID_SOCKET; }
    static void close(Type s) { ::closesocket(s); }
};
// The list GetAddrInfoW hands back.
struct AddressListTraits {
    using Type = addrinfoW*;
    static Type empty() { return nullptr; }
    static void close(Type a) { ::FreeAddrInfoW(a); }
};
struct GlobalTraits {
    using Type = HGLOBAL;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::GlobalFree(h); }
};
// Memory the system allocated with LocalAlloc for the caller to free (FormatMessage's
// buffer, CommandLineToArgvW's array).
template <typename T>
struct LocalTraits {
    using Type = T*;
    static Type empty() { return nullptr; }
    static void close(Type p) { ::LocalFree(p); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::FreeLibrary(h); }
};
struct CertificateTraits {
    using Type = PCCERT_CONTEXT;
    static Type empty() { return nullptr; }
    static void close(Type c) { ::CertFreeCertificateContext(c); }
};
struct CertificateChainTraits {
    using Type = PCCERT_CHAIN_CONTEXT;
    static Type empty() { return nullptr; }
    static void close(Type c) { ::CertFreeCertificateChain(c); }
};
// A token the security package allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferTraits {
    using Type = void*;
    static Type empty() { return nullptr; }
    static void close(Type p) { ::FreeContextBuffer(p); }
};

// A common-controls image list (ImageList_Create); commctrl.h declares it.
struct ImageListTraits {
    using Type = HIMAGELIST;
    static Type empty() { return nullptr; }
    static void close(Type h) { ::ImageList_Destroy(h); }
};
using FileHandle = Handle<FileTraits>;
using KernelHandle = Handle<KernelTraits>;
using BstrHandle = Handle<BstrTraits>;
using BitmapHandle = Handle<GdiTraits<HBITMAP>>;
using BrushHandle = Handle<GdiTraits<HBRUSH>>;
using FontHandle = Handle<GdiTraits<HFONT>>;
using PenHandle = Handle<GdiTraits<HPEN>>;
using RegionHandle = Handle<GdiTraits<HRGN>>;
using MemoryDc = Handle<MemoryDcTraits>;
using KeyHandle = Handle<KeyTraits>;
using IconHandle = Handle<IconTraits>;
using MenuHandle = Handle<MenuTraits>;
using CoTaskMemString = Handle<CoTaskMemTraits<wchar_t>>;
using FindHandle = Handle<FindTraits>;
using ImageListHandle = Handle<ImageListTraits>;
using SocketHandle = Handle<SocketTraits>;
using AddressList = Handle<AddressListTraits>;
using GlobalMemory = Handle<GlobalTraits>;
template <typename T>
using LocalMemory = Handle<LocalTraits<T>>;
using ModuleHandle = Handle<ModuleTraits>;
using CertificateHandle = Handle<CertificateTraits>;
using CertificateChain = Handle<CertificateChainTraits>;
using ContextBuffer = Handle<ContextBufferTraits>;

// Closes a file whose writes must be known to have landed: false when the system could not
// finish them (a full disk may show only here). The owner is empty afterwards either way.
inline bool CloseChecked(FileHandle& file) {
    return ::CloseHandle(file.release()) != FALSE;
}

// A DC obtained with GetDC keeps the window it came from, because ReleaseDC needs it.
class WindowDc {
public:
    explicit WindowDc(HWND w) : w_(w), dc_(::GetDC(w)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() {
        if (dc_) ::ReleaseDC(w_, dc_);
    }
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND w_;
    HDC dc_;
};

// A VARIANT that clears itself, and with it the string, array or object it holds.
class Variant {
public:
    Variant() { ::VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            reset();
            v_ = o.v_;
            ::VariantInit(&o.v_);
        }
        return *this;
    }
    ~Variant() { reset(); }

    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARTYPE type() const { return v_.vt; }
    // Cleared first, so `GetX(v.put())` never leaks what was held.
    VARIANT* put() {
        reset();
        return &v_;
    }
    // Like Handle::reset, keeps the caller's last error.
    void reset() {
        const DWORD error = ::GetLastError();
        ::VariantClear(&v_);
        ::SetLastError(error);
    }
    // Hands the value to a VARIANT someone else owns (an [in, out] argument of a call the
    // program answers), clearing whatever that held.
    void moveTo(VARIANT& target) {
        ::VariantClear(&target);
        target = v_;
        ::VariantInit(&v_);
    }

private:
    VARIANT v_;
};

// A global memory block locked for access while the guard lives; get() is null when the
// lock failed.
template <typename T>
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL memory)
        : memory_(memory), data_(static_cast<T*>(::GlobalLock(memory))) {}
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    ~GlobalLockGuard() {
        if (data_) ::GlobalUnlock(memory_);
    }
    T* get() const { return data_; }

private:
    HGLOBAL memory_;
    T* data_;
};

// The security package's handles (credentials, a TLS context) are two-word structures, not
// pointers, so they get an owner of their own; "none" is the invalidated pair. Adopt a
// handle only once the call that made it has succeeded: a failed call promises nothing about
// what it left in the structure.
template <typename Traits>
class SecurityHandle {
public:
    SecurityHandle() { SecInvalidateHandle(&h_); }
    SecurityHandle(const SecurityHandle&) = delete;
    SecurityHandle& operator=(const SecurityHandle&) = delete;
    ~SecurityHandle() { reset(); }

    SecHandle* get() { return &h_; }
    explicit operator bool() const { return SecIsValidHandle(&h_); }
    void reset(const SecHandle& h) {
        reset();
        h_ = h;
    }
    void reset() {
        if (SecIsValidHandle(&h_)) {
            const DWORD error = ::GetLastError();
            Traits::close(&h_);
            ::SetLastError(error);
        }
        SecInvalidateHandle(&h_);
    }

private:
    SecHandle h_;
};
struct CredentialsTraits {
    static void close(SecHandle* h) { ::FreeCredentialsHandle(h); }
};
struct SecurityContextTraits {
    static void close(SecHandle* h) { ::DeleteSecurityContext(h); }
};
using CredentialsHandle = SecurityHandle<CredentialsTraits>;
using SecurityContext = SecurityHandle<SecurityContextTraits>;

// Puts back whatever SelectObject replaced.
class SelectGuard {
public:
    SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;
    ~SelectGuard() {
        if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
    }

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace tivolen::win
