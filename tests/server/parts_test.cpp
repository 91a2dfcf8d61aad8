// The warehouse's parts on their own: the streaming form reader, address ranges, versions,
// settings precedence, PNG validation, keys and the access log's redaction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <zlib.h>

#include "server/config.h"
#include "server/harness.h"
#include "server/http/framing.h"
#include "server/http/multipart.h"
#include "server/http/server.h"
#include "server/warehouse/cidr.h"
#include "server/warehouse/keys.h"
#include "server/warehouse/png_check.h"
#include "server/warehouse/text.h"
#include "server/warehouse/warehouse.h"

namespace {

using namespace tivolen::server;
using tivolen::testing::BombPng;
using tivolen::testing::Chunk;
using tivolen::testing::Deflated;
using tivolen::testing::GreyPng;
using tivolen::testing::IccpChunk;
using tivolen::testing::Ihdr;
using tivolen::testing::ItxtChunk;
using tivolen::testing::MakePng;
using tivolen::testing::PngSignature;
using tivolen::testing::SmallPngWith;
using tivolen::testing::TallZeroPng;
using tivolen::testing::ZeroStream;
using tivolen::testing::Zlib;
using tivolen::testing::ZtxtChunk;

// A complete one-part form body, closing boundary included. Some cases below cut it at fixed
// offsets, so a change to this text moves where those cuts land.
std::string Form(const std::string& boundary, const std::string& field, const std::string& data,
                 const std::string& filename = "a.png") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
           filename + "\"\r\nContent-Type: image\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

// What a body should lead to. `file` and `fileName` are compared only when the state is Done, so
// the failed rows leave them empty even where some file bytes were already handed out.
struct FormCase {
    const char* name;
    std::string body;
    MultipartReader::State state;
    // Tells whether the headers of the file part were read, not whether the file was complete: a
    // body cut after those headers fails with this still true.
    bool sawFile;
    std::string file;
    std::string fileName;
};

TEST(Multipart, ReadsTheFilePartWhateverTheSplit) {
    const std::string b = "--------121309142530123";
    const std::string tricky = "\r\n--" + b.substr(0, 10) + "\r\n-";  // looks like a boundary's start
    // With this 23-character boundary the file's bytes start at offset 117. The cut at 90 falls
    // inside the filename, and the cut at 130 falls two characters into the closing boundary's
    // text, so the end of the file cannot be confirmed.
    const std::vector<FormCase> cases = {
        {"plain", Form(b, "userfile", "PNGDATA"), MultipartReader::State::Done, true, "PNGDATA", "a.png"},
        {"path name", Form(b, "userfile", "x", "C:\\Users\\kim\\T-001.png"), MultipartReader::State::Done,
         true, "x", "C:\\Users\\kim\\T-001.png"},
        {"near-boundary bytes", Form(b, "userfile", tricky), MultipartReader::State::Done, true, tricky,
         "a.png"},
        {"empty file", Form(b, "userfile", ""), MultipartReader::State::Done, true, "", "a.png"},
        {"other field only", Form(b, "picture", "x"), MultipartReader::State::Done, false, "", ""},
        {"preamble and two parts",
         "junk\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--" + b +
             "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"b.png\"\r\n\r\nDATA\r\n--" +
             b + "--",
         MultipartReader::State::Done, true, "DATA", "b.png"},
        {"a second file part is ignored, not joined",
         "--" + b +
             "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a.png\"\r\n\r\nFIRST\r\n--" +
             b +
             "\r\nContent-Disposition: form-data; name=\"userfile\"; "
             "filename=\"b.html\"\r\n\r\nSECOND\r\n--" +
             b + "--",
         MultipartReader::State::Done, true, "FIRST", "a.png"},
        {"cut in the part headers", Form(b, "userfile", "PNGDATA").substr(0, 90),
         MultipartReader::State::Failed, false, "", ""},
        {"cut in the file", Form(b, "userfile", "PNGDATA").substr(0, 130), MultipartReader::State::Failed,
         true, "", ""},
        {"no closing boundary", "--" + b + "\r\nContent-Disposition: form-data; name=\"userfile\"\r\n\r\nabc",
         MultipartReader::State::Failed, true, "", ""},
        {"garbage after boundary", "--" + b + "XYZ\r\n\r\n", MultipartReader::State::Failed, false, "", ""},
        {"endless part headers", "--" + b + "\r\n" + std::string(20000, 'a'), MultipartReader::State::Failed,
         false, "", ""},
    };
    for (const FormCase& c : cases) {
        // Pieces of one byte split each boundary and header at each possible place, 3 and 17 shift
        // the splits about, and a piece longer than the body feeds it whole. The outcome must not
        // depend on the split.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, c.body.size() + 1}) {
            std::string got;
            // File bytes arrive through the callback in as many calls as the reader likes, so they
            // are joined before they are compared.
            MultipartReader reader(b, [&](std::string_view d) { got.append(d); });
            for (std::size_t i = 0; i < c.body.size(); i += piece)
                reader.feed(std::string_view(c.body).substr(i, piece));
            // Until finish() is called, a body that was cut off looks the same as one with more to
            // come, so the state is read only afterwards.
            reader.finish();
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(reader.state(), c.state);
            EXPECT_EQ(reader.sawFile(), c.sawFile);
            if (c.state == MultipartReader::State::Done) {
                EXPECT_EQ(got, c.file);
                EXPECT_EQ(reader.fileName(), c.fileName);
            }
        }
    }
}

