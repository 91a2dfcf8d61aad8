#pragma once
// What the scale stage of the test run provides: a PostgreSQL server, an S3 gateway and the
// script that stops and starts them (scripts/stages/scale-servers), named by environment variables
// that the stage sets from the servers' own env file.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace tivolen::testing {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Skips the test unless the stage's servers are there.
#define REQUIRE_SCALE_SERVERS()                                                                       \
    do {                                                                                              \
        if (::tivolen::testing::Env("TIVOLEN_PG_URL").empty() ||                                      \
            ::tivolen::testing::Env("TIVOLEN_S3_URL").empty())                                        \
            GTEST_SKIP() << "needs the servers of scripts/stages/scale-servers (scripts/test scale)"; \
    } while (0)

// Runs "scale-servers COMMAND DIR" on the stage's servers; true when it succeeded.
inline bool ScaleServers(const std::string& command) {
    const std::string script = Env("TIVOLEN_SCALE_SERVERS");
    const std::string dir = Env("TIVOLEN_SCALE_DIR");
    if (script.empty() || dir.empty()) return false;
    const std::string line = "'" + script + "' " + command + " '" + dir + "' >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

inline std::string RandomLetters(std::size_t n) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += letters[rng() % 36];
    return s;
}

inline std::string RandomBytes(std::size_t n) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A new, empty database on the stage's PostgreSQL; its URL.
inline std::string FreshDatabaseUrl(const std::string& prefix = "t_") {
    const std::string name = prefix + RandomLetters(12);
    PGconn* c = PQconnectdb(Env("TIVOLEN_PG_URL").c_str());
    PQclear(PQexec(c, ("create database " + name).c_str()));
    PQfinish(c);
    const std::string url = Env("TIVOLEN_PG_URL");
    return url.substr(0, url.rfind('/') + 1) + name;
}

// Polls `condition` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tivolen::testing
