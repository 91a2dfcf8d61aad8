#include "win/net/socket_stream.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.h"
#include "win/common/error.h"
#include "win/common/handle.h"
#include "win/common/text.h"
#include "win/net/tls_stream.h"

namespace tivolen::win {

namespace {

timeval ToTimeval(unsigned ms) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return tv;
}

enum class Wait { Read, Write, Connect };

// The longest a single select may sleep before the stop request and the deadline are looked at
// again; short enough that a stop is seen at once by a person, long enough to cost no CPU.
constexpr unsigned kSliceMs = 50;

// Waits until the socket can be read or written (or, for Connect, the handshake has ended
// either way); false when `ms` ran out. Throws when the token asks to stop or its deadline has
// passed. Only the handshake watches the exception set, where a failed attempt shows up:
// after it, urgent data would keep that set ready while recv has nothing to give.
bool WaitFor(SOCKET s, Wait what, unsigned ms, const StopToken* token) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (token && token->stopRequested()) throw Error(kStoppedText);
        const auto now = Clock::now();
        if (token && now >= token->deadline()) throw Error(kDeadlineText);
        if (now >= end) return false;
        auto until = end;
        if (token && token->deadline() < until) until = token->deadline();
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        if (token) left = std::min<long long>(left, kSliceMs);
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s, &ready);
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        timeval tv = ToTimeval(static_cast<unsigned>(left));
        const int n =
            ::select(0, what == Wait::Read ? &ready : nullptr, what != Wait::Read ? &ready : nullptr,
                     what == Wait::Connect ? &failed : nullptr, &tv);
        if (n == SOCKET_ERROR) ThrowWin32Error(static_cast<DWORD>(::WSAGetLastError()));
        if (n > 0) return true;
    }
}

// One address: non-blocking connect, so the wait for the handshake can be bounded.
// Returns the connected socket, or none with `error` set (0 for a time-out).
SocketHandle ConnectOne(const addrinfoW& address, unsigned ms, const StopToken* token, int& error) {
    SocketHandle s(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (!s) {
        error = ::WSAGetLastError();
        return {};
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
        return {};
    }
    if (::connect(s.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) {
            error = code;
            return {};
        }
        if (!WaitFor(s.get(), Wait::Connect, ms, token)) {
            error = 0;
            return {};
        }
        int result = 0;
        int length = sizeof result;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length) ==
            SOCKET_ERROR)
            result = ::WSAGetLastError();
        if (result != 0) {
            error = result;
            return {};
        }
    }
    // The stream stays non-blocking: every send and receive waits through select, which
    // bounds each wait exactly and behaves the same on every Windows version.
    return s;
}

std::atomic<NameLookup> g_lookup{&::GetAddrInfoW};

// The system's look-up blocks for as long as the name servers take and cannot be interrupted,
// so it runs on a thread of its own that this one only waits for, in slices, looking at the
// stop request and the deadlines in between. When the wait gives up, the look-up is left to end
// on its own; whatever it finds then is freed there.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int result = 0;
    AddressList found;
};

AddressList LookUp(const net::BaseAddress& target, std::chrono::steady_clock::time_point connectEnd,
                   const StopToken* token) {
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host = Widen(target.host), port = std::to_wstring(target.port),
                 lookup = g_lookup.load()] {
        addrinfoW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        AddressList found;
        const int result = lookup(host.c_str(), port.c_str(), &hints, found.put());
        // A failed look-up hands back no list; whatever its slot holds is not ours to free.
        if (result != 0) found.release();
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->abandoned) return;
        pending->finished = true;
        pending->result = result;
        pending->found = std::move(found);
        pending->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(pending->mutex);
    for (;;) {
        if (pending->done.wait_for(lock, std::chrono::milliseconds(kSliceMs),
                                   [&] { return pending->finished; }))
            break;
        const auto now = std::chrono::steady_clock::now();
        const char* failure = nullptr;
        if (token && token->stopRequested())
            failure = kStoppedText;
        else if (token && now >= token->deadline())
            failure = kDeadlineText;
        else if (now >= connectEnd)
            failure = "Connect timed out.";
        if (failure) {
            pending->abandoned = true;
            throw Error(failure);
        }
    }
    if (pending->result != 0) ThrowWin32Error(static_cast<DWORD>(pending->result));
    return std::move(pending->found);
}

}  // namespace

NameLookup SetNameLookupForTests(NameLookup lookup) {
    return g_lookup.exchange(lookup);
}

void EnsureWinsock() {
    static std::once_flag once;
    static int startup = 0;
    std::call_once(once, [] {
        WSADATA data{};
        startup = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    // Winsock stays started until the process ends: sockets are used until the last moment
    // and a worker may still hold one when the program exits.
    if (startup != 0) ThrowWin32Error(static_cast<DWORD>(startup));
}

std::unique_ptr<SocketStream> SocketStream::open(const net::BaseAddress& target,
                                                 const SocketTimeouts& timeouts, const StopToken* token) {
    EnsureWinsock();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts.connectMs);
    // A stop may end the attempts below by an exception.
    const AddressList addresses = LookUp(target, deadline, token);

    int lastError = 0;
    SocketHandle connected;
    for (const addrinfoW* a = addresses.get(); a && !connected; a = a->ai_next) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            lastError = 0;
            break;
        }
        connected = ConnectOne(*a, static_cast<unsigned>(left), token, lastError);
    }
    if (!connected) {
        if (lastError == 0) throw Error("Connect timed out.");
        ThrowWin32Error(static_cast<DWORD>(lastError));
    }
    return std::unique_ptr<SocketStream>(new SocketStream(std::move(connected), timeouts.readMs, token));
}

SocketStream::~SocketStream() = default;

void SocketStream::send(std::string_view bytes) {
    if (token_ && token_->stopRequested()) throw Error(kStoppedText);
    if (token_ && token_->expired()) throw Error(kDeadlineText);
    while (!bytes.empty()) {
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int sent = ::send(socket_.get(), bytes.data(), piece, 0);
        if (sent == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) ThrowWin32Error(static_cast<DWORD>(code));
            if (!WaitFor(socket_.get(), Wait::Write, readMs_, token_)) throw Error(kWriteTimeoutText);
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::size_t SocketStream::receive(char* buffer, std::size_t capacity) {
    const int want = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
    for (;;) {
        if (!WaitFor(socket_.get(), Wait::Read, readMs_, token_)) throw Error(kReadTimeoutText);
        const int got = ::recv(socket_.get(), buffer, want, 0);
        if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
        const int code = ::WSAGetLastError();
        // select may report a socket ready that then has nothing after all; wait again.
        if (code != WSAEWOULDBLOCK) ThrowWin32Error(static_cast<DWORD>(code));
    }
}

bool SocketStream::replyWaiting() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_.get(), &ready);
    timeval now{};
    return ::select(0, &ready, nullptr, nullptr, &now) > 0;
}

std::unique_ptr<net::Stream> OpenStream(const net::BaseAddress& target, const SocketTimeouts& timeouts,
                                        const StopToken* token) {
    std::unique_ptr<SocketStream> socket = SocketStream::open(target, timeouts, token);
    if (target.scheme == net::Scheme::Http) return socket;
    return TlsStream::handshake(std::move(socket), target.host);
}

online::Connect SocketConnector(const SocketTimeouts& timeouts, const StopToken* token) {
    return [timeouts, token](const net::BaseAddress& target) -> std::unique_ptr<net::Stream> {
        return OpenStream(target, timeouts, token);
    };
}

}  // namespace tivolen::win