TEST(Multipart, BoundaryOfContentType) {
    // The media type is matched whatever its case, other parameters may come first, and quotes
    // around the boundary are taken off.
    EXPECT_EQ(MultipartBoundaryOf("multipart/form-data; boundary=--------1"), "--------1");
    EXPECT_EQ(MultipartBoundaryOf("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
    EXPECT_FALSE(MultipartBoundaryOf("multipart/form-data"));
    EXPECT_FALSE(MultipartBoundaryOf("application/x-www-form-urlencoded; boundary=a"));
    // MIME allows a boundary of at most 70 characters, so 71 is the first length to refuse.
    EXPECT_FALSE(MultipartBoundaryOf("multipart/form-data; boundary=" + std::string(71, 'a')));
}

TEST(Cidr, RangesAndForwardedAddresses) {
    const CidrList allow = CidrList::Parse(kDefaultUploadAllow);
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},   {"10.255.0.1", true},   {"172.16.0.1", true},      {"172.32.0.1", false},
        {"192.168.1.9", true}, {"192.169.0.1", false}, {"8.8.8.8", false},        {"::1", true},
        {"fd12::1", true},     {"fe80::1", false},     {"::ffff:10.0.0.1", true}, {"2001:db8::1", false},
    };
    for (const auto& [text, inside] : cases) EXPECT_EQ(allow.contains(*ParseIp(text)), inside) << text;
    // An IPv4 prefix has at most 32 bits. A bad list throws instead of giving an empty or partial
    // one.
    EXPECT_THROW(CidrList::Parse("10.0.0.0/33"), std::invalid_argument);
    EXPECT_THROW(CidrList::Parse("nonsense"), std::invalid_argument);

    const CidrList proxies = CidrList::Parse("127.0.0.1/32,10.9.0.0/16");
    // Works out the client from the peer's address and the forwarded list. The peer must parse, as
    // the optional is dereferenced unchecked.
    auto client = [&](const char* peer, const char* xff) {
        return ClientAddress(*ParseIp(peer), xff, proxies).text();
    };
    EXPECT_EQ(client("127.0.0.1", "203.0.113.7"), "203.0.113.7");
    EXPECT_EQ(client("127.0.0.1", "1.1.1.1, 203.0.113.7, 10.9.1.1"), "203.0.113.7");  // own proxies skipped
    EXPECT_EQ(client("198.51.100.1", "10.0.0.1"), "198.51.100.1");  // untrusted peer: ignored
    // A forwarded value that does not parse falls back to the peer, as an empty one does.
    EXPECT_EQ(client("127.0.0.1", "garbage"), "127.0.0.1");
    EXPECT_EQ(client("127.0.0.1", ""), "127.0.0.1");
}

TEST(Versions, DottedNumbers) {
    // One comparison. For rows where `ok` is false, `order` is a filler that the loop does not
    // look at.
    struct C {
        const char* a;
        const char* b;
        int order;
        bool ok;
    };
    // Parts compare as numbers, so 2.9 is older than 2.15 although it sorts after it as text, and
    // a part left out counts as 0, which makes 2.15 equal to 2.15.0. Empty parts, letters and
    // signs make a version invalid.
    for (const C& c : std::vector<C>{{"2.9", "2.15", -1, true},
                                     {"2.15", "2.15.0", 0, true},
                                     {"3", "2.99", 1, true},
                                     {"2.15", "2.16", -1, true},
                                     {"", "2", 0, false},
                                     {"2..1", "2", 0, false},
                                     {"2.x", "2", 0, false},
                                     {"-1", "2", 0, false}}) {
        bool ok = false;
        // The result has a meaning only when `ok` comes back true, so the order is checked inside
        // that condition.
        const int order = CompareVersions(c.a, c.b, ok);
        EXPECT_EQ(ok, c.ok) << c.a;
        if (ok) {
            EXPECT_EQ(order, c.order) << c.a << " vs " << c.b;
        }
    }
}

TEST(Notice, MarkersOnlyForOlderValidVersions) {
    Config config;
    config.latestVersion = "2.16";
    config.downloadUrl = "http://dl.example/tivolen-2.16-setup.exe";
    // The two pointers are null, so noticeBody has to manage with the settings alone.
    Warehouse w(config, nullptr, nullptr);
    EXPECT_EQ(w.noticeBody("2.15"), "<url>http://dl.example/tivolen-2.16-setup.exe</url>");
    EXPECT_EQ(w.noticeBody("2.9"), "<url>http://dl.example/tivolen-2.16-setup.exe</url>");
    EXPECT_EQ(w.noticeBody("2.16"), "");
    // 100 is greater than 16, so this client is newer than the latest release and gets no notice.
    EXPECT_EQ(w.noticeBody("2.100"), "");
    EXPECT_EQ(w.noticeBody("abc"), "");
    EXPECT_EQ(w.noticeBody(std::nullopt), "");
    // With default settings no latest version is known, and even an old client gets an empty body.
    Warehouse unset(Config{}, nullptr, nullptr);
    EXPECT_EQ(unset.noticeBody("1.0"), "");
}

