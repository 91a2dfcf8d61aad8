// The real tivolen-warehouse program with hostile PNGs: files that would stop or stall the
// preview decoder, previews asked for many times at once, bytes after IEND and names that are
// not PNG names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "server/harness.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/text.h"

namespace {

using namespace tivolen::testing;
using tivolen::server::FromUtf8;
using tivolen::server::kIdLength;

std::string IdOf(const Reply& upload) {
    const std::string key = Between(upload.body, "[OK:", "]");
    return key.substr(0, std::min(key.size(), kIdLength));
}

class Previews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(Previews, BytesAfterIendAreDroppedAndDownloadsAreSavedAsPng) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(64, 40);
    // 59 bytes of a page after IEND: a PNG that is also an HTML file.
    const std::string html = "<html><script>fetch('/delete',{method:'POST'})</script>\n</>";
    ASSERT_EQ(html.size(), 59u);
    const std::string id =
        IdOf(http.upload(server.url("/upload2.php"), png + html, "userfile", "invoice.html"));
    ASSERT_EQ(id.size(), kIdLength);

    // What is stored and served ends with IEND: the file, the raw reply, its length and range.
    EXPECT_EQ(ReadFile(server.data() + "/images/" + id + ".png"), png);
    const Reply raw = http.get(server.url("/i/" + id + ".png"));
    EXPECT_EQ(raw.body, png);
    EXPECT_EQ(raw.header("content-length"), std::to_string(png.size()));
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png"), {"Range: bytes=-12"}).body,
              png.substr(png.size() - 12));
    const Reply page = http.get(server.url("/?pk=" + id));
    EXPECT_NE(page.body.find("(" + std::to_string(png.size()) + " 바이트)"), std::string::npos) << page.body;
    EXPECT_NE(server.tool("list").find("\t" + std::to_string(png.size()) + "\t"), std::string::npos)
        << server.tool("list");

    // The shown name stays the uploader's; the saved one is a PNG's, in the link and in the reply.
    EXPECT_NE(page.body.find("download=\"invoice.png\""), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("download=\"invoice.html\""), std::string::npos);
    EXPECT_NE(page.body.find("invoice.html 내려받기"), std::string::npos);
    const Reply download = http.get(server.url("/i/" + id + ".png?download=1"));
    EXPECT_EQ(download.body, png);
    EXPECT_EQ(download.header("content-disposition"),
              "attachment; filename=\"invoice.png\"; filename*=UTF-8''invoice.png");
}

TEST_F(Previews, UploadsThePreviewDecoderWouldRefuseAreRefused) {
    WarehouseProcess server;
    Http http;
    const std::string text = Chunk("tEXt", std::string("Comment\0hello", 13));
    std::string manyTexts;
    for (int i = 0; i < 3000; ++i) manyTexts += text;
    const tivolen::server::PngLimits limits;
    struct C {
        const char* name;
        std::string bytes;
    };
    for (const C& c : std::vector<C>{
             {"zTXt bomb after the image data", SmallPngWith("", ZtxtChunk(limits.maxChunkBytes + 1))},
             {"iTXt bomb", SmallPngWith(ItxtChunk(limits.maxChunkBytes + 1))},
             {"iCCP bomb", SmallPngWith(IccpChunk(limits.maxChunkBytes + 1))},
             {"3,000 tEXt chunks", SmallPngWith(manyTexts)},
         }) {
        const Reply r = http.upload(server.url("/upload2.php"), c.bytes);
        EXPECT_EQ(r.body, FromUtf8("[ERR:올바른 PNG 이미지가 아닙니다.]", "CP949")) << c.name;
    }
    EXPECT_TRUE(server.files("images").empty());
    EXPECT_NE(server.tool("stats").find("images 0\n"), std::string::npos);
}

