// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include "server/http/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "server/http/framing.h"
#include "server/http/multipart.h"
#include "server/warehouse/api.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"
#include "server/warehouse/tokens.h"

namespace tivolen::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kImagePiece = 256 * 1024;
constexpr std::size_t kSmallBodyLimit = 16 * 1024;
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// After SIGTERM a reply still owed (an upload stored after the grace) gets this long to leave.
constexpr auto kShutdownWriteTimeout = std::chrono::seconds(5);
// Once this share of --max-connections is open, a kept-alive connection waits at most this long
// for its next request: idle connections must not hold the slots others need.
constexpr std::uint64_t kPressurePercent = 75;
constexpr std::uint64_t kIdleUnderPressure = 3;
// How far the connection count may pass --max-connections while idle connections closed to make
// room for new ones are still going (each closes on its own loop a moment later).
constexpr std::uint64_t kEvictionSlack = 64;
// /healthz runs its check of both stores at most this often; every caller in between gets the
// last answer.
constexpr auto kHealthAnswerLife = std::chrono::seconds(1);
// The owner cookie: one per browser, naming every image that browser claimed (a cookie per
// image would grow the request head with each upload until the server refused it).
constexpr const char* kOwnerCookie = "tvo";
// Its name over https: a browser keeps a __Host- cookie only from a secure reply of this very
// host, so neither a sibling host nor a forged plain-http reply can plant one.
constexpr const char* kSecureOwnerCookie = "__Host-tvo";
constexpr const char* kPageCsp =
    "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::string PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int a = hex(s[i + 1]), b = hex(s[i + 2]);
            if (a < 0 || b < 0) {
                out += s[i];
                continue;
            }
            out += static_cast<char>(a * 16 + b);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The first value of `name` in a query or form body; nullopt when absent.