TEST(Config, FlagsThenFileThenEnvironment) {
    // The settings overlap in steps: the rate limit is set in all three places (11, 8, 7), the
    // upload size in the file and here (10, 9), and the claim time only here. Each expected value
    // below therefore names the source that won.
    const std::map<std::string, std::string> env = {{"TIVOLEN_WAREHOUSE_RATE_LIMIT", "7"},
                                                    {"TIVOLEN_WAREHOUSE_MAX_UPLOAD_MB", "9"},
                                                    {"TIVOLEN_WAREHOUSE_CLAIM_MINUTES", "3"},
                                                    {"TIVOLEN_WAREHOUSE_CONFIG", "/etc/w.conf"}};
    auto lookup = [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Only this path has contents, and it is given only in the environment, so a value from the
    // file also proves that the path was taken from there.
    auto file = [](const std::string& path) -> std::optional<std::string> {
        if (path != "/etc/w.conf") return std::nullopt;
        // Also exercises the file's syntax: a comment line, spaces around the sign, none around
        // it, and a comment after a value.
        return "# comment\nrate-limit = 8\nmax-upload-mb=10  # trailing\n";
    };
    const auto parsed = ParseConfig({"serve", "--rate-limit", "11"}, lookup, file);
    ASSERT_TRUE(parsed.config) << parsed.error;
    EXPECT_EQ(parsed.config->rateLimit, 11u);    // flag
    EXPECT_EQ(parsed.config->maxUploadMb, 10u);  // file
    EXPECT_EQ(parsed.config->claimMinutes, 3u);  // environment
    // Set nowhere above, so the built-in default has to come through.
    EXPECT_EQ(parsed.config->uploadAllow, kDefaultUploadAllow);

    // An empty environment, which also names no settings file, so each refusal below is due to the
    // arguments alone.
    auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // Bad values, an unknown option and an unknown command, but also arguments that are fine in
    // themselves and lack a companion: purge and delete on their own, and a latest version without
    // its download address.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"serve", "--rate-limit", "x"},
                                                {"serve", "--nope"},
                                                {"purge"},
                                                {"delete"},
                                                {"serve", "--upload-allow", "10.0.0.0/99"},
                                                {"serve", "--latest-version", "2.16"},
                                                {"frobnicate"}}) {
        EXPECT_FALSE(ParseConfig(bad, none, file).config) << bad.back();
    }
    EXPECT_EQ(ParseConfig({"--help"}, none, file).config->command, "help");
    // A hand-kept list: an option added to the parser is missed here until its name is added too.
    // The commands below come from the parser itself.
    for (const char* name : {"--listen", "--data", "--public-url", "--config", "--latest-version",
                             "--download-url", "--releases", "--upload-allow", "--rate-limit", "--keep-days",
                             "--port-file", "--trusted-proxies", "--older-than"})
        EXPECT_NE(HelpText().find(name), std::string::npos) << name;
    // Every command the parser takes has its usage line.
    for (const char* command : Commands())
        EXPECT_NE(HelpText().find(std::string("\n  tivolen-warehouse ") + command + " "), std::string::npos)
            << command;
}

TEST(PngCheck, ValidatesWholeFilesOnly) {
    const std::string good = MakePng(64, 48);
    std::string badCrc = good;
    // IEND takes the last 12 bytes and the IDAT's CRC the 4 before them, so 20 from the end is the
    // fourth-last byte of the image data. Its CRC no longer fits.
    badCrc[good.size() - 20] ^= 0x55;  // inside the last IDAT
    // Offset 33 is where IHDR ends: 8 bytes of signature, then 12 of framing and 13 of data. The
    // text chunk goes in right behind it.
    std::string badAncillaryCrc =
        good.substr(0, 33) + Chunk("tEXt", std::string("a\0b", 3)) + good.substr(33);
    // The chunk starts at 33, its data at 41, and its CRC after the 3 data bytes at 44. Flipping a
    // bit there leaves the text whole and only the checksum wrong.
    badAncillaryCrc[33 + 8 + 3] ^= 1;
    struct C {
        const char* name;
        std::string bytes;
        PngCheck::Outcome outcome;
    };
    const PngLimits limits;
    // In the grey rows each line is a filter byte and then its pixels, so 3 x 2 takes 8 bytes.
    // Filters 0 to 4 exist, which makes 5 the first unknown one. The interlaced image needs 2 + 2
    // + 3 + 4 + 4 = 15 bytes over its passes, and 11 leave out the last.
    for (const C& c : std::vector<C>{
             {"valid", good, PngCheck::Outcome::Valid},
             {"empty", "", PngCheck::Outcome::NotPng},
             {"text", "hello, world", PngCheck::Outcome::NotPng},
             {"signature only", good.substr(0, 8), PngCheck::Outcome::NotPng},
             {"cut in the image data", good.substr(0, good.size() / 2), PngCheck::Outcome::NotPng},
             {"no IEND", good.substr(0, good.size() - 12), PngCheck::Outcome::NotPng},
             {"broken CRC", badCrc, PngCheck::Outcome::NotPng},
             {"broken ancillary CRC", badAncillaryCrc, PngCheck::Outcome::NotPng},
             {"short image data", BombPng(100, 100, 50), PngCheck::Outcome::NotPng},
             {"pixel bomb", BombPng(20000, 20000, 1), PngCheck::Outcome::TooManyPixels},
             {"grey rows", GreyPng(3, 2, std::string("\0abc\4def", 8)), PngCheck::Outcome::Valid},
             {"unknown row filter", GreyPng(3, 2, std::string("\0abc\5def", 8)), PngCheck::Outcome::NotPng},
             {"more rows than the header", GreyPng(3, 2, std::string("\0abc\0def\0ghi", 12)),
              PngCheck::Outcome::NotPng},
             // Adam7 passes of a 3x3 image: 1x1 (pass 1), 1x1 (pass 4), 2x1 (pass 5), 1x2 (pass 6), 3x1 (pass
             // 7).
             {"interlaced", GreyPng(3, 3, std::string("\0a\0b\0cd\0e\0f\0ghi", 15), true),
              PngCheck::Outcome::Valid},
             {"interlaced, a pass short", GreyPng(3, 3, std::string("\0a\0b\0cd\0e\0f", 11), true),
              PngCheck::Outcome::NotPng},
         }) {
        EXPECT_EQ(CheckPngBytes(c.bytes, limits, false).outcome, c.outcome) << c.name;
        // The check without pixels says what a full decode says, where libspng is as strict.
        if (c.outcome == PngCheck::Outcome::Valid || std::string_view(c.name).starts_with("unknown")) {
            // The last argument asks for the pixels to be decoded as well; the same bytes must
            // then get the same verdict.
            EXPECT_EQ(CheckPngBytes(c.bytes, limits, true).outcome, c.outcome) << c.name << " (decoded)";
        }
    }
}

// A reader over bytes that counts what was taken from it.
struct CountingReader {
    // Only a view: the string it was made from has to outlive the reader.
    std::string_view bytes;
    std::size_t at = 0;
    // Takes all n bytes or none. On false `at` stays put, so the count stays the number of bytes
    // really handed out. Pass the reader through std::ref, or a copy does the counting and the
    // test's own `at` stays 0.
    bool operator()(char* dest, std::size_t n) {
        if (bytes.size() - at < n) return false;
        std::memcpy(dest, bytes.data() + at, n);
        at += n;
        return true;
    }
};

