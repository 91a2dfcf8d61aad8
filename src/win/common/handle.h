#pragma once
// One move-only owner for every kind of Windows handle; the traits say how to close it and
// which value means "none".
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace tivolen::win {

template <typename Traits>
class Handle {
public:
    using Type = typename Traits::Type;
    Handle() = default;
    explicit Handle(Type h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, Traits::empty())) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::empty()));
        return *this;
    }
    ~Handle() { reset(); }

    Type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::empty(); }
    Type release() { return std::exchange(h_, Traits::empty()); }
    void reset(Type h = Traits::empty()) {
        if (h_ != Traits::empty()) Traits::close(h_);
        h_ = h;
    }
    // For a call that hands a new handle back through a pointer: whatever was held is closed
    // first, so `GetX(h.put())` never leaks the old one.
    Type* put() {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::empty();
};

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

using FileHandle = Handle<FileTraits>;
using KernelHandle = Handle<KernelTraits>;
using BstrHandle = Handle<BstrTraits>;
using BitmapHandle = Handle<GdiTraits<HBITMAP>>;
using BrushHandle = Handle<GdiTraits<HBRUSH>>;
using FontHandle = Handle<GdiTraits<HFONT>>;
using PenHandle = Handle<GdiTraits<HPEN>>;
using RegionHandle = Handle<GdiTraits<HRGN>>;
using PaletteHandle = Handle<GdiTraits<HPALETTE>>;
using MemoryDc = Handle<MemoryDcTraits>;
using KeyHandle = Handle<KeyTraits>;
using IconHandle = Handle<IconTraits>;
using MenuHandle = Handle<MenuTraits>;
using CoTaskMemString = Handle<CoTaskMemTraits<wchar_t>>;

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
