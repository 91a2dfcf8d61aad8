// The owners of handle.h: each releases what it holds exactly once, and releasing never
// disturbs the last error a failed call left for its caller.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win/common/handle.h"
#include "win/net/socket_stream.h"

using namespace tivolen;

namespace {

// A code no system call sets, so a change is the release call's doing.
constexpr DWORD kCallersError = 0x2000ABCD;

HANDLE MakeEvent() {
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}
bool EventOpen(HANDLE h) {
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != FALSE;
}

SOCKET MakeSocket() {
    win::EnsureWinsock();
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}
bool SocketOpen(SOCKET s) {
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

HGLOBAL MakeGlobal() {
    return ::GlobalAlloc(GMEM_MOVEABLE, 64);
}
bool GlobalAllocated(HGLOBAL h) {
    return ::GlobalFlags(h) != GMEM_INVALID_HANDLE;
}

HRGN MakeRegion() {
    return ::CreateRectRgn(0, 0, 10, 10);
}
bool RegionExists(HRGN h) {
    RECT box{};
    return ::GetRgnBox(h, &box) != ERROR;
}

const std::wstring kTestKey = L"Software\\Quernwick\\TivolenOwnersTest";
HKEY MakeKey() {
    HKEY key = nullptr;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &key,
                      nullptr);
    return key;
}
bool KeyOpen(HKEY key) {
    DWORD values = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

HANDLE MakeSearch() {
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    WIN32_FIND_DATAW found{};
    return ::FindFirstFileW((std::wstring(windows) + L"\\*").c_str(), &found);
}
bool SearchOpen(HANDLE h) {
    WIN32_FIND_DATAW found{};
    return ::FindNextFileW(h, &found) || ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Owner a takes the raw value, b takes it from a, b lets it go: the resource is gone then.
// A new one of the same kind (which the system may give the very same value) must outlive
// both owners' ends, or one of them released twice.
template <class Owner>
void ReleasedOnce(const std::function<typename Owner::Type()>& make,
                  const std::function<bool(typename Owner::Type)>& alive) {
    const auto raw = make();
    ASSERT_TRUE(alive(raw));
    Owner next;
    {
        Owner a(raw);
        Owner b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(alive(raw));
        b.reset();
        EXPECT_FALSE(alive(raw)) << "reset left it open";
        next.reset(make());
        ASSERT_TRUE(next);
    }
    EXPECT_TRUE(alive(next.get())) << "an emptied owner released again";
}

// A release that always overwrites the last error, as some systems' releases do on success.
struct NoisyTraits {
    using Type = int;
    static Type empty() { return 0; }
    static void close(Type) { ::SetLastError(ERROR_INVALID_HANDLE); }
};

// COM objects are deleted through Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Counts its Release calls; lives on the stack, so a second Release would still be counted.
class CountedObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return 1;
    }
    int releases = 0;
};

#pragma GCC diagnostic pop

}  // namespace

TEST(Owners, EachReleasesWhatItHoldsExactlyOnce) {
    struct Row {
        const char* name;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"event", [] { ReleasedOnce<win::KernelHandle>(MakeEvent, EventOpen); }},
        {"socket", [] { ReleasedOnce<win::SocketHandle>(MakeSocket, SocketOpen); }},
        {"global memory", [] { ReleasedOnce<win::GlobalMemory>(MakeGlobal, GlobalAllocated); }},
        {"region", [] { ReleasedOnce<win::RegionHandle>(MakeRegion, RegionExists); }},
        {"registry key", [] { ReleasedOnce<win::KeyHandle>(MakeKey, KeyOpen); }},
        {"file search", [] { ReleasedOnce<win::FindHandle>(MakeSearch, SearchOpen); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check();
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey.c_str());
}

TEST(Owners, VariantReleasesItsObjectOnceAndFreesItsString) {
    CountedObject object;
    {
        win::Variant a;
        a.get()->vt = VT_UNKNOWN;
        a.get()->punkVal = &object;
        win::Variant b(std::move(a));
        EXPECT_EQ(a.type(), VT_EMPTY);
        EXPECT_EQ(object.releases, 0);
        b.reset();
        EXPECT_EQ(object.releases, 1);
        EXPECT_EQ(b.type(), VT_EMPTY);
    }
    EXPECT_EQ(object.releases, 1) << "released again when the owners ended";

    win::Variant text;
    text.get()->vt = VT_BSTR;
    text.get()->bstrVal = ::SysAllocString(L"held");
    // The string goes with the value: put() hands out an empty slot.
    VARIANT* slot = text.put();
    EXPECT_EQ(slot->vt, VT_EMPTY);
    EXPECT_EQ(text.type(), VT_EMPTY);

    // A value handed on to a VARIANT someone else owns clears what that held.
    VARIANT outside;
    ::VariantInit(&outside);
    outside.vt = VT_UNKNOWN;
    outside.punkVal = &object;
    win::Variant answer;
    answer.get()->vt = VT_BOOL;
    answer.get()->boolVal = VARIANT_TRUE;
    answer.moveTo(outside);
    EXPECT_EQ(object.releases, 2);
    EXPECT_EQ(outside.vt, VT_BOOL);
    EXPECT_EQ(answer.type(), VT_EMPTY);
}

TEST(Owners, GlobalLockGuardUnlocksWhatItLocked) {
    const win::GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, 16));
    ASSERT_TRUE(memory);
    {
        const win::GlobalLockGuard<char> bytes(memory.get());
        ASSERT_NE(bytes.get(), nullptr);
        EXPECT_EQ(::GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 1u);
    }
    EXPECT_EQ(::GlobalFlags(memory.get()) & GMEM_LOCKCOUNT, 0u);
}

// A caller reads GetLastError after its owners have been emptied on the way out (the error
// helpers do, during a throw): the release in between must not change the answer.
TEST(Owners, ResetKeepsTheCallersLastError) {
    struct Row {
        const char* name;
        std::function<void()> reset;
    };
    win::Handle<NoisyTraits> noisy(1);
    win::KernelHandle event(MakeEvent());
    win::SocketHandle sock(MakeSocket());
    win::GlobalMemory global(MakeGlobal());
    win::FindHandle search(MakeSearch());
    ASSERT_TRUE(event && sock && global && search);
    win::Variant variant;
    variant.get()->vt = VT_BSTR;
    variant.get()->bstrVal = ::SysAllocString(L"held");
    const std::vector<Row> rows = {
        {"a release that sets the error", [&] { noisy.reset(); }},
        {"event", [&] { event.reset(); }},
        {"socket", [&] { sock.reset(); }},
        {"global memory", [&] { global.reset(); }},
        {"file search", [&] { search.reset(); }},
        {"variant", [&] { variant.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::SetLastError(kCallersError);
        row.reset();
        EXPECT_EQ(::GetLastError(), kCallersError);
    }
}