std::string Repeat(const std::string& chunk, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += chunk;
    return out;
}

// A 1-bit palette image of 8 x 2 with `entries` palette entries.
std::string PalettePng(int entries, bool withPlte = true) {
    std::string png = PngSignature() + Ihdr(8, 2, 1, 3);
    // A palette entry is three bytes. One bit per pixel can address two entries, so a third makes
    // the palette too long for this image.
    if (withPlte) png += Chunk("PLTE", std::string(3 * static_cast<std::size_t>(entries), '\x40'));
    // Eight pixels of one bit fill one byte, and the filter byte makes two per row, so two rows
    // take 4 bytes. Zeros mean filter 0 and palette entry 0.
    return png + Chunk("IDAT", Zlib(std::string(2 * (1 + 1), '\0'))) + Chunk("IEND", "");
}

// The 4 x 4 image with its image data's zlib header saying CINFO (window size) `cinfo`; a window
// of 32 KiB is more than the stream needs either way.
std::string WindowBitsPng(unsigned cinfo) {
    // Four rows, each a filter byte and four RGB pixels: 52 bytes.
    std::string z = Zlib(std::string(4 * (1 + 3 * 4), '\0'));
    // Rebuilds the two header bytes: window size and method 8 (deflate) in the first, and of the
    // second only the two level bits, which clears the old check bits.
    unsigned header = ((cinfo << 4) | 8) << 8 | (static_cast<unsigned char>(z[1]) & 0xc0);
    // A zlib header read as one 16-bit number must divide by 31. For cinfo 7 and a second byte of
    // 0x9c, 0x7880 leaves 3, so 28 is added and gives 0x789c. With cinfo 8 the check still holds,
    // and only the window size is left to object to.
    header += 31 - header % 31;
    z[0] = static_cast<char>(header >> 8);
    z[1] = static_cast<char>(header);
    return PngSignature() + Ihdr(4, 4, 8, 2) + Chunk("IDAT", z) + Chunk("IEND", "");
}

// Each file here passed the upload check and then stopped the preview decoder (libspng) at a
// limit or a rule: the upload check refuses them, and their neighbours just inside the line pass
// both. Bombs after the image data are refused too, although the preview no longer reads there.
TEST(PngCheck, RefusesWhatThePreviewDecoderRefuses) {
    const std::string text = Chunk("tEXt", std::string("Comment\0hello", 13));
    // One fixture with the verdict that the upload check must give. The decoder must agree
    // wherever it gets to read the offending chunk.
    struct C {
        const char* name;
        std::string bytes;
        PngCheck::Outcome outcome;
    };
    const PngLimits limits;
    const std::size_t bomb = limits.maxChunkBytes + 1;  // inflated bytes: one past the limit
    for (const C& c : std::vector<C>{
             {"zTXt bomb", SmallPngWith(ZtxtChunk(bomb)), PngCheck::Outcome::NotPng},
             {"zTXt bomb after the image data", SmallPngWith("", ZtxtChunk(bomb)), PngCheck::Outcome::NotPng},
             {"iTXt bomb", SmallPngWith(ItxtChunk(bomb)), PngCheck::Outcome::NotPng},
             {"iTXt bomb after the image data", SmallPngWith("", ItxtChunk(bomb)), PngCheck::Outcome::NotPng},
             {"iCCP bomb", SmallPngWith(IccpChunk(bomb)), PngCheck::Outcome::NotPng},
             {"zTXt bombs together over the total", SmallPngWith(Repeat(ZtxtChunk(3u << 20), 6)),
              PngCheck::Outcome::NotPng},
             {"3,000 tEXt chunks", SmallPngWith(Repeat(text, 3000)), PngCheck::Outcome::NotPng},
             {"3,000 tEXt chunks after the image data", SmallPngWith("", Repeat(text, 3000)),
              PngCheck::Outcome::NotPng},
             {"zlib header with CINFO 8", WindowBitsPng(8), PngCheck::Outcome::NotPng},
             {"1-bit palette image with 3 entries", PalettePng(3), PngCheck::Outcome::NotPng},
             {"PLTE after tRNS",
              SmallPngWith(Chunk("tRNS", std::string(6, '\0')) + Chunk("PLTE", std::string(6, 'a'))),
              PngCheck::Outcome::NotPng},

             // Just inside.
             {"zTXt of exactly the limit", SmallPngWith(ZtxtChunk(limits.maxChunkBytes)),
              PngCheck::Outcome::Valid},
             {"iTXt of 1 MiB", SmallPngWith(ItxtChunk(1u << 20)), PngCheck::Outcome::Valid},
             {"iCCP of 1 MiB", SmallPngWith(IccpChunk(1u << 20)), PngCheck::Outcome::Valid},
             {"uncompressed iTXt", SmallPngWith(Chunk("iTXt", std::string("Comment\0\0\0ko\0\0hello", 19))),
              PngCheck::Outcome::Valid},
             {"512 tEXt chunks", SmallPngWith(Repeat(text, 512)), PngCheck::Outcome::Valid},
             {"zlib header with CINFO 7", WindowBitsPng(7), PngCheck::Outcome::Valid},
             {"1-bit palette image with 2 entries", PalettePng(2), PngCheck::Outcome::Valid},
         }) {
        EXPECT_EQ(CheckPngBytes(c.bytes, limits, false).outcome, c.outcome) << c.name;
        const std::string_view name(c.name);
        // The fixture is what it says: the decoder refuses the ones before the image data as well
        // (after it, the preview stops before reading them), and takes every one the check passes.
        if (c.outcome == PngCheck::Outcome::Valid ||
            name.find("after the image data") == std::string_view::npos) {
            PngLimits decoder;  // the decoder's own default limits, as the issue saw them
            decoder.maxChunkBytes = limits.maxChunkBytes / 2;
            decoder.maxChunkCache = limits.maxChunkCache / 4;
            decoder.maxAncillaryChunks = 250;
            // The refused rows run under the tighter limits, the valid ones under the upload
            // check's own. The 512 text chunks, for instance, would not fit the 250 set above.
            const auto decoded =
                CheckPngBytes(c.bytes, c.outcome == PngCheck::Outcome::Valid ? limits : decoder, true);
            // The decoder's own error goes into the message, as the outcome alone does not tell
            // which rule stopped it.
            EXPECT_EQ(decoded.outcome, c.outcome) << c.name << " (decoded): " << decoded.error;
        }
    }
}

