#pragma once
// Stand-ins for the socket, the file and the progress bar, so whole exchanges run in memory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/net/exchange.h"

namespace tivolen::nettest {

// Records what is sent; answers with `reply`, `piece` bytes at a time, then reports the close
// (or, with timeoutAtEnd, fails the way a read time-out does).
struct FakeStream : net::Stream {
    std::string reply;
    std::size_t piece = static_cast<std::size_t>(-1);
    bool timeoutAtEnd = false;
    std::string sent;
    std::size_t position = 0;

    explicit FakeStream(std::string r = {}, std::size_t p = static_cast<std::size_t>(-1))
        : reply(std::move(r)), piece(p) {}
    void send(std::string_view bytes) override { sent.append(bytes); }
    std::size_t receive(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, piece, reply.size() - position});
        if (n == 0 && timeoutAtEnd) throw Error("Read timed out.");
        std::memcpy(buffer, reply.data() + position, n);
        position += n;
        return n;
    }
};

// A file's bytes; `announced` lets a test pretend the file changed size after it was measured.
struct StringSource final : net::BodySource {
    std::string bytes;
    std::uint64_t announced;
    std::size_t position = 0;
    explicit StringSource(std::string b) : bytes(std::move(b)), announced(bytes.size()) {}
    std::uint64_t length() const override { return announced; }
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return n;
    }
};

// The progress bar as the upload window drives it: WorkBegin sets the maximum, Work the position.
struct RecordingProgress final : net::ProgressSink {
    struct Event {
        bool begin;
        net::WorkMode mode;
        std::uint64_t value;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    std::uint64_t maximum = 0;
    std::uint64_t position = 0;
    void workBegin(net::WorkMode mode, std::uint64_t total) override {
        events.push_back({true, mode, total});
        maximum = total;
    }
    void work(net::WorkMode mode, std::uint64_t count) override {
        events.push_back({false, mode, count});
        position = count;
    }
};

}  // namespace tivolen::nettest
