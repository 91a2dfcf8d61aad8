// Bounded fuzzing of the upload handling and of request reading on every test run (the
// libFuzzer entries warehouse_upload_fuzzer and warehouse_request_fuzzer run the same checks
// without bounds): deterministic inputs from a fixed seed, capped by count and time.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "fuzz/warehouse_request_checks.h"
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

TEST(FuzzWarehouse, RequestHeadBodyAndTrailer) {
    // The check is not vacuous: a well-formed chunked request comes out whole, pieces or not.
    const std::string chunked =
        "POST /delete HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\npk=ab\r\n0\r\nX-T: "
        "1\r\n\r\n";
    const auto run = tivolen::fuzz::ReadRequest(chunked, 8192, 3, 2);
    ASSERT_EQ(run.end, tivolen::fuzz::RequestRun::End::Done);
    EXPECT_EQ(run.body, "pk=ab");
    EXPECT_EQ(run.fieldsAtEnd.size(), 2u);

    std::mt19937_64 random(20270103);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < end; ++i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(random() % 128));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        // Mostly structured requests: random bytes are seldom HTTP.
        if (!bytes.empty()) bytes[0] |= (i % 4 != 0) ? 1 : 0;
        tivolen::fuzz::FuzzInput input(bytes.data(), bytes.size());
        const std::string failure = tivolen::fuzz::FuzzWarehouseRequest(input);
        ASSERT_TRUE(failure.empty()) << failure << " (case " << i << ")";
    }
}

}  // namespace