TEST(PngCheck, CompressedTextThatDoesNotInflateIsRefused) {
    // libspng drops such a chunk and goes on; the upload check is stricter, as a file with a
    // broken stream in it is not a whole PNG.
    for (const std::string& broken : {std::string("Comment\0\0\x78\xda\xff\xff", 13),
                                      std::string("Comment\0\0", 9) + Deflated(100000).substr(0, 40),
                                      std::string("Comment\0\1", 9) + Deflated(1000)}) {
        // The three in turn: a stream whose first block is of no valid type, a stream cut to its
        // first 40 bytes, and a whole stream behind a compression method other than 0, the only
        // one PNG defines. The size in the message tells which one failed.
        EXPECT_EQ(CheckPngBytes(SmallPngWith(Chunk("zTXt", broken)), {}, false).outcome,
                  PngCheck::Outcome::NotPng)
            << broken.size();
    }
}

TEST(PngCheck, LimitsOfTheUploadCheck) {
    // Limits small enough to reach by hand: 1000 bytes for a chunk, 3000 for the ancillary chunks
    // together, and 5 such chunks.
    PngLimits small;
    small.maxChunkBytes = 1000;
    small.maxChunkCache = 3000;
    small.maxAncillaryChunks = 5;
    // The small first letter marks a chunk as ancillary, so an unknown type is allowed and simply
    // counted. Three of these come to exactly 3000 bytes, since the 12 bytes of framing do not
    // count.
    const std::string kilo = Chunk("abCd", std::string(1000, 'x'));
    struct C {
        const char* name;
        std::string bytes;
        PngLimits limits;
        PngCheck::Outcome outcome;
    };
    // The 4 x 4 image has 16 pixels, and a limit of 16 still lets it in; 15 is the first that does
    // not.
    PngLimits exact;
    exact.maxPixels = 4 * 4;
    PngLimits oneShort;
    oneShort.maxPixels = 4 * 4 - 1;
    // The total runs on across the image data: two chunks of 1000 before it, then one of 1000 and
    // one of a single byte after it, make 3001 and are refused. A count of 5 or a chunk of 1000
    // bytes is still inside, 6 or 1001 is not.
    for (const C& c : std::vector<C>{
             {"ancillary chunks up to the total", SmallPngWith(Repeat(kilo, 3)), small,
              PngCheck::Outcome::Valid},
             {"ancillary chunks over the total", SmallPngWith(Repeat(kilo, 2), kilo + Chunk("abCd", "x")),
              small, PngCheck::Outcome::NotPng},
             {"one ancillary chunk over its limit", SmallPngWith(Chunk("abCd", std::string(1001, 'x'))),
              small, PngCheck::Outcome::NotPng},
             {"inflated text counts towards the total", SmallPngWith(kilo + ZtxtChunk(1990)), small,
              PngCheck::Outcome::NotPng},
             {"as many ancillary chunks as allowed", SmallPngWith(Repeat(Chunk("abCd", "x"), 5)), small,
              PngCheck::Outcome::Valid},
             {"one ancillary chunk too many", SmallPngWith(Repeat(Chunk("abCd", "x"), 6)), small,
              PngCheck::Outcome::NotPng},
             {"palette image without PLTE", PalettePng(2, false), {}, PngCheck::Outcome::NotPng},
             // Image data that fits the empty shape: only the size rule refuses them.
             {"zero width", GreyPng(0, 4, std::string(4, '\0')), {}, PngCheck::Outcome::NotPng},
             {"zero height", GreyPng(4, 0, ""), {}, PngCheck::Outcome::NotPng},
             {"exactly the pixel limit", SmallPngWith(""), exact, PngCheck::Outcome::Valid},
             {"one pixel over the limit", SmallPngWith(""), oneShort, PngCheck::Outcome::TooManyPixels},
         }) {
        EXPECT_EQ(CheckPngBytes(c.bytes, c.limits, false).outcome, c.outcome) << c.name;
    }
}

