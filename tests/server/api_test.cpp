// Upload tokens, the JSON API and the files made for other capture tools, through the real
// program: the token commands as an operator runs them (also while serving), every answer and
// refusal of /api/v1/upload and /api/v1/images/ID, the limits counted per token, the curl lines
// of docs/warehouse.md run as written, the custom-uploader file read and followed as such an
// uploader does, and the upload script run against the server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <tuple>

#include "server/harness.h"
#include "server/http/multipart.h"
#include "server/warehouse/api.h"
#include "server/warehouse/expiry.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/text.h"
#include "server/warehouse/tokens.h"
#include "server/warehouse/warehouse.h"

namespace {

using namespace tivolen::testing;
using namespace tivolen::server;

// ---- a small JSON reader (the test's own, so that the server's writer is not its judge) ----
struct Json {
    enum class Kind { Null, Bool, Number, String, Object, Array } kind = Kind::Null;
    std::string text;  // the string's value, or the number as written
    std::map<std::string, Json> fields;
    std::vector<Json> items;
    bool has(const std::string& k) const { return fields.count(k) > 0; }
    const Json& operator[](const std::string& k) const {
        static const Json none;
        const auto it = fields.find(k);
        return it == fields.end() ? none : it->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    // nullopt for anything that is not one whole JSON value.
    std::optional<Json> read() {
        try {
            Json v = value();
            space();
            if (i_ != s_.size()) return std::nullopt;
            return v;
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }

private:
    void space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    char peek() {
        space();
        if (i_ >= s_.size()) throw std::runtime_error("end");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error("expected");
        ++i_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("control");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) throw std::runtime_error("escape");
            c = s_[i_++];
            if (c == 'u') {
                if (i_ + 4 > s_.size()) throw std::runtime_error("escape");
                const unsigned cp =
                    static_cast<unsigned>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
                i_ += 4;
                if (cp >= 0x80) throw std::runtime_error("the test reads only ASCII escapes");
                out += static_cast<char>(cp);
            } else {
                const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                const std::size_t at = from.find(c);
                if (at == std::string::npos) throw std::runtime_error("escape");
                out += to[at];
            }
        }
        expect('"');
        return out;
    }
    Json value() {
        Json v;
        const char c = peek();
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++i_;
            if (peek() == '}') return ++i_, v;
            for (;;) {
                std::string k = string();
                expect(':');
                if (v.fields.count(k)) throw std::runtime_error("duplicate");
                v.fields[k] = value();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++i_;
            if (peek() == ']') return ++i_, v;
            for (;;) {
                v.items.push_back(value());
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
            return v;
        }
        for (const char* word : {"null", "true", "false"})
            if (s_.substr(i_, std::strlen(word)) == word) {
                i_ += std::strlen(word);
                v.kind = word[0] == 'n' ? Json::Kind::Null : Json::Kind::Bool;
                v.text = word;
                return v;
            }
        const std::size_t start = i_;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-')) ++i_;
        if (i_ == start) throw std::runtime_error("value");
        v.kind = Json::Kind::Number;
        v.text = std::string(s_.substr(start, i_ - start));
        return v;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

Json ParseJson(const std::string& s) {
    auto v = JsonReader(s).read();
    if (!v) throw std::runtime_error("not JSON: " + s);
    return *v;
}

// ---- requests ----
struct Part {
    std::string name;
    std::optional<std::string> fileName;  // set: a file part
    std::string data;
};

// One multipart POST with its own headers, through libcurl.
Reply PostForm(const std::string& url, const std::vector<Part>& parts,
               const std::vector<std::string>& headers) {
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    for (const Part& p : parts) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        if (p.fileName) {
            curl_mime_filename(part, p.fileName->c_str());
            curl_mime_type(part, "image/png");
        }
        curl_mime_data(part, p.data.data(), p.data.size());
    }
    Reply r;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    Http::CaptureReply(curl, r);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    return r;
}

std::vector<std::string> Bearer(const std::string& token) {
    return {"Authorization: Bearer " + token};
}

Reply ApiUpload(const WarehouseProcess& server, const std::string& png, const std::string& token = {},
                std::vector<Part> extra = {}) {
    std::vector<Part> parts = {{"file", "shot.png", png}};
    parts.insert(parts.end(), extra.begin(), extra.end());
    return PostForm(server.url("/api/v1/upload"), parts,
                    token.empty() ? std::vector<std::string>{} : Bearer(token));
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// A command through sh, its standard output and error kept apart (the token is on the first).
Ran Shell(const std::string& command, const std::map<std::string, std::string>& env = {},
          const std::string& folder = {}) {
    const std::string errFile = TempFolder("err") + "/err";
    std::string prefix;
    if (!folder.empty()) prefix = "cd '" + folder + "' && ";
    for (const auto& [k, v] : env) prefix += "export " + k + "='" + v + "'; ";
    const std::string cmd = prefix + "( " + command + " ) 2>'" + errFile + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    Ran r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = WEXITSTATUS(::pclose(p));
    r.err = ReadFile(errFile);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(errFile).parent_path(), ec);
    return r;
}

Ran Tool(const WarehouseProcess& server, const std::string& args) {
    return Shell(std::string(TIVOLEN_WAREHOUSE_BINARY) + " " + args + " --data '" + server.data() + "'");
}

std::string AddToken(const WarehouseProcess& server, const std::string& name, const std::string& more = {}) {
    const Ran r = Tool(server, "token add " + name + " " + more);
    if (r.status != 0) throw std::runtime_error("token add failed: " + r.err);
    std::string token = r.out;
    while (!token.empty() && token.back() == '\n') token.pop_back();
    return token;
}

// The row of `name` in `token list`, split at its tabs.
std::vector<std::string> ListedToken(const WarehouseProcess& server, const std::string& name) {
    std::istringstream lines(Tool(server, "token list").out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            cells.push_back(line.substr(at, tab - at));
        cells.push_back(line.substr(at));
        if (!cells.empty() && cells[0] == name) return cells;
    }
    return {};
}

void SqlOnData(const WarehouseProcess& server, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() + "/warehouse.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::string IdOfUrl(const std::string& url) {
    return url.substr(url.find("?pk=") + 4);
}

class Api : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// ---- the parts ----

TEST(ApiParts, ExpiresTakesMinutesHoursDaysAndNeverOnly) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"30m", 1800},
        {"12h", 43200},
        {"7d", 604800},
        {"never", 0},
        {"1m", 60},
        {"0m", {}},
        {"-5m", {}},
        {"+5m", {}},
        {"5", {}},
        {"m", {}},
        {"5s", {}},
        {"5y", {}},
        {"5 m", {}},
        {"5M", {}},
        {"Never", {}},
        {"", {}},
        {"36500d", 36500LL * 86400},
        {"36501d", {}},
        {"99999999d", {}},
        {"1.5h", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseExpiry(text), want) << text;
}

TEST(ApiParts, JsonStringsEscapeWhatWouldBreakOrBeReadAsMarkup) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01</script>&"), "\"a\\\"b\\\\c\\n\\u0001\\u003c/script\\u003e\\u0026\"");
    EXPECT_EQ(JsonString("올바른 PNG"), "\"올바른 PNG\"");
    const Json read = ParseJson(ApiError("a\"b\\c\n\x01"));
    EXPECT_EQ(read["error"].text, "a\"b\\c\n\x01");
}

