// The server dialog's decisions: what it shows, what it refuses and why, and what it stores.
#include "core/online/server_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tivolen;
using online::AddressProblem;
using online::ServerField;
using online::ServerForm;

namespace {

// A settings store held in memory. The count of writes lets a test tell "nothing was stored" from
// "an empty value was stored", which the map alone can't show when values are looked up with [].
struct Settings : app::SettingsStore {
    std::map<std::string, std::string> values;
    int writes = 0;
    // A missing name reads as empty text. Asking count first keeps a read from adding an empty
    // entry to the map, which [] would do.
    std::string read(const std::string& name) override { return values.count(name) ? values[name] : ""; }
    void write(const std::string& name, const std::string& value) override {
        ++writes;
        values[name] = value;
    }
};

// One row of the table below. The problem decides which half of the test runs, and stored is
// compared only when the problem is None, so refused rows leave it empty.
struct AddressCase {
    const char* name;
    std::string typed;
    AddressProblem problem;
    std::string stored;  // what all four settings get when it is an address
};

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

// The one field: either all four settings get the address in their stored form, or nothing is
// stored and the message names the field and the problem.
TEST_P(ServerAddress, IsStoredForAllFourOrRefusedWithItsReason) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(online::DiagnoseAddress(c.typed), c.problem);
    ServerForm form;
    form.server = c.typed;
    const online::ServerSettingsPlan plan = online::PlanServerSettings(form);
    Settings settings;
    // Called for refused plans too, on purpose: the check for zero writes below then shows that
    // storing itself respects plan.ok and doesn't rely on the caller to test it first.
    online::StoreServerSettings(plan, settings);
    if (c.problem == AddressProblem::None) {
        // ASSERT ends this case at once and prints the plan's error, so a refused address doesn't
        // also report four wrong values.
        ASSERT_TRUE(plan.ok) << plan.error;
        for (const char* name : online::kServerSettingNames)
            EXPECT_EQ(settings.values[name], c.stored) << name;
        // One write for each of the four names. The count also catches a setting written twice,
        // which would look right in the map.
        EXPECT_EQ(settings.writes, 4);
    } else {
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.field, ServerField::Server);
        // The message is the field's label, a colon and the problem's own text, so the wording of
        // each problem is kept in one place, AddressProblemText.
        EXPECT_EQ(plan.error, std::string("이미지창고 서버 주소: ") + online::AddressProblemText(c.problem));
        EXPECT_EQ(settings.writes, 0) << "a refused address stores nothing";
    }
}

// The first string of a row becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. The accepted rows show the stored form: https drops port 443
// but keeps 8443, http loses its scheme, spaces around the text and a final slash go, and a scheme
// in capitals becomes lower case while the host keeps its capitals. Among the refused rows, port
// 65536 is one past the largest 16-bit number.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerAddress,
    ::testing::Values(
        AddressCase{"Https", "https://warehouse.example.com", AddressProblem::None,
                    "https://warehouse.example.com"},
        AddressCase{"HttpsWithPort", "https://host.example:8443", AddressProblem::None,
                    "https://host.example:8443"},
        AddressCase{"HttpsOwnPortLeftOut", "https://host.example:443", AddressProblem::None,
                    "https://host.example"},
        // Plain HTTP is stored bare, as settings always were.
        AddressCase{"HttpWritten", "http://127.0.0.1:8080", AddressProblem::None, "127.0.0.1:8080"},
        AddressCase{"Bare", "img.example.com", AddressProblem::None, "img.example.com"},
        AddressCase{"SchemeInCapitalsAndTrailingSlash", "  HTTPS://Warehouse.example.com/ ",
                    AddressProblem::None, "https://Warehouse.example.com"},
        AddressCase{"Empty", "   ", AddressProblem::Empty, ""},
        AddressCase{"OtherScheme", "ftp://warehouse.example.com", AddressProblem::Scheme, ""},
        AddressCase{"SchemeOneSlash", "https:/warehouse.example.com", AddressProblem::Scheme, ""},
        AddressCase{"HostWithSpace", "https://ware house.example", AddressProblem::Host, ""},
        AddressCase{"HostKorean", "https://창고.example", AddressProblem::Host, ""},
        AddressCase{"UserName", "https://kim@warehouse.example", AddressProblem::Host, ""},
        AddressCase{"NoHost", "https://:8443", AddressProblem::Host, ""},
        AddressCase{"HostTooLong", std::string(254, 'a'), AddressProblem::Host, ""},
        AddressCase{"PortTooLarge", "https://host.example:65536", AddressProblem::Port, ""},
        AddressCase{"PortZero", "host.example:0", AddressProblem::Port, ""},
        AddressCase{"PortNotANumber", "host.example:http", AddressProblem::Port, ""},
        AddressCase{"PortEmpty", "https://host.example:", AddressProblem::Port, ""},
        AddressCase{"SecondColon", "host.example:80:81", AddressProblem::Port, ""},
        AddressCase{"Path", "https://host.example/upload2.php", AddressProblem::Path, ""},
        AddressCase{"Query", "https://host.example?x=1", AddressProblem::Path, ""},
        AddressCase{"BarePath", "host.example/x", AddressProblem::Path, ""}),
    [](const ::testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.name); });

