// Bounded fuzzing of everything that reads bytes a server, a page, the registry or the clock
// chose: the reply parser, the two marker functions and the cookie jar, then one entry point per
// subsystem of the core (net, the requests, settings, web arithmetic, naming, image writers).
// Deterministic inputs (a fixed seed and mt19937_64, whose output the C++ standard fixes), a cap
// on iterations and on time, so it runs with every test run, under the sanitizers too. The
// checks themselves live in tests/fuzz, where the libFuzzer entry points use them as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/core_checks.h"
#include "fuzz/edit_checks.h"
#include "fuzz/fuzz_checks.h"
#if TIVOLEN_HAVE_DECODERS
#include "fuzz/image_checks.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

class Budget {
public:
    Budget(std::chrono::milliseconds time, int iterations) : end_(Clock::now() + time), left_(iterations) {}
    bool More() { return left_-- > 0 && (left_ % 64 != 0 || Clock::now() < end_); }

private:
    Clock::time_point end_;
    int left_;
};

// Well-formed replies of every framing to start mutations from.
const std::vector<std::string> kSeeds = {
    "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/html\r\n\r\n[OK:abc]",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n[ERR\r\n3;x=y\r\n:q]\r\n0\r\nT: v\r\n\r\n",
    "HTTP/1.0 200 OK\r\nSet-Cookie: a=b; Max-Age=60\r\n\r\n<URL>http://a.example/</url>",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
    "HTTP/1.1 302 Found\r\nLocation: http://b/\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 200\nX: a\n  folded\nContent-Length: 2, 2\n\nhi",
};

const std::vector<std::string> kTokens = {
    "\r\n",
    "\n",
    "\r",
    " ",
    "\t",
    ":",
    ";",
    ",",
    "0",
    "9",
    "F",
    "\0",
    "HTTP/1.1 ",
    "HTTP/1.0 200 OK\r\n",
    "Content-Length: ",
    "Transfer-Encoding: chunked\r\n",
    "0\r\n\r\n",
    "100 Continue\r\n\r\n",
    "FFFFFFFFFFFFFFFFF",
    "-1",
    "Set-Cookie: s=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n",
    "[OK:",
    "[ERR:",
    "]",
    "<url>",
    "</URL>",
    "http://",
    "HTTPS://",
    "javascript:",
    "\xEC\x9D\xB4",
};

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

    std::string Random(std::size_t maxLength) {
        std::string s(Below(maxLength + 1), '\0');
        for (char& c : s) c = static_cast<char>(Below(256));
        return s;
    }

    std::string Mutate(std::string s) {
        for (std::uint64_t k = 1 + Below(6); k > 0; --k) {
            const std::size_t at = Below(s.size() + 1);
            switch (Below(7)) {
                case 0:
                    if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
                    break;
                case 1:
                    if (!s.empty()) s[Below(s.size())] = static_cast<char>(Below(256));
                    break;
                case 2:
                    s.insert(at, kTokens[Below(kTokens.size())]);
                    break;
                case 3:
                    s.erase(at, Below(16));
                    break;
                case 4:
                    s.insert(at, s.substr(Below(s.size() + 1), Below(32)));
                    break;
                case 5:
                    s.resize(Below(s.size() + 1));
                    break;
                default: {
                    const std::string& other = kSeeds[Below(kSeeds.size())];
                    s = s.substr(0, at) + other.substr(Below(other.size() + 1));
                    break;
                }
            }
        }
        return s;
    }

    std::string Input() { return Below(8) == 0 ? Random(300) : Mutate(kSeeds[Below(kSeeds.size())]); }

private:
    std::mt19937_64 rng_;
};

TEST(FuzzHttpReply, ParserHoldsUpAgainstMutatedReplies) {
    Mutator m(0x7469766f6c656eULL);
    // The seeds themselves first, then whatever the budget allows.
    for (const std::string& seed : kSeeds) ASSERT_EQ(tivolen::fuzz::CheckReply(seed, 1), "") << seed;
    Budget budget(std::chrono::milliseconds(1500), 200000);
    int runs = 0;
    while (budget.More()) {
        const std::string input = m.Input();
        const std::string failure =
            tivolen::fuzz::CheckReply(input, static_cast<std::uint32_t>(m.Below(1u << 31)));
        ASSERT_EQ(failure, "") << ::testing::PrintToString(input);
        ++runs;
    }
    RecordProperty("runs", runs);
}

