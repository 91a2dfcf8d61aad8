/*
 * Checks how a cookie jar stores Set-Cookie values per host, sends them back and keeps within its
 * limits. Times are passed in as Unix seconds, so expiry is tested without waiting. Three tables
 * drive the parameterised tests: cookie strings and the header they lead to, date strings for the
 * parser, and small caps. Two plain tests cover host matching with a whole reply, and eviction
 * when a limit is reached.
 */
#include "core/net/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tivolen::net;

namespace {

// Shared by the cookie cases as the time of storing and by the date cases as the expected result
// of three spellings of the same moment.
constexpr std::int64_t kNow = 1'445'412'480;  // 2015-10-21 07:28:00 UTC

struct CookieCase {
    const char* name;
    std::vector<std::string> setCookies;  // received in this order at kNow
    // Unix seconds at which the header is requested; moving this past kNow is how a case lets
    // cookies expire.
    std::int64_t askedAt;
    std::string expected;
};

class CookieJarCases : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieJarCases, SendBackWhatIsStillSet) {
    const CookieCase& c = GetParam();
    CookieJar jar;
    for (const std::string& s : c.setCookies) jar.store("img.quernwick.example", s, kNow);
    EXPECT_EQ(jar.cookieHeader("img.quernwick.example", c.askedAt), c.expected);
}