TEST(PngCheck, DataThatInflatesPastTheImageIsRefusedBeforeItIsAllRead) {
    // A 10 x 10 grey image whose image data inflates to 512 MiB: about 500 KB of zlib stream.
    const std::string z = ZeroStream(512ull << 20, 1 << 20);
    // The header promises ten rows of a filter byte and ten pixels, 110 bytes in all, against the
    // 512 MiB that the stream holds.
    const std::string png = PngSignature() + Ihdr(10, 10, 8, 0) + Chunk("IDAT", z) + Chunk("IEND", "");
    // Makes sure that the fixture is large. For a tiny file, having read less than a quarter of it
    // would say little about stopping early.
    ASSERT_GT(png.size(), 400'000u);
    CountingReader reader{png};
    // std::ref lets the check advance this very reader, whose `at` is looked at below.
    const PngCheck check = CheckPngStream(std::ref(reader), {}, false);
    EXPECT_EQ(check.outcome, PngCheck::Outcome::NotPng);
    // The wording is checked too, since a NotPng for some other reason would also stop early and
    // prove nothing.
    EXPECT_EQ(check.error, "image data longer than the image");
    // The first piece of the stream already holds more rows than the image has.
    EXPECT_LT(reader.at, png.size() / 4);
}

TEST(PngCheck, TheEndOfIendIsWhereTheImageEnds) {
    const std::string png = MakePng(16, 9);
    const std::string html = "<html><body><script>alert(document.cookie)</script></body>";
    const PngCheck alone = CheckPngBytes(png, {}, false);
    ASSERT_EQ(alone.outcome, PngCheck::Outcome::Valid);
    // `end` is the offset just past IEND's CRC, which for a file with nothing behind it is its
    // size.
    EXPECT_EQ(alone.end, png.size());
    // Bytes behind the image do not make the file invalid. It is for the caller to cut at `end`,
    // which must not move with what follows.
    const PngCheck followed = CheckPngBytes(png + html, {}, false);
    ASSERT_EQ(followed.outcome, PngCheck::Outcome::Valid);
    EXPECT_EQ(followed.end, png.size());
}

TEST(PngCheck, ThePreviewDecodesOnlyTheRowsItNeeds) {
    // 1200 x 250,000 at 16 bits per channel: 2.4 GB of rows in about 2.5 MB, with a text bomb at
    // the end that the preview decoder would refuse if it read that far.
    PngLimits limits;
    // The text bomb goes in after the image data and inflates to three times what a chunk may, so
    // reaching it would turn the outcome into NotPng.
    const std::string png = TallZeroPng(1200, 250'000, "", ZtxtChunk(limits.maxChunkBytes * 3));
    CountingReader reader{png};
    const PngCheck check = CheckPngStream(std::ref(reader), limits, true);
    ASSERT_EQ(check.outcome, PngCheck::Outcome::Valid) << check.error;
    // The preview is itself a PNG, so the same check reads its size and proves it whole at once.
    const PngCheck preview = CheckPngBytes(check.preview, limits, false);
    EXPECT_EQ(preview.width, 1200u);
    EXPECT_EQ(preview.height, 1200u);
    // 1,200 rows of 250,000 (and the stream's first piece): well under a hundredth of the file.
    EXPECT_LT(reader.at, png.size() / 100);
}

TEST(PngCheck, ALargeInterlacedImageGetsNoPreview) {
    PngLimits limits;
    // 1000 x 1000 is exactly this limit and still allowed; the image below has one row more,
    // 1,001,000 pixels.
    limits.maxInterlacedPreviewPixels = 1000 * 1000;
    // Just over the line: refused before its data is read.
    const std::string large = TallZeroPng(1000, 1001, "", "", true);
    // As an upload the same file is fine, since the limit concerns previews only.
    ASSERT_EQ(CheckPngBytes(large, limits, false).outcome, PngCheck::Outcome::Valid);
    CountingReader reader{large};
    const PngCheck refused = CheckPngStream(std::ref(reader), limits, true);
    // With a preview asked for, NotPng can also mean that none is made. A caller must not take
    // this verdict as proof that the stored file is damaged.
    EXPECT_EQ(refused.outcome, PngCheck::Outcome::NotPng);
    EXPECT_TRUE(refused.preview.empty());
    EXPECT_LT(reader.at, large.size() / 10);
    // At the line: previewed from its last pass.
    const PngCheck previewed = CheckPngBytes(TallZeroPng(1000, 1000, "", "", true), limits, true);
    ASSERT_EQ(previewed.outcome, PngCheck::Outcome::Valid) << previewed.error;
    EXPECT_EQ(CheckPngBytes(previewed.preview, limits, false).width, 1000u);
}

TEST(PreviewJobs, OneJobPerImageAndPerAddressAndFailuresRemembered) {
    // At most two jobs run at once. begin() takes a slot for an image and an address, and finish()
    // with the same pair gives it back, so each Start below is paired with a finish.
    PreviewJobs jobs(2);
    using V = PreviewJobs::Verdict;
    EXPECT_EQ(jobs.begin("A", "10.0.0.1"), V::Start);
    EXPECT_EQ(jobs.begin("A", "10.0.0.2"), V::ImageBusy);    // the same image, whoever asks
    EXPECT_EQ(jobs.begin("B", "10.0.0.1"), V::AddressBusy);  // the same address, another image
    EXPECT_EQ(jobs.begin("B", "10.0.0.2"), V::Start);
    EXPECT_EQ(jobs.begin("C", "10.0.0.3"), V::AllBusy);  // two at once at most
    EXPECT_EQ(jobs.peek("C", "10.0.0.3"), V::AllBusy);
    // Both slots are taken here as well, yet the answer is ImageBusy: that the image is already
    // being made is reported ahead of the lack of a free slot.
    EXPECT_EQ(jobs.peek("A", "10.0.0.3"), V::ImageBusy);
    jobs.finish("A", "10.0.0.1", false);  // could not be made
    // The failure belongs to the image, so another address is turned away as well, although a slot
    // is free by now.
    EXPECT_EQ(jobs.begin("A", "10.0.0.9"), V::Failed);
    // Peeking starts nothing: it says the same however often.
    EXPECT_EQ(jobs.peek("C", "10.0.0.1"), V::Start);
    EXPECT_EQ(jobs.peek("C", "10.0.0.1"), V::Start);
    EXPECT_EQ(jobs.begin("C", "10.0.0.1"), V::Start);  // the address and a slot are free again
    jobs.finish("B", "10.0.0.2", true);
    EXPECT_EQ(jobs.begin("B", "10.0.0.2"), V::Start);  // made: nothing remembered against it
    jobs.finish("B", "10.0.0.2", true);
    jobs.finish("C", "10.0.0.1", true);
    // Failures are remembered up to a bound, the oldest forgotten first.
    for (std::size_t i = 0; i < PreviewJobs::kFailuresKept; ++i) {
        const std::string id = "F" + std::to_string(i);
        // Each round must start, which also shows that a failed job gives its address back.
        ASSERT_EQ(jobs.begin(id, "10.0.0.4"), V::Start);
        jobs.finish(id, "10.0.0.4", false);
    }
    // With A and the F ids, one failure more than the bound was recorded, so only A, the oldest,
    // has dropped out. F1 is still known.
    EXPECT_EQ(jobs.begin("F1", "10.0.0.5"), V::Failed);
    // The refused begin() just before took nothing, so the same address can start a job at once.
    EXPECT_EQ(jobs.begin("A", "10.0.0.5"), V::Start);
}

TEST(PngCheck, PreviewIsTheTopAtMost1200Wide) {
    PngLimits limits;
    // A tall page capture: the preview is its top, as wide as it is tall at most.
    const PngCheck tall = CheckPngBytes(MakePng(2400, 9000), limits, true);
    ASSERT_EQ(tall.outcome, PngCheck::Outcome::Valid);
    // Twice too wide, the capture is halved to 1200, and the height is held to the width. Had no
    // preview been made, this check would find an empty string and report NotPng.
    const PngCheck preview = CheckPngBytes(tall.preview, limits, false);
    ASSERT_EQ(preview.outcome, PngCheck::Outcome::Valid);
    EXPECT_EQ(preview.width, 1200u);
    EXPECT_EQ(preview.height, 1200u);
    // A small screenshot keeps its size.
    const PngCheck small =
        CheckPngBytes(CheckPngBytes(MakePng(320, 200), limits, true).preview, limits, false);
    // 320 is below the width limit and 200 is less than the width, so there is nothing to scale or
    // to cut off.
    EXPECT_EQ(small.width, 320u);
    EXPECT_EQ(small.height, 200u);
}

TEST(Keys, RandomUrlSafeAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string t = RandomToken();
        ASSERT_TRUE(IsToken(t)) << t;
        // insert() reports false for a value that is already there, so a repeated key stops the
        // test.
        ASSERT_TRUE(seen.insert(t).second);
    }
    EXPECT_FALSE(IsToken("../../etc/passwd"));
    // The right length with the wrong characters: a test of length alone would let this through.
    EXPECT_FALSE(IsToken(std::string(kIdLength, '.')));
    // The well-known SHA-256 example for "abc", which pins the digest and its spelling in
    // lower-case hex.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Keys, EveryLetterOfTheAlphabetAppears) {
    // 500 keys draw 11,000 letters: one of the 62 missing by chance is about e^-177.
    std::set<char> letters;
    for (int i = 0; i < 500; ++i)
        for (char c : RandomToken()) letters.insert(c);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (char c : alphabet) EXPECT_TRUE(letters.count(c)) << c;
    // With each letter of the alphabet found above, an equal count means that nothing outside it
    // turned up.
    EXPECT_EQ(letters.size(), alphabet.size());
}

TEST(AccessLog, KeysAreCut) {
    // Four characters of the id stay, enough to tell log lines apart; the part behind '~' goes
    // completely.
    EXPECT_EQ(RedactTarget("/?pk=ABCDEFGHIJKLMNOPQRSTUV~SECRETSECRETSECRET12"), "/?pk=ABCD...");
    EXPECT_EQ(RedactTarget("/i/ABCDEFGHIJKLMNOPQRSTUV.png"), "/i/ABCD...");
    // A target without a key is logged as it came.
    EXPECT_EQ(RedactTarget("/tivolen.php?VER=2.15"), "/tivolen.php?VER=2.15");
}

TEST(FileNames, ShownNameIsTheLastComponentInUtf8) {
    EXPECT_EQ(DisplayFileName("C:\\Users\\kim\\T-001.png", "CP949", "id"), "T-001.png");
    // The name is first put into CP949, the Korean Windows code page, as a client might send it,
    // and must come back as UTF-8.
    EXPECT_EQ(DisplayFileName(FromUtf8("캡쳐.png", "CP949"), "CP949", "id"), "캡쳐.png");
    // The literal is split because "\x1fb" would be read as one hex escape and swallow the b. The
    // two control characters are dropped from the name.
    EXPECT_EQ(DisplayFileName("a\x01\x1f"
                              "b.png",
                              "CP949", "id"),
              "ab.png");
    // A name that is only a step up in the folders, like an empty one, is replaced by one built
    // from the id.
    EXPECT_EQ(DisplayFileName("..", "CP949", "id"), "tivolen-id.png");
    EXPECT_EQ(DisplayFileName("", "CP949", "id"), "tivolen-id.png");
}

TEST(FileNames, DownloadsAreSavedAsPng) {
    // Only what follows the last dot is swapped, so invoice.png.html becomes invoice.png.png and
    // the empty extension of "evil.html." still leaves evil.html in front. An existing .PNG keeps
    // its case, dots and spaces left at the end of the stem go, and a name with no stem falls back
    // to the id.
    for (const auto& [shown, saved] : std::vector<std::pair<std::string, std::string>>{
             {"T-001.png", "T-001.png"},
             {"캡쳐.PNG", "캡쳐.PNG"},
             {"invoice.html", "invoice.png"},
             {"invoice.png.html", "invoice.png.png"},
             {"report", "report.png"},
             {"a.b.svg", "a.b.png"},
             {".html", "tivolen-id.png"},
             {".png", "tivolen-id.png"},
             {"evil.html.", "evil.html.png"},
             {"name. .", "name.png"},
         }) {
        EXPECT_EQ(DownloadFileName(shown, "id"), saved) << shown;
    }
}

// An IPv6 address whose leading bytes spell an IPv4 range is still not in it, for uploads and for
// trusted proxies alike; only the mapped form ::ffff:a.b.c.d counts as IPv4.
TEST(Cidr, Ipv6NeverMatchesAnIpv4Range) {
    // The pairs share their leading bytes: 0a is 10, 7f is 127, and c0 a8 is 192.168. The rows
    // with ::/0 test the other direction: it takes in no IPv4 address, not even one written in the
    // mapped form.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"10.0.0.0/8", "a00::1"},     {"127.0.0.0/8", "7f00::1"},   {"0.0.0.0/0", "::"},
        {"0.0.0.0/0", "2001:db8::1"}, {"192.168.0.0/16", "c0a8::"}, {"::/0", "10.1.2.3"},
        {"::/0", "::ffff:10.1.2.3"},
    };
    for (const auto& [range, address] : cases)
        EXPECT_FALSE(CidrList::Parse(range).contains(*ParseIp(address))) << range << " " << address;
    const CidrList proxies = CidrList::Parse("127.0.0.0/8");
    EXPECT_EQ(ClientAddress(*ParseIp("7f00::1"), "10.9.9.9", proxies).text(), "7f00::1");
    EXPECT_EQ(ClientAddress(*ParseIp("127.0.0.1"), "10.9.9.9, 7f00::2", proxies).text(), "7f00::2");
}

