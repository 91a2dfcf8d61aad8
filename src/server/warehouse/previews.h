#pragma once
// Which link-card previews may be made now, and by whom.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tivolen::server {

// Which preview jobs may start. A preview costs a decode of the image's top rows; these keep any
// one image, any one address and the whole server from spending more than that: one job per
// image at a time (the others wait for its result), one per address at a time, at most `total`
// at once (the storage threads also check and store uploads), and a preview that could not be
// made is not tried again. Thread-safe.
class PreviewJobs {
public:
    enum class Verdict { Start, Failed, ImageBusy, AddressBusy, AllBusy };
    explicit PreviewJobs(std::size_t total) : total_(std::max<std::size_t>(1, total)) {}
    // Start: the caller makes the preview and then calls finish(); the others: come back later
    // (Busy) or answer that there is none (Failed).
    Verdict begin(const std::string& id, const std::string& address);
    // What begin would answer now, without starting anything.
    Verdict peek(const std::string& id, const std::string& address);
    void finish(const std::string& id, const std::string& address, bool made);
    static constexpr std::size_t kFailuresKept = 10000;

private:
    Verdict decide(const std::string& id, const std::string& address) const;

    std::mutex mutex_;
    std::size_t total_;
    std::vector<std::string> running_;
    std::map<std::string, std::size_t> perAddress_;
    std::set<std::string> failed_;
    std::deque<std::string> failedOrder_;  // the oldest failure is forgotten first
};

}  // namespace tivolen::server
