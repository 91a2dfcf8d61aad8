#pragma once
// Writers never open paths themselves: they push bytes into a sink. The Win32 layer supplies
// a file sink; tests supply memory sinks and sinks that fail on purpose.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace tivolen::io {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all n bytes or throws tivolen::Error("Stream write error").
    virtual void write(const void* data, std::size_t n) = 0;
};

class VectorSink final : public ByteSink {
public:
    void write(const void* data, std::size_t n) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    std::vector<std::uint8_t> bytes;
};

inline constexpr const char* kStreamWriteError = "Stream write error";

}  // namespace tivolen::io