TEST(ApiParts, AnExpiryIsAnUtcTimeAndNeverIsNull) {
    UploadResult r;
    r.id = std::string(22, 'A');
    r.deleteSecret = std::string(22, 'S');
    r.width = 3;
    r.height = 2;
    r.bytes = 99;
    r.expiresAt = 1799995200;  // 2027-01-15 06:40 UTC
    const Json j = ParseJson(ApiUploadReply(r, "https://img.example.org"));
    EXPECT_EQ(j["expires_at"].text, "2027-01-15T06:40:00Z");
    EXPECT_EQ(j["deletion_url"].text, "https://img.example.org/d/" + r.id + "/" + r.deleteSecret);
    r.expiresAt = 0;
    EXPECT_EQ(ParseJson(ApiUploadReply(r, "https://img.example.org"))["expires_at"].kind, Json::Kind::Null);
    ImageRecord image;
    image.id = r.id;
    EXPECT_EQ(ParseJson(ApiImageReply(image, 1799995200, "https://x.example"))["expires_at"].text,
              "2027-01-15T06:40:00Z");
}

TEST(ApiParts, BearerHeadersAndTokenShapes) {
    EXPECT_EQ(BearerToken("Bearer tvw_abc"), "tvw_abc");
    EXPECT_EQ(BearerToken("bearer  tvw_abc "), "tvw_abc");
    EXPECT_EQ(BearerToken("Basic dXNlcjpwYXNz"), std::nullopt);
    EXPECT_EQ(BearerToken(""), std::nullopt);
    for (int i = 0; i < 20; ++i) {
        const std::string t = NewUploadTokenSecret();
        ASSERT_TRUE(std::regex_match(t, std::regex("tvw_[A-Za-z0-9]{22}"))) << t;  // > 130 bits
    }
    EXPECT_NE(NewUploadTokenSecret(), NewUploadTokenSecret());
    for (const char* good : {"alice", "a.b-c_d@example", "x"}) EXPECT_TRUE(ValidTokenName(good)) << good;
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("a/b"),
                                   std::string(65, 'a'), std::string("ä"), std::string("a\tb")})
        EXPECT_FALSE(ValidTokenName(bad)) << bad;
}

