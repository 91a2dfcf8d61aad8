// Bounded fuzzing of the upload handling on every test run (the libFuzzer entry
// warehouse_upload_fuzzer runs the same check without bounds): deterministic inputs from a
// fixed seed, capped by count and time.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "fuzz/warehouse_upload_checks.h"

namespace {

TEST(FuzzWarehouse, UploadFormAndPngValidation) {
    // The valid seed passes as a whole image first, so the check is not vacuous.
    const auto tiny = tivolen::server::CheckPngBytes(tivolen::fuzz::TinyPng(), {}, true);
    ASSERT_EQ(tiny.outcome, tivolen::server::PngCheck::Outcome::Valid);
    ASSERT_EQ(tiny.width, 2u);

    std::mt19937_64 random(20261214);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < end; ++i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(random() % 256));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        tivolen::fuzz::FuzzInput input(bytes.data(), bytes.size());
        const std::string failure = tivolen::fuzz::FuzzWarehouseUpload(input);
        ASSERT_TRUE(failure.empty()) << failure << " (case " << i << ")";
    }
}

}  // namespace
