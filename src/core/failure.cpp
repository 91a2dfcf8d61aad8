#include "core/failure.h"

#include <atomic>
#include <cstddef>
#include <exception>

namespace tivolen {

namespace {

std::atomic<FailureSink> failureSink{nullptr};

// Long enough for any message of the program and a path; the line is built on the stack because
// the failure being written may well be the lack of memory.
constexpr std::size_t kLineCapacity = 1024;

// Appends as much of `text` as fits, never cutting a UTF-8 sequence in two.
std::size_t Append(char* line, std::size_t used, const char* text) {
    std::size_t i = 0;
    while (text[i] != '\0' && used + i < kLineCapacity - 1) ++i;
    if (text[i] != '\0')
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    for (std::size_t k = 0; k < i; ++k) line[used + k] = text[k];
    return used + i;
}

}  // namespace

FailureSink SetFailureSink(FailureSink sink) noexcept {
    return failureSink.exchange(sink);
}

void WriteFailure(const char* why, const char* text) noexcept {
    const FailureSink sink = failureSink.load();
    if (!sink) return;
    char line[kLineCapacity];
    std::size_t used = Append(line, 0, why ? why : "");
    used = Append(line, used, ": ");
    used = Append(line, used, text ? text : "");
    line[used] = '\0';
    sink(line);
}

const char* CurrentFailureText() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace tivolen