TEST_F(Previews, APreviewThatCouldNotBeMadeIsNotTriedAgain) {
    WarehouseProcess server;
    Http http;
    const std::string png = MakePng(300, 200);
    const std::string id = IdOf(http.upload(server.url("/upload2.php"), png));
    ASSERT_EQ(id.size(), kIdLength);
    const std::string file = server.data() + "/images/" + id + ".png";
    // The file broken behind the server's back: no preview can be made of it.
    WriteFile(file, png.substr(0, 40) + std::string(png.size() - 40, 'x'));
    EXPECT_EQ(http.get(server.url("/t/" + id + ".png")).status, 404);
    // Mended again, it is still not decoded on every request: the failure was remembered.
    WriteFile(file, png);
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png);
    EXPECT_EQ(http.get(server.url("/t/" + id + ".png")).status, 404);
    EXPECT_FALSE(std::filesystem::exists(server.data() + "/images/" + id + ".t.png"));
    // Only for this run: a restart tries once more.
    server.restart();
    const Reply preview = http.get(server.url("/t/" + id + ".png"));
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(tivolen::server::CheckPngBytes(preview.body, {}, false).width, 300u);
}

// Eight link-card requests for previews of 1200 x 250,000 captures (300 million pixels, the
// limit, in 2.5 MB each) used to take every storage thread for seconds each. Raw images must
// keep coming at once and an upload must still be answered well inside Tivolen's 5 s.
TEST_F(Previews, TheServerKeepsServingWhilePreviewBombsAreAskedFor) {
    WarehouseProcess server;
    const std::string bomb = TallZeroPng(1200, 250'000);
    std::vector<std::string> bombs(8);
    {
        std::vector<std::thread> uploads;
        for (std::size_t i = 0; i < bombs.size(); ++i)
            uploads.emplace_back([&, i] {
                Http http;
                bombs[i] = IdOf(http.upload(server.url("/upload2.php"), bomb, "userfile", "page.png"));
            });
        for (auto& t : uploads) t.join();
    }
    for (const std::string& id : bombs) ASSERT_EQ(id.size(), kIdLength);
    Http http;
    const std::string small = MakePng(64, 64);
    const std::string smallId = IdOf(http.upload(server.url("/upload2.php"), small));
    ASSERT_EQ(smallId.size(), kIdLength);

    // Every bomb asked for by one client of its own, twice of the same one at once for half.
    std::atomic<int> answered{0};
    std::vector<long> statuses(bombs.size() + 4, 0);
    std::vector<std::uint32_t> widths(statuses.size(), 0);
    std::vector<std::thread> cards;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        cards.emplace_back([&, i] {
            Http card;
            const Reply r = card.get(server.url("/t/" + bombs[i % bombs.size()] + ".png"));
            statuses[i] = r.status;
            widths[i] = tivolen::server::CheckPngBytes(r.body, {}, false).width;
            ++answered;
        });

    // Meanwhile: raw GETs on a kept-alive connection, timed one by one, and an upload.
    RawClient client(server.port());
    std::vector<double> getMs;
    const std::string get = "GET /i/" + smallId + ".png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 40; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.send(get));
        const std::string reply = client.readReply();
        getMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ASSERT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), small);
        if (i == 5) {
            const auto u0 = std::chrono::steady_clock::now();
            const Reply up = http.upload(server.url("/upload2.php"), MakePng(64, 64, 2));
            const auto took = std::chrono::steady_clock::now() - u0;
            EXPECT_EQ(IdOf(up).size(), kIdLength) << up.body;
            // Tivolen gives up after 5 s; the mended server answers in milliseconds.
            EXPECT_LT(took, std::chrono::seconds(2))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::nth_element(getMs.begin(), getMs.begin() + getMs.size() / 2, getMs.end());
    EXPECT_LT(getMs[getMs.size() / 2], 50.0);

    for (auto& t : cards) t.join();
    EXPECT_EQ(answered.load(), static_cast<int>(statuses.size()));
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << "card " << i;
        EXPECT_EQ(widths[i], 1200u) << "card " << i;
    }
}

}  // namespace
