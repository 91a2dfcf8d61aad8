// libFuzzer entry point for the reply parser, the marker functions and the cookie jar. How to
// run it: the README's section on fuzzing.
//
// The first byte chooses the target; the rest is its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string failure;
    switch (data[0] % 3) {
        case 0:
            failure = tivolen::fuzz::CheckReply(input, data[0]);
            break;
        case 1: {
            // source \x01 start \x01 end
            const std::size_t a = input.find('\x01');
            const std::size_t b = a == std::string_view::npos ? a : input.find('\x01', a + 1);
            const std::string_view source = input.substr(0, a);
            const std::string_view start = a == std::string_view::npos ? "" : input.substr(a + 1, b - a - 1);
            const std::string_view end = b == std::string_view::npos ? "" : input.substr(b + 1);
            failure = tivolen::fuzz::CheckText(source, start, end);
            break;
        }
        default:
            failure = tivolen::fuzz::CheckCookies(input);
            break;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