TEST(FuzzTextBetween, BothFunctionsMatchThePlainReference) {
    Mutator m(0x5465787442ULL);
    // A small alphabet so markers are found often, in both letter cases.
    const std::string alphabet = "[]OKokERer:<>/uUrRlL ab\x01\xC1\xE1";
    auto word = [&](std::size_t maxLength) {
        std::string s(m.Below(maxLength + 1), ' ');
        for (char& c : s) c = alphabet[m.Below(alphabet.size())];
        return s;
    };
    const std::vector<std::string> markers = {"",       "[OK:",  "[ERR:", "]", "<url>",
                                              "</url>", "<URL>", "u",     "]]"};
    Budget budget(std::chrono::milliseconds(600), 200000);
    while (budget.More()) {
        std::string source = m.Below(4) == 0 ? m.Mutate(kSeeds[m.Below(kSeeds.size())]) : word(60);
        const std::string start = m.Below(2) ? markers[m.Below(markers.size())] : word(3);
        const std::string end = m.Below(2) ? markers[m.Below(markers.size())] : word(3);
        const std::string failure = tivolen::fuzz::CheckText(source, start, end);
        ASSERT_EQ(failure, "") << ::testing::PrintToString(source) << " / " << start << " / " << end;
    }
}

TEST(FuzzCookieJar, HeaderNeverBreaksTheRequest) {
    Mutator m(0x436f6f6b6965ULL);
    const std::vector<std::string> values = {
        "a=1", "sid=x; Max-Age=0", "b=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "c = 3 ; path=/", "=x", "d"};
    Budget budget(std::chrono::milliseconds(300), 50000);
    while (budget.More()) {
        std::string input;
        for (std::uint64_t k = m.Below(12); k > 0; --k) {
            input += m.Below(3) == 0 ? m.Random(20) : m.Mutate(values[m.Below(values.size())]);
            input += '\n';
        }
        ASSERT_EQ(tivolen::fuzz::CheckCookies(input), "") << ::testing::PrintToString(input);
    }
}

// ---- one entry point per subsystem ---------------------------------------------------------

// Runs `check` on byte strings of a fixed generator, as libFuzzer would run the entry point.
void RunEntryPoint(const std::function<std::string(tivolen::fuzz::FuzzInput&)>& check, std::uint64_t seed,
                   std::size_t maxBytes, std::chrono::milliseconds time, int iterations) {
    std::mt19937_64 rng(seed);
    // The clock is read every time: one case of the image writers under the sanitizers takes
    // tens of milliseconds.
    const Clock::time_point end = Clock::now() + time;
    std::vector<std::uint8_t> bytes;
    int runs = 0;
    for (; runs < iterations && Clock::now() < end; ++runs) {
        bytes.resize(rng() % (maxBytes + 1));
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
        tivolen::fuzz::FuzzInput input(bytes.data(), bytes.size());
        const std::string failure = check(input);
        ASSERT_EQ(failure, "") << ::testing::PrintToString(std::string(bytes.begin(), bytes.end()));
    }
    ::testing::Test::RecordProperty("runs", runs);
}

TEST(FuzzCore, NetHostsCookieDatesAndJar) {
    RunEntryPoint(tivolen::fuzz::FuzzNet, 0x4e6574ULL, 256, std::chrono::milliseconds(200), 20000);
}

TEST(FuzzCore, UploadAndNoticeRequests) {
    RunEntryPoint(tivolen::fuzz::FuzzRequests, 0x52657175ULL, 256, std::chrono::milliseconds(200), 5000);
}

TEST(FuzzCore, SettingsLoader) {
    RunEntryPoint(tivolen::fuzz::FuzzSettings, 0x53657474ULL, 256, std::chrono::milliseconds(200), 10000);
}

TEST(FuzzCore, WebPageSizeAndStep) {
    RunEntryPoint(tivolen::fuzz::FuzzWeb, 0x576562ULL, 512, std::chrono::milliseconds(200), 20000);
}

TEST(FuzzCore, OutputNaming) {
    RunEntryPoint(tivolen::fuzz::FuzzNaming, 0x4e616d65ULL, 256, std::chrono::milliseconds(200), 2000);
}

TEST(FuzzCore, EditorSteps) {
    RunEntryPoint(tivolen::fuzz::FuzzEditor, 0x45646974ULL, 512, std::chrono::milliseconds(300), 2000);
}

#if TIVOLEN_HAVE_DECODERS
TEST(FuzzCore, ImageWritersRoundTrip) {
    RunEntryPoint(tivolen::fuzz::FuzzImageWriters, 0x496d6167ULL, 2400, std::chrono::milliseconds(300), 1000);
}
#endif

}  // namespace
