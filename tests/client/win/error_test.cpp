// The Windows layer's error texts and the owners' out-parameters.
#include <windows.h>
#include <gtest/gtest.h>
#include <unknwn.h>

#include <string>

#include "core/error.h"
#include "win/common/com.h"
#include "win/common/error.h"
#include "win/common/handle.h"

using namespace tivolen;

namespace {

// The text a throw carried; "(nothing thrown)" when it returned.
template <class Fn>
std::string Thrown(Fn&& fn) {
    // Only the program's own Error is turned into text. Any other exception passes through and
    // GoogleTest reports it as a failure. The text is copied into the returned string before the
    // exception object is gone.
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// These codes have no message in the system's table, so the code itself is all there is.
constexpr DWORD kWin32WithoutText = 0x2000ABCD;  // the "customer" bit set: never a system code
// The top bit marks a failure, which is what makes CheckHr throw. The cast is needed because the
// value does not fit a positive signed 32-bit number.
constexpr HRESULT kHresultWithoutText = static_cast<HRESULT>(0xA0041234);

}  // namespace

TEST(ErrorText, CodesAreWrittenOneWay) {
    struct Case {
        unsigned long code;
        const char* text;
    };
    // The form is 0x and eight upper-case digits, padded with zeros: 10061 is 274D in hexadecimal
    // and becomes 0x0000274D. The last two have the top bit set and must not pick up a sign.
    const Case cases[] = {{0, "0x00000000"},
                          {5, "0x00000005"},
                          {10061, "0x0000274D"},
                          {0x8000FFFF, "0x8000FFFF"},
                          {0x800401F3, "0x800401F3"}};
    for (const Case& c : cases) EXPECT_EQ(win::ErrorCodeText(c.code), c.text) << c.code;
}

TEST(ErrorText, SystemTextOrTheCodeOrTheCallersFallback) {
    // The same message whether asked for or thrown; the system's text has no line break.
    struct Case {
        // Every row obtains the text twice, by asking for it and by catching the throw, and the
        // loop holds both against the same expected string.
        const char* name;
        std::string expected;
        std::string message;
        std::string thrown;
    };
    // The order of choice is the system's text, then the caller's fallback, then the code. Zero
    // counts as having no text. E_ACCESSDENIED wraps the Win32 code 5 and so reads the same as
    // ERROR_ACCESS_DENIED. S_FALSE is a success code, so CheckHr returns, and that row's message
    // is a constant that merely satisfies the loop.
    const Case cases[] = {
        {"win32 known", "Access denied.", win::Win32ErrorMessage(ERROR_ACCESS_DENIED),
         Thrown([] { win::ThrowWin32Error(ERROR_ACCESS_DENIED); })},
        {"win32 known, fallback unused", "Access denied.",
         win::Win32ErrorMessage(ERROR_ACCESS_DENIED, "spare"),
         Thrown([] { win::ThrowWin32Error(ERROR_ACCESS_DENIED, "spare"); })},
        {"win32 no text", "System error 0x2000ABCD", win::Win32ErrorMessage(kWin32WithoutText),
         Thrown([] { win::ThrowWin32Error(kWin32WithoutText); })},
        {"win32 no text, fallback", "Cannot start the print job",
         win::Win32ErrorMessage(kWin32WithoutText, "Cannot start the print job"),
         Thrown([] { win::ThrowWin32Error(kWin32WithoutText, "Cannot start the print job"); })},
        {"win32 zero", "System error 0x00000000", win::Win32ErrorMessage(0),
         Thrown([] { win::ThrowWin32Error(0); })},
        {"win32 zero, fallback", "Out of system resources",
         win::Win32ErrorMessage(0, "Out of system resources"),
         Thrown([] { win::ThrowWin32Error(0, "Out of system resources"); })},
        {"hresult known", "Not implemented.", win::HresultMessage(E_NOTIMPL),
         Thrown([] { win::ThrowHresult(E_NOTIMPL); })},
        {"hresult of a win32 code", "Access denied.", win::HresultMessage(E_ACCESSDENIED),
         Thrown([] { win::CheckHr(E_ACCESSDENIED); })},
        {"hresult no text", "OLE error 0xA0041234", win::HresultMessage(kHresultWithoutText),
         Thrown([] { win::CheckHr(kHresultWithoutText); })},
        {"hresult success", "(nothing thrown)", "(nothing thrown)", Thrown([] { win::CheckHr(S_FALSE); })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message, c.expected) << c.name;
        EXPECT_EQ(c.thrown, c.expected) << c.name;
    }
}

TEST(ErrorText, LastErrorIsReadAtTheThrow) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    // No code is passed, so the function has to fetch the last error itself. The error is set
    // again before the next check because the calls in between may have changed it.
    EXPECT_EQ(Thrown([] { win::ThrowLastError("unused"); }), "Access denied.");
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(Thrown([] { win::ThrowSystemResourceError(); }), "Access denied.");
    // GDI often fails without setting any error.
    ::SetLastError(0);
    // With a last error of zero the fixed sentence takes over, as in the "win32 zero, fallback"
    // row above.
    EXPECT_EQ(Thrown([] { win::ThrowSystemResourceError(); }), "Out of system resources");
}

