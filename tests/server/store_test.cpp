// The warehouse when its storage misbehaves or is attacked through its owners and quotas: planted
// owner cookies, parallel uploads against one day's quota, files that cannot be removed, files
// removed or cut short behind the server's back, and what deleting takes with it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/statvfs.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "server/harness.h"
#include "server/storage/sqlite/sqlite_store.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"
#include "server/warehouse/warehouse.h"

namespace {

using namespace tivolen::testing;
using tivolen::server::FromUtf8;
using tivolen::server::kIdLength;

std::string KeyOf(const std::string& reply) {
    return Between(reply, "[OK:", "]");
}

std::string IdOf(const std::string& key) {
    return key.substr(0, kIdLength);
}

std::string Cp949(const std::string& utf8) {
    return FromUtf8(utf8, "CP949");
}

const std::string kOverQuota = "[ERR:오늘 올릴 수 있는 용량을 모두 썼습니다.]";

// "name=value" of a Set-Cookie header, without its attributes.
std::string CookiePair(const std::string& setCookie) {
    return setCookie.substr(0, setCookie.find(';'));
}

std::string CookieValueOf(const std::string& setCookie) {
    const std::string pair = CookiePair(setCookie);
    return pair.substr(pair.find('=') + 1);
}

std::string CsrfOf(const std::string& page) {
    return Between(page, "name=\"csrf\" value=\"", "\"");
}

// An 8-bit grey PNG of exactly `target` bytes: the image data as stored deflate blocks, topped
// up with empty stored blocks (5 bytes each), so a quota can be met to the byte.
std::string PngOfExactSize(std::size_t target) {
    const std::uint32_t width = 1000;
    const std::size_t frame = 8 + 25 + 12 + 12 + 2 + 4;  // signature, IHDR, IDAT, IEND, zlib
    for (std::uint32_t height = static_cast<std::uint32_t>(target / (width + 1)); height > 0; --height) {
        const std::size_t raw = static_cast<std::size_t>(height) * (width + 1);
        const std::size_t blocks = (raw + 65534) / 65535;
        const std::size_t used = frame + raw + 5 * blocks;
        if (used > target || (target - used) % 5 != 0) continue;
        const std::size_t empty = (target - used) / 5;
        std::string pixels(raw, '\0');
        for (std::size_t i = 0; i < raw; ++i)
            if (i % (width + 1) != 0) pixels[i] = static_cast<char>((i * 7) & 0xff);
        std::string z = "\x78\x01";
        auto stored = [&z](std::string_view data, bool last) {
            const auto n = static_cast<std::uint16_t>(data.size());
            z += static_cast<char>(last ? 1 : 0);
            z += static_cast<char>(n & 0xff);
            z += static_cast<char>(n >> 8);
            z += static_cast<char>(~n & 0xff);
            z += static_cast<char>((~n >> 8) & 0xff);
            z += data;
        };
        for (std::size_t i = 0; i < empty; ++i) stored({}, false);
        for (std::size_t at = 0; at < raw; at += 65535)
            stored(std::string_view(pixels).substr(at, 65535), at + 65535 >= raw);
        const auto adler = static_cast<std::uint32_t>(
            adler32(1, reinterpret_cast<const Bytef*>(pixels.data()), static_cast<uInt>(pixels.size())));
        for (int s = 24; s >= 0; s -= 8) z += static_cast<char>(adler >> s);
        std::string ihdr;
        for (std::uint32_t v : {width, height})
            for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s);
        ihdr += std::string("\x08\x00\x00\x00\x00", 5);
        std::string png =
            std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", z) + Chunk("IEND", "");
        if (png.size() != target) throw std::logic_error("PngOfExactSize is off");
        return png;
    }
    throw std::logic_error("no PNG of that size");
}

// Makes a stored file impossible to unlink: immutable where the file system allows it (as root),
// else a non-empty folder in its place. Undone when it ends.
class Unremovable {
public:
    explicit Unremovable(std::filesystem::path file) : file_(std::move(file)) {
        if (std::system(("chattr +i '" + file_.string() + "' 2>/dev/null").c_str()) == 0) {
            immutable_ = true;
            return;
        }
        aside_ = file_.string() + ".aside";
        std::filesystem::rename(file_, aside_);
        std::filesystem::create_directory(file_);
        WriteFile(file_ / "keep", "x");
    }
    ~Unremovable() { release(); }
    void release() {
        if (immutable_) {
            std::system(("chattr -i '" + file_.string() + "' 2>/dev/null").c_str());
            immutable_ = false;
        } else if (!aside_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(file_, ec);
            std::filesystem::rename(aside_, file_, ec);
            aside_.clear();
        }
    }
    bool immutable() const { return immutable_; }

private:
    std::filesystem::path file_;
    std::filesystem::path aside_;
    bool immutable_ = false;
};

