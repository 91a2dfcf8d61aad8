// The counters of GET /metrics and their Prometheus text.
#include "server/warehouse/metrics.h"

#include <cstdio>

namespace tivolen::server {

// The label is part of a Prometheus series' identity: renaming one ends the old series and starts
// a new one. The switch has no default, so a compiler that warns about unhandled enumerators can
// point out a new outcome without a label.
const char* OutcomeLabel(UploadOutcome o) {
    switch (o) {
        case UploadOutcome::Ok:
            return "ok";
        case UploadOutcome::NoFile:
            return "no_file";
        case UploadOutcome::NotPng:
            return "not_png";
        case UploadOutcome::TooLarge:
            return "too_large";
        case UploadOutcome::TooManyPixels:
            return "too_many_pixels";
        case UploadOutcome::RateLimited:
            return "rate_limited";
        case UploadOutcome::OverQuota:
            return "over_quota";
        case UploadOutcome::NotAllowed:
            return "not_allowed";
        case UploadOutcome::Malformed:
            return "malformed";
        case UploadOutcome::Storage:
            return "storage_error";
        case UploadOutcome::ShuttingDown:
            return "shutting_down";
        case UploadOutcome::Aborted:
            return "aborted";
        case UploadOutcome::Unauthorized:
            return "unauthorized";
        case UploadOutcome::Count:
            break;
    }
    return "unknown";
}

// Like OutcomeLabel, but a value outside the list reads as "other". render() stops before Count,
// so that fallback never writes a second "other" series.
const char* RouteLabel(Route r) {
    switch (r) {
        case Route::Upload:
            return "upload";
        case Route::Viewer:
            return "viewer";
        case Route::Raw:
            return "raw";
        case Route::Preview:
            return "preview";
        case Route::Page:
            return "page";
        case Route::Ops:
            return "ops";
        case Route::Other:
            return "other";
        case Route::Count:
            break;
    }
    return "other";
}

// The outcome indexes the array directly, so it must be a real one, never Count. Bytes are added
// whatever the outcome; the total means stored bytes only if a failed upload is counted with 0.
void Metrics::countUpload(UploadOutcome o, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    ++uploads_[static_cast<std::size_t>(o)];
    uploadBytes_ += bytes;
}

void Metrics::observe(Route r, double seconds, int status) {
    std::lock_guard lock(mutex_);
    Histogram& h = latency_[static_cast<std::size_t>(r)];
    // Buckets are cumulative, as Prometheus expects: a request of 0.03 s raises the bucket for
    // 0.05 and all the larger ones, 8 of the 12. One of 12 s raises none of them and shows only in
    // the count, which render() writes as "+Inf".
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++h.buckets[i];
    ++h.count;
    h.sum += seconds;
    // 404 / 100 = 4 picks the class. A status outside 100 to 599 is left out here, though its time
    // has been recorded above.
    if (status >= 100 && status < 600) ++statusClass_[static_cast<std::size_t>(status / 100)];
}

std::string Metrics::render(const StoreStats& stats) const {
    // Held until the text is complete, so the uploads, latencies and status classes belong to one
    // moment and a histogram's buckets agree with its count. countUpload() and observe() wait
    // meanwhile, so nothing slow belongs in here.
    std::lock_guard lock(mutex_);
    std::string out;
    char line[256];
    out +=
        "# HELP tivolen_warehouse_uploads_total Upload requests by outcome.\n"
        "# TYPE tivolen_warehouse_uploads_total counter\n";
    // Outcomes still at zero are written too, so each series exists before its first event and a
    // rate over it sees the step from 0 to 1.
    for (std::size_t i = 0; i < uploads_.size(); ++i) {
        // The casts make the argument match %llu: on 64-bit Linux std::uint64_t is unsigned long,
        // a different type.
        std::snprintf(line, sizeof line, "tivolen_warehouse_uploads_total{outcome=\"%s\"} %llu\n",
                      OutcomeLabel(static_cast<UploadOutcome>(i)),
                      static_cast<unsigned long long>(uploads_[i]));
        out += line;
    }
    out +=
        "# HELP tivolen_warehouse_upload_bytes_total Bytes of images stored.\n"
        "# TYPE tivolen_warehouse_upload_bytes_total counter\n";
    out += "tivolen_warehouse_upload_bytes_total " + std::to_string(uploadBytes_) + "\n";
    out +=
        "# HELP tivolen_warehouse_request_duration_seconds Time from request head to last reply byte.\n"
        "# TYPE tivolen_warehouse_request_duration_seconds histogram\n";
    for (std::size_t r = 0; r < latency_.size(); ++r) {
        const Histogram& h = latency_[r];
        const char* route = RouteLabel(static_cast<Route>(r));
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            // %g writes the bounds without trailing zeros ("0.001", "2.5", "10"). This text is the
            // le label, so changing a bound or its format changes the series.
            std::snprintf(line, sizeof line,
                          "tivolen_warehouse_request_duration_seconds_bucket{route=\"%s\",le=\"%g\"} %llu\n",
                          route, kBuckets[i], static_cast<unsigned long long>(h.buckets[i]));
            out += line;
        }
        // The "+Inf" bucket has to equal the count, so both print h.count; that is why Histogram
        // stores no thirteenth bucket.
        std::snprintf(line, sizeof line,
                      "tivolen_warehouse_request_duration_seconds_bucket{route=\"%s\",le=\"+Inf\"} %llu\n"
                      "tivolen_warehouse_request_duration_seconds_sum{route=\"%s\"} %.6f\n"
                      "tivolen_warehouse_request_duration_seconds_count{route=\"%s\"} %llu\n",
                      route, static_cast<unsigned long long>(h.count), route, h.sum, route,
                      static_cast<unsigned long long>(h.count));
        out += line;
    }
    out +=
        "# HELP tivolen_warehouse_responses_total Replies by status class.\n"
        "# TYPE tivolen_warehouse_responses_total counter\n";
    // Starts at 1 because index 0 stands for no status class and observe() never raises it.
    for (std::size_t c = 1; c < statusClass_.size(); ++c) {
        std::snprintf(line, sizeof line, "tivolen_warehouse_responses_total{code=\"%zuxx\"} %llu\n", c,
                      static_cast<unsigned long long>(statusClass_[c]));
        out += line;
    }
    // A gauge, since it falls when connections close. This value and the health check counter are
    // atomics changed without the mutex, so they may be slightly newer than the figures above.
    out +=
        "# HELP tivolen_warehouse_open_connections Connections open now.\n"
        "# TYPE tivolen_warehouse_open_connections gauge\n"
        "tivolen_warehouse_open_connections " +
        std::to_string(open_.load()) + "\n";
    out +=
        "# HELP tivolen_warehouse_health_checks_total Checks of both stores run for /healthz.\n"
        "# TYPE tivolen_warehouse_health_checks_total counter\n"
        "tivolen_warehouse_health_checks_total " +
        std::to_string(healthChecks_.load()) + "\n";
    // The storage figures come from the caller's stats, not from counters kept here. They are
    // gauges because the number of stored images can go down as well as up.
    out +=
        "# HELP tivolen_warehouse_storage_images Images stored.\n"
        "# TYPE tivolen_warehouse_storage_images gauge\n"
        "tivolen_warehouse_storage_images " +
        std::to_string(stats.images) + "\n";
    out +=
        "# HELP tivolen_warehouse_storage_bytes Bytes of the stored images.\n"
        "# TYPE tivolen_warehouse_storage_bytes gauge\n"
        "tivolen_warehouse_storage_bytes " +
        std::to_string(stats.bytes) + "\n";
    return out;
}

}  // namespace tivolen::server