// Expiry includes the exact second: Max-Age=10 is already gone at kNow + 10, and an Expires one
// minute ahead is gone at kNow + 60. ImpossibleExpiresIgnored asks one second after 10:00 on 3
// March 2021, so a date rolled over from 31 February would have removed the cookie. In
// MalformedIgnored the explicit length 3 keeps the NUL byte in the string, and the tab before the
// equals sign is trimmed, which leaves c valid.
const CookieCase kCases[] = {
    {"AttributesIgnored",
     {"sid=42; Path=/upload; Domain=quernwick.example; HttpOnly; Secure"},
     kNow,
     "sid=42"},
    {"InOrderOfFirstSetting", {"a=1", "b=2"}, kNow, "a=1; b=2"},
    {"ReplacedKeepsItsPlace", {"a=1", "b=2", "a=3"}, kNow, "a=3; b=2"},
    {"BlanksAroundTrimmed", {"  name  =  two words  ; path=/"}, kNow, "name=two words"},
    {"QuotesKept", {"q=\"v\""}, kNow, "q=\"v\""},
    {"EmptyValue", {"e="}, kNow, "e="},
    {"MaxAgeZeroRemoves", {"a=1", "b=2", "a=gone; Max-Age=0"}, kNow, "b=2"},
    {"NegativeMaxAgeRemoves", {"a=1", "a=1; max-age=-5"}, kNow, ""},
    {"PastExpiresRemoves", {"a=1", "a=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, kNow, ""},
    {"FutureExpiresKeeps", {"a=1; expires=Thu, 01-Jan-2037 00:00:00 GMT"}, kNow, "a=1"},
    {"ExpiresRunsOut", {"a=1; Expires=Wed, 21 Oct 2015 07:29:00 GMT"}, kNow + 60, ""},
    {"MaxAgeRunsOut", {"a=1; Max-Age=10", "b=2"}, kNow + 10, "b=2"},
    {"MaxAgeWinsOverExpires", {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"}, kNow, "a=1"},
    {"BadMaxAgeIgnored", {"a=1; Max-Age=soon"}, kNow, "a=1"},
    {"BadExpiresIgnored", {"a=1; Expires=yesterday"}, kNow, "a=1"},
    // 31 February is not 3 March: the attribute is ignored and the cookie lives on.
    {"ImpossibleExpiresIgnored", {"a=1; Expires=Wed, 31 Feb 2021 10:00:00 GMT"}, 1'614'765'601, "a=1"},
    {"MalformedIgnored",
     {"novalue", "=x", "a=1\r\nInjected: yes", std::string("b=\0", 3), "c\t=3"},
     kNow,
     "c=3"},
};

INSTANTIATE_TEST_SUITE_P(Cookie, CookieJarCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CookieCase>& i) {
                             // GoogleTest builds the test name from this, so each case name must
                             // be unique and use only letters and digits.
                             return std::string(i.param.name);
                         });

TEST(CookieJar, KeptPerHostWithoutCaseOrPort) {
    CookieJar jar;
    Reply reply;
    // The two spellings show that the header name is matched without regard to case, and X-Other
    // must not become a cookie.
    reply.headers = {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"X-Other", "c=3"}};
    jar.storeFrom("Img.Quernwick.Example", reply, kNow);
    EXPECT_EQ(jar.cookieHeader("img.quernwick.example", kNow), "a=1; b=2");
    EXPECT_EQ(jar.cookieHeader("www.quernwick.example", kNow), "");
    EXPECT_EQ(jar.count(), 2u);
}

TEST(CookieJar, SizesAreBounded) {
    CookieLimits limits;
    limits.maxCookiesPerHost = 3;
    limits.maxCookieBytes = 8;
    limits.maxHosts = 2;
    CookieJar jar(limits);
    for (const char* s : {"a=1", "b=2", "c=3", "d=4"}) jar.store("h", s, kNow);
    EXPECT_EQ(jar.cookieHeader("h", kNow), "b=2; c=3; d=4");  // the oldest made room
    jar.store("h", "big=12345678", kNow);                     // 11 bytes: dropped
    // A cookie that is too large must not evict another: b is still here although the host is at
    // its cap of three.
    EXPECT_EQ(jar.cookieHeader("h", kNow), "b=2; c=3; d=4");
    jar.store("h2", "x=1", kNow);
    jar.store("h3", "y=1", kNow);  // a third host pushes out the first
    EXPECT_EQ(jar.cookieHeader("h", kNow), "");
    EXPECT_EQ(jar.cookieHeader("h3", kNow), "y=1");
}

struct DateCase {
    const char* text;
    bool valid;
    // Compared only when valid is true.
    std::int64_t unixSeconds;
};

class CookieDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(CookieDates, ParseTheFormsServersUse) {
    // Starts at -1 so that the 1970 case, whose result is 0, passes only if the parser really
    // writes t.
    std::int64_t t = -1;
    EXPECT_EQ(ParseCookieDate(GetParam().text, t), GetParam().valid) << GetParam().text;
    if (GetParam().valid) {
        EXPECT_EQ(t, GetParam().unixSeconds) << GetParam().text;
    }
}

// The first three entries are the comma form, the dashed form with a two-digit year, where 15
// means 2015, and the form without a zone, which is read as UTC. The leap day cases follow the
// Gregorian rule: 1900 has no 29 February, while 2000 and 2020 do.
INSTANTIATE_TEST_SUITE_P(Cookie, CookieDates,
                         ::testing::Values(DateCase{"Wed, 21 Oct 2015 07:28:00 GMT", true, kNow},
                                           DateCase{"Wednesday, 21-Oct-15 07:28:00 GMT", true, kNow},
                                           DateCase{"Wed Oct 21 07:28:00 2015", true, kNow},
                                           DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
                                           DateCase{"Thu, 01-Jan-2037 00:00:00 GMT", true, 2'114'380'800},
                                           DateCase{"yesterday", false, 0},
                                           DateCase{"Wed, 32 Oct 2015 07:28:00 GMT", false, 0},
                                           DateCase{"Wed, 21 Foo 2015 07:28:00 GMT", false, 0},
                                           DateCase{"Wed, 21 Oct 1600 07:28:00 GMT", false, 0},
                                           DateCase{"Wed, 21 Oct 2015 24:00:00 GMT", false, 0},
                                           // days the month does not have
                                           DateCase{"Wed, 31 Feb 2021 10:00:00 GMT", false, 0},
                                           DateCase{"Mon, 29 Feb 2021 00:00:00 GMT", false, 0},
                                           DateCase{"Thu, 29 Feb 1900 00:00:00 GMT", false, 0},
                                           DateCase{"Sat, 31 Apr 2021 00:00:00 GMT", false, 0},
                                           DateCase{"Sat, 29 Feb 2020 00:00:00 GMT", true, 1'582'934'400},
                                           DateCase{"Tue, 29 Feb 2000 00:00:00 GMT", true, 951'782'400},
                                           DateCase{"Fri, 30 Apr 2021 00:00:00 GMT", true, 1'619'740'800}));

// A cap of 0 keeps nothing, and storing into such a jar is harmless.
struct CapCase {
    const char* name;
    std::size_t maxCookiesPerHost;
    std::size_t maxHosts;
    // Expected for host h alone, whereas count covers both hosts.
    std::string header;
    std::size_t count;
};

class CookieJarCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(CookieJarCaps, HoldAtMostWhatTheCapsAllow) {
    const CapCase& c = GetParam();
    CookieLimits limits;
    limits.maxCookiesPerHost = c.maxCookiesPerHost;
    limits.maxHosts = c.maxHosts;
    CookieJar jar(limits);
    // With one cookie per host, b=2 pushes out a=1 and is then pushed out by a=3, so the last one
    // stored remains.
    for (const char* s : {"a=1", "b=2", "a=3"}) jar.store("h", s, kNow);
    jar.store("h2", "z=9", kNow);
    EXPECT_EQ(jar.cookieHeader("h", kNow), c.header);
    EXPECT_EQ(jar.count(), c.count);
}

// With room for one host, storing for h2 removes h and its cookie, so the header is empty but the
// count is 1. With room for two, h keeps a=3 and the count is 2.
INSTANTIATE_TEST_SUITE_P(
    Cookie, CookieJarCaps,
    ::testing::Values(CapCase{"NoCookiesPerHost", 0, 16, "", 0}, CapCase{"NoHosts", 50, 0, "", 0},
                      CapCase{"NeitherCookiesNorHosts", 0, 0, "", 0},
                      CapCase{"OneCookieOneHost", 1, 1, "", 1}, CapCase{"OneCookieTwoHosts", 1, 2, "a=3", 2}),
    [](const ::testing::TestParamInfo<CapCase>& i) { return std::string(i.param.name); });

}  // namespace
