// HTTPS against a real TLS server: nginx (scripts/stages/tls-proxy) with certificates of a test
// authority that this prefix trusts, in front of tests/client/tls/backend.py. scripts/test starts both
// and names their folder in TIVOLEN_TLS_DIR. The program's own code makes every request: the
// stream the upload and the notice use, the post, the notice check and the connection test.
#include <windows.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/app/settings.h"
#include "core/error.h"
#include "core/net/cookie_jar.h"
#include "core/online/notice.h"
#include "core/output/upload.h"
#include "support/browser_windows.h"
#include "win/common/text.h"
#include "win/net/socket_stream.h"
#include "win/online/notice_check.h"
#include "win/output/upload_window.h"

using namespace tivolen;

namespace {

// The folder scripts/stages/tls-proxy made, as this process sees it (Wine's Z: is the Unix root).
std::optional<std::string> TlsDir() {
    const char* dir = std::getenv("TIVOLEN_TLS_DIR");
    if (!dir || !*dir) return std::nullopt;
    std::string path = std::string("Z:") + dir;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sha256Hex(const std::string& bytes) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32] = {};
    DWORD size = sizeof digest;
    const bool ok = ::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                    ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()),
                                    static_cast<DWORD>(bytes.size()), 0) &&
                    ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    if (hash) ::CryptDestroyHash(hash);
    if (provider) ::CryptReleaseContext(provider, 0);
    if (!ok) return "no hash";
    std::string hex;
    for (BYTE b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

class StringSource final : public net::BodySource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t length() const override { return bytes_.size(); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> dir = TlsDir();
        if (!dir) GTEST_SKIP() << "no TLS test server (scripts/test starts one: TIVOLEN_TLS_DIR)";
        dir_ = *dir;
        std::istringstream env(ReadFile(dir_ + "\\ports.env"));
        for (std::string line; std::getline(env, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) ports_[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        ASSERT_EQ(ports_.size(), 5u) << "ports.env in " << dir_;
    }
    net::BaseAddress site(const std::string& which) const {
        return {"localhost", static_cast<std::uint16_t>(ports_.at(which)), net::Scheme::Https};
    }
    // Everything a server got past the handshake: nginx's access log and the backend's own.
    std::string seen() const {
        return ReadFile(dir_ + "\\access.log") + "|" + ReadFile(dir_ + "\\backend.log");
    }

    std::string dir_;
    std::map<std::string, int> ports_;
};

std::string Upload(const net::BaseAddress& host, const std::string& file) {
    const output::MultipartBody body =
        output::MakeMultipartBody({2026, 12, 14, 21, 0, 0, 0}, "T-001.png", file.size());
    StringSource source(file);
    net::CookieJar jar;
    const std::unique_ptr<net::Stream> stream = win::OpenStream(host, win::kUploadTimeouts);
    return output::PostUpload(*stream, host, body, source, jar, std::time(nullptr));
}

TEST_F(Tls, UploadNoticeAndConnectionTestSucceedWithATrustedCertificate) {
    // Large enough for many TLS records and many pieces of the body.
    std::string file(300 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : file) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const net::BaseAddress good = site("TLS_GOOD_PORT");
    EXPECT_EQ(Upload(good, file), "<p>[OK:" + Sha256Hex(file).substr(0, 16) + "]</p>");
    const std::uint64_t bodyLength = output::MakeMultipartBody({}, "T-001.png", file.size()).length();
    EXPECT_NE(ReadFile(dir_ + "\\backend.log").find("POST /upload2.php " + std::to_string(bodyLength) + "\n"),
              std::string::npos)
        << ReadFile(dir_ + "\\backend.log");

    EXPECT_EQ(online::CheckNotice(win::SocketConnector(win::kNoticeTimeouts), good),
              "https://localhost/notice");

    const online::ConnectionCheck check = win::TestConnection(good);
    EXPECT_EQ(check.result, online::ConnectionCheck::Result::Answered) << check.detail;
    EXPECT_TRUE(check.secure);
    EXPECT_NE(ReadFile(dir_ + "\\backend.log").find("GET /tivolen.php?VER=2.15 0\n"), std::string::npos);
}

struct RefusedCase {
    const char* name;
    const char* port;
    const char* why;  // in the failure's text
};

class TlsRefused : public Tls, public ::testing::WithParamInterface<RefusedCase> {};

// A certificate that does not check out ends the connection after the handshake: the upload
// fails like any network fault, the notice finds nothing, the connection test names the
// certificate, and neither nginx nor the backend ever sees a request.
TEST_P(TlsRefused, FailsBeforeAnyRequestLeaves) {
    const RefusedCase& c = GetParam();
    const net::BaseAddress host = site(c.port);
    const std::string before = seen();

    try {
        win::OpenStream(host, win::kUploadTimeouts);
        ADD_FAILURE() << "the handshake was accepted";
    } catch (const net::CertificateError& e) {
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a certificate failure: " << e.what();
    }
    EXPECT_EQ(output::GuardedUploadReply([&] { return Upload(host, "png bytes"); }),
              output::kUploadFailureText);
    EXPECT_EQ(online::CheckNotice(win::SocketConnector(win::kNoticeTimeouts), host), "");
    const online::ConnectionCheck check = win::TestConnection(host);
    EXPECT_EQ(check.result, online::ConnectionCheck::Result::CertificateRefused) << check.detail;
    EXPECT_FALSE(check.secure);
    EXPECT_NE(check.detail.find(c.why), std::string::npos) << check.detail;

    EXPECT_EQ(seen(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, TlsRefused,
    ::testing::Values(RefusedCase{"UnknownAuthority", "TLS_STRANGER_PORT", "trusted authority"},
                      RefusedCase{"AnotherHostName", "TLS_WRONGHOST_PORT", "another host name"},
                      RefusedCase{"Expired", "TLS_EXPIRED_PORT", "expired"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// A server that speaks nothing newer than TLS 1.1 is refused in the handshake, whatever its
// certificate, and gets no request.
TEST_F(Tls, ServerBelowTls12IsRefusedBeforeAnyRequest) {
    const net::BaseAddress old = site("TLS_OLD_PORT");
    const std::string before = seen();
    EXPECT_THROW(win::OpenStream(old, win::kUploadTimeouts), Error);
    EXPECT_EQ(output::GuardedUploadReply([&] { return Upload(old, "png bytes"); }),
              output::kUploadFailureText);
    const online::ConnectionCheck check = win::TestConnection(old);
    EXPECT_EQ(check.result, online::ConnectionCheck::Result::Unreachable) << check.detail;
    EXPECT_EQ(seen(), before);
}

class MemorySettings : public app::SettingsStore {
public:
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override { values[name] = value; }
};

// The upload window as the capture command drives it, with an https host setting: its worker
// posts the file through TLS, the key comes back and the file is deleted as after any upload.
TEST_F(Tls, UploadWindowPostsThroughTlsWhenItsHostSettingSaysHttps) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (L"tivolen-tls-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / L"T-001.png";
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 7);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    MemorySettings settings;
    settings.values["UPLOADHOST"] = "https://localhost:" + std::to_string(ports_.at("TLS_GOOD_PORT"));
    settings.values["VIEWERHOST"] = "127.0.0.1:" + std::to_string(ports_.at("TLS_GOOD_PORT"));
    int finished = 0;
    {
        win::UploadBoxWindow window(settings, [&] { ++finished; });
        window.setFilePath(win::Narrow(file.wstring()));
        window.enableSendTimer(500);
        window.show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (finished == 0 && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        ASSERT_EQ(finished, 1);
        EXPECT_EQ(window.uploadReply(), "<p>[OK:" + Sha256Hex(bytes).substr(0, 16) + "]</p>");
    }
    tivolen::testing::CloseBrowserWindows();
    EXPECT_FALSE(std::filesystem::exists(file));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