TEST(ServerSettings, TheAdvancedPartChecksEachFieldAndStoresEachAddress) {
    ServerForm form;
    // This text has spaces and would be refused as an address. The plan is still ok below, which
    // shows that the single field isn't checked while separate is set.
    form.server = "not used while the four are";
    form.separate = true;
    // The order is fixed: upload, viewer, report, home. The index of a host therefore decides
    // which setting it goes to and which field an error names.
    form.hosts = {"https://up.example", "http://view.example:81", "report.example",
                  "https://home.example:8443/"};
    online::ServerSettingsPlan plan = online::PlanServerSettings(form);
    ASSERT_TRUE(plan.ok) << plan.error;
    Settings settings;
    online::StoreServerSettings(plan, settings);
    EXPECT_EQ(settings.values["UPLOADHOST"], "https://up.example");
    // The same stored form as for the single field: http loses its scheme and keeps port 81, and
    // the home address further down loses its final slash.
    EXPECT_EQ(settings.values["VIEWERHOST"], "view.example:81");
    EXPECT_EQ(settings.values["REPORTHOST"], "report.example");
    EXPECT_EQ(settings.values["HOMEHOST"], "https://home.example:8443");
    // The bare host has neither scheme nor port, so it is read as plain HTTP on port 80.
    EXPECT_EQ(plan.report(), (net::BaseAddress{"report.example", 80, net::Scheme::Http}));

    // The first field in error is named; nothing is stored.
    form.hosts[2] = "report.example:99999";
    // Now two fields are wrong, the port at index 2 and the scheme at index 3. The plan must name
    // the report server, the earlier one.
    form.hosts[3] = "ftp://home.example";
    plan = online::PlanServerSettings(form);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.field, ServerField::Report);
    EXPECT_EQ(plan.error, "알림 서버: " + online::AddressProblemText(AddressProblem::Port));
    // A fresh store, because the first one has already counted the writes of the good plan.
    Settings untouched;
    online::StoreServerSettings(plan, untouched);
    EXPECT_EQ(untouched.writes, 0);
}