std::optional<std::string> FormValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const std::size_t eq = pair.find('=');
        if (PercentDecode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header.remove_prefix(semi == std::string_view::npos ? header.size() : semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string_view Sv(beast::string_view s) {
    return std::string_view(s.data(), s.size());
}

// Whether the client asked to keep the connection: HTTP/1.1 unless "close", HTTP/1.0 only with
// "keep-alive" (as Tivolen's upload sends it).
bool KeepAlive(const http::request_header<>& h) {
    http::token_list tokens(h[http::field::connection]);
    if (h.version() >= 11) return !tokens.exists("close");
    return tokens.exists("keep-alive");
}

bool SafeHost(std::string_view h) {
    if (h.empty() || h.size() > 255) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

// "/i/<id>.png" and the like: the id when the path is exactly prefix + id + suffix.
std::optional<std::string> IdInPath(std::string_view path, std::string_view prefix, std::string_view suffix) {
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size())
        return std::nullopt;
    const std::string_view id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!IsToken(id)) return std::nullopt;
    return std::string(id);
}

// "/d/<id>/<secret>", a deletion address: the id and the secret when both are well formed.
std::optional<std::pair<std::string, std::string>> DeleteAddressInPath(std::string_view path) {
    if (!path.starts_with("/d/")) return std::nullopt;
    path.remove_prefix(3);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view id = path.substr(0, slash), secret = path.substr(slash + 1);
    if (!IsToken(id) || !IsToken(secret)) return std::nullopt;
    return std::pair{std::string(id), std::string(secret)};
}

// The requests that show an image or act on one (the viewer and the owner's claim, the image,
// the preview, both deletions): --view-allow governs them; the homepage and uploads it does not.
bool ShowsImages(std::string_view path, std::string_view query) {
    return (path == "/" && FormValue(query, "pk")) || path == "/delete" || path.starts_with("/i/") ||
           path.starts_with("/t/") || path.starts_with("/d/");
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// One "bytes=" range against a size. nullopt: no usable Range (serve whole); `unsatisfiable`
// set: 416.
std::optional<ByteRange> ParseRange(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
    unsatisfiable = false;
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    if (header.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
    const std::size_t dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s, std::uint64_t& v) {
        if (s.empty() || s.size() > 19) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    const std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
    std::uint64_t x = 0, y = 0;
    if (a.empty()) {
        if (!num(b, y)) return std::nullopt;
        if (y == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        y = std::min(y, size);
        return ByteRange{size - y, y};
    }
    if (!num(a, x)) return std::nullopt;
    if (!b.empty() && (!num(b, y) || y < x)) return std::nullopt;
    if (x >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    const std::uint64_t last = b.empty() ? size - 1 : std::min(y, size - 1);
    return ByteRange{x, last - x + 1};
}

// The methods a known path serves, as its 405 names them; nullptr for a path the server does not
// know (any method gets the 404 page there).
const char* AllowedMethods(std::string_view path) {
    if (path == "/upload2.php" || path == "/api/v1/upload" || path == "/delete") return "POST";
    if (DeleteAddressInPath(path)) return "GET, HEAD, POST";
    if (path.starts_with("/api/v1/images/")) return "GET, HEAD";
    if (path == "/" || path == "/tivolen.php" || path == "/healthz" || path == "/metrics" ||
        path == "/static/viewer.css" || path == "/static/viewer.js" || path.starts_with("/releases/") ||
        IdInPath(path, "/i/", ".png") || IdInPath(path, "/t/", ".png"))
        return "GET, HEAD";
    return nullptr;
}

// The methods HTTP defines: a known path answers the ones it does not serve with 405, and any
// other method gets 501.
bool StandardMethod(http::verb v) {
    switch (v) {
        case http::verb::get:
        case http::verb::head:
        case http::verb::post:
        case http::verb::put:
        case http::verb::delete_:
        case http::verb::options:
        case http::verb::trace:
        case http::verb::patch:
        case http::verb::connect:
            return true;
        default:
            return false;
    }
}

bool MethodAllowed(std::string_view allow, http::verb v) {
    if (v == http::verb::post) return allow.find("POST") != std::string_view::npos;
    if (v == http::verb::get || v == http::verb::head) return allow.starts_with("GET, HEAD");
    return false;
}

// The network an address counts in for --max-connections-per-network: its /24 or /64.
std::string NetworkOf(const IpAddress& a) {
    IpAddress net = a;
    const std::size_t keep = a.v4 ? 3 : 8;
    std::fill(net.bytes.begin() + static_cast<std::ptrdiff_t>(keep), net.bytes.end(), 0);
    return net.text() + (a.v4 ? "/24" : "/64");
}

// A store's failure text without the file names and addresses in it: they stay in the server's
// own log. Any word with a slash in it goes.
std::string WithoutPaths(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (!out.empty()) out += ' ';
        if (word.find('/') == std::string_view::npos) {
            out += word;
        } else {
            out += "(path)";
            if (word.ends_with(':')) out += ':';
        }
    }
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

std::string ContentDisposition(const std::string& utf8Name) {
    std::string ascii;
    for (char c : utf8Name) {
        const unsigned char u = static_cast<unsigned char>(c);
        ascii += (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') ? c : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + UrlEncode(utf8Name);
}

}  // namespace

std::string RedactTarget(std::string_view target) {
    auto cut = [](std::string_view s) { return std::string(s.substr(0, 4)) + (s.size() > 4 ? "..." : ""); };
    const std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string out;
    // A deletion address's secret never reaches the log: "/d/" keeps four characters of the id.
    if ((path.starts_with("/i/") || path.starts_with("/t/") || path.starts_with("/d/")) && path.size() > 3) {
        out = std::string(path.substr(0, 3)) + cut(path.substr(3));
    } else if (constexpr std::string_view kApiImage = "/api/v1/images/"; path.starts_with(kApiImage)) {
        out = std::string(kApiImage) + cut(path.substr(kApiImage.size()));
    } else {
        out = std::string(path.substr(0, 200));
    }
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        out += '?';
        bool firstPair = true;
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
            if (!firstPair) out += '&';
            firstPair = false;
            const std::size_t eq = pair.find('=');
            const std::string_view name = pair.substr(0, eq);
            if (eq != std::string_view::npos && (name == "pk" || name == "csrf"))
                out += std::string(name) + "=" + cut(pair.substr(eq + 1));
            else
                out += std::string(pair.substr(0, 100));
        }
    }
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"') c = '?';
    return out;
}

struct Server::Impl {
    explicit Impl(Warehouse& w)
        : warehouse(w), acceptor(ioc), storage(std::max<std::size_t>(1, w.config().threads)) {
        // One event loop per core, each connection on one of them for its whole life: with one
        // loop shared by all threads every completion could wake another thread, and the hand-
        // offs cost an upload more CPU than checking its image.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            guards.emplace_back(loops.back()->get_executor());
        }
    }

    Warehouse& warehouse;
    asio::io_context ioc{1};  // the acceptor, signals, maintenance, and connections like the others
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::size_t nextLoop = 0;
    tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    std::atomic<int> sessions{0};
    std::mutex mutex;
    std::map<std::string, std::uint64_t> perAddress;
    std::map<std::string, std::uint64_t> perNetwork;
    std::uint64_t connections = 0;
    std::map<std::uint64_t, std::function<void()>> idle;
    // Since when each connection has been waiting for a request: the oldest is closed when a new
    // connection finds every slot taken.
    std::map<std::uint64_t, SteadyClock::time_point> idleSince;
    std::uint64_t nextIdle = 0;
    std::mutex logMutex;
    CidrList trusted;
    CidrList admins;
    asio::steady_timer graceTimer{ioc};
    // Uploads between the start of their storing and their reply: the loops keep running for
    // them after the grace, so that nothing is stored that its uploader is not told about.
    std::atomic<int> storing{0};
    std::atomic<bool> graceOver{false};

    // The shared /healthz answer.
    struct HealthAnswer {
        bool ok = false;
        std::string text;
    };
    struct HealthWaiter {
        virtual ~HealthWaiter() = default;
        virtual void done(const HealthAnswer& answer) = 0;
    };
    std::mutex healthMutex;
    std::optional<HealthAnswer> health;
    SteadyClock::time_point healthAt;
    bool healthRunning = false;
    std::vector<std::unique_ptr<HealthWaiter>> healthWaiters;
    // Work that waits on the disk or takes long on the CPU (checking and storing an upload,
    // making a preview): it runs here so that no event loop stalls behind it.
    asio::thread_pool storage;

    const Config& config() const { return warehouse.config(); }

    // ---- connection bookkeeping ----
    bool admitConnection(const IpAddress& peer, bool limitAddress) {
        const std::string address = peer.text(), network = NetworkOf(peer);
        std::function<void()> evict;
        {
            std::lock_guard lock(mutex);
            auto count = [](const std::map<std::string, std::uint64_t>& m, const std::string& k) {
                const auto it = m.find(k);
                return it == m.end() ? std::uint64_t{0} : it->second;
            };
            if (limitAddress && (count(perAddress, address) >= config().maxConnectionsPerAddress ||
                                 count(perNetwork, network) >= config().maxConnectionsPerNetwork))
                return false;
            if (connections >= config().maxConnections) {
                // Full: the connection that has waited longest for a request makes room, so that
                // kept-alive idle connections cannot lock out everyone else.
                if (idleSince.empty() || connections >= config().maxConnections + kEvictionSlack)
                    return false;
                const auto oldest =
                    std::min_element(idleSince.begin(), idleSince.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
                evict = idle[oldest->first];
                idleSince.erase(oldest);
            }
            ++connections;
            ++perAddress[address];
            ++perNetwork[network];
        }
        if (evict) evict();
        return true;
    }
    void releaseConnection(const IpAddress& peer) {
        const std::string address = peer.text(), network = NetworkOf(peer);
        std::lock_guard lock(mutex);
        --connections;
        if (--perAddress[address] == 0) perAddress.erase(address);
        if (--perNetwork[network] == 0) perNetwork.erase(network);
    }
    // How long a kept-alive connection may wait for its next request now.
    std::chrono::seconds idleLimit() {
        std::lock_guard lock(mutex);
        const bool pressed = connections * 100 >= config().maxConnections * kPressurePercent;
        return std::chrono::seconds(pressed ? std::min(config().idleTimeout, kIdleUnderPressure)
                                            : config().idleTimeout);
    }
    void markIdle(std::uint64_t id, bool waiting) {
        std::lock_guard lock(mutex);
        if (waiting)
            idleSince[id] = SteadyClock::now();
        else
            idleSince.erase(id);
    }
    std::uint64_t addIdle(std::function<void()> closer) {
        std::lock_guard lock(mutex);
        idle[++nextIdle] = std::move(closer);
        return nextIdle;
    }
    void removeIdle(std::uint64_t id) {
        std::lock_guard lock(mutex);
        idle.erase(id);
        idleSince.erase(id);
    }

    void beginShutdown() {
        if (stopping.exchange(true)) return;
        asio::post(ioc, [this] {
            error_code ec;
            acceptor.close(ec);
            std::vector<std::function<void()>> closers;
            {
                std::lock_guard lock(mutex);
                for (auto& [id, c] : idle) closers.push_back(c);
            }
            for (auto& c : closers) c();
            if (sessions.load() == 0) {
                stopLoops();
                return;
            }
            graceTimer.expires_after(std::chrono::seconds(config().shutdownGrace));
            graceTimer.async_wait([this](error_code e) {
                if (e) return;
                // An upload being stored finishes and is answered first; the last of them stops
                // the loops (storingEnded).
                graceOver = true;
                if (storing.load() == 0) stopLoops();
            });
        });
    }

    void storingEnded() {
        if (--storing == 0 && graceOver.load()) asio::post(ioc, [this] { stopLoops(); });
    }

    void sessionEnded() {
        if (--sessions == 0 && stopping.load()) asio::post(ioc, [this] { stopLoops(); });
    }

    void stopLoops() {
        for (auto& g : guards) g.reset();
        for (auto& l : loops) l->stop();
        ioc.stop();
    }

    asio::io_context& pickLoop() {
        const std::size_t i = nextLoop++ % (loops.size() + 1);
        return i == 0 ? ioc : *loops[i - 1];
    }

    // Runs `job` on the storage threads and resumes the caller on its own loop afterwards;
    // an exception from the job comes out here.
    template <class Job>
    asio::awaitable<void> onStorage(Job job) {
        std::exception_ptr failure;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, &job, &failure](auto handler) {
                asio::post(storage, [&job, &failure, handler = std::move(handler)]() mutable {
                    try {
                        job();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    const auto home = asio::get_associated_executor(handler);
                    asio::post(home, std::move(handler));
                });
            },
            asio::use_awaitable);
        if (failure) std::rethrow_exception(failure);
    }

    // Checks both stores on the storage threads, at most once per kHealthAnswerLife: a caller
    // within that time gets the last answer, and callers while a check runs wait for it and share
    // it. So /healthz costs the event loops nothing and the stores one check a second, however
    // often it is asked.
    asio::awaitable<HealthAnswer> healthAnswer() {
        HealthAnswer answer;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, &answer](auto handler) {
                using Handler = decltype(handler);
                struct Waiter final : HealthWaiter {
                    Waiter(Handler h, HealthAnswer& into) : handler(std::move(h)), out(into) {}
                    void done(const HealthAnswer& a) override {
                        out = a;
                        const auto home = asio::get_associated_executor(handler);
                        asio::post(home, std::move(handler));
                    }
                    Handler handler;
                    HealthAnswer& out;
                };
                auto waiter = std::make_unique<Waiter>(std::move(handler), answer);
                std::unique_lock lock(healthMutex);
                if (health && SteadyClock::now() - healthAt < kHealthAnswerLife) {
                    const HealthAnswer last = *health;
                    lock.unlock();
                    waiter->done(last);
                    return;
                }
                healthWaiters.push_back(std::move(waiter));
                if (healthRunning) return;
                healthRunning = true;
                lock.unlock();
                asio::post(storage, [this] {
                    HealthAnswer a = checkStores();
                    std::vector<std::unique_ptr<HealthWaiter>> waiting;
                    {
                        std::lock_guard done(healthMutex);
                        health = a;
                        healthAt = SteadyClock::now();
                        healthRunning = false;
                        waiting.swap(healthWaiters);
                    }
                    for (auto& w : waiting) w->done(a);
                });
            },
            asio::use_awaitable);
        co_return answer;
    }

    // Both stores are asked every time, so the answer says which one fails; why it fails, with
    // the file names and addresses the stores put in it, goes to the log only.
    HealthAnswer checkStores() {
        warehouse.metrics().countHealthCheck();
        std::string metaWhy, blobsWhy;
        const bool metaOk = warehouse.meta().healthCheck(metaWhy);
        const bool blobsOk = warehouse.blobs().healthCheck(blobsWhy);
        if (!metaOk)
            std::fprintf(stderr, "tivolen-warehouse: health check: metadata failing: %s\n", metaWhy.c_str());
        if (!blobsOk)
            std::fprintf(stderr, "tivolen-warehouse: health check: images failing: %s\n", blobsWhy.c_str());
        HealthAnswer a;
        a.ok = metaOk && blobsOk;
        a.text = a.ok ? std::string("ok\n") : std::string("storage failing\n");
        a.text += "metadata: " + (metaOk ? std::string("ok") : "failing: " + WithoutPaths(metaWhy)) + "\n";
        a.text += "images: " + (blobsOk ? std::string("ok") : "failing: " + WithoutPaths(blobsWhy)) + "\n";
        return a;
    }

    void log(const std::string& client, const http::request_header<>& req, int status, std::uint64_t bytes,
             SteadyClock::time_point start) {
        if (!config().accessLog) return;
        const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        char stamp[32];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        char line[512];
        std::snprintf(line, sizeof line, "%s %s \"%s %s HTTP/%u.%u\" %d %llu %.1fms\n", stamp, client.c_str(),
                      std::string(req.method_string()).substr(0, 16).c_str(),
                      RedactTarget(Sv(req.target())).c_str(), req.version() / 10, req.version() % 10, status,
                      static_cast<unsigned long long>(bytes), ms);
        std::lock_guard lock(logMutex);
        std::fputs(line, stdout);
        std::fflush(stdout);
    }

    std::string baseUrl(const http::request_header<>& req) const {
        std::string base = config().publicUrl;
        if (!base.empty()) {
            while (!base.empty() && base.back() == '/') base.pop_back();
            return base;
        }
        const std::string host(req[http::field::host]);
        return "http://" + (SafeHost(host) ? host : std::string("127.0.0.1"));
    }

    // Whether the browser sees this site over https: the public address says so, or (when none
    // is set) the trusted proxy in front that terminated TLS.
    bool servedOverHttps(const http::request_header<>& req, const IpAddress& peer) const {
        if (!config().publicUrl.empty()) return config().publicUrl.starts_with("https://");
        if (!trusted.contains(peer)) return false;
        std::string_view proto = Sv(req["X-Forwarded-Proto"]);
        // A chain of proxies lists one protocol each; the last is the one nearest to us.
        if (const std::size_t comma = proto.rfind(','); comma != std::string_view::npos)
            proto.remove_prefix(comma + 1);
        while (!proto.empty() && proto.front() == ' ') proto.remove_prefix(1);
        while (!proto.empty() && proto.back() == ' ') proto.remove_suffix(1);
        return beast::iequals(beast::string_view(proto.data(), proto.size()), "https");
    }

    // The owner token of the browser that owns image `id`: over https the __Host- cookie, and the
    // plain one that browsers which claimed before it existed still hold.
    std::optional<std::string> owningToken(const http::request_header<>& req, bool https,
                                           const std::string& id) {
        const std::string_view cookies = Sv(req[http::field::cookie]);
        auto owning = [&](const char* name) -> std::optional<std::string> {
            auto token = CookieValue(cookies, name);
            return token && warehouse.isOwner(id, *token) ? token : std::nullopt;
        };
        if (https)
            if (auto token = owning(kSecureOwnerCookie)) return token;
        return owning(kOwnerCookie);
    }

    std::string hostPort(const http::request_header<>& req) const {
        std::string base = baseUrl(req);
        const std::size_t scheme = base.find("://");
        if (scheme != std::string::npos) base.erase(0, scheme + 3);
        const std::size_t slash = base.find('/');
        if (slash != std::string::npos) base.erase(slash);
        if (base.ends_with(":80")) base.resize(base.size() - 3);
        return base;
    }

    // ---- replies ----
    using Stream = beast::tcp_stream;
    using StringResponse = http::response<http::string_body>;

    // Every reply gets them, pages or not: a text reply (the upload's answer, the notice, an
    // error) is HTML or plain text a browser may be sent to as well. The images and the
    // releases set a stricter policy of their own after these.
    static void SecurityHeaders(http::response_header<>& h, bool /*page*/) {
        h.set("X-Content-Type-Options", "nosniff");
        h.set("Referrer-Policy", "no-referrer");
        h.set("Content-Security-Policy", kPageCsp);
        h.set("X-Frame-Options", "DENY");
    }

    StringResponse make(const http::request_header<>& req, http::status status, std::string contentType,
                        std::string body, bool page) {
        StringResponse res{status, req.version()};
        res.set(http::field::content_type, contentType);
        SecurityHeaders(res.base(), page);
        res.body() = std::move(body);
        return res;
    }

    // Writes a complete reply (headers only for HEAD); returns whether the connection stays.
    // `writeFailed`, when given, says whether the reply could not be written.
    asio::awaitable<bool> send(Stream& stream, const http::request_header<>& req, StringResponse res,
                               bool keep, Route route, const std::string& client,
                               SteadyClock::time_point start, bool* writeFailed = nullptr) {
        res.keep_alive(keep && KeepAlive(req));
        res.prepare_payload();
        error_code ec;
        stream.expires_after(stopping.load() ? kShutdownWriteTimeout : kWriteTimeout);
        const int status = static_cast<int>(res.result_int());
        const std::uint64_t bytes = res.body().size();
        if (req.method() == http::verb::head) {
            http::response<http::empty_body> head{res.result(), res.version()};
            for (const auto& f : res.base()) head.set(f.name_string(), f.value());
            head.keep_alive(res.keep_alive());
            head.content_length(bytes);
            http::response_serializer<http::empty_body> sr{head};
            sr.split(true);
            co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        } else {
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        }
        warehouse.metrics().observe(route, std::chrono::duration<double>(SteadyClock::now() - start).count(),
                                    status);
        log(client, req, status, req.method() == http::verb::head ? 0 : bytes, start);
        if (writeFailed) *writeFailed = static_cast<bool>(ec);
        co_return !ec && res.keep_alive();
    }

    asio::awaitable<bool> page(Stream& stream, const http::request_header<>& req, http::status status,
                               std::string html, Route route, const std::string& client,
                               SteadyClock::time_point start) {
        auto res = make(req, status, "text/html; charset=utf-8", std::move(html), true);
        res.set(http::field::cache_control, "no-store");
        co_return co_await send(stream, req, std::move(res), true, route, client, start);
    }

    asio::awaitable<bool> plain(Stream& stream, const http::request_header<>& req, http::status status,
                                std::string text, bool keep, Route route, const std::string& client,
                                SteadyClock::time_point start) {
        auto res = make(req, status, "text/plain; charset=utf-8", std::move(text), false);
        res.set(http::field::cache_control, "no-store");
        co_return co_await send(stream, req, std::move(res), keep, route, client, start);
    }

    // After a reply sent before the body was read: give the client a moment to finish sending
    // (so it reads the reply rather than a reset), then close.
    asio::awaitable<void> drainAndClose(Stream& stream, beast::flat_buffer& buffer) {
        error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::vector<char> sink(kPiece);
        std::uint64_t drained = buffer.size();
        const auto until = SteadyClock::now() + std::chrono::seconds(5);
        while (!ec && drained < (256ull << 20) && SteadyClock::now() < until) {
            stream.expires_after(std::chrono::seconds(2));
            const std::size_t n = co_await stream.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            drained += n;
        }
        stream.socket().close(ec);
    }

    // Reads through the parser until it has the head (`headOnly`) or the whole message, or until
    // the body's piece is full (http::error::need_buffer): http::async_read's loop, but with the
    // parser's work done here, through ParseStep, rather than inside Beast's completion handlers,
    // where an exception (Beast throws for a field it cannot hold) would leave the event loop and
    // end the process with every upload in flight.
    asio::awaitable<error_code> readRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                            bool headOnly) {
        parser.eager(!headOnly);
        for (;;) {
            if (headOnly ? parser.is_header_done() : parser.is_done()) co_return error_code{};
            if (buffer.size() > 0) {
                error_code ec;
                const auto data = buffer.data();
                const std::size_t used =
                    ParseStep(parser, std::string_view(static_cast<const char*>(data.data()), data.size()),
                              config().maxHeaderBytes, ec);
                buffer.consume(used);
                if (ec && ec != http::error::need_more) co_return ec;
                if (!ec && used > 0) continue;
            }
            error_code ec;
            const std::size_t n = co_await stream.async_read_some(
                buffer.prepare(kPiece), asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(n);
            if (ec == asio::error::eof) {
                if (!parser.got_some()) co_return error_code(http::error::end_of_stream);
                error_code end;
                parser.put_eof(end);
                co_return end;
            }
            if (ec) co_return ec;
        }
    }

    // Whether a read's error is the request's framing (answered before the connection closes)
    // rather than the connection's end or a time limit.
    static bool FramingError(const error_code& ec) {
        return ec.category() == error_code(http::error::bad_value).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message &&
               ec != http::error::need_more && ec != http::error::need_buffer;
    }

    // The answer to a request Beast could not parse: 431 for a head (or trailer) over the limit,
    // 400 for the rest. The connection closes after it.
    asio::awaitable<void> refuseFraming(Stream& stream, const http::request_header<>& req,
                                        const error_code& ec, const std::string& client) {
        http::request_header<> head;
        head.version(req.version() == 10 ? 10 : 11);
        if (ec == http::error::header_limit)
            co_await plain(stream, head, http::status::request_header_fields_too_large,
                           "request head too large\n", false, Route::Other, client, SteadyClock::now());
        else
            co_await plain(stream, head, http::status::bad_request, "bad request\n", false, Route::Other,
                           client, SteadyClock::now());
    }

    // ---- the upload ----
    // `api`: the JSON API's upload (/api/v1/upload), answered with a status and JSON instead of
    // Tivolen's 200 and "[OK:...]"; everything between is the same path.
    asio::awaitable<bool> upload(Stream& stream, beast::flat_buffer& buffer,
                                 http::request_parser<http::buffer_body>& parser, const IpAddress& client,
                                 SteadyClock::time_point start, bool api = false) {
        auto& req = parser.get();
        const std::string clientText = client.text();
        const bool cp949 = config().codePage == "CP949" || config().codePage == "cp949";
        const std::string contentType =
            "text/html; charset=" + (cp949 ? std::string("EUC-KR") : config().codePage);

        // Gives back on the way out whatever of the day's quota the upload held and did not store.
        QuotaHold quota;
        auto answer = [&](UploadResult result, bool bodyRead) -> asio::awaitable<bool> {
            // Before the reply and the drain that may follow it: the others count without it.
            quota.release();
            warehouse.metrics().countUpload(result.outcome,
                                            result.outcome == UploadOutcome::Ok ? result.bytes : 0);
            auto res = api ? apiReply(req, result)
                           : make(req, http::status::ok, contentType, warehouse.replyText(result), false);
            res.set(http::field::cache_control, "no-store");
            // Beside the unchanged body, which older clients read alone: the right to delete,
            // which this client keeps for its user.
            if (result.outcome == UploadOutcome::Ok && !result.deleteSecret.empty())
                res.set("X-Tivolen-Delete-Url",
                        baseUrl(req) + Warehouse::DeletePath(result.id, result.deleteSecret));
            bool unsent = false;
            const bool keep = co_await send(stream, req, std::move(res), bodyRead, Route::Upload, clientText,
                                            start, &unsent);
            if (unsent && result.outcome == UploadOutcome::Ok) {
                // Nobody holds its key: kept, it could only be a duplicate of the uploader's retry.
                co_await onStorage([&] {
                    IgnoreFailure("an upload whose reply was lost stays stored; the admin can delete it",
                                  [&] { warehouse.deleteImage(result.id); });
                });
                std::fprintf(stderr,
                             "tivolen-warehouse: the reply to an upload could not be sent; removed it\n");
            }
            if (!bodyRead) co_await drainAndClose(stream, buffer);
            co_return keep&& bodyRead;
        };
        auto reject = [&](UploadOutcome o, bool bodyRead) {
            UploadResult r;
            r.outcome = o;
            return answer(r, bodyRead);
        };

        if (stopping.load()) co_return co_await reject(UploadOutcome::ShuttingDown, false);
        std::optional<UploadToken> token;
        if (const auto bearer = BearerToken(Sv(req[http::field::authorization]))) {
            // A store that cannot say whether the token is good refuses for the store, not the token.
            bool storeFailed = false;
            try {
                token = FindUploadToken(warehouse.meta(), *bearer, warehouse.now());
            } catch (const StorageError&) {
                storeFailed = true;
            }
            if (storeFailed) co_return co_await reject(UploadOutcome::Storage, false);
            if (!token) co_return co_await reject(warehouse.refuseToken(client), false);
        }
        std::optional<std::uint64_t> length;
        if (auto cl = parser.content_length()) length = *cl;
        if (auto refused = warehouse.admit(client, length, quota, token ? &*token : nullptr))
            co_return co_await reject(*refused, false);
        const auto boundary = MultipartBoundaryOf(Sv(req[http::field::content_type]));
        if (!boundary) co_return co_await reject(UploadOutcome::Malformed, false);

        error_code ec;
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, req.version()};
            stream.expires_after(kWriteTimeout);
            co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
        }

        // The spool file: the "userfile" part streams into it; it is removed whatever happens
        // unless the store took it.
        const std::filesystem::path spool =
            warehouse.blobs().spoolFolder() / ("up-" + RandomToken() + ".part");
        struct Spool {
            std::filesystem::path path;
            int fd = -1;
            ~Spool() {
                if (fd >= 0) ::close(fd);
                ::unlink(path.c_str());
            }
        } file{spool};
        file.fd = ::open(spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (file.fd < 0) co_return co_await reject(UploadOutcome::Storage, false);
        bool writeFailed = false;
        const std::uint64_t maxFile = warehouse.maxUploadBytes();
        MultipartReader reader(*boundary, [&](std::string_view data) {
            if (writeFailed || reader.fileBytes() > maxFile) return;
            while (!data.empty()) {
                const ssize_t n = ::write(file.fd, data.data(), data.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    writeFailed = true;
                    return;
                }
                data.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        if (api) {
            reader.acceptAnyFileField();
            reader.keepField("expires");
        }

        std::vector<char> piece(kPiece);
        std::uint64_t total = 0;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(config().bodyTimeout);
        const auto stall = std::chrono::seconds(config().stallTimeout);
        while (!parser.is_done()) {
            req.body().data = piece.data();
            req.body().size = piece.size();
            stream.expires_at(std::min(SteadyClock::now() + stall, deadline));
            ec = co_await readRequest(stream, buffer, parser, false);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                // Cut off (time limit, broken connection, bad framing): nothing is stored.
                warehouse.metrics().countUpload(UploadOutcome::Aborted, 0);
                if (FramingError(ec))
                    co_await refuseFraming(stream, req, ec, clientText);
                else
                    log(clientText, req, 0, 0, start);
                co_return false;
            }
            const std::size_t n = piece.size() - req.body().size;
            total += n;
            if (total > maxFile + 64 * 1024) co_return co_await reject(UploadOutcome::TooLarge, false);
            // A body of unknown length stops where the quota held for it ends.
            if (quota.active() && total > quota.bytes())
                co_return co_await reject(UploadOutcome::OverQuota, false);
            if (reader.feed(std::string_view(piece.data(), n)) == MultipartReader::State::Failed)
                co_return co_await reject(UploadOutcome::Malformed, false);
        }
        reader.finish();
        if (reader.state() != MultipartReader::State::Done)
            co_return co_await reject(UploadOutcome::Malformed, true);
        if (!reader.sawFile()) co_return co_await reject(UploadOutcome::NoFile, true);
        if (reader.fileBytes() > maxFile) co_return co_await reject(UploadOutcome::TooLarge, true);
        if (writeFailed) co_return co_await reject(UploadOutcome::Storage, true);
        std::optional<std::int64_t> keepSeconds;
        if (api) {
            const auto expires = reader.field("expires");
            if (expires) keepSeconds = ParseExpiry(*expires);
            if (reader.ambiguousFile() || reader.fieldTooLong() || (expires && !keepSeconds))
                co_return co_await reject(UploadOutcome::Malformed, true);
        }
        ::close(file.fd);
        file.fd = -1;
        // Counted before the grace is looked at: either the grace's end sees this upload and
        // waits for its reply, or the upload sees the grace over and stores nothing.
        ++storing;
        ScopeExit stored([this] { storingEnded(); });
        if (graceOver.load()) co_return co_await reject(UploadOutcome::ShuttingDown, true);
        UploadResult result;
        co_await onStorage([&] {
            result = warehouse.acceptUpload(spool, reader.fileName(), client, &quota, keepSeconds,
                                            token ? &*token : nullptr);
        });
        co_return co_await answer(result, true);
    }

    // ---- the JSON API ----
    StringResponse apiJson(const http::request_header<>& req, int status, std::string body) {
        auto res = make(req, static_cast<http::status>(status), "application/json; charset=utf-8",
                        std::move(body), false);
        res.set(http::field::cache_control, "no-store");
        if (status == 401) res.set(http::field::www_authenticate, "Bearer realm=\"tivolen-warehouse\"");
        return res;
    }

    StringResponse apiReply(const http::request_header<>& req, const UploadResult& result) {
        if (result.outcome == UploadOutcome::Ok)
            return apiJson(req, 201, ApiUploadReply(result, baseUrl(req)));
        auto res = apiJson(req, ApiStatus(result.outcome), ApiError(UploadMessage(result.outcome, config())));
        if (result.outcome == UploadOutcome::RateLimited) res.set(http::field::retry_after, "60");
        return res;
    }

    // GET /api/v1/images/ID: for the token that uploaded it; any other image, and one that is
    // not there, is 404 alike, so a token cannot learn which ids exist.
    asio::awaitable<bool> apiImage(Stream& stream, const http::request_header<>& req, const std::string& id,
                                   const IpAddress& clientIp, const std::string& client,
                                   SteadyClock::time_point start) {
        const auto bearer = BearerToken(Sv(req[http::field::authorization]));
        const auto token =
            bearer ? FindUploadToken(warehouse.meta(), *bearer, warehouse.now()) : std::nullopt;
        if (!token) {
            const UploadOutcome refused =
                bearer ? warehouse.refuseToken(clientIp) : UploadOutcome::Unauthorized;
            auto res = apiJson(req, ApiStatus(refused), ApiError(UploadMessage(refused, config())));
            co_return co_await send(stream, req, std::move(res), true, Route::Other, client, start);
        }
        const auto row = IsToken(id) ? warehouse.meta().findImage(id) : std::nullopt;
        if (!row || row->deleted || row->token != token->name) {
            auto res = apiJson(req, 404, ApiError("이미지가 없습니다."));
            co_return co_await send(stream, req, std::move(res), true, Route::Other, client, start);
        }
        if (row->expired(warehouse.now())) {
            auto res = apiJson(req, 410, ApiError("이 이미지는 보관 기간이 지나 사라졌습니다."));
            co_return co_await send(stream, req, std::move(res), true, Route::Other, client, start);
        }
        auto res = apiJson(req, 200, ApiImageReply(*row, row->expiresAt, baseUrl(req)));
        co_return co_await send(stream, req, std::move(res), true, Route::Other, client, start);
    }

    // ---- raw image and preview ----
    asio::awaitable<bool> image(Stream& stream, const http::request_header<>& req, const std::string& id,
                                bool preview, bool download, const std::string& client,
                                SteadyClock::time_point start) {
        const Route route = preview ? Route::Preview : Route::Raw;
        const auto row = warehouse.meta().findImage(id);
        const std::string blob = row ? (preview ? row->thumbName : row->blobName) : std::string();
        if (!row || row->deleted || blob.empty())
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(), route,
                                    client, start);
        if (row->expired(warehouse.now()))
            co_return co_await page(stream, req, http::status::gone, warehouse.expiredPage(*row), route,
                                    client, start);
        const std::string etag = "\"" + id + (preview ? "-t" : "") + "\"";
        bool previewReady = !preview;
        if (preview) {
            // Waiting costs the loop nothing: a request for a preview being made waits for that
            // job's result, and one over its address's or the server's share waits for a turn.
            using Step = Warehouse::PreviewStep;
            Step step = warehouse.previewStep(*row, client);
            const auto until = SteadyClock::now() + std::chrono::seconds(10);
            while ((step == Step::ImageBusy || step == Step::AddressBusy || step == Step::AllBusy) &&
                   SteadyClock::now() < until && !stopping.load()) {
                asio::steady_timer pause(stream.get_executor(), std::chrono::milliseconds(25));
                error_code ignored;
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                if (!warehouse.previewStillBusy(*row, client)) step = warehouse.previewStep(*row, client);
            }
            if (step == Step::Make)
                co_await onStorage([&] { previewReady = warehouse.makePreview(*row, client); });
            previewReady = previewReady || step == Step::Ready;
            if (step == Step::AddressBusy || step == Step::AllBusy || step == Step::ImageBusy) {
                auto res = make(req,
                                step == Step::AddressBusy ? http::status::too_many_requests
                                                          : http::status::service_unavailable,
                                "text/plain; charset=utf-8", "preview busy, try again\n", false);
                res.set(http::field::retry_after, "5");
                res.set(http::field::cache_control, "no-store");
                co_return co_await send(stream, req, std::move(res), true, route, client, start);
            }
        }
        if (!previewReady)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(), route,
                                    client, start);
        const auto size = warehouse.blobs().size(blob);
        if (!size)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(), route,
                                    client, start);
        // A file cut short (or grown) behind the server's back is not the image its row describes.
        if (!preview && *size != row->size) {
            std::fprintf(stderr, "tivolen-warehouse: %s is %llu bytes but was stored with %llu: not served\n",
                         blob.c_str(), static_cast<unsigned long long>(*size),
                         static_cast<unsigned long long>(row->size));
            std::fflush(stderr);
            co_return co_await plain(stream, req, http::status::internal_server_error,
                                     "stored image damaged\n", true, route, client, start);
        }

        auto common = [&](http::response_header<>& h) {
            h.set(http::field::etag, etag);
            // An image that expires is kept in caches no longer than it is served.
            h.set(http::field::cache_control,
                  row->expiresAt == 0 ? std::string("public, max-age=31536000, immutable")
                                      : "public, max-age=" + std::to_string(std::max<std::int64_t>(
                                                                 0, row->expiresAt - warehouse.now())));
            h.set(http::field::last_modified, HttpDate(row->uploadedAt));
            h.set(http::field::accept_ranges, "bytes");
            SecurityHeaders(h, false);
            h.set("Content-Security-Policy", "default-src 'none'; sandbox");
        };
        const std::string inm(req[http::field::if_none_match]);
        if (!inm.empty() && (inm.find(etag) != std::string::npos || inm == "*")) {
            StringResponse res{http::status::not_modified, req.version()};
            common(res.base());
            res.keep_alive(KeepAlive(req));
            error_code ec;
            stream.expires_after(kWriteTimeout);
            http::response<http::empty_body> head{http::status::not_modified, req.version()};
            for (const auto& f : res.base()) head.set(f.name_string(), f.value());
            head.keep_alive(KeepAlive(req));
            co_await http::async_write(stream, head, asio::redirect_error(asio::use_awaitable, ec));
            warehouse.metrics().observe(
                route, std::chrono::duration<double>(SteadyClock::now() - start).count(), 304);
            log(client, req, 304, 0, start);
            co_return !ec && KeepAlive(req);
        }

        bool unsatisfiable = false;
        std::optional<ByteRange> range;
        const std::string ifRange(req[http::field::if_range]);
        if (req.count(http::field::range) && (ifRange.empty() || ifRange == etag))
            range = ParseRange(Sv(req[http::field::range]), *size, unsatisfiable);
        if (unsatisfiable) {
            auto res = make(req, http::status::range_not_satisfiable, "text/plain; charset=utf-8", "", false);
            common(res.base());
            res.set(http::field::content_range, "bytes */" + std::to_string(*size));
            co_return co_await send(stream, req, std::move(res), true, route, client, start);
        }
        const std::uint64_t first = range ? range->first : 0;
        const std::uint64_t length = range ? range->length : *size;
        const http::status status = range ? http::status::partial_content : http::status::ok;

        http::response<http::buffer_body> res{status, req.version()};
        res.set(http::field::content_type, "image/png");
        common(res.base());
        if (range)
            res.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(first + length - 1) + "/" +
                                                    std::to_string(*size));
        if (download)
            res.set(http::field::content_disposition,
                    ContentDisposition(DownloadFileName(row->originalName, row->id)));
        res.keep_alive(KeepAlive(req));
        res.content_length(length);
        error_code ec;
        stream.expires_after(kWriteTimeout);
        if (req.method() == http::verb::head) {
            http::response<http::empty_body> head{status, req.version()};
            for (const auto& f : res.base()) head.set(f.name_string(), f.value());
            head.keep_alive(KeepAlive(req));
            head.content_length(length);
            http::response_serializer<http::empty_body> sr{head};
            sr.split(true);
            co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
            log(client, req, static_cast<int>(status), 0, start);
            co_return !ec && KeepAlive(req);
        }
        std::unique_ptr<BlobReader> blobReader = warehouse.blobs().open(blob, first, length);
        if (!blobReader)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(), route,
                                    client, start);
        res.body().data = nullptr;
        res.body().more = true;
        http::response_serializer<http::buffer_body> sr{res};
        const bool local = blobReader->fileDescriptor() >= 0;
        // The head goes out on its own, not corked into the body's first segment: corking holds
        // the body's segments back and hands their sending to the client's ACKs, which cost more
        // CPU per image than the head's one small packet (measured against nginx, which does the
        // same by default).
        co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (local) {
            // A local file: the kernel copies it to the socket (no read into a buffer and write).
            // Not `!ec && co_await ...`: GCC 12 mishandles temporaries of a co_await that is
            // evaluated only on one side of a condition.
            bool sent = false;
            if (!ec)
                sent = co_await sendFile(stream, blobReader->fileDescriptor(), blobReader->filePosition(),
                                         length);
            if (!sent) co_return false;
        } else {
            // Large pieces: a screenshot goes out in a few writes rather than a dozen.
            std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kImagePiece)));
            std::uint64_t left = length;
            while (!ec && left > 0) {
                std::size_t n = 0;
                try {
                    n = blobReader->read(piece.data(), piece.size());
                } catch (const std::exception&) {
                    n = 0;
                }
                if (n == 0) co_return false;  // the blob broke off: the reply cannot be completed
                left -= n;
                res.body().data = piece.data();
                res.body().size = n;
                res.body().more = left > 0;
                stream.expires_after(kWriteTimeout);
                co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
                if (ec == http::error::need_buffer) ec = {};
            }
            if (!ec && !sr.is_done()) {
                res.body().data = nullptr;
                res.body().size = 0;
                res.body().more = false;
                co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        warehouse.metrics().observe(route, std::chrono::duration<double>(SteadyClock::now() - start).count(),
                                    static_cast<int>(status));
        log(client, req, static_cast<int>(status), length, start);
        co_return !ec && KeepAlive(req);
    }

    // Sends [offset, offset + length) of a file on the connection with sendfile, waiting for
    // the socket to take more whenever it is full; false when the client or the file broke off
    // or the client stopped reading for the write time limit.
    asio::awaitable<bool> sendFile(Stream& stream, int fd, std::uint64_t offset, std::uint64_t length) {
        tcp::socket& socket = stream.socket();
        error_code ec;
        if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
        if (ec) co_return false;
        off_t at = static_cast<off_t>(offset);
        std::uint64_t left = length;
        // Made only when the socket is full: most images leave in one call.
        std::optional<asio::steady_timer> limit;
        while (left > 0) {
            const ssize_t n = ::sendfile(socket.native_handle(), fd, &at,
                                         static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
            if (n > 0) {
                left -= static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
            // The timer's handler may run after the wait ended (both are on the connection's
            // one-thread loop, so never at the same time): it acts only while `waiting` is set.
            auto waiting = std::make_shared<bool>(true);
            auto expired = std::make_shared<bool>(false);
            if (!limit) limit.emplace(socket.get_executor());
            limit->expires_after(kWriteTimeout);
            limit->async_wait([&socket, waiting, expired](error_code e) {
                if (e || !*waiting) return;
                *expired = true;
                error_code ignored;
                socket.cancel(ignored);
            });
            co_await socket.async_wait(tcp::socket::wait_write,
                                       asio::redirect_error(asio::use_awaitable, ec));
            *waiting = false;
            limit->cancel();
            if (ec || *expired) co_return false;
        }
        co_return true;
    }

    asio::awaitable<bool> releaseDownload(Stream& stream, const http::request_header<>& req,
                                          const std::string& name, const std::string& client,
                                          SteadyClock::time_point start) {
        const auto path = warehouse.releaseFile(name);
        if (!path)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Page, client, start);
        http::file_body::value_type body;
        error_code ec;
        body.open(path->c_str(), beast::file_mode::scan, ec);
        if (ec)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Page, client, start);
        http::response<http::file_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/octet-stream");
        res.set(http::field::content_disposition, ContentDisposition(name));
        SecurityHeaders(res.base(), false);
        const std::uint64_t size = body.size();
        res.body() = std::move(body);
        res.keep_alive(KeepAlive(req));
        res.prepare_payload();
        stream.expires_after(std::chrono::minutes(10));
        if (req.method() == http::verb::head) {
            http::response<http::empty_body> head{http::status::ok, req.version()};
            for (const auto& f : res.base()) head.set(f.name_string(), f.value());
            head.content_length(size);
            head.keep_alive(KeepAlive(req));
            http::response_serializer<http::empty_body> sr{head};
            sr.split(true);
            co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        } else {
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        }
        log(client, req, 200, size, start);
        co_return !ec && KeepAlive(req);
    }

    // ---- one request ----
    asio::awaitable<bool> handle(Stream& stream, beast::flat_buffer& buffer,
                                 http::request_parser<http::buffer_body>& parser, const IpAddress& peer,
                                 SteadyClock::time_point start) {
        auto& req = parser.get();
        const IpAddress clientIp = ClientAddress(peer, Sv(req["X-Forwarded-For"]), trusted);
        const std::string client = clientIp.text();
        // A refusal before the body is read closes the connection after it: the body, if any,
        // cannot be told from the next request.
        auto refuse = [&](http::status status, std::string text, const char* allow) -> asio::awaitable<bool> {
            auto res = make(req, status, "text/plain; charset=utf-8", std::move(text), false);
            res.set(http::field::cache_control, "no-store");
            if (allow) res.set(http::field::allow, allow);
            co_await send(stream, req, std::move(res), false, Route::Other, client, start);
            if (!parser.is_done()) co_await drainAndClose(stream, buffer);
            co_return false;
        };
        if (auto refusal = CheckFraming(req))
            co_return co_await refuse(refusal->status, refusal->text, nullptr);
        // The absolute form a proxy would be sent: its authority stands for Host.
        if (auto origin = AbsoluteTarget(Sv(req.target()))) {
            req.set(http::field::host, origin->authority);
            req.target(origin->target);
        }
        const std::string target(req.target());
        const std::size_t q = target.find('?');
        const std::string path = target.substr(0, q);
        const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
        const http::verb method = req.method();
        const bool get = method == http::verb::get || method == http::verb::head;

        if (!StandardMethod(method))
            co_return co_await refuse(http::status::not_implemented, "method not implemented\n", nullptr);
        if (const char* allow = AllowedMethods(path); allow && !MethodAllowed(allow, method))
            co_return co_await refuse(http::status::method_not_allowed, "method not allowed\n", allow);
        const auto expect = req[http::field::expect];
        const bool expectContinue = beast::iequals(expect, "100-continue");
        if (!expect.empty() && !expectContinue)
            co_return co_await refuse(http::status::expectation_failed, "only 100-continue is expected\n",
                                      nullptr);

        if (path == "/upload2.php" || path == "/api/v1/upload") {
            try {
                co_return co_await upload(stream, buffer, parser, clientIp, start, path == "/api/v1/upload");
            } catch (const std::exception&) {
                co_return false;
            }
        }

        // Other requests carry at most a small form; read it (or refuse the request). A declared
        // length over the limit is refused before a byte of the body is read.
        std::string body;
        if (!parser.is_done()) {
            if (const auto length = parser.content_length(); length && *length > kSmallBodyLimit)
                co_return co_await refuse(http::status::payload_too_large, "too large\n", nullptr);
            error_code ec;
            if (expectContinue && req.version() >= 11) {
                http::response<http::empty_body> cont{http::status::continue_, req.version()};
                stream.expires_after(kWriteTimeout);
                co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return false;
            }
            // One byte over the cap: a read comes back as soon as the body passes it.
            std::vector<char> piece(kSmallBodyLimit + 1);
            while (!parser.is_done()) {
                req.body().data = piece.data();
                req.body().size = piece.size();
                stream.expires_after(std::chrono::seconds(config().stallTimeout));
                ec = co_await readRequest(stream, buffer, parser, false);
                if (ec == http::error::need_buffer) ec = {};
                if (ec) {
                    if (FramingError(ec)) co_await refuseFraming(stream, req, ec, client);
                    co_return false;
                }
                const std::size_t n = piece.size() - req.body().size;
                if (body.size() + n > kSmallBodyLimit)
                    co_return co_await refuse(http::status::payload_too_large, "too large\n", nullptr);
                body.append(piece.data(), n);
            }
        }

        try {
            if (ShowsImages(path, query) && !warehouse.mayView(clientIp))
                co_return co_await page(stream, req, http::status::forbidden, warehouse.viewForbiddenPage(),
                                        Route::Viewer, client, start);
            if (path == "/" && get) {
                const auto pk = FormValue(query, "pk");
                if (!pk) {
                    std::string html = warehouse.homePage(baseUrl(req), hostPort(req));
                    co_return co_await page(stream, req, http::status::ok, std::move(html), Route::Page,
                                            client, start);
                }
                co_return co_await viewer(stream, req, *pk, servedOverHttps(req, peer), client, start);
            }
            if (path == "/delete" && method == http::verb::post)
                co_return co_await remove(stream, req, body, servedOverHttps(req, peer), client, start);
            if (auto address = DeleteAddressInPath(path); address && (get || method == http::verb::post))
                co_return co_await deleteByAddress(stream, req, address->first, address->second,
                                                   method == http::verb::post, client, start);
            if (get) {
                if (auto id = IdInPath(path, "/i/", ".png"))
                    co_return co_await image(stream, req, *id, false,
                                             FormValue(query, "download").has_value(), client, start);
                if (auto id = IdInPath(path, "/t/", ".png"))
                    co_return co_await image(stream, req, *id, true, false, client, start);
                if (path.starts_with("/api/v1/images/"))
                    co_return co_await apiImage(stream, req, path.substr(15), clientIp, client, start);
                if (path == "/tivolen.php") {
                    const auto ver = FormValue(query, "VER");
                    auto res =
                        make(req, http::status::ok, "text/html; charset=utf-8",
                             warehouse.noticeBody(ver ? std::optional<std::string_view>(*ver) : std::nullopt),
                             false);
                    res.set(http::field::cache_control, "no-store");
                    co_return co_await send(stream, req, std::move(res), true, Route::Page, client, start);
                }
                if ((path == "/healthz" || path == "/metrics") && !admins.contains(clientIp))
                    co_return co_await plain(stream, req, http::status::forbidden, "forbidden\n", true,
                                             Route::Ops, client, start);
                if (path == "/healthz") {
                    const HealthAnswer answer = co_await healthAnswer();
                    // Arguments are made before the co_await: GCC 12 destroys temporaries of a
                    // conditional expression inside a co_await twice.
                    const http::status status =
                        answer.ok ? http::status::ok : http::status::service_unavailable;
                    co_return co_await plain(stream, req, status, answer.text, true, Route::Ops, client,
                                             start);
                }
                if (path == "/metrics") {
                    StoreStats st;
                    try {
                        st = warehouse.meta().stats();
                    } catch (const StorageError&) {
                    }
                    auto res = make(req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                                    warehouse.metrics().render(st), false);
                    co_return co_await send(stream, req, std::move(res), true, Route::Ops, client, start);
                }
                if (path == "/static/viewer.css" || path == "/static/viewer.js") {
                    const bool css = path.ends_with(".css");
                    auto res = make(req, http::status::ok,
                                    css ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8",
                                    css ? ViewerCss() : ViewerJs(), false);
                    res.set(http::field::cache_control, "public, max-age=3600");
                    co_return co_await send(stream, req, std::move(res), true, Route::Page, client, start);
                }
                if (path.starts_with("/releases/")) {
                    const std::string name = PercentDecode(path.substr(10));
                    co_return co_await releaseDownload(stream, req, name, client, start);
                }
            }
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Other, client, start);
        } catch (const StorageError&) {
            // Answered below: a handler may not wait for the reply to go out.
        }
        co_return co_await plain(stream, req, http::status::service_unavailable, "storage failing\n", false,
                                 Route::Other, client, start);
    }

    asio::awaitable<bool> viewer(Stream& stream, const http::request_header<>& req, const std::string& pk,
                                 bool https, const std::string& client, SteadyClock::time_point start) {
        const std::size_t tilde = pk.find(kClaimSeparator);
        const std::string id = pk.substr(0, tilde);
        if (!IsToken(id))
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Viewer, client, start);
        const auto row = warehouse.meta().findImage(id);
        if (!row || row->deleted)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Viewer, client, start);
        if (row->expired(warehouse.now()))
            co_return co_await page(stream, req, http::status::gone, warehouse.expiredPage(*row),
                                    Route::Viewer, client, start);
        // A page for an image whose file was removed behind the server's back would show nothing.
        if (!warehouse.blobs().size(row->blobName))
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Viewer, client, start);
        if (tilde != std::string::npos) {
            // The owner's first visit: take the claim (once), give this browser the owner cookie,
            // and move to the plain address, so the one in the address bar carries no secret.
            // Over https only the __Host- cookie is taken on: a plain one may have been planted.
            const std::string browser =
                CookieValue(Sv(req[http::field::cookie]), https ? kSecureOwnerCookie : kOwnerCookie)
                    .value_or("");
            const std::string token = warehouse.claimOwnership(id, pk.substr(tilde + 1), browser);
            auto res = make(req, http::status::see_other, "text/plain; charset=utf-8", "", false);
            res.set(http::field::location, "/?pk=" + id);
            res.set(http::field::cache_control, "no-store");
            if (!token.empty()) {
                std::string cookie = std::string(https ? kSecureOwnerCookie : kOwnerCookie) + "=" + token +
                                     "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
                if (https) cookie += "; Secure";
                res.set(http::field::set_cookie, cookie);
            }
            co_return co_await send(stream, req, std::move(res), true, Route::Viewer, client, start);
        }
        std::string csrf;
        if (auto token = owningToken(req, https, id)) csrf = Warehouse::CsrfFor(*token, id);
        co_return co_await page(stream, req, http::status::ok, warehouse.viewerPage(*row, baseUrl(req), csrf),
                                Route::Viewer, client, start);
    }

    asio::awaitable<bool> remove(Stream& stream, const http::request_header<>& req, const std::string& body,
                                 bool https, const std::string& client, SteadyClock::time_point start) {
        const std::string id = FormValue(body, "pk").value_or("");
        const std::string csrf = FormValue(body, "csrf").value_or("");
        const auto token = IsToken(id) ? owningToken(req, https, id) : std::nullopt;
        // The form's token must match the cookie's: another site can make the browser post here
        // (without the cookie under SameSite=Strict), but it cannot read the token.
        if (!token || csrf.empty() || csrf != Warehouse::CsrfFor(*token, id))
            co_return co_await page(stream, req, http::status::forbidden, warehouse.notFoundPage(),
                                    Route::Viewer, client, start);
        warehouse.deleteImage(id);
        auto res = make(req, http::status::ok, "text/html; charset=utf-8", warehouse.deletedPage(), true);
        res.set(http::field::cache_control, "no-store");
        co_return co_await send(stream, req, std::move(res), true, Route::Viewer, client, start);
    }

    // The deletion address: GET asks, POST deletes. The secret is the right; no cookie is read.
    asio::awaitable<bool> deleteByAddress(Stream& stream, const http::request_header<>& req,
                                          const std::string& id, const std::string& secret, bool post,
                                          const std::string& client, SteadyClock::time_point start) {
        const std::optional<ImageRecord> row = warehouse.deleteRight(id, secret);
        if (!row)
            co_return co_await page(stream, req, http::status::not_found, warehouse.notFoundPage(),
                                    Route::Viewer, client, start);
        if (!post)
            co_return co_await page(stream, req, http::status::ok,
                                    warehouse.deleteConfirmPage(*row, Warehouse::DeletePath(id, secret)),
                                    Route::Viewer, client, start);
        warehouse.deleteImage(id);
        co_return co_await page(stream, req, http::status::ok, warehouse.deletedPage(), Route::Viewer, client,
                                start);
    }

    // ---- a connection ----
    // The connection was admitted (and counted) by the accept loop.
    asio::awaitable<void> session(tcp::socket socket, IpAddress peer) {
        auto stream = std::make_shared<Stream>(std::move(socket));
        error_code ec;
        const std::string peerText = peer.text();
        warehouse.metrics().connectionOpened();
        beast::flat_buffer buffer;
        bool first = true;
        // Registered once for the connection: shutdown closes it if it is waiting for a request
        // then. The flag is read on the connection's own loop, so never while it changes.
        auto waiting = std::make_shared<bool>(false);
        const std::uint64_t idleId = addIdle([stream, waiting] {
            asio::post(stream->get_executor(), [stream, waiting] {
                if (!*waiting) return;
                error_code e;
                stream->socket().shutdown(tcp::socket::shutdown_both, e);
                stream->socket().close(e);
            });
        });
        try {
            while (!stopping.load()) {
                RequestParser parser;
                ConfigureParser(parser, config().maxHeaderBytes);
                stream->expires_after(first ? std::chrono::seconds(config().headerTimeout) : idleLimit());
                *waiting = true;
                markIdle(idleId, true);
                ec = co_await readRequest(*stream, buffer, parser, true);
                markIdle(idleId, false);
                *waiting = false;
                if (ec) {
                    if (ec == http::error::header_limit) {
                        http::request_header<> none;
                        none.version(11);
                        co_await plain(*stream, none, http::status::request_header_fields_too_large,
                                       "request head too large\n", false, Route::Other, peerText,
                                       SteadyClock::now());
                    } else if (ec != http::error::end_of_stream && ec != asio::error::eof &&
                               ec != beast::error::timeout && ec != asio::error::operation_aborted &&
                               ec != asio::error::connection_reset && ec != asio::error::bad_descriptor) {
                        http::request_header<> none;
                        none.version(11);
                        co_await plain(*stream, none, http::status::bad_request, "bad request\n", false,
                                       Route::Other, peerText, SteadyClock::now());
                    }
                    break;
                }
                first = false;
                const bool keep = co_await handle(*stream, buffer, parser, peer, SteadyClock::now());
                if (!keep) break;
            }
        } catch (const std::exception&) {
        }
        removeIdle(idleId);
        stream->socket().shutdown(tcp::socket::shutdown_send, ec);
        stream->socket().close(ec);
        warehouse.metrics().connectionClosed();
        releaseConnection(peer);
        sessionEnded();
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket =
                co_await acceptor.async_accept(pickLoop(), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (stopping.load() || ec == asio::error::operation_aborted ||
                    ec == asio::error::bad_descriptor)
                    co_return;
                // Out of descriptors and the like: wait a moment rather than spin.
                asio::steady_timer t(ioc, std::chrono::milliseconds(50));
                co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            if (stopping.load()) co_return;
            // Admission here, in the order connections arrive, not in the sessions, whose
            // threads may run them in another order.
            const auto endpoint = socket.remote_endpoint(ec);
            if (ec) continue;
            const IpAddress peer = ParseIp(endpoint.address().to_string()).value_or(IpAddress{});
            if (!admitConnection(peer, !trusted.contains(peer))) {
                socket.close(ec);
                continue;
            }
            // Replies end in a short segment: without this, Nagle holds it until the client's
            // delayed ACK (40 ms on Linux) for every image that is not a multiple of the MSS.
            socket.set_option(tcp::no_delay(true), ec);
            ++sessions;
            auto executor = socket.get_executor();
            asio::co_spawn(executor, session(std::move(socket), peer), asio::detached);
        }
    }

    asio::awaitable<void> maintenance() {
        asio::steady_timer timer(ioc);
        for (;;) {
            timer.expires_after(std::chrono::seconds(config().sweepInterval));
            error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec || stopping.load()) co_return;
            try {
                const std::int64_t now = warehouse.now();
                warehouse.meta().pruneExpired(now / 60 - 2, now / 86400 - 1, now);
                warehouse.removeExpired();
                if (config().keepDays > 0)
                    warehouse.purgeOlderThan(now - static_cast<std::int64_t>(config().keepDays) * 86400);
                // Deletions whose files would not go (made immutable, say) are tried again.
                warehouse.finishDeletions();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tivolen-warehouse: maintenance failed: %s\n", e.what());
            }
        }
    }
};