// A tmpfs of the test's own for its life; not mounted where mounting is refused (not root, or
// no mount rights in a container).
// A folder of the test's own, removed with whatever is in it when the test ends.
struct OwnFolder {
    std::string path;
    explicit OwnFolder(const std::string& tag) : path(TempFolder(tag)) {}
    ~OwnFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        std::filesystem::remove(path + ".log", ec);  // a server's log, when one ran on it
    }
};

class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) : path_(TempFolder("disk")) {
        mounted_ =
            std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + path_ + "' 2>/dev/null").c_str()) ==
            0;
    }
    ~SmallDisk() {
        if (mounted_) std::system(("umount -l '" + path_ + "'").c_str());
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

    std::uint64_t freeBytes() const {
        struct statvfs st {};
        ::statvfs(path_.c_str(), &st);
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // Writes filler until not one more byte fits.
    void fillUp() {
        const std::string name = path_ + "/filler-" + std::to_string(++fillers_);
        FILE* f = std::fopen(name.c_str(), "wb");
        const std::string piece(4096, 'f');
        for (std::size_t n = piece.size(); n > 0; n /= 2)
            while (std::fwrite(piece.data(), 1, n, f) == n && std::fflush(f) == 0) {
            }
        std::fclose(f);
    }
    void removeFillers() {
        for (int i = 1; i <= fillers_; ++i) std::filesystem::remove(path_ + "/filler-" + std::to_string(i));
    }

private:
    std::string path_;
    bool mounted_ = false;
    int fillers_ = 0;
};

class Store : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    // Uploads and claims in `browser`; returns the id.
    static std::string UploadAndClaim(WarehouseProcess& server, Http& browser, int seed) {
        const std::string key = KeyOf(browser.upload(server.url("/upload2.php"), MakePng(20, 20, seed)).body);
        if (key.empty()) throw std::runtime_error("upload failed");
        browser.get(server.url("/?pk=" + key));
        return IdOf(key);
    }
};

// ---- the owner cookie ----

TEST_F(Store, APlantedOwnerCookieIsNotAdopted) {
    WarehouseProcess server;
    Http victim;
    const std::string key = KeyOf(victim.upload(server.url("/upload2.php"), MakePng(30, 30)).body);
    const std::string id = IdOf(key);
    // Well formed, never issued: the planter knows it and would own whatever the victim claims.
    const std::string planted = "tvo=" + std::string(kIdLength, 'P') + std::string(kIdLength, 'q');
    const Reply claim = victim.get(server.url("/?pk=" + key), {"Cookie: " + planted});
    ASSERT_EQ(claim.status, 303);
    const std::string issued = claim.header("set-cookie");
    ASSERT_FALSE(issued.empty());
    EXPECT_NE(CookiePair(issued), planted);
    EXPECT_TRUE(tivolen::server::Warehouse::IsOwnerToken(CookieValueOf(issued)));

    // The planter's cookie owns nothing: no delete button, and its own form token fails.
    Http planter;
    EXPECT_EQ(planter.get(server.url("/?pk=" + id), {"Cookie: " + planted}).body.find("delete-form"),
              std::string::npos);
    const std::string forged = tivolen::server::Warehouse::CsrfFor(planted.substr(4), id);
    EXPECT_EQ(planter.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + forged).status, 403);
    EXPECT_EQ(Http().get(server.url("/i/" + id + ".png")).status, 200);
    // The issued cookie does own it.
    EXPECT_NE(
        victim.get(server.url("/?pk=" + id), {"Cookie: " + CookiePair(issued)}).body.find("delete-form"),
        std::string::npos);
}

