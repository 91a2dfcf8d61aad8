/*
 * Checks the two searches that cut the text between a start and an end marker out of a longer
 * string, one comparing byte for byte, the other ignoring the case of ASCII letters. Each row of
 * kCases becomes one run of the single parameterized test, which picks the function by the row's
 * flag and compares the result with the expected text. A missing marker gives an empty string, not
 * an error. The functions differ on an empty end marker: the exact one gives nothing, the other
 * gives the rest of the source.
 */
#include "core/online/text_between.h"

#include <gtest/gtest.h>

#include <string>

using tivolen::online::TextBetween;
using tivolen::online::TextBetweenNoCase;

namespace {

struct BetweenCase {
    // Ends up in the generated test name, so it must be unique in the table and use only
    // characters GoogleTest accepts there, which excludes spaces and dashes.
    const char* name;
    bool noCase;
    std::string source, start, end, expected;
};

class TextBetweenCases : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenCases, FindTheTextBetweenTheMarkers) {
    const BetweenCase& c = GetParam();
    // The result cannot tell a missing marker from an empty field: PlainText and EmptyField both
    // expect "".
    const std::string got =
        c.noCase ? TextBetweenNoCase(c.source, c.start, c.end) : TextBetween(c.source, c.start, c.end);
    EXPECT_EQ(got, c.expected);
}

// The search for the end begins after the start marker and stops at the first match. So "[ERR:see
// [a] now]" yields "see [a", and in "][OK:abc" the leading bracket does not count.
const BetweenCase kCases[] = {
    // The upload reply's fields, compared byte for byte.
    {"OkKey", false, "<html>[OK:abc]</html>", "[OK:", "]", "abc"},
    {"ErrMessage", false, "[ERR:quota]", "[ERR:", "]", "quota"},
    {"BothFieldsOk", false, "[OK:abc][ERR:quota]", "[OK:", "]", "abc"},
    {"BothFieldsErr", false, "[OK:abc][ERR:quota]", "[ERR:", "]", "quota"},
    {"BracketEndsMessageEarly", false, "[ERR:see [a] now]", "[ERR:", "]", "see [a"},
    {"PlainText", false, "thank you", "[OK:", "]", ""},
    {"CaseMatters", false, "[ok:abc]", "[OK:", "]", ""},
    {"EmptyField", false, "[OK:]", "[OK:", "]", ""},
    {"EndOnlyBeforeStart", false, "][OK:abc", "[OK:", "]", ""},
    {"FirstStartCounts", false, "[OK:a][OK:b]", "[OK:", "]", "a"},
    {"EmptyStartMeansFromTheStart", false, "abc]def]", "", "]", "abc"},
    {"EmptyEndGivesNothing", false, "[OK:abc]", "[OK:", "", ""},
    {"KoreanMessage", false, "[ERR:\xEC\x9A\xA9\xEB\x9F\x89 \xEC\xB4\x88\xEA\xB3\xBC]", "[ERR:", "]",
     "\xEC\x9A\xA9\xEB\x9F\x89 \xEC\xB4\x88\xEA\xB3\xBC"},
    {"FailureTextWithoutMarkers", false, "[ERR:티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다.]",
     "[ERR:", "]", "티볼렌가 업데이트 되었거나 인터넷 연결이 안됩니다."},

    // The notice markers, compared without regard to ASCII case.
    {"StartInCapitalsEndWithFirstCapital", true, "x<URL>abc</Url>y", "<url>", "</url>", "abc"},
    {"AnyMixOfCases", true, "<uRl>http://a/</URL>", "<url>", "</url>", "http://a/"},
    {"ResultKeepsItsCase", true, "<url>HTTP://A/B</url>", "<url>", "</url>", "HTTP://A/B"},
    {"NoEndMarker", true, "<url>http://a/", "<url>", "</url>", ""},
    {"EndMarkerOnlyBefore", true, "</url>x<url>http://a/", "<url>", "</url>", ""},
    {"TwoElementsFirstWins", true, "<url>a</url><url>b</url>", "<url>", "</url>", "a"},
    {"NothingBetween", true, "<url></url>", "<url>", "</url>", ""},
    {"SingleSpaceBetween", true, "<url> </url>", "<url>", "</url>", " "},
    {"EmptyEndGivesTheRest", true, "x<URL>abc", "<url>", "", "abc"},
    {"EmptyStartFromTheStart", true, "abc</URL>d", "", "</url>", "abc"},
    {"BothEmptyGiveEverything", true, "abc", "", "", "abc"},
    {"OnlyAsciiLettersFold", true, "<\xE1>x</\xE1>", "<\xC1>", "</\xC1>", ""},
    {"MarkerNotFound", true, "nothing here", "<url>", "</url>", ""},
};

INSTANTIATE_TEST_SUITE_P(TextBetween, TextBetweenCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BetweenCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
