#pragma once
// Counters for GET /metrics, written out in the Prometheus text format by hand (Debian has no
// packaged client library; the format is a few lines of text).
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "server/storage/storage.h"

namespace tivolen::server {

enum class UploadOutcome {
    Ok,
    NoFile,
    NotPng,
    TooLarge,
    TooManyPixels,
    RateLimited,
    OverQuota,
    NotAllowed,
    Malformed,
    Storage,
    ShuttingDown,
    Aborted,
    Unauthorized,  // a wrong, revoked or expired upload token
    Count
};
const char* OutcomeLabel(UploadOutcome o);

enum class Route { Upload, Viewer, Raw, Preview, Page, Ops, Other, Count };
const char* RouteLabel(Route r);

class Metrics {
public:
    void countUpload(UploadOutcome o, std::uint64_t bytes);
    void observe(Route r, double seconds, int status);
    // One run of the /healthz check of both stores (however many callers shared its answer).
    void countHealthCheck() { ++healthChecks_; }
    void connectionOpened() { ++open_; }
    void connectionClosed() { --open_; }
    std::int64_t openConnections() const { return open_.load(); }
    // The whole exposition; `stats` supplies the storage gauges.
    std::string render(const StoreStats& stats) const;

    static constexpr std::array<double, 12> kBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                        0.25,  0.5,   1,    2.5,   5,    10};

private:
    mutable std::mutex mutex_;
    std::array<std::uint64_t, static_cast<std::size_t>(UploadOutcome::Count)> uploads_{};
    std::uint64_t uploadBytes_ = 0;
    struct Histogram {
        std::array<std::uint64_t, kBuckets.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0;
    };
    std::array<Histogram, static_cast<std::size_t>(Route::Count)> latency_{};
    std::array<std::uint64_t, 6> statusClass_{};  // 1xx..5xx by index
    std::atomic<std::int64_t> open_{0};
    std::atomic<std::uint64_t> healthChecks_{0};
};

}  // namespace tivolen::server
