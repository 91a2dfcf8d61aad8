// Host settings and the addresses built from them.
#include "core/online/endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/net/host.h"

using namespace tivolen;

namespace {

// Checks how a host setting's text becomes a base address and how that address becomes text again.
// A table of typed texts goes through the parser one row at a time. The later tests feed settings
// from an in-memory store through the endpoint loader, then build page addresses, Host header
// values and stored setting text from the results. The port rule ties them together: a port equal
// to the scheme's default is left out when writing and filled back in when reading, so both
// directions must agree on 80 for http and 443 for https.
struct HostCase {
    std::string text;
    // Empty means the text must be refused. Rows that give no scheme expect plain HTTP, the
    // address type's default.
    std::optional<net::BaseAddress> expected;
};

class HostSettings : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostSettings, ParseOrRefuse) {
    // Comparing whole optionals covers refusal, host, port and scheme in one check. The quotes in
    // the message make blank or padded inputs visible when a row fails.
    EXPECT_EQ(net::ParseBaseAddress(GetParam().text), GetParam().expected) << "'" << GetParam().text << "'";
}

// Several rows sit on either side of a limit: port 65535 passes and 65536 fails, a 253-character
// host passes and 254 fails, and the scheme's own characters don't count towards that length.
// Leading zeros in a port are accepted, so "00080" is 80. The row with an embedded NUL passes its
// length of 5 explicitly; built from the bare literal it would stop at "ho", a valid host, and
// test nothing.
const HostCase kHostCases[] = {
    {"www.quernwick.example", net::BaseAddress{"www.quernwick.example", 80}},
    {"127.0.0.1:8080", net::BaseAddress{"127.0.0.1", 8080}},
    {"localhost:1", net::BaseAddress{"localhost", 1}},
    {"h:65535", net::BaseAddress{"h", 65535}},
    {"h:00080", net::BaseAddress{"h", 80}},
    {"my_host-2.example", net::BaseAddress{"my_host-2.example", 80}},
    {"  img.example:81\r\n", net::BaseAddress{"img.example", 81}},  // trimmed like every setting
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
    // With a scheme: https defaults to 443, http to 80, either may name its port.
    {"https://warehouse.example.com", net::BaseAddress{"warehouse.example.com", 443, net::Scheme::Https}},
    {"https://host:8443", net::BaseAddress{"host", 8443, net::Scheme::Https}},
    {"https://host:80", net::BaseAddress{"host", 80, net::Scheme::Https}},
    {"HTTPS://Host/", net::BaseAddress{"Host", 443, net::Scheme::Https}},  // as a browser's bar shows it
    {" https://127.0.0.1:4430/ \r\n", net::BaseAddress{"127.0.0.1", 4430, net::Scheme::Https}},
    {"http://host", net::BaseAddress{"host", 80, net::Scheme::Http}},
    {"http://host:8080/", net::BaseAddress{"host", 8080, net::Scheme::Http}},
    {"host:443", net::BaseAddress{"host", 443, net::Scheme::Http}},  // bare is plain HTTP, whatever the port
    {"https://", std::nullopt},
    {"https:///", std::nullopt},
    {"https://host:", std::nullopt},
    {"https://host:/", std::nullopt},
    {"https://host:0", std::nullopt},
    {"https://host:65536", std::nullopt},
    {"https://host//", std::nullopt},
    {"https://host/path", std::nullopt},
    {"https://host/?q", std::nullopt},
    {"https://host?q", std::nullopt},
    {"https://host#f", std::nullopt},
    {"https://user@host", std::nullopt},
    {"https://user:pw@host", std::nullopt},
    {"https://[::1]:443", std::nullopt},
    {"https:// host", std::nullopt},
    {"https://ho st", std::nullopt},
    {"https://host\r\nX-Injected: 1", std::nullopt},
    {"https:host", std::nullopt},
    {"https:/host", std::nullopt},
    {"https//host", std::nullopt},
    {"ftp://host", std::nullopt},
    {"file://host", std::nullopt},
    {"httpx://host", std::nullopt},
    {"http://https://host", std::nullopt},
    {"https://" + std::string(253, 'a'), net::BaseAddress{std::string(253, 'a'), 443, net::Scheme::Https}},
    {"https://" + std::string(254, 'a'), std::nullopt},
    {"host/path", std::nullopt},
    {"user@host", std::nullopt},
    {"[::1]:80", std::nullopt},
    {"\xED\x98\xB8\xEC\x8A\xA4\xED\x8A\xB8", std::nullopt},  // not an ASCII name
    {std::string(254, 'a'), std::nullopt},
    {std::string(253, 'a'), net::BaseAddress{std::string(253, 'a'), 80}},
};

// Each row becomes its own test, numbered by its position, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Host, HostSettings, ::testing::ValuesIn(kHostCases));

struct MapSettings : app::SettingsStore {
    std::map<std::string, std::string> values;
    std::string read(const std::string& name) override {
        auto it = values.find(name);
        // An absent name reads as empty text, the same as a setting left blank, and the parser
        // refuses empty text.
        return it == values.end() ? std::string() : it->second;
    }
    // Writes are dropped; tests fill the map directly, so a value written through this store can't
    // be read back.
    void write(const std::string&, const std::string&) override {}
};