TEST(HandlePut, ClosesTheHandleItHeldBeforeHandingOutTheSlot) {
    win::KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    // The raw value is kept because the owner forgets it in put(), and it is needed to ask the
    // system whether that handle is closed.
    const HANDLE first = event.get();
    HANDLE* slot = event.put();
    EXPECT_FALSE(event);
    DWORD flags = 0;
    // Must come before any new handle is made: the system may give the freed value to the next
    // one, and the query would then succeed.
    EXPECT_FALSE(::GetHandleInformation(first, &flags)) << "the first event is still open";
    // Turns the pseudo handle of the current process into a real one and writes it through the
    // slot, as an API with an out-parameter would.
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), slot,
                                  0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(event);
    // The slot points into the owner itself, so what the callee wrote is now what the owner holds.
    EXPECT_EQ(event.get(), *slot);
}

TEST(HandlePut, CoTaskMemStringTakesTheCalleesText) {
    win::CoTaskMemString text;
    // StringFromCLSID allocates its answer with CoTaskMemAlloc for the caller to free.
    ASSERT_EQ(::StringFromCLSID(IID_IUnknown, text.put()), S_OK);
    EXPECT_STREQ(text.get(), L"{00000000-0000-0000-C000-000000000046}");
    // The two identifiers differ only in the eighth digit, so this comparison shows that the
    // second call's text has replaced the first.
    ASSERT_EQ(::StringFromCLSID(IID_IClassFactory, text.put()), S_OK);
    EXPECT_STREQ(text.get(), L"{00000001-0000-0000-C000-000000000046}");
}

namespace {

// COM objects are deleted through Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Counts its references, so the test sees what the pointer releases.
class Counted final : public IUnknown {
public:
    // The counter belongs to the test and must outlive every object. It goes up here and down in
    // the last Release, so it tells how many objects exist.
    explicit Counted(int& live) : live_(live) { ++live_; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // A failed query must leave null in the out-parameter, and a successful one hands out a
        // reference that the caller has to release.
        if (iid != IID_IUnknown) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Copied first, because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) {
            --live_;
            delete this;
        }
        return left;
    }

private:
    int& live_;
    // A new object already carries its creator's reference, so MakeCounted hands it over without
    // an AddRef.
    ULONG refs_ = 1;
};

#pragma GCC diagnostic pop

// A callee that hands back a new object through an out-parameter, as GetResult does.
HRESULT MakeCounted(int& live, IUnknown** out) {
    *out = new Counted(live);
    return S_OK;
}

}  // namespace

TEST(ComPtrPut, ReleasesTheOldObjectAndTakesTheNewOne) {
    int live = 0;
    {
        win::ComPtr<IUnknown> p;
        ASSERT_EQ(MakeCounted(live, p.put()), S_OK);
        EXPECT_EQ(live, 1);
        // put() has to release the first object before the slot is filled. The count then goes
        // from 1 to 0 and back to 1; without the release it would be 2.
        ASSERT_EQ(MakeCounted(live, p.put()), S_OK);
        EXPECT_EQ(live, 1) << "the first object was not released";
        win::ComPtr<IUnknown> copy = p;
        // putVoid() empties copy while the call is made on the very object it held. The reference
        // in p keeps that object alive until QueryInterface adds the new one.
        ASSERT_EQ(copy->QueryInterface(IID_IUnknown, copy.putVoid()), S_OK);
        EXPECT_EQ(copy.Get(), p.Get());
        EXPECT_EQ(live, 1);
    }
    // Both pointers have ended here, so a count above zero would mean a reference was left over.
    EXPECT_EQ(live, 0);
}