TEST_F(Store, OverHttpsTheCookieIsHostBoundAndAPlainOneIsNotTakenOn) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> headers;
        bool https;
    };
    const std::vector<Case> cases = {
        {"public url https", {"--public-url", "https://img.test.example"}, {}, true},
        {"public url http", {"--public-url", "http://img.test.example"}, {"X-Forwarded-Proto: https"}, false},
        {"trusted proxy says https",
         {"--trusted-proxies", "127.0.0.1/32"},
         {"X-Forwarded-Proto: https"},
         true},
        {"proxy chain ends in https",
         {"--trusted-proxies", "127.0.0.1/32"},
         {"X-Forwarded-Proto: http, https"},
         true},
        {"untrusted peer says https", {}, {"X-Forwarded-Proto: https"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarehouseProcess server(c.args);
        // The attacker's own genuine token, from a claim of the attacker's own image.
        Http attacker;
        const std::string mine = KeyOf(attacker.upload(server.url("/upload2.php"), MakePng(9, 9, 1)).body);
        const std::string attackerCookie =
            attacker.get(server.url("/?pk=" + mine), c.headers).header("set-cookie");
        ASSERT_FALSE(attackerCookie.empty());
        const std::string attackerToken = CookieValueOf(attackerCookie);

        const std::string name = c.https ? "__Host-tvo" : "tvo";
        EXPECT_EQ(CookiePair(attackerCookie), name + "=" + attackerToken);
        EXPECT_EQ(attackerCookie.find("Secure") != std::string::npos, c.https) << attackerCookie;
        EXPECT_NE(attackerCookie.find("Path=/"), std::string::npos);
        EXPECT_EQ(attackerCookie.find("Domain"), std::string::npos);

        // Planted under the plain name (a sibling host or a plain-http reply can do that much).
        Http victim;
        const std::string key = KeyOf(victim.upload(server.url("/upload2.php"), MakePng(9, 9, 2)).body);
        const std::string id = IdOf(key);
        std::vector<std::string> headers = c.headers;
        headers.push_back("Cookie: tvo=" + attackerToken);
        const std::string issued = victim.get(server.url("/?pk=" + key), headers).header("set-cookie");
        ASSERT_FALSE(issued.empty());
        if (c.https) {
            // Not adopted: the victim's image gets a token of its own.
            EXPECT_NE(CookieValueOf(issued), attackerToken);
            const std::string forged = tivolen::server::Warehouse::CsrfFor(attackerToken, id);
            std::vector<std::string> attack = c.headers;
            attack.push_back("Cookie: __Host-tvo=" + attackerToken + "; tvo=" + attackerToken);
            EXPECT_EQ(Http().get(server.url("/?pk=" + id), attack).body.find("delete-form"),
                      std::string::npos);
            EXPECT_EQ(Http().postForm(server.url("/delete"), "pk=" + id + "&csrf=" + forged).status, 403);
            // The victim's own cookie works over the same route.
            std::vector<std::string> own = c.headers;
            own.push_back("Cookie: " + CookiePair(issued));
            const Reply page = victim.get(server.url("/?pk=" + id), own);
            const std::string csrf = CsrfOf(page.body);
            ASSERT_FALSE(csrf.empty());
            EXPECT_EQ(csrf, tivolen::server::Warehouse::CsrfFor(CookieValueOf(issued), id));
        } else {
            // Plain http cannot tell a planted genuine token from the browser's own.
            EXPECT_EQ(CookieValueOf(issued), attackerToken);
        }
    }
}

TEST_F(Store, CookiesFromBeforeHttpsKeepOwningTheirImages) {
    // A browser that claimed while the site was plain http holds "tvo"; after the move to https
    // it still owns those images, and its next claim brings the host-bound cookie.
    const OwnFolder folder("move-to-https");
    const std::string& data = folder.path;
    std::string oldToken, id;
    {
        WarehouseProcess server({}, data);
        Http browser;
        const std::string key = KeyOf(browser.upload(server.url("/upload2.php"), MakePng(9, 9)).body);
        id = IdOf(key);
        oldToken = CookieValueOf(browser.get(server.url("/?pk=" + key)).header("set-cookie"));
        ASSERT_FALSE(oldToken.empty());
    }
    WarehouseProcess server({"--public-url", "https://img.test.example"}, data);
    // Cookies go by hand, one header as a browser sends them: a handle without a jar of its own.
    auto browser = [] { return Http(); };
    const std::string cookie = "Cookie: tvo=" + oldToken;
    const std::string csrf = CsrfOf(browser().get(server.url("/?pk=" + id), {cookie}).body);
    EXPECT_EQ(csrf, tivolen::server::Warehouse::CsrfFor(oldToken, id));
    const std::string key2 = KeyOf(browser().upload(server.url("/upload2.php"), MakePng(9, 9, 4)).body);
    const std::string issued = browser().get(server.url("/?pk=" + key2), {cookie}).header("set-cookie");
    EXPECT_EQ(issued.rfind("__Host-tvo=", 0), 0u) << issued;
    // With both cookies the browser owns both images, each with the token that owns it.
    const std::string both = cookie + "; " + CookiePair(issued);
    EXPECT_EQ(CsrfOf(browser().get(server.url("/?pk=" + IdOf(key2)), {both}).body),
              tivolen::server::Warehouse::CsrfFor(CookieValueOf(issued), IdOf(key2)));
    EXPECT_EQ(CsrfOf(browser().get(server.url("/?pk=" + id), {both}).body), csrf);
}

TEST_F(Store, DeletingNeedsOwnershipOfThatVeryImage) {
    WarehouseProcess server;
    Http other;
    const std::string theirs = UploadAndClaim(server, other, 2);
    // A browser that owns an image of its own, with a form token made from its own cookie for
    // the other image's id: token and cookie agree, but the cookie does not own that image.
    Http owner;
    const std::string key = KeyOf(owner.upload(server.url("/upload2.php"), MakePng(9, 9, 3)).body);
    const std::string cookie = CookieValueOf(owner.get(server.url("/?pk=" + key)).header("set-cookie"));
    ASSERT_FALSE(CsrfOf(owner.get(server.url("/?pk=" + IdOf(key))).body).empty());
    const std::string forged = tivolen::server::Warehouse::CsrfFor(cookie, theirs);
    const Reply r = owner.postForm(server.url("/delete"), "pk=" + theirs + "&csrf=" + forged);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("id=\"deleted\""), std::string::npos);
    EXPECT_EQ(Http().get(server.url("/i/" + theirs + ".png")).status, 200);
    EXPECT_EQ(Http().get(server.url("/?pk=" + theirs)).status, 200);
}