TEST(ApiParts, TheApiFormTakesOneFileUnderAnyNameAndKeepsExpires) {
    struct Case {
        std::string body;
        bool sawFile;
        std::string fileBytes;
        bool ambiguous;
        std::optional<std::string> expires;
    };
    auto part = [](const std::string& headers, const std::string& data) {
        return "--B\r\nContent-Disposition: form-data; " + headers + "\r\n\r\n" + data + "\r\n";
    };
    const std::vector<Case> cases = {
        {part("name=\"file\"; filename=\"a.png\"", "PNG1") + part("name=\"expires\"", "7d") + "--B--\r\n",
         true, "PNG1", false, "7d"},
        {part("name=\"expires\"", "30m") + part("name=\"image\"; filename=\"x.png\"", "PNG2") + "--B--\r\n",
         true, "PNG2", false, "30m"},
        {part("name=\"file\"", "PNG3") + "--B--\r\n", true, "PNG3", false, std::nullopt},
        {part("name=\"note\"", "hello") + "--B--\r\n", false, "", false, std::nullopt},
        {part("name=\"a\"; filename=\"1.png\"", "ONE") + part("name=\"b\"; filename=\"2.png\"", "TWO") +
             "--B--\r\n",
         true, "ONE", true, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string got;
        MultipartReader reader("B", [&](std::string_view d) { got.append(d); });
        reader.acceptAnyFileField();
        reader.keepField("expires");
        // Fed a byte at a time: a part boundary may fall anywhere.
        for (char ch : c.body) reader.feed(std::string_view(&ch, 1));
        EXPECT_EQ(reader.finish(), MultipartReader::State::Done) << c.body;
        EXPECT_EQ(reader.sawFile(), c.sawFile) << c.body;
        EXPECT_EQ(got, c.fileBytes) << c.body;
        EXPECT_EQ(reader.ambiguousFile(), c.ambiguous) << c.body;
        EXPECT_EQ(reader.field("expires"), c.expires) << c.body;
    }
    // Tivolen's own form still takes "userfile" alone.
    std::string got;
    MultipartReader plain("B", [&](std::string_view d) { got.append(d); });
    plain.feed(part("name=\"file\"; filename=\"a.png\"", "NO") + part("name=\"userfile\"", "YES") +
               "--B--\r\n");
    EXPECT_EQ(got, "YES");
}

// ---- tokens ----

TEST_F(Api, TokenAddListRevokeWhileServingAndTheTokenIsNeverStoredOrShownAgain) {
    WarehouseProcess server({"--upload-allow", "10.0.0.0/8"});  // loopback may not upload without one
    const std::string token = AddToken(server, "alice");
    ASSERT_TRUE(std::regex_match(token, std::regex("tvw_[A-Za-z0-9]{22}"))) << token;

    // Made while the server runs: good for the very next request, from an address not allowed.
    const std::string png = MakePng(40, 30);
    EXPECT_EQ(ApiUpload(server, png).status, 403);
    const Reply ok = ApiUpload(server, png, token);
    ASSERT_EQ(ok.status, 201) << ok.body;
    const Reply tivolen =
        PostForm(server.url("/upload2.php"), {{"userfile", "shot.png", png}}, Bearer(token));
    EXPECT_EQ(tivolen.status, 200);
    EXPECT_NE(tivolen.body.find("[OK:"), std::string::npos);

    const std::vector<std::string> row = ListedToken(server, "alice");
    ASSERT_EQ(row.size(), 6u) << Tool(server, "token list").out;
    EXPECT_TRUE(std::regex_match(row[1], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC"))) << row[1];
    EXPECT_NE(row[2], "-");  // last used
    EXPECT_EQ(row[3], "2");
    EXPECT_EQ(row[4], std::to_string(2 * png.size()));
    EXPECT_EQ(row[5], "never");
    const Ran listed = Tool(server, "token list");
    EXPECT_EQ(listed.out.find(token), std::string::npos);
    EXPECT_EQ(listed.out.find(token.substr(4)), std::string::npos);

    // Only the hash is kept: no file of the data folder holds the token.
    std::string stored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.data()))
        if (e.is_regular_file()) stored += ReadFile(e.path().string());
    EXPECT_EQ(stored.find(token.substr(4)), std::string::npos);
    EXPECT_NE(stored.find(Sha256Hex(token)), std::string::npos);

    // A second token of the name is refused, and the first one still works.
    const Ran again = Tool(server, "token add alice");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(ApiUpload(server, png, token).status, 201);

    const Ran revoked = Tool(server, "token revoke alice");
    EXPECT_EQ(revoked.status, 0) << revoked.err;
    const Reply refused = ApiUpload(server, png, token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(ParseJson(refused.body)["error"].text, UploadMessage(UploadOutcome::Unauthorized, {}));
    EXPECT_EQ(refused.header("www-authenticate"), "Bearer realm=\"tivolen-warehouse\"");
    // Tivolen's own upload keeps its protocol: 200 with the message in the code page.
    const Reply legacy = PostForm(server.url("/upload2.php"), {{"userfile", "shot.png", png}}, Bearer(token));
    EXPECT_EQ(legacy.status, 200);
    EXPECT_EQ(legacy.body, FromUtf8("[ERR:" + UploadMessage(UploadOutcome::Unauthorized, {}) + "]", "CP949"));
    EXPECT_TRUE(ListedToken(server, "alice").empty());
    EXPECT_EQ(Tool(server, "token revoke alice").status, 1);
    // The name is free again, for a new token.
    const std::string second = AddToken(server, "alice");
    EXPECT_NE(second, token);
    EXPECT_EQ(ApiUpload(server, png, second).status, 201);

    for (const std::string bad : {"token add 'a b'", "token", "token add", "token delete alice"})
        EXPECT_NE(Tool(server, bad).status, 0) << bad;
}

TEST_F(Api, TokenCommandsRefuseAFolderWithoutAWarehouse) {
    const std::string parent = TempFolder("none");
    const std::string missing = parent + "/not-here";
    for (const std::string cmd :
         {"token list", "token add alice", "sxcu alice --public-url http://x.example"}) {
        const Ran r = Shell(std::string(TIVOLEN_WAREHOUSE_BINARY) + " " + cmd + " --data '" + missing + "'");
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_NE(r.err.find("no warehouse in"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << cmd;
        EXPECT_FALSE(std::filesystem::exists(missing)) << cmd;
    }
    std::filesystem::remove_all(parent);
}

TEST_F(Api, ExpiredAndWrongTokensAre401AndCountAgainstTheAddress) {
    WarehouseProcess server({"--rate-limit", "3"});
    const std::string good = AddToken(server, "good");
    const std::string old = AddToken(server, "old", "--expires 30");
    const std::string png = MakePng(20, 20);
    EXPECT_EQ(ApiUpload(server, png, old).status, 201);
    // Thirty days later, as far as the token can tell.
    SqlOnData(server, "UPDATE tokens SET expires = 1000 WHERE name = 'old'");
    EXPECT_NE(ListedToken(server, "old").at(5).find("(expired)"), std::string::npos);

    const std::string wrong = "tvw_" + std::string(22, 'A');
    const std::vector<std::string> refused = {old, wrong, "not-even-a-token"};
    for (const std::string& t : refused) {
        const Reply r = ApiUpload(server, png, t);
        EXPECT_EQ(r.status, 401) << t;
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(ParseJson(r.body)["error"].text, UploadMessage(UploadOutcome::Unauthorized, {}));
    }
    // Three refusals used this address's three uploads of the minute: the next guess, and an
    // upload without a token, are refused for the rate; the good token counts on its own.
    const Reply fourth = ApiUpload(server, png, wrong);
    EXPECT_EQ(fourth.status, 429);
    EXPECT_EQ(fourth.header("retry-after"), "60");
    EXPECT_EQ(ApiUpload(server, png).status, 429);
    EXPECT_EQ(ApiUpload(server, png, good).status, 201);
    // An image lookup with a wrong token is refused the same way.
    EXPECT_EQ(Http().get(server.url("/api/v1/images/" + std::string(22, 'a')), Bearer(wrong)).status, 429);
}

TEST_F(Api, RateAndQuotaAreCountedPerTokenForTokenUploads) {
    {
        WarehouseProcess server({"--rate-limit", "2"});
        const std::string a = AddToken(server, "a"), b = AddToken(server, "b");
        const std::string png = MakePng(16, 16);
        EXPECT_EQ(ApiUpload(server, png, a).status, 201);
        EXPECT_EQ(ApiUpload(server, png, a).status, 201);
        EXPECT_EQ(ApiUpload(server, png, a).status, 429);
        // Another token and the address itself each have their own count.
        EXPECT_EQ(ApiUpload(server, png, b).status, 201);
        EXPECT_EQ(ApiUpload(server, png).status, 201);
        EXPECT_EQ(ApiUpload(server, png).status, 201);
        EXPECT_EQ(ApiUpload(server, png).status, 429);
        EXPECT_EQ(ApiUpload(server, png, b).status, 201);
        EXPECT_EQ(ApiUpload(server, png, b).status, 429);
        EXPECT_EQ(ListedToken(server, "a").at(3), "2");
        EXPECT_EQ(ListedToken(server, "b").at(3), "2");
    }
    {
        WarehouseProcess server({"--daily-quota-mb", "1", "--rate-limit", "0"});
        const std::string a = AddToken(server, "a"), b = AddToken(server, "b");
        const std::string big = MakeNoisyPng(360, 360);  // about 380 KiB: two fit in a MiB, three do not
        ASSERT_GT(big.size(), 350'000u);
        ASSERT_LT(big.size(), 500'000u);
        EXPECT_EQ(ApiUpload(server, big, a).status, 201);
        EXPECT_EQ(ApiUpload(server, big, a).status, 201);
        const Reply over = ApiUpload(server, big, a);
        EXPECT_EQ(over.status, 429);
        EXPECT_EQ(ParseJson(over.body)["error"].text, "오늘 올릴 수 있는 용량을 모두 썼습니다.");
        EXPECT_EQ(ApiUpload(server, big, b).status, 201);
        EXPECT_EQ(ApiUpload(server, big).status, 201);
    }
}

// ---- the API's answers ----

TEST_F(Api, AnUploadAnswers201WithAddressesThatWork) {
    WarehouseProcess plain;
    const std::string token = AddToken(plain, "alice");
    const std::string png = MakeNoisyPng(64, 48, 7);
    for (const std::string expires : {"", "30m", "12h", "7d", "never"}) {
        std::vector<Part> extra;
        if (!expires.empty()) extra.push_back({"expires", std::nullopt, expires});
        const Reply r = ApiUpload(plain, png, token, extra);
        ASSERT_EQ(r.status, 201) << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(r.header("cache-control"), "no-store");
        const Json j = ParseJson(r.body);
        ASSERT_EQ(j.kind, Json::Kind::Object);
        std::set<std::string> names;
        for (const auto& [k, v] : j.fields) names.insert(k);
        EXPECT_EQ(names, (std::set<std::string>{"url", "raw_url", "thumbnail_url", "deletion_url",
                                                "expires_at", "width", "height", "bytes"}));
        const std::string id = IdOfUrl(j["url"].text);
        ASSERT_TRUE(IsToken(id)) << j["url"].text;
        EXPECT_EQ(j["url"].text, plain.url("/?pk=" + id));  // the plain viewer address: no claim in it
        EXPECT_EQ(j["raw_url"].text, plain.url("/i/" + id + ".png"));
        EXPECT_EQ(j["thumbnail_url"].text, plain.url("/t/" + id + ".png"));
        EXPECT_EQ(j["deletion_url"].text, r.header("x-tivolen-delete-url"));
        EXPECT_TRUE(std::regex_match(j["deletion_url"].text,
                                     std::regex(plain.url("/d/" + id + "/") + "[A-Za-z0-9]{22}")));
        // No request and "never" take the default, which is never; the others their own time.
        if (expires.empty() || expires == "never") {
            EXPECT_EQ(j["expires_at"].kind, Json::Kind::Null) << expires;
        } else {
            ASSERT_EQ(j["expires_at"].kind, Json::Kind::String) << expires;
            std::tm tm{};
            ASSERT_NE(strptime(j["expires_at"].text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
            const std::int64_t left = static_cast<std::int64_t>(timegm(&tm)) - std::time(nullptr);
            const std::int64_t asked = *ParseExpiry(expires);
            EXPECT_LE(left, asked) << j["expires_at"].text;
            EXPECT_GE(left, asked - 120) << j["expires_at"].text;
        }
        EXPECT_EQ(j["width"].text, "64");
        EXPECT_EQ(j["height"].text, "48");
        EXPECT_EQ(j["bytes"].text, std::to_string(png.size()));
        Http http;
        const Reply viewer = http.get(j["url"].text);
        EXPECT_EQ(viewer.status, 200);
        EXPECT_NE(viewer.body.find("/i/" + id + ".png"), std::string::npos);
        const Reply raw = http.get(j["raw_url"].text);
        EXPECT_EQ(raw.status, 200);
        EXPECT_EQ(raw.body, png);
        const Reply thumb = http.get(j["thumbnail_url"].text);
        EXPECT_EQ(thumb.status, 200);
        EXPECT_EQ(thumb.header("content-type"), "image/png");
        EXPECT_EQ(http.get(j["deletion_url"].text).status, 200);  // the page that asks
        EXPECT_EQ(http.get(j["raw_url"].text).status, 200);       // ... and deletes nothing
    }
    // Without a token, from an allowed address, the same.
    EXPECT_EQ(ApiUpload(plain, png).status, 201);
    // Another file field than "file" is taken when it is the only one.
    const Reply other = PostForm(plain.url("/api/v1/upload"), {{"image", "x.png", png}}, Bearer(token));
    EXPECT_EQ(other.status, 201) << other.body;
}

TEST_F(Api, EveryRefusalHasItsStatusAndItsKoreanMessage) {
    WarehouseProcess server(
        {"--max-upload-mb", "1", "--max-pixels", "10000", "--upload-allow", "10.0.0.0/8"});
    const std::string token = AddToken(server, "t");
    const std::string png = MakePng(50, 50);
    const std::string huge = MakeNoisyPng(700, 700);  // over a MiB
    ASSERT_GT(huge.size(), 1u << 20);
    Config config;
    config.maxUploadMb = 1;
    config.maxPixels = 10000;
    auto message = [&](UploadOutcome o) { return UploadMessage(o, config); };
    struct Case {
        std::string what;
        std::vector<Part> parts;
        std::vector<std::string> headers;
        long status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no file", {{"expires", std::nullopt, "7d"}}, Bearer(token), 400, message(UploadOutcome::NoFile)},
        {"two files",
         {{"a", "1.png", png}, {"b", "2.png", png}},
         Bearer(token),
         400,
         message(UploadOutcome::Malformed)},
        {"bad expires",
         {{"file", "1.png", png}, {"expires", std::nullopt, "5y"}},
         Bearer(token),
         400,
         message(UploadOutcome::Malformed)},
        {"not a PNG",
         {{"file", "1.png", "GIF89a not a png"}},
         Bearer(token),
         415,
         message(UploadOutcome::NotPng)},
        {"a PNG cut short",
         {{"file", "1.png", png.substr(0, png.size() - 20)}},
         Bearer(token),
         415,
         message(UploadOutcome::NotPng)},
        {"too many pixels",
         {{"file", "1.png", MakePng(101, 100)}},
         Bearer(token),
         413,
         message(UploadOutcome::TooManyPixels)},
        {"too large", {{"file", "1.png", huge}}, Bearer(token), 413, message(UploadOutcome::TooLarge)},
        {"address not allowed", {{"file", "1.png", png}}, {}, 403, message(UploadOutcome::NotAllowed)},
        {"wrong token",
         {{"file", "1.png", png}},
         Bearer("tvw_" + std::string(22, 'z')),
         401,
         message(UploadOutcome::Unauthorized)},
    };
    for (const Case& c : cases) {
        const Reply r = PostForm(server.url("/api/v1/upload"), c.parts, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << c.what;
        const Json j = ParseJson(r.body);
        EXPECT_EQ(j.fields.size(), 1u) << c.what;
        EXPECT_EQ(j["error"].text, c.error) << c.what;
    }
    // Nothing of them was stored.
    EXPECT_EQ(Tool(server, "list").out, "");
    EXPECT_TRUE(server.files("spool").empty());
    const Reply get = Http().get(server.url("/api/v1/upload"));
    EXPECT_EQ(get.status, 405);
}

TEST_F(Api, AStoreThatFailsIs503AndStoresNothing) {
    WarehouseProcess server;
    const std::string token = AddToken(server, "t");
    // The spool cannot take the upload: a file where its folder was.
    const std::string spool = server.data() + "/spool";
    std::filesystem::remove_all(spool);
    WriteFile(spool, "in the way");
    const Reply r = ApiUpload(server, MakePng(8, 8), token);
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(ParseJson(r.body)["error"].text, "저장소에 문제가 있어 저장하지 못했습니다.");
    std::filesystem::remove(spool);
    std::filesystem::create_directory(spool);
    EXPECT_EQ(Tool(server, "list").out, "");
    EXPECT_EQ(ListedToken(server, "t").at(3), "0");
    EXPECT_EQ(ApiUpload(server, MakePng(8, 8), token).status, 201);
    EXPECT_EQ(ListedToken(server, "t").at(3), "1");
}

TEST_F(Api, MessagesStayUtf8WhateverTheCodePageOfTivolensReplies) {
    WarehouseProcess server({"--code-page", "UTF-8", "--upload-allow", "10.0.0.0/8"});
    const Reply r = ApiUpload(server, MakePng(4, 4));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(ParseJson(r.body)["error"].text, "이 주소에서는 업로드할 수 없습니다.");
    WarehouseProcess cp949;  // the default
    const Reply legacy = PostForm(cp949.url("/upload2.php"), {{"userfile", "a.png", "nope"}}, {});
    EXPECT_EQ(legacy.body, FromUtf8("[ERR:올바른 PNG 이미지가 아닙니다.]", "CP949"));
    const Reply api = ApiUpload(cp949, "nope");
    EXPECT_EQ(ParseJson(api.body)["error"].text, "올바른 PNG 이미지가 아닙니다.");
}

TEST_F(Api, AnImageIsShownToTheTokenThatUploadedItAlone) {
    WarehouseProcess server;
    const std::string alice = AddToken(server, "alice"), bob = AddToken(server, "bob");
    const std::string png = MakePng(30, 20);
    const Json up = ParseJson(ApiUpload(server, png, alice).body);
    const std::string id = IdOfUrl(up["url"].text);
    Http http;
    const Reply mine = http.get(server.url("/api/v1/images/" + id), Bearer(alice));
    ASSERT_EQ(mine.status, 200) << mine.body;
    const Json j = ParseJson(mine.body);
    EXPECT_FALSE(j.has("deletion_url"));
    EXPECT_EQ(j.fields.size(), 7u);
    for (const char* k : {"url", "raw_url", "thumbnail_url", "width", "height", "bytes"})
        EXPECT_EQ(j[k].text, up[k].text) << k;
    EXPECT_EQ(j["expires_at"].kind, Json::Kind::Null);
    // Nowhere in the answer is the secret of the deletion address.
    EXPECT_EQ(mine.body.find(up["deletion_url"].text.substr(up["deletion_url"].text.rfind('/') + 1)),
              std::string::npos);

    const Json anonymous = ParseJson(ApiUpload(server, png).body);
    const std::vector<std::tuple<std::string, std::vector<std::string>, long>> cases = {
        {id, Bearer(bob), 404},                                // another token's image
        {IdOfUrl(anonymous["url"].text), Bearer(alice), 404},  // an image uploaded without a token
        {std::string(22, 'Q'), Bearer(alice), 404},            // no such image
        {"not-an-id", Bearer(alice), 404},
        {id, {}, 401},
        {id, Bearer("tvw_" + std::string(22, 'x')), 401},
        {id, {"Authorization: Basic YWxpY2U6cHc="}, 401},
    };
    for (const auto& [which, headers, status] : cases) {
        const Reply r = http.get(server.url("/api/v1/images/" + which), headers);
        EXPECT_EQ(r.status, status) << which;
        EXPECT_TRUE(ParseJson(r.body).has("error")) << r.body;
    }
    // Once deleted, gone for its token too.
    ASSERT_EQ(PostForm(up["deletion_url"].text, {{"x", std::nullopt, "y"}}, {}).status, 200);
    EXPECT_EQ(http.get(server.url("/api/v1/images/" + id), Bearer(alice)).status, 404);
    // The access log never holds the id whole, nor the token.
    const std::string log = server.log();
    EXPECT_EQ(log.find(id), std::string::npos);
    EXPECT_EQ(log.find(alice.substr(4)), std::string::npos);
}

// ---- the documentation's examples, as written ----

TEST_F(Api, TheCurlExamplesOfTheOperatorsGuideWork) {
    const std::string doc = ReadFile(std::string(TIVOLEN_SOURCE_DIR) + "/docs/warehouse.md");
    const std::string block = Between(doc, "<!-- api-examples -->\n```sh\n", "```\n<!-- /api-examples -->");
    std::vector<std::string> lines;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << block;

    WarehouseProcess server;
    const std::string folder = TempFolder("doc");
    WriteFile(folder + "/screenshot.png", MakeNoisyPng(80, 60, 3));
    auto asWritten = [&](std::string line) {
        const std::string example = "https://img.example.org";
        for (std::size_t at; (at = line.find(example)) != std::string::npos;)
            line.replace(at, example.size(), server.url(""));
        return line;
    };
    std::map<std::string, std::string> env = {{"TOKEN", AddToken(server, "docs")}};
    const Ran upload = Shell(asWritten(lines[0]), env, folder);
    ASSERT_EQ(upload.status, 0) << upload.err;
    const Json j = ParseJson(upload.out);
    EXPECT_EQ(j["width"].text, "80");
    env["ID"] = IdOfUrl(j["url"].text);
    env["DELETION_URL"] = j["deletion_url"].text;
    EXPECT_EQ(Http().get(j["raw_url"].text).body, ReadFile(folder + "/screenshot.png"));

    const Ran look = Shell(asWritten(lines[1]), env, folder);
    ASSERT_EQ(look.status, 0) << look.err;
    const Json seen = ParseJson(look.out);
    EXPECT_EQ(seen["url"].text, j["url"].text);
    EXPECT_FALSE(seen.has("deletion_url"));

    const Ran remove = Shell(asWritten(lines[2]), env, folder);
    ASSERT_EQ(remove.status, 0) << remove.err;
    EXPECT_NE(remove.out.find("이미지를 삭제했습니다"), std::string::npos) << remove.out;
    EXPECT_EQ(Http().get(j["raw_url"].text).status, 404);
    std::filesystem::remove_all(folder);
}

// ---- files for other tools ----

// What a custom-uploader client does with a reply: each {json:NAME} replaced by the reply's
// top-level field NAME (an absent one by nothing).
std::string ResolvePlaceholders(std::string pattern, const Json& reply) {
    const std::regex placeholder("\\{json:([A-Za-z0-9_.]+)\\}");
    std::string out;
    std::smatch m;
    while (std::regex_search(pattern, m, placeholder)) {
        out += m.prefix();
        out += reply[m[1]].text;
        pattern = m.suffix();
    }
    return out + pattern;
}

TEST_F(Api, TheCustomUploaderFileWorksAsSuchAnUploaderReadsIt) {
    WarehouseProcess server;
    const std::string base = server.url("");
    const Ran made = Tool(server, "sxcu alice --public-url " + base + "/");
    ASSERT_EQ(made.status, 0) << made.err;
    const Json file = ParseJson(made.out);
    std::set<std::string> names;
    for (const auto& [k, v] : file.fields) names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"Version", "Name", "DestinationType", "RequestMethod",
                                            "RequestURL", "Headers", "Body", "FileFormName", "URL",
                                            "ThumbnailURL", "DeletionURL", "ErrorMessage"}));
    EXPECT_EQ(file["Version"].text, "13.7.0");
    EXPECT_EQ(file["DestinationType"].text, "ImageUploader");
    EXPECT_EQ(file["RequestMethod"].text, "POST");
    EXPECT_EQ(file["RequestURL"].text, base + "/api/v1/upload");
    EXPECT_EQ(file["Body"].text, "MultipartFormData");
    EXPECT_EQ(file["FileFormName"].text, "file");
    EXPECT_EQ(file["URL"].text, "{json:url}");
    EXPECT_EQ(file["ThumbnailURL"].text, "{json:thumbnail_url}");
    EXPECT_EQ(file["DeletionURL"].text, "{json:deletion_url}");
    EXPECT_EQ(file["ErrorMessage"].text, "{json:error}");
    EXPECT_NE(file["Name"].text.find("alice"), std::string::npos);
    ASSERT_EQ(file["Headers"].kind, Json::Kind::Object);
    const std::string auth = file["Headers"]["Authorization"].text;
    ASSERT_TRUE(std::regex_match(auth, std::regex("Bearer tvw_[A-Za-z0-9]{22}"))) << auth;
    EXPECT_EQ(ListedToken(server, "alice").size(), 6u);  // the file's token is alice's

    // The uploader: method, address and headers from the file, the image in FileFormName.
    auto send = [&](const std::string& bytes) {
        EXPECT_EQ(file["RequestMethod"].text, "POST");
        std::vector<std::string> headers;
        for (const auto& [k, v] : file["Headers"].fields) headers.push_back(k + ": " + v.text);
        return PostForm(file["RequestURL"].text, {{file["FileFormName"].text, "Screenshot.png", bytes}},
                        headers);
    };
    const std::string png = MakeNoisyPng(120, 90, 11);
    const Reply reply = send(png);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const Json answer = ParseJson(reply.body);
    const std::string url = ResolvePlaceholders(file["URL"].text, answer);
    const std::string thumb = ResolvePlaceholders(file["ThumbnailURL"].text, answer);
    const std::string del = ResolvePlaceholders(file["DeletionURL"].text, answer);
    const std::string id = IdOfUrl(url);
    ASSERT_TRUE(IsToken(id)) << url;
    Http http;
    const Reply viewer = http.get(url);
    EXPECT_EQ(viewer.status, 200);
    EXPECT_NE(viewer.body.find("id=\"image\""), std::string::npos);
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).body, png);  // the image arrived whole
    const Reply preview = http.get(thumb);
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.body.substr(0, 8), PngSignature());
    // The deletion address: a GET asks, the page's POST deletes.
    const Reply ask = http.get(del);
    EXPECT_EQ(ask.status, 200);
    EXPECT_NE(ask.body.find("id=\"delete-form\""), std::string::npos);
    EXPECT_EQ(http.get(url).status, 200);
    EXPECT_EQ(PostForm(del, {{"x", std::nullopt, "y"}}, {}).status, 200);
    EXPECT_EQ(http.get(url).status, 404);
    EXPECT_EQ(http.get(server.url("/i/" + id + ".png")).status, 404);

    // An error shows through ErrorMessage.
    const Reply refused = send("not a png");
    EXPECT_EQ(refused.status, 415);
    EXPECT_EQ(ResolvePlaceholders(file["ErrorMessage"].text, ParseJson(refused.body)),
              "올바른 PNG 이미지가 아닙니다.");

    // A file needs the address users reach, and a name not taken.
    EXPECT_EQ(Tool(server, "sxcu bob").status, 2);
    EXPECT_TRUE(ListedToken(server, "bob").empty());
    EXPECT_EQ(Tool(server, "sxcu alice --public-url " + base).status, 1);
}

TEST_F(Api, TheUploadScriptUploadsAFileAndPrintsItsLink) {
    WarehouseProcess server;
    const std::string folder = TempFolder("script");
    const Ran made = Tool(server, "flameshot-script carol --public-url " + server.url(""));
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.out.rfind("#!/bin/sh\n", 0), 0u);
    const std::string script = folder + "/tivolen-upload";
    WriteFile(script, made.out);
    ::chmod(script.c_str(), 0700);
    const std::string png = MakeNoisyPng(50, 40, 5);
    WriteFile(folder + "/shot.png", png);

    // A file given, and the same piped in (as `flameshot gui --raw |` does); no display, so no
    // clipboard is touched.
    const std::map<std::string, std::string> env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    for (const std::string how : {"./tivolen-upload shot.png </dev/null", "./tivolen-upload <shot.png"}) {
        const Ran r = Shell(how, env, folder);
        ASSERT_EQ(r.status, 0) << how << ": " << r.err;
        ASSERT_TRUE(std::regex_match(r.out, std::regex(server.url("/\\?pk=") + "[A-Za-z0-9]{22}\n")))
            << r.out;
        const std::string id = IdOfUrl(r.out.substr(0, r.out.size() - 1));
        EXPECT_EQ(Http().get(server.url("/i/" + id + ".png")).body, png) << how;
    }
    EXPECT_EQ(ListedToken(server, "carol").at(3), "2");
    // The token is handed to curl on standard input, never on a command line.
    EXPECT_EQ(made.out.find("-H \"Authorization"), std::string::npos);

    WriteFile(folder + "/notes.txt", "not an image");
    const Ran bad = Shell("./tivolen-upload notes.txt </dev/null", env, folder);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("upload failed (415): 올바른 PNG 이미지가 아닙니다."), std::string::npos)
        << bad.err;
    std::filesystem::remove_all(folder);
}

}  // namespace
