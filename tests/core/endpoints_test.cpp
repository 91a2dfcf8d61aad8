// Host settings and the addresses built from them.
#include "core/online/endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/net/host.h"

using namespace tivolen;

namespace {

struct HostCase {
    std::string text;
    std::optional<net::HostPort> expected;
};

class HostSettings : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostSettings, ParseOrRefuse) {
    EXPECT_EQ(net::ParseHostPort(GetParam().text), GetParam().expected) << "'" << GetParam().text << "'";
}

const HostCase kHostCases[] = {
    {"www.quernwick.example", net::HostPort{"www.quernwick.example", 80}},
    {"127.0.0.1:8080", net::HostPort{"127.0.0.1", 8080}},
    {"localhost:1", net::HostPort{"localhost", 1}},
    {"h:65535", net::HostPort{"h", 65535}},
    {"h:00080", net::HostPort{"h", 80}},
    {"my_host-2.example", net::HostPort{"my_host-2.example", 80}},
    {"  img.example:81\r\n", net::HostPort{"img.example", 81}},  // trimmed like every setting
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"ho st", std::nullopt},
    {"host\r\nX-Injected: 1", std::nullopt},
    {std::string("ho\0st", 5), std::nullopt},
    {"host:", std::nullopt},
    {":80", std::nullopt},
    {"host:0", std::nullopt},
    {"host:65536", std::nullopt},
    {"host:123456", std::nullopt},
    {"host:+80", std::nullopt},
    {"host:8o", std::nullopt},
    {"host:80:81", std::nullopt},
    {"http://host", std::nullopt},
    {"host/path", std::nullopt},
    {"user@host", std::nullopt},
    {"[::1]:80", std::nullopt},
    {"\xED\x98\xB8\xEC\x8A\xA4\xED\x8A\xB8", std::nullopt},  // not an ASCII name
    {std::string(254, 'a'), std::nullopt},
    {std::string(253, 'a'), net::HostPort{std::string(253, 'a'), 80}},
};

INSTANTIATE_TEST_SUITE_P(Host, HostSettings, ::testing::ValuesIn(kHostCases));

struct MapSettings : app::SettingsStore {
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    void write(const std::string&, const std::string&) override {}
};

TEST(HostEndpoints, DefaultsAndSettings) {
    MapSettings settings;
    const online::Endpoints defaults = online::LoadEndpoints(settings);
    EXPECT_EQ(defaults.report, (net::HostPort{"www.quernwick.example", 80}));
    EXPECT_EQ(defaults.home, (net::HostPort{"www.quernwick.example", 80}));
    EXPECT_EQ(defaults.upload, (net::HostPort{"img.quernwick.example", 80}));
    EXPECT_EQ(defaults.viewer, (net::HostPort{"img.quernwick.example", 80}));
    EXPECT_EQ(online::DefaultEndpoints().upload, defaults.upload);

    settings.values = {{"REPORTHOST", "127.0.0.1:8001"},
                       {"HOMEHOST", "home.test"},
                       {"UPLOADHOST", "bad host"},  // junk falls back to the default
                       {"VIEWERHOST", "127.0.0.1:8002"}};
    const online::Endpoints set = online::LoadEndpoints(settings);
    EXPECT_EQ(set.report, (net::HostPort{"127.0.0.1", 8001}));
    EXPECT_EQ(set.home, (net::HostPort{"home.test", 80}));
    EXPECT_EQ(set.upload, (net::HostPort{"img.quernwick.example", 80}));
    EXPECT_EQ(set.viewer, (net::HostPort{"127.0.0.1", 8002}));
}

TEST(HostEndpoints, Addresses) {
    const net::HostPort site{"www.quernwick.example", 80};
    const net::HostPort image{"img.quernwick.example", 80};
    const net::HostPort local{"127.0.0.1", 8002};
    EXPECT_EQ(online::ReportTarget(), "/tivolen.php?VER=2.15");
    EXPECT_EQ(online::ReportAddress(site), "http://www.quernwick.example/tivolen.php?VER=2.15");
    EXPECT_EQ(online::HomepageAddress(site), "http://www.quernwick.example/?VER=2.15");
    EXPECT_EQ(online::ViewerAddress(image, "abc"), "http://img.quernwick.example/?pk=abc");
    EXPECT_EQ(online::ViewerAddress(image, ""), "http://img.quernwick.example/?pk=");
    EXPECT_EQ(online::ViewerAddress(local, "a b&c"), "http://127.0.0.1:8002/?pk=a b&c");  // unencoded
    EXPECT_EQ(online::ReportAddress(local), "http://127.0.0.1:8002/tivolen.php?VER=2.15");
}

}  // namespace
