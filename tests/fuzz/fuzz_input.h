#pragma once
// Structured values drawn from a fuzzer's byte string. libFuzzer mutates the bytes; the entry
// points read numbers, flags and texts out of them, so a few bytes already reach deep into a
// subsystem. Once the bytes run out every read gives zeros, so any input is a complete case.
// The bounded fuzz test in tests/client/core feeds the same entry points with bytes of a fixed
// pseudo-random generator.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tivolen::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }

    std::uint64_t U64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
        return v;
    }

    // lo..hi inclusive.
    std::int64_t Range(std::int64_t lo, std::int64_t hi) {
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        std::uint64_t v = 0;
        // As few bytes as the span needs, so small ranges cost one byte.
        for (std::uint64_t left = span; left != 0; left >>= 8) v = (v << 8) | Byte();
        if (span != UINT64_MAX) v %= span + 1;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + v);
    }
    int Int(int lo, int hi) { return static_cast<int>(Range(lo, hi)); }

    // Any int, with the values at and around the ends and zero much more likely than by chance.
    int AnyInt() {
        switch (Byte() % 8) {
            case 0:
                return INT_MIN + Int(0, 2);
            case 1:
                return INT_MAX - Int(0, 2);
            case 2:
                return Int(-2, 2);
            case 3:
                return Int(-100000, 100000);
            default:
                return static_cast<int>(static_cast<std::uint32_t>(U64() >> 32));
        }
    }

    template <class T>
    const T& Pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(Range(0, static_cast<std::int64_t>(from.size()) - 1))];
    }

    // A text of up to maxPieces pieces, each a token of the list or a raw byte.
    std::string Text(std::size_t maxPieces, const std::vector<std::string>& tokens) {
        std::string s;
        for (std::size_t n = static_cast<std::size_t>(Range(0, static_cast<std::int64_t>(maxPieces))); n > 0;
             --n) {
            if (!tokens.empty() && Byte() % 4 != 0)
                s += Pick(tokens);
            else
                s += static_cast<char>(Byte());
        }
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Stops the fuzzer with the failed check's text, as libFuzzer expects of a finding.
inline void Require(const std::string& failure) {
    if (failure.empty()) return;
    std::fprintf(stderr, "check failed: %s\n", failure.c_str());
    std::abort();
}

}  // namespace tivolen::fuzz

// One libFuzzer entry point running `check` (a function of FuzzInput& returning a failure
// text) on every input.
#define TIVOLEN_FUZZ_ENTRY(check)                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        tivolen::fuzz::FuzzInput input(data, size);                                     \
        tivolen::fuzz::Require(check(input));                                           \
        return 0;                                                                       \
    }