// ---- the daily quota ----

TEST_F(Store, ParallelUploadsCannotPassTheQuotaTogether) {
    WarehouseProcess server({"--daily-quota-mb", "1", "--rate-limit", "0"});
    const std::string png = MakeNoisyPng(420, 485);  // about 611 KB: one fits in 1 MiB, two do not
    ASSERT_GT(png.size(), 600000u);
    constexpr int kUploads = 16;
    std::vector<std::string> replies(kUploads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploads; ++i)
        threads.emplace_back([&, i] {
            Http http;
            ++ready;
            while (ready.load() < kUploads) std::this_thread::yield();
            replies[static_cast<std::size_t>(i)] = http.upload(server.url("/upload2.php"), png).body;
        });
    for (auto& t : threads) t.join();
    int stored = 0;
    for (const std::string& r : replies) {
        if (!KeyOf(r).empty())
            ++stored;
        else
            EXPECT_EQ(r, Cp949(kOverQuota));
    }
    EXPECT_EQ(stored, 1);
    std::uint64_t bytes = 0;
    for (const std::string& name : server.files("images"))
        bytes += std::filesystem::file_size(server.data() + "/images/" + name);
    EXPECT_LE(bytes, 1u << 20);
    // What the refused uploads held went back: the rest of the day still takes a smaller file.
    Http http;
    const std::string small = MakeNoisyPng(300, 300, 9);  // about 270 KB
    EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), small).body).empty());
}

TEST_F(Store, AFailedUploadGivesBackWhatItHeld) {
    WarehouseProcess server({"--daily-quota-mb", "1"});
    Http http;
    // 900 KB that is no PNG: held at admission, refused, given back.
    const Reply bad = http.upload(server.url("/upload2.php"), std::string(900000, 'x'));
    EXPECT_EQ(bad.body, Cp949("[ERR:올바른 PNG 이미지가 아닙니다.]"));
    const std::string png = MakeNoisyPng(420, 485);
    EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png).body).empty());
}

TEST_F(Store, AChunkedUploadHoldsWhatIsLeftOfTheDay) {
    WarehouseProcess server({"--daily-quota-mb", "1"});
    Http http;
    const std::string png = MakeNoisyPng(420, 485);
    EXPECT_FALSE(KeyOf(http.upload(server.url("/upload2.php"), png, "userfile", "a.png", true).body).empty());
    // The second one does not fit what is left: cut where the hold ends, not stored.
    EXPECT_EQ(http.upload(server.url("/upload2.php"), png, "userfile", "b.png", true).body,
              Cp949(kOverQuota));
    EXPECT_EQ(server.files("images").size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return server.files("spool").empty(); }));
}

TEST_F(Store, AnUploadThatExactlyFillsTheDayPasses) {
    struct Case {
        std::size_t size;
        bool stored;
    };
    for (const Case& c : {Case{1u << 20, true}, Case{(1u << 20) + 1, false}}) {
        SCOPED_TRACE(c.size);
        WarehouseProcess server({"--daily-quota-mb", "1"});
        Http http;
        const std::string png = PngOfExactSize(c.size);
        ASSERT_EQ(png.size(), c.size);
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(chunked);
            const std::string reply =
                http.upload(server.url("/upload2.php"), png, "userfile", "a.png", chunked).body;
            if (c.stored && !chunked) {
                EXPECT_FALSE(KeyOf(reply).empty()) << reply;
            } else {
                // Over by a byte; or, for the second upload, the day is full.
                EXPECT_EQ(reply, Cp949(kOverQuota));
            }
        }
    }
}

