// The HTTP helpers the routes share, as tables: decoding, query pairs, form and cookie values,
// every Range form, Content-Disposition names, and the ids in paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/http/helpers.h"

namespace tivolen::server {
namespace {

// An escape counts when '%' is followed by two hex digits of either case; otherwise the '%' is
// copied as it stands. In "%%41" the first '%' is kept because the next character is no digit, and
// the second one starts "%41", so the result is "%A".
TEST(HttpHelpers, PercentDecodeTakesOnlyWholeEscapes) {
    struct Case {
        std::string in;
        // Chooses whether a bare '+' turns into a space. "%2B" gives a plus even under
        // PlusIs::Space, so decoded characters are not looked at a second time.
        PlusIs plus;
        // A std::string rather than a literal, since a decoded NUL must be comparable:
        // std::string(1, '\0') holds one byte, where "\0" would convert to an empty string.
        std::string out;
    } cases[] = {
        {"a%20b", PlusIs::Space, "a b"},
        {"a+b", PlusIs::Space, "a b"},
        {"a+b", PlusIs::Plus, "a+b"},
        {"%41%62", PlusIs::Space, "Ab"},
        {"%e2%82%AC", PlusIs::Space, "\xe2\x82\xac"},
        {"%", PlusIs::Space, "%"},
        {"%4", PlusIs::Space, "%4"},
        {"x%4", PlusIs::Space, "x%4"},
        {"%zz", PlusIs::Space, "%zz"},
        {"%4g1", PlusIs::Space, "%4g1"},
        {"%%41", PlusIs::Space, "%A"},
        {"%2B", PlusIs::Space, "+"},
        {"%00", PlusIs::Space, std::string(1, '\0')},
        {"", PlusIs::Space, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.in, c.plus), c.out) << c.in;
}

// Pairs are split at '&' and each pair at its first '=', so "k=v=w" has the value "v=w". An empty
// stretch counts as a pair unless it ends the query: "a&&b=" gives three pairs, "&" gives one, and
// "a=1&" gives just "a=1".
TEST(HttpHelpers, QueryPairsKeepOrderEmptyPairsAndTheRawText) {
    struct Case {
        std::string query;
        std::vector<std::string> pairs;  // name, '=' or '!' for a pair without one, value
    } cases[] = {
        {"", {}},          {"a=1", {"a=1"}}, {"a=1&b", {"a=1", "b!"}}, {"a&&b=", {"a!", "!", "b="}},
        {"a=1&", {"a=1"}}, {"&", {"!"}},     {"k=v=w", {"k=v=w"}},     {"%41=%42", {"%41=%42"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const QueryPair& p : QueryPairs(c.query)) {
            // "b" and "b=" both have an empty value and differ in hasValue alone, so the flattened
            // form marks them "b!" and "b=".
            got.push_back(std::string(p.name) + (p.hasValue ? "=" : "!") + std::string(p.value));
            EXPECT_EQ(std::string(p.text),
                      std::string(p.name) + (p.hasValue ? "=" + std::string(p.value) : ""));
        }
        EXPECT_EQ(got, c.pairs) << c.query;
    }
}

// The name is decoded before it is compared and the value before it is returned, with '+' as a
// space: "p%6B=a+b%21" answers for "pk" with "a b!". The first match wins even when empty, so
// "pk=&pk=second" gives "".
TEST(HttpHelpers, FormValueIsTheFirstOfItsNameDecoded) {
    struct Case {
        std::string query, name;
        // No value means that the name is absent. A name without '=' counts as present and gives
        // an empty string.
        std::optional<std::string> value;
    } cases[] = {
        {"pk=abc&csrf=x", "pk", "abc"},
        {"pk=abc&csrf=x", "csrf", "x"},
        {"pk=first&pk=second", "pk", "first"},
        {"pk=&pk=second", "pk", ""},
        {"pk", "pk", ""},
        {"download", "download", ""},
        {"pkx=1", "pk", std::nullopt},
        {"xpk=1&p=2", "pk", std::nullopt},
        {"", "pk", std::nullopt},
        {"p%6B=a+b%21", "pk", "a b!"},
        {"VER=2.9&VER=3", "VER", "2.9"},
        {"a=1&&pk=2", "pk", "2"},
        {"pk=%zz", "pk", "%zz"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormValue(c.query, c.name), c.value) << c.query << " " << c.name;
}

// Names are compared whole and with their case, after the spaces that follow ';'. The value is
// returned raw, so "%41" stays undecoded and "tvo=a=b" keeps its second '='. Unlike a form field,
// a cookie name without '=' is not a match.
TEST(HttpHelpers, CookieValueTakesTheFirstCookieOfExactlyThatName) {
    struct Case {
        std::string header, name;
        std::optional<std::string> value;
    } cases[] = {
        {"tvo=abc", "tvo", "abc"},
        {"a=1; tvo=abc; b=2", "tvo", "abc"},
        {"a=1;tvo=abc", "tvo", "abc"},
        {"a=1;   tvo=abc", "tvo", "abc"},
        {"tvo=first; tvo=second", "tvo", "first"},
        {"tvo=", "tvo", ""},
        {"tvo", "tvo", std::nullopt},
        {"xtvo=1; tvox=2", "tvo", std::nullopt},
        {"TVO=1", "tvo", std::nullopt},
        {"__Host-tvo=s; tvo=p", "tvo", "p"},
        {"__Host-tvo=s; tvo=p", "__Host-tvo", "s"},
        {"tvo=a=b", "tvo", "a=b"},
        {"tvo=%41", "tvo", "%41"},
        {"", "tvo", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, c.name), c.value) << c.header;
}

TEST(HttpHelpers, ParseRangeTakesOneRangeOfEveryFormAndSaysWhenNoneFits) {
    // With 100 bytes the last position is 99, so "bytes=99-" yields one byte and "bytes=100-"
    // none. Ends and suffixes that reach too far are clipped: "bytes=50-500" gives 50 bytes from
    // 50, and "bytes=-500" the whole file.
    constexpr std::uint64_t kSize = 100;
    struct Case {
        std::string header;
        std::uint64_t size;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // first, length
        // Tells apart the two ways of having no range: true for a well-formed one that selects
        // nothing, false for a header that is malformed, reversed, multiple or in another unit.
        bool unsatisfiable;
    } cases[] = {
        {"bytes=0-9", kSize, {{0, 10}}, false},
        {"bytes=10-", kSize, {{10, 90}}, false},
        {"bytes=99-", kSize, {{99, 1}}, false},
        {"bytes=-5", kSize, {{95, 5}}, false},
        {"bytes=-500", kSize, {{0, 100}}, false},
        {"bytes=50-500", kSize, {{50, 50}}, false},
        {"bytes=7-7", kSize, {{7, 1}}, false},
        {"bytes=100-", kSize, std::nullopt, true},
        {"bytes=100-200", kSize, std::nullopt, true},
        {"bytes=-0", kSize, std::nullopt, true},
        {"bytes=-1", 0, std::nullopt, true},
        {"bytes=0-", 0, std::nullopt, true},
        {"bytes=5-2", kSize, std::nullopt, false},
        {"bytes=0-1,3-4", kSize, std::nullopt, false},
        {"bytes=", kSize, std::nullopt, false},
        {"bytes=-", kSize, std::nullopt, false},
        {"bytes=5", kSize, std::nullopt, false},
        {"bytes=a-b", kSize, std::nullopt, false},
        {"bytes= 1-2", kSize, std::nullopt, false},
        {"bytes=+1-2", kSize, std::nullopt, false},
        {"bytes=99999999999999999999-", kSize, std::nullopt, false},
        {"Bytes=0-1", kSize, std::nullopt, false},
        {"items=0-1", kSize, std::nullopt, false},
        {"", kSize, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a ParseRange that returns without
        // setting it fails the row.
        bool unsatisfiable = !c.unsatisfiable;
        const auto r = ParseRange(c.header, c.size, unsatisfiable);
        EXPECT_EQ(unsatisfiable, c.unsatisfiable) << c.header;
        // Must stop the test on a mismatch, because c.range is dereferenced below whenever r has a
        // value.
        ASSERT_EQ(r.has_value(), c.range.has_value()) << c.header;
        if (r) {
            EXPECT_EQ(r->first, c.range->first) << c.header;
            EXPECT_EQ(r->length, c.range->second) << c.header;
        }
    }
}

// The quoted name replaces quotes, backslashes, control characters and non-ASCII bytes with '_',
// one per byte, so a three-byte character becomes "___". The encoded form keeps those bytes as
// escapes. Neither lets a CR LF in the name begin a new header line.
TEST(HttpHelpers, ContentDispositionKeepsTheExactNameOnlyInTheEncodedForm) {
    struct Case {
        std::string name, header;
    } cases[] = {
        {"shot.png", "attachment; filename=\"shot.png\"; filename*=UTF-8''shot.png"},
        {"my shot.png", "attachment; filename=\"my shot.png\"; filename*=UTF-8''my%20shot.png"},
        {"say \"hi\".png", "attachment; filename=\"say _hi_.png\"; filename*=UTF-8''say%20%22hi%22.png"},
        {"a\\b.png", "attachment; filename=\"a_b.png\"; filename*=UTF-8''a%5Cb.png"},
        {"\xed\x95\x9c.png", "attachment; filename=\"___.png\"; filename*=UTF-8''%ED%95%9C.png"},
        {"a\r\nSet-Cookie: x.png",
         "attachment; filename=\"a__Set-Cookie: x.png\"; filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x.png"},
        {"a;b=c.png", "attachment; filename=\"a;b=c.png\"; filename*=UTF-8''a%3Bb%3Dc.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContentDisposition(c.name), c.header) << c.name;
}

// Prefix and suffix must both match and what is left between them must be one whole token. With
// ".png.png" the remainder still ends in ".png", and a dot is not part of a token.
TEST(HttpHelpers, IdsInPathsAreWholeTokensOnly) {
    const std::string id = "ABCDEFGHIJKLMNOPQRSTUV";
    EXPECT_EQ(IdInPath("/i/" + id + ".png", "/i/", ".png"), id);
    EXPECT_EQ(IdInPath("/i/" + id + ".png.png", "/i/", ".png"), std::nullopt);
    EXPECT_EQ(IdInPath("/i/.png", "/i/", ".png"), std::nullopt);
    EXPECT_EQ(IdInPath("/i/../x.png", "/i/", ".png"), std::nullopt);
    EXPECT_EQ(IdInPath("/t/" + id + ".png", "/i/", ".png"), std::nullopt);
    // A delete address is two tokens with one slash between them. A missing or empty second token,
    // or a further segment, gives no result.
    const auto address = DeleteAddressInPath("/d/" + id + "/" + id);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->first, id);
    EXPECT_EQ(address->second, id);
    EXPECT_EQ(DeleteAddressInPath("/d/" + id), std::nullopt);
    EXPECT_EQ(DeleteAddressInPath("/d/" + id + "/"), std::nullopt);
    EXPECT_EQ(DeleteAddressInPath("/d/" + id + "/" + id + "/x"), std::nullopt);
}

// A host may carry a port or be a bracketed IPv6 address, but not be empty, 256 characters long,
// or hold characters that would end an HTML attribute. WithoutPaths stops a path at the colon,
// keeping the reason after it, and turns a newline into a space so that the message stays on one
// line.
TEST(HttpHelpers, SafeHostAndWithoutPaths) {
    EXPECT_TRUE(SafeHost("img.example.org:8080"));
    EXPECT_TRUE(SafeHost("[::1]:80"));
    EXPECT_FALSE(SafeHost(""));
    EXPECT_FALSE(SafeHost("evil.example/\"><script>"));
    EXPECT_FALSE(SafeHost(std::string(256, 'a')));
    EXPECT_EQ(WithoutPaths("create /srv/data/images/x: Permission denied"),
              "create (path): Permission denied");
    EXPECT_EQ(WithoutPaths("line\none /a/b"), "line one (path)");
}

}  // namespace
}  // namespace tivolen::server