TEST(ServerSettings, TheFormShowsOneAddressWhenTheFourAgree) {
    Settings settings;
    // With all four unset the defaults aren't filled in. They appear only when at least one
    // setting is present, as in the last part of this test.
    EXPECT_EQ(online::ServerFormFromSettings(settings), ServerForm{}) << "nothing set: an empty field";

    for (const char* name : online::kServerSettingNames) settings.values[name] = "https://w.example";
    // The four hosts are expected to be filled as well, though one address is enough to show them.
    // The separate flag keeps its default value.
    ServerForm expected;
    expected.server = "https://w.example";
    expected.hosts = {"https://w.example", "https://w.example", "https://w.example", "https://w.example"};
    EXPECT_EQ(online::ServerFormFromSettings(settings), expected);

    // Only some set, or different: the advanced part, an unset one showing its default.
    settings.values = {{"REPORTHOST", "127.0.0.1:9"}};
    const ServerForm separate = online::ServerFormFromSettings(settings);
    EXPECT_TRUE(separate.separate);
    EXPECT_EQ(separate.hosts, (std::array<std::string, 4>{"img.quernwick.example", "img.quernwick.example",
                                                          "127.0.0.1:9", "www.quernwick.example"}));
    // The single field isn't left empty here: it holds the same text as the first two hosts, not
    // the report address that was stored.
    EXPECT_EQ(separate.server, "img.quernwick.example");
}

// Fills the result by member name, so the tests below can give all four values on one line without
// relying on the order of the members in the struct.
online::ConnectionCheck Check(online::ConnectionCheck::Result result, bool secure, int status,
                              std::string detail) {
    online::ConnectionCheck check;
    check.result = result;
    check.secure = secure;
    check.status = status;
    check.detail = std::move(detail);
    return check;
}

TEST(ServerSettings, TheConnectionCheckIsToldInWords) {
    using R = online::ConnectionCheck::Result;
    // A status of 0 means there is no number to show: 404 below adds "(HTTP 404)", 0 adds nothing.
    // The secure flag adds the sentence about the certificate when the server answered, even with
    // an invalid reply. The detail appears in brackets only for a refused certificate or an
    // unreachable server; "x" and "broken" must not show up.
    EXPECT_EQ(online::ConnectionCheckText(Check(R::Answered, false, 0, "")), "서버가 응답했습니다.");
    EXPECT_EQ(online::ConnectionCheckText(Check(R::Answered, true, 0, "")),
              "서버가 응답했습니다. 인증서도 확인되었습니다.");
    EXPECT_EQ(online::ConnectionCheckText(Check(R::NoValidReply, false, 404, "x")),
              "서버에 연결했지만 알림 주소가 올바른 응답을 주지 않았습니다 (HTTP 404).");
    EXPECT_EQ(online::ConnectionCheckText(Check(R::NoValidReply, true, 0, "broken")),
              "서버에 연결했지만 알림 주소가 올바른 응답을 주지 않았습니다. 인증서도 확인되었습니다.");
    EXPECT_EQ(online::ConnectionCheckText(Check(R::CertificateRefused, false, 0, "unknown authority")),
              "서버의 인증서를 확인할 수 없어 연결하지 않았습니다 (unknown authority)");
    EXPECT_EQ(online::ConnectionCheckText(Check(R::Unreachable, false, 0, "Connection refused.")),
              "서버에 연결할 수 없습니다 (Connection refused.)");
}

TEST(ServerSettings, TheServerArgumentStoresAGoodAddressAndNothingElse) {
    EXPECT_EQ(online::ServerArgument("/server=https://w.example"),
              std::optional<std::string>("https://w.example"));
    // Empty text and nullopt differ: the argument was given without an address, or it is some
    // other argument. The empty one is then refused by ApplyServerArgument below.
    EXPECT_EQ(online::ServerArgument("/server="), std::optional<std::string>(""));
    EXPECT_EQ(online::ServerArgument("/SERVER=https://w.example"), std::nullopt) << "compared with case";
    EXPECT_EQ(online::ServerArgument("/start"), std::nullopt);

    Settings settings;
    // The result is 0 when the address was stored and 2 when it was refused.
    EXPECT_EQ(online::ApplyServerArgument("https://w.example:8443", settings), 0);
    for (const char* name : online::kServerSettingNames)
        EXPECT_EQ(settings.values[name], "https://w.example:8443");
    Settings bad;
    EXPECT_EQ(online::ApplyServerArgument("ftp://w.example", bad), 2);
    EXPECT_EQ(online::ApplyServerArgument("", bad), 2);
    // The same store went through both refused calls, so one check covers the two.
    EXPECT_EQ(bad.writes, 0);
}

}  // namespace
