/*
 * Covers deleting an uploaded picture by its address, without opening a connection: the first test
 * turns addresses into a server and a request head, the second turns hand-made replies into the
 * outcome shown to the user. An outcome is a success flag plus a text, and the text stays empty on
 * success.
 */
#include "core/history/server_delete.h"

#include <gtest/gtest.h>

using namespace tivolen;
using namespace tivolen::history;

namespace {

TEST(ServerDelete, PostsToTheAddressWithoutAnyCookie) {
    const auto r = DeleteRequestFor("https://img.example:8443/d/AbcAbcAbcAbcAbcAbcAbc1/Sec");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->server, (net::BaseAddress{"img.example", 8443, net::Scheme::Https}));
    EXPECT_EQ(r->head,
              "POST /d/AbcAbcAbcAbcAbcAbcAbc1/Sec HTTP/1.1\r\nHost: img.example:8443\r\nContent-Length: 0\r\n"
              "Accept: text/html\r\nConnection: close\r\n\r\n");
    const auto plain = DeleteRequestFor("http://127.0.0.1:8080/d/a/b");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->server, (net::BaseAddress{"127.0.0.1", 8080, net::Scheme::Http}));
    // None of these may become a request. The one with a line break matters most: copied into the
    // head, it would add a header line of its own.
    for (const char* bad : {"", "img.example/d/a/b", "ftp://h/d/a", "http://h", "http://user@h/d/a",
                            "http://h/d/a b", "http://h/d/a\r\nX: y", "http://h/d/a#frag"})
        EXPECT_FALSE(DeleteRequestFor(bad)) << bad;
}

TEST(ServerDelete, TheAnswerSaysWhatHappenedInKorean) {
    auto reply = [](int status, std::string body = {}) {
        net::Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    EXPECT_EQ(DeleteOutcomeOf(reply(200, "<h1 id=\"deleted\">이미지를 삭제했습니다</h1>")),
              (DeleteOutcome{true, {}}));
    EXPECT_EQ(DeleteOutcomeOf(reply(404)), (DeleteOutcome{false, kDeleteGoneText}));
    // The heading's text follows the status in the brackets. The 500 reply below has a body
    // without a heading, so its message shows the number alone.
    EXPECT_EQ(
        DeleteOutcomeOf(reply(503, "<h1>저장소가 응답하지 않습니다</h1>")),
        (DeleteOutcome{false, "서버에서 그림을 삭제하지 못했습니다 (HTTP 503: 저장소가 응답하지 않습니다)"}));
    EXPECT_EQ(DeleteOutcomeOf(reply(500, "storage failing\n")),
              (DeleteOutcome{false, "서버에서 그림을 삭제하지 못했습니다 (HTTP 500)"}));
    EXPECT_EQ(DeleteOutcomeOf(reply(303)),
              (DeleteOutcome{false, "서버에서 그림을 삭제하지 못했습니다 (HTTP 303)"}));
    EXPECT_EQ(
        UnreachableOutcome("연결이 거부되었습니다."),
        (DeleteOutcome{false, "서버에 연결할 수 없어 그림을 삭제하지 못했습니다 (연결이 거부되었습니다.)"}));
}

}  // namespace