TEST(Config, SettingsThatCannotWorkAreRefused) {
    auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // The values lie just outside what is allowed, such as 0 and 257 threads, or 1023 and 65536
    // header bytes.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"serve", "--threads", "0"},
                                                {"serve", "--threads", "257"},
                                                {"serve", "--max-header-bytes", "65536"},
                                                {"serve", "--max-header-bytes", "1023"},
                                                {"serve", "--admin-allow", "10.0.0.0/33"}}) {
        const auto parsed = ParseConfig(bad, none, none);
        EXPECT_FALSE(parsed.config) << bad[1] << " " << bad[2];
        // The message must name the option at fault, which is the second word of each row.
        EXPECT_NE(parsed.error.find(bad[1]), std::string::npos) << parsed.error;
    }
    // The widest header and the fewest threads still accepted, the neighbours of the values
    // refused above.
    const auto widest = ParseConfig({"serve", "--max-header-bytes", "65535", "--threads", "1"}, none, none);
    ASSERT_TRUE(widest.config) << widest.error;
    EXPECT_EQ(widest.config->maxHeaderBytes, kMaxHeadLimit);
    // Left unset, the admin range is the same default as the one for uploads.
    EXPECT_EQ(widest.config->adminAllow, kDefaultUploadAllow);
    for (const char* name : {"--admin-allow", "--max-connections-per-network"})
        EXPECT_NE(HelpText().find(name), std::string::npos) << name;
}