// ---- files that cannot be removed ----

TEST_F(Store, AnUnremovableFileNeitherFailsTheDeleteNorStopsTheStart) {
    WarehouseProcess server;
    Http owner;
    const std::string id = UploadAndClaim(server, owner, 1);
    const std::string other = UploadAndClaim(server, owner, 2);
    ASSERT_EQ(owner.get(server.url("/t/" + id + ".png")).status, 200);
    const std::filesystem::path file = server.data() + "/images/" + id + ".png";
    Unremovable stuck(file);
    if (!stuck.immutable()) std::printf("chattr +i refused here: a folder stands in the file's place\n");

    // The owner's delete answers as done: the image is gone for every reader from the mark on.
    const std::string csrf = CsrfOf(owner.get(server.url("/?pk=" + id)).body);
    const Reply deleted = owner.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + csrf);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_NE(deleted.body.find("id=\"deleted\""), std::string::npos);
    for (const std::string& target : {"/?pk=" + id, "/i/" + id + ".png", "/t/" + id + ".png"})
        EXPECT_EQ(owner.get(server.url(target)).status, 404) << target;
    EXPECT_TRUE(WaitFor([&] { return server.log().find(id + ".png") != std::string::npos; }));
    EXPECT_NE(server.log().find("retried at the next sweep"), std::string::npos);
    // The preview, which could go, went.
    EXPECT_FALSE(std::filesystem::exists(server.data() + "/images/" + id + ".t.png"));

    // Restarted, it starts, names the file again, and serves the rest.
    const std::size_t logBefore = server.log().size();
    server.restart();
    EXPECT_NE(server.log().substr(logBefore).find(id + ".png"), std::string::npos);
    EXPECT_EQ(owner.get(server.url("/i/" + other + ".png")).status, 200);
    EXPECT_EQ(owner.get(server.url("/i/" + id + ".png")).status, 404);
    EXPECT_NE(server.tool("stats").find("pending_deletions 1\n"), std::string::npos);

    // Once the file can go, the next start's sweep finishes the deletion.
    stuck.release();
    server.restart();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(server.tool("stats").find("pending_deletions 0\n"), std::string::npos);
    EXPECT_NE(server.log().find("1 deletions finished"), std::string::npos);
}

TEST_F(Store, PurgeAndDeleteGoOnPastAnUnremovableFile) {
    WarehouseProcess server;
    Http http;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(IdOf(KeyOf(http.upload(server.url("/upload2.php"), MakePng(9, 9, i)).body)));
    server.kill(SIGTERM);
    Unremovable stuck(server.data() + "/images/" + ids[1] + ".png");
    int rc = -1;
    const std::string out = server.tool("purge --older-than 0", &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("purged 4 images"), std::string::npos) << out;
    EXPECT_NE(out.find(ids[1] + ".png"), std::string::npos) << out;
    EXPECT_NE(out.find("1 images are no longer served"), std::string::npos) << out;
    // Every other file went; only the stuck one is left.
    EXPECT_EQ(server.files("images"), std::vector<std::string>{ids[1] + ".png"});
    EXPECT_EQ(server.tool("list"), "");

    // The administrator's delete of one such image says so and fails.
    stuck.release();
    server.start();
    const std::string id = IdOf(KeyOf(http.upload(server.url("/upload2.php"), MakePng(9, 9, 7)).body));
    server.kill(SIGTERM);
    Unremovable again(server.data() + "/images/" + id + ".png");
    const std::string del = server.tool("delete " + id, &rc);
    EXPECT_EQ(rc, 1) << del;
    EXPECT_NE(del.find("no longer served"), std::string::npos) << del;
    EXPECT_EQ(server.tool("list"), "");
}

// ---- the durable order before "[OK:" ----