TEST(HostEndpoints, DefaultsAndSettings) {
    MapSettings settings;
    // The map is still empty here, so all four addresses must come from the built-in defaults.
    const online::Endpoints defaults = online::LoadEndpoints(settings);
    EXPECT_EQ(defaults.report, (net::BaseAddress{"www.quernwick.example", 80}));
    EXPECT_EQ(defaults.home, (net::BaseAddress{"www.quernwick.example", 80}));
    EXPECT_EQ(defaults.upload, (net::BaseAddress{"img.quernwick.example", 80}));
    EXPECT_EQ(defaults.viewer, (net::BaseAddress{"img.quernwick.example", 80}));
    EXPECT_EQ(online::DefaultEndpoints().upload, defaults.upload);

    // The assignment replaces the whole map. One unusable value among good ones shows that the
    // fallback applies per setting: upload returns to its default while the other three keep what
    // was set.
    settings.values = {{"REPORTHOST", "127.0.0.1:8001"},
                       {"HOMEHOST", "home.test"},
                       {"UPLOADHOST", "bad host"},  // junk falls back to the default
                       {"VIEWERHOST", "127.0.0.1:8002"}};
    const online::Endpoints set = online::LoadEndpoints(settings);
    EXPECT_EQ(set.report, (net::BaseAddress{"127.0.0.1", 8001}));
    EXPECT_EQ(set.home, (net::BaseAddress{"home.test", 80}));
    EXPECT_EQ(set.upload, (net::BaseAddress{"img.quernwick.example", 80}));
    EXPECT_EQ(set.viewer, (net::BaseAddress{"127.0.0.1", 8002}));
}

TEST(HostEndpoints, Addresses) {
    const net::BaseAddress site{"www.quernwick.example", 80};
    const net::BaseAddress image{"img.quernwick.example", 80};
    const net::BaseAddress local{"127.0.0.1", 8002};
    // The target is only the path and query; the full report address below is the scheme and host
    // followed by this same text.
    EXPECT_EQ(online::ReportTarget(), "/tivolen.php?VER=2.15");
    EXPECT_EQ(online::ReportAddress(site), "http://www.quernwick.example/tivolen.php?VER=2.15");
    EXPECT_EQ(online::HomepageAddress(site), "http://www.quernwick.example/?VER=2.15");
    EXPECT_EQ(online::ViewerAddress(image, "abc"), "http://img.quernwick.example/?pk=abc");
    // An empty key still leaves "?pk=" in the address.
    EXPECT_EQ(online::ViewerAddress(image, ""), "http://img.quernwick.example/?pk=");
    EXPECT_EQ(online::ViewerAddress(local, "a b&c"), "http://127.0.0.1:8002/?pk=a b&c");  // unencoded
    EXPECT_EQ(online::ReportAddress(local), "http://127.0.0.1:8002/tivolen.php?VER=2.15");
}

TEST(HostEndpoints, AddressesKeepTheSchemeOfTheirSetting) {
    MapSettings settings;
    // The trailing slash on the home setting must not survive parsing, or its address would come
    // out with two slashes before the query.
    settings.values = {{"REPORTHOST", "https://www.quernwick.example"},
                       {"HOMEHOST", "https://www.quernwick.example:8443/"},
                       {"UPLOADHOST", "HTTPS://127.0.0.1:4430"},
                       {"VIEWERHOST", "https://img.quernwick.example:443"}};
    const online::Endpoints e = online::LoadEndpoints(settings);
    EXPECT_EQ(e.upload, (net::BaseAddress{"127.0.0.1", 4430, net::Scheme::Https}));
    EXPECT_EQ(online::ReportAddress(e.report), "https://www.quernwick.example/tivolen.php?VER=2.15");
    EXPECT_EQ(online::HomepageAddress(e.home), "https://www.quernwick.example:8443/?VER=2.15");
    // 443 is https's own port and is left out, as 80 is for http.
    EXPECT_EQ(online::ViewerAddress(e.viewer, "abc"), "https://img.quernwick.example/?pk=abc");
    // The header value follows the same port rule as the addresses but carries no scheme: 443
    // disappears here, while 4430 stays below.
    EXPECT_EQ(net::HostHeaderValue(e.viewer), "img.quernwick.example");
    EXPECT_EQ(net::HostHeaderValue(e.upload), "127.0.0.1:4430");
    // Plain HTTP on 443 names its port; https on 80 names its port.
    EXPECT_EQ(online::ReportAddress({"h", 443, net::Scheme::Http}), "http://h:443/tivolen.php?VER=2.15");
    EXPECT_EQ(online::ReportAddress({"h", 80, net::Scheme::Https}), "https://h:80/tivolen.php?VER=2.15");
}

// What a dialog stores: a plain HTTP address as the bare text settings always held, so values
// written before schemes existed read and write back byte for byte; https in full.
TEST(HostEndpoints, SettingTextReadsBackToTheSameAddress) {
    const struct {
        std::string typed;
        std::string stored;
    } cases[] = {
        {"www.quernwick.example", "www.quernwick.example"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"http://host:80", "host"},
        {"https://host", "https://host"},
        {"https://host:443/", "https://host"},
        {"HTTPS://host:8443", "https://host:8443"},
    };
    for (const auto& c : cases) {
        const std::optional<net::BaseAddress> parsed = net::ParseBaseAddress(c.typed);
        // Must stop before the dereferences below; a failure here ends the whole test, so later
        // rows don't run.
        ASSERT_TRUE(parsed) << c.typed;
        EXPECT_EQ(net::HostSettingText(*parsed), c.stored) << c.typed;
        EXPECT_EQ(net::ParseBaseAddress(net::HostSettingText(*parsed)), parsed) << c.typed;
    }
}

}  // namespace