// A head as the parser gives it, for CheckFraming.
boost::beast::http::request_header<> Head(const std::string& text) {
    RequestParser parser;
    ConfigureParser(parser, 8192);
    // With eager off the parser stops once the head is complete, so the texts below need no body.
    parser.eager(false);
    boost::system::error_code ec;
    ParseStep(parser, text, 8192, ec);
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that has to return one.
    EXPECT_TRUE(parser.is_header_done()) << text << ": " << ec.message();
    // Copies the header out of the message, as the parser ends with this function.
    return parser.get().base();
}

TEST(Framing, CodingsHostAndAbsoluteTargets) {
    using boost::beast::http::status;
    // An empty `refused` means that the head must pass.
    struct C {
        std::string head;
        std::optional<status> refused;
    };
    // HTTP/1.1 needs exactly one Host, 1.0 none. The coding's case and an empty list element do
    // not matter. A coding after chunked leaves the body's end unknown and is a bad request; gzip
    // before it, or chunked twice, is merely not implemented.
    for (const C& c : std::vector<C>{
             {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt},
             {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
             {"GET / HTTP/1.1\r\n\r\n", status::bad_request},
             {"GET / HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", status::bad_request},
             {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n", std::nullopt},
             {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked , \r\n\r\n", std::nullopt},
             {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", status::bad_request},
             {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
              status::not_implemented},
             {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
              status::not_implemented},
             {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", status::bad_request},
         }) {
        const auto refusal = CheckFraming(Head(c.head));
        EXPECT_EQ(refusal ? std::optional<status>(refusal->status) : std::nullopt, c.refused) << c.head;
    }
    // A trailer's fields are dropped whatever their names, and the head keeps all of its own.
    for (const std::string& trailer :
         {std::string("Host: planted\r\n"), std::string("X-A: 1\r\nHost: planted\r\n"),
          std::string("Transfer-Encoding: chunked\r\n"), std::string("Cookie: tvo=t\r\n")}) {
        RequestParser parser;
        ConfigureParser(parser, 8192);
        // Eager on makes the parser go on through the body and into the trailer, where the planted
        // fields are.
        parser.eager(true);
        // The zero-size chunk ends the body at once, and the trailer's fields follow before the
        // closing empty line.
        const std::string request =
            "POST / HTTP/1.1\r\nHost: x\r\nCookie: tvo=h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
            trailer + "\r\n";
        boost::system::error_code ec;
        // The head goes in first, up to and including its empty line, and the rest in a second
        // step.
        ParseStep(parser, request.substr(0, request.find("\r\n\r\n") + 4), 8192, ec);
        ParseStep(parser, request.substr(request.find("\r\n\r\n") + 4), 8192, ec);
        std::string fields;
        // Joins the fields in order, so one comparison shows any that was added, replaced or lost.
        for (const auto& f : parser.get())
            fields += std::string(f.name_string()) + "=" + std::string(f.value()) + ";";
        if (parser.is_done()) {
            EXPECT_EQ(fields, "Host=x;Cookie=tvo=h;Transfer-Encoding=chunked;") << trailer;
        } else {
            EXPECT_TRUE(ec) << trailer;  // refused outright (a second Transfer-Encoding)
        }
    }
    struct T {
        std::string target;
        std::string authority;  // empty: not absolute form
        std::string origin;
    };
    // The scheme is matched whatever its case, an address without a path gets "/", and a query
    // right after the host gets the slash put before it. No host, another scheme or a plain path
    // means that the target is not in absolute form.
    for (const T& t :
         std::vector<T>{{"http://img.example/i/a.png?download=1", "img.example", "/i/a.png?download=1"},
                        {"HTTPS://img.example:8443", "img.example:8443", "/"},
                        {"http://h?VER=1", "h", "/?VER=1"},
                        {"http:///x", "", ""},
                        {"/http://h/x", "", ""},
                        {"ftp://h/x", "", ""}}) {
        const auto form = AbsoluteTarget(t.target);
        EXPECT_EQ(form ? form->authority : "", t.authority) << t.target;
        EXPECT_EQ(form ? form->target : "", t.origin) << t.target;
    }
}

}  // namespace