// The system calls of a running process, recorded by strace from outside (attached to all its
// threads) into a file, each with the paths of its descriptors.
class SyscallTrace {
public:
    SyscallTrace(pid_t pid, const std::string& file) : file_(file) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string target = std::to_string(pid);
            ::execlp("strace", "strace", "-f", "-y", "-s", "4096", "-e",
                     "trace=fsync,fdatasync,rename,renameat,renameat2,sendmsg,sendto,write,writev", "-o",
                     file.c_str(), "-p", target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SyscallTrace() {
        stop();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    // Waits for strace to end; the file is complete afterwards.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool running() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(file_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

TEST_F(Store, TheImageAndItsRowAreDurableBeforeTheReply) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed: not run";
    WarehouseProcess server;
    Http http;
    const std::string traceFile = server.data() + ".trace";
    SyscallTrace trace(server.pid(), traceFile);
    // Attached once a health check's fsync shows up (strace attaches every thread first).
    const bool attached = WaitFor([&] {
        if (!trace.running()) return false;
        http.get(server.url("/healthz"));
        return ReadFile(traceFile).find("fsync(") != std::string::npos;
    });
    if (!attached) GTEST_SKIP() << "strace cannot attach here (ptrace refused): not run";

    const std::string key = KeyOf(http.upload(server.url("/upload2.php"), MakePng(64, 64)).body);
    ASSERT_FALSE(key.empty());
    trace.stop();
    const std::string id = IdOf(key);
    const std::vector<std::string> lines = trace.lines();
    auto first = [&](std::size_t from, const std::function<bool(const std::string&)>& match) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (match(lines[i])) return i;
        return lines.size();
    };
    auto has = [](const std::string& line, std::initializer_list<const char*> pieces) {
        for (const char* p : pieces)
            if (line.find(p) == std::string::npos) return false;
        return true;
    };
    // The spool file's data, then its rename into images/, then the folder, then the commit's
    // sync of the database log, and only then the reply.
    const std::size_t rename = first(0, [&](const std::string& l) {
        return l.find("rename") != std::string::npos &&
               has(l, {"/spool/up-", ("/images/" + id + ".png").c_str()});
    });
    ASSERT_LT(rename, lines.size()) << ReadFile(traceFile);
    const std::string spool = Between(lines[rename], "\"", "\"");
    ASSERT_NE(spool.find("/spool/up-"), std::string::npos) << lines[rename];
    const std::size_t dataSynced = first(0, [&](const std::string& l) {
        return (l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos) &&
               l.find(spool + ">") != std::string::npos;
    });
    EXPECT_LT(dataSynced, rename) << "the file's data is not synced before its rename";
    const std::size_t folderSynced = first(rename, [&](const std::string& l) {
        return l.find("fsync(") != std::string::npos && l.find("/images>") != std::string::npos;
    });
    EXPECT_LT(folderSynced, lines.size()) << "the images folder is not synced after the rename";
    const std::size_t committed = first(folderSynced, [&](const std::string& l) {
        return (l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos) &&
               l.find("warehouse.db-wal>") != std::string::npos;
    });
    EXPECT_LT(committed, lines.size()) << "the row's commit is not synced";
    const std::size_t replied = first(0, [&](const std::string& l) {
        return l.find("[OK:") != std::string::npos && l.find(id) != std::string::npos;
    });
    ASSERT_LT(replied, lines.size()) << "no reply in the trace";
    EXPECT_LT(committed, replied);
    EXPECT_LT(folderSynced, replied);
}

// ---- a full disk ----

TEST_F(Store, AFullDiskStillLetsImagesBeDeleted) {
    SmallDisk disk("8m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here (it needs root): not run";
    WarehouseProcess server({"--rate-limit", "0", "--daily-quota-mb", "0"}, disk.path() + "/data");
    Http owner;
    std::vector<std::string> keys;
    std::string last;
    for (int i = 0; i < 200; ++i) {
        last = owner.upload(server.url("/upload2.php"), MakeNoisyPng(200, 200, static_cast<std::uint32_t>(i)))
                   .body;
        if (KeyOf(last).empty()) break;
        keys.push_back(KeyOf(last));
    }
    ASSERT_EQ(last, Cp949("[ERR:저장소에 문제가 있어 저장하지 못했습니다.]"));
    ASSERT_GE(keys.size(), 3u);
    ASSERT_EQ(owner.get(server.url("/?pk=" + keys[1])).status, 303);
    const std::string csrf = CsrfOf(owner.get(server.url("/?pk=" + IdOf(keys[1]))).body);
    auto gone = [&](const std::string& key) {
        return !std::filesystem::exists(server.data() + "/images/" + IdOf(key) + ".png") &&
               server.tool("list").find(IdOf(key)) == std::string::npos;
    };

    // Not a byte left: the administrator's delete while the server runs.
    disk.fillUp();
    ASSERT_LT(disk.freeBytes(), 4096u);
    int rc = -1;
    const std::string out = server.tool("delete " + keys[0], &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("deleted " + IdOf(keys[0])), std::string::npos) << out;
    EXPECT_TRUE(gone(keys[0]));

    // The owner's delete through the server.
    disk.fillUp();
    ASSERT_LT(disk.freeBytes(), 4096u);
    const Reply r = owner.postForm(server.url("/delete"), "pk=" + IdOf(keys[1]) + "&csrf=" + csrf);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(gone(keys[1]));

    // And with the server stopped, the tool on its own.
    server.kill(SIGTERM);
    disk.fillUp();
    ASSERT_LT(disk.freeBytes(), 4096u);
    const std::string stopped = server.tool("delete " + keys[2], &rc);
    EXPECT_EQ(rc, 0) << stopped;
    EXPECT_TRUE(gone(keys[2]));

    // Once there is room again the reserve is put back for the next time.
    disk.removeFillers();
    server.start();
    const std::filesystem::path reserve = server.data() + "/warehouse.db.reserve";
    EXPECT_TRUE(std::filesystem::exists(reserve));
    EXPECT_GE(std::filesystem::file_size(reserve), 1u << 20);
    EXPECT_EQ(Http().get(server.url("/i/" + IdOf(keys[3]) + ".png")).status, 200);
}

// ---- what deleting and the start-up sweep do with previews ----

TEST_F(Store, PreviewsStayWithTheirImageAndGoWithIt) {
    WarehouseProcess server;
    Http owner;
    const std::string id = UploadAndClaim(server, owner, 1);
    ASSERT_EQ(owner.get(server.url("/t/" + id + ".png")).status, 200);
    const std::filesystem::path preview = server.data() + "/images/" + id + ".t.png";
    ASSERT_TRUE(std::filesystem::exists(preview));
    const std::string bytes = ReadFile(preview);
    // The start-up sweep removes files without rows; a preview's row is its image's.
    server.restart();
    ASSERT_TRUE(std::filesystem::exists(preview));
    EXPECT_EQ(ReadFile(preview), bytes);

    const std::string csrf = CsrfOf(owner.get(server.url("/?pk=" + id)).body);
    EXPECT_EQ(owner.postForm(server.url("/delete"), "pk=" + id + "&csrf=" + csrf).status, 200);
    EXPECT_TRUE(server.files("images").empty());
}

// ---- rows and files that disagree ----

TEST_F(Store, ARowMarkedDeletedIsNeverServed) {
    WarehouseProcess server;
    Http http;
    const std::string id = UploadAndClaim(server, http, 1);
    ASSERT_EQ(http.get(server.url("/t/" + id + ".png")).status, 200);
    // Marked as a delete cut short leaves it: the row and both files still there.
    tivolen::server::SqliteMetadataStore(server.data() + "/warehouse.db").markDeleted(id);
    for (const std::string& target :
         {"/?pk=" + id, "/i/" + id + ".png", "/i/" + id + ".png?download=1", "/t/" + id + ".png"}) {
        EXPECT_EQ(http.get(server.url(target)).status, 404) << target;
        EXPECT_EQ(http.get(server.url(target), {}, true).status, 404) << target;
    }
    EXPECT_EQ(server.files("images").size(), 2u);
}

TEST_F(Store, FilesRemovedOrCutShortBehindTheServersBack) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(200, 100);
    const std::string gone = IdOf(KeyOf(http.upload(server.url("/upload2.php"), png).body));
    const std::string cut = IdOf(KeyOf(http.upload(server.url("/upload2.php"), png).body));
    std::filesystem::remove(server.data() + "/images/" + gone + ".png");
    std::filesystem::resize_file(server.data() + "/images/" + cut + ".png", png.size() - 100);

    // The viewer looks at the file, as the raw image and the preview do.
    for (const std::string& target : {"/?pk=" + gone, "/i/" + gone + ".png", "/t/" + gone + ".png"})
        EXPECT_EQ(http.get(server.url(target)).status, 404) << target;
    // A short file is not served as if it were the image.
    for (bool head : {false, true}) {
        const Reply r = http.get(server.url("/i/" + cut + ".png"), {}, head);
        EXPECT_EQ(r.status, 500) << head;
        EXPECT_EQ(r.body.find("\x89PNG"), std::string::npos);
    }
    EXPECT_EQ(http.get(server.url("/i/" + cut + ".png"), {"Range: bytes=0-9"}).status, 500);
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = server.log();
        return log.find(cut + ".png") != std::string::npos &&
               log.find(std::to_string(png.size() - 100)) != std::string::npos;
    }));
}