Server::Server(Warehouse& warehouse) : impl_(std::make_unique<Impl>(warehouse)) {
    impl_->trusted = CidrList::Parse(warehouse.config().trustedProxies);
    impl_->admins = CidrList::Parse(warehouse.config().adminAllow);
}

Server::~Server() = default;

std::uint16_t Server::bind() {
    const std::string& listen = impl_->config().listen;
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen needs HOST:PORT, not " + listen);
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string portText = listen.substr(colon + 1);
    unsigned long port = 0;
    try {
        std::size_t used = 0;
        port = std::stoul(portText, &used);
        if (used != portText.size() || port > 65535) throw std::invalid_argument("port");
    } catch (const std::exception&) {
        throw std::runtime_error("--listen: bad port in " + listen);
    }
    error_code ec;
    const auto address = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
    if (ec) throw std::runtime_error("--listen: bad address " + host + " (give an IP address)");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + listen + ": " + ec.message());
    return acceptor.local_endpoint().port();
}

void Server::run() {
    Impl& s = *impl_;
    asio::signal_set signals(s.ioc, SIGTERM, SIGINT);
    signals.async_wait([&s](error_code ec, int) {
        if (!ec) s.beginShutdown();
    });
    asio::co_spawn(s.ioc, s.acceptLoop(), asio::detached);
    asio::co_spawn(s.ioc, s.maintenance(), asio::detached);
    std::vector<std::thread> threads;
    for (auto& loop : s.loops) threads.emplace_back([&loop] { loop->run(); });
    s.ioc.run();
    s.stopLoops();
    for (auto& t : threads) t.join();
}

void Server::stop() {
    impl_->beginShutdown();
}

}  // namespace tivolen::server