// ---- the administrator's check and backup ----

TEST_F(Store, CheckFindsWhatDisagreesAndSaysSoInItsStatus) {
    WarehouseProcess server;
    Http http;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(IdOf(KeyOf(http.upload(server.url("/upload2.php"), MakePng(30, 30, i)).body)));
    int rc = -1;
    std::string out = server.tool("check", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("checked 5 images and 5 files: all well"), std::string::npos) << out;

    const std::string images = server.data() + "/images/";
    struct Damage {
        const char* name;
        std::function<void()> apply;
        std::string expected;
    };
    const std::string stray = std::string(kIdLength, 'Z') + ".png";
    const std::vector<Damage> damages = {
        {"file removed", [&] { std::filesystem::remove(images + ids[0] + ".png"); },
         ids[0] + ": row without its file " + ids[0] + ".png"},
        {"file cut short", [&] { std::filesystem::resize_file(images + ids[1] + ".png", 10); },
         ids[1] + ".png: 10 bytes, its row says"},
        {"file without a row", [&] { WriteFile(images + stray, "stray"); }, stray + ": file without a row"},
        {"delete cut short",
         [&] { tivolen::server::SqliteMetadataStore(server.data() + "/warehouse.db").markDeleted(ids[2]); },
         ids[2] + ": marked deleted"},
    };
    for (const Damage& d : damages) d.apply();
    out = server.tool("check", &rc);
    EXPECT_EQ(rc, 1) << out;
    for (const Damage& d : damages)
        EXPECT_NE(out.find(d.expected), std::string::npos) << d.name << "\n" << out;
    EXPECT_NE(out.find(": 4 problems"), std::string::npos) << out;

    // A database whose pages are damaged, in a warehouse otherwise whole.
    WarehouseProcess damaged;
    for (int i = 0; i < 5; ++i) http.upload(damaged.url("/upload2.php"), MakePng(30, 30, 10 + i));
    out = damaged.tool("check", &rc);
    ASSERT_EQ(rc, 0) << out;
    damaged.kill(SIGTERM);
    const std::string db = damaged.data() + "/warehouse.db";
    ASSERT_GE(std::filesystem::file_size(db), 3 * 4096u);
    {
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);  // the second page, whole: a table's b-tree page
        const std::string junk(4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    out = damaged.tool("check", &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_EQ(out.find("all well"), std::string::npos) << out;
    EXPECT_NE(out.find("database"), std::string::npos) << out;

    // A folder that holds no warehouse is refused, not made into one.
    const OwnFolder none("none");
    const std::string missing = none.path + "/not-here";
    const std::string refused =
        std::string(TIVOLEN_WAREHOUSE_BINARY) + " check --data " + missing + " >/dev/null 2>&1";
    EXPECT_NE(std::system(refused.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(Store, BackupWhileServingRestoresToAWholeWarehouse) {
    WarehouseProcess server;
    Http owner;
    std::map<std::string, std::string> uploaded;  // id -> bytes
    for (int i = 0; i < 10; ++i) {
        const std::string png = MakeNoisyPng(120, 80, static_cast<std::uint32_t>(i));
        uploaded[IdOf(KeyOf(owner.upload(server.url("/upload2.php"), png).body))] = png;
    }
    const std::string owned = UploadAndClaim(server, owner, 99);
    ASSERT_EQ(owner.get(server.url("/t/" + owned + ".png")).status, 200);

    // Uploads and deletes go on while the copy is taken.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        Http http;
        for (int i = 0; !stop; ++i) {
            const std::string key =
                KeyOf(http.upload(server.url("/upload2.php"), MakePng(40, 40, 1000 + i)).body);
            if (i % 2 == 0 && !key.empty()) server.tool("delete " + IdOf(key));
        }
    });
    const OwnFolder backups("backup");
    const std::string target = backups.path + "/copy";
    int rc = -1;
    const std::string out = server.tool("backup " + target, &rc);
    stop = true;
    busy.join();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("backed up "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(target + "/warehouse.db.partial"));

    // Into a folder that holds something: refused, and what was there stays.
    const OwnFolder takenFolder("backup-taken");
    const std::string& taken = takenFolder.path;
    WriteFile(taken + "/warehouse.db", "mine");
    EXPECT_NE(server.tool("backup " + taken, &rc).find("not empty"), std::string::npos);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ReadFile(taken + "/warehouse.db"), "mine");

    // Restored as the documentation says: a new data folder holding the copy.
    const OwnFolder restoredFolder("restored");
    const std::string& restored = restoredFolder.path;
    std::filesystem::copy(target, restored, std::filesystem::copy_options::recursive);
    WarehouseProcess again({}, restored);
    const std::string checked = again.tool("check", &rc);
    EXPECT_EQ(rc, 0) << checked;
    for (const auto& [id, png] : uploaded)
        EXPECT_EQ(Http().get(again.url("/i/" + id + ".png")).body, png) << id;
    // The owner's cookie, kept in the database, still owns its image.
    EXPECT_FALSE(CsrfOf(owner.get(again.url("/?pk=" + owned)).body).empty());
    EXPECT_TRUE(std::filesystem::exists(restored + "/images/" + owned + ".t.png"));
}

}  // namespace
