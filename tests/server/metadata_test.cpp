// What the warehouse keeps of an upload: the text, time and EXIF chunks go (each kind, before
// and after the image data), everything a decoder needs stays, every kept chunk's CRC still
// holds and the pixels decode the same; --keep-metadata stores the upload's bytes as sent.
#include <gtest/gtest.h>
#include <spng.h>

#include <string>
#include <vector>

#include "server/harness.h"
#include "server/warehouse/png_strip.h"

namespace {

using namespace tivolen::testing;

// One chunk as ChunksOf reads it: data holds the payload alone, without length, type or CRC, and
// crcOk tells whether the stored CRC matches one computed afresh.
struct PngChunk {
    std::string type;
    std::string data;
    bool crcOk = false;
};

// The chunks of a PNG in file order; empty when the signature is wrong or a chunk runs past the end.
std::vector<PngChunk> ChunksOf(const std::string& png) {
    std::vector<PngChunk> out;
    if (png.compare(0, 8, PngSignature()) != 0) return out;
    std::size_t at = 8;
    // PNG numbers are big-endian. The casts through unsigned char matter where char is signed: a
    // byte 0xb1 would otherwise widen to 0xffffffb1 and spoil the upper bits.
    auto be32 = [&](std::size_t p) {
        return (std::uint32_t{static_cast<unsigned char>(png[p])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(png[p + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(png[p + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(png[p + 3])};
    };
    // Twelve bytes frame each chunk: length, type and CRC, four each. A tail shorter than that
    // ends the loop without an error, so up to 11 stray bytes go unnoticed here.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(at);
        // A chunk that runs past the end throws away the good ones before it too, so a caller
        // needs only the one test for an empty list.
        if (at + 12 + length > png.size()) return {};
        PngChunk c{png.substr(at + 4, 4), png.substr(at + 8, length), false};
        // The CRC covers the type and the data but not the length field, hence the start at `at +
        // 4`.
        const std::string typed = png.substr(at + 4, 4 + length);
        c.crcOk = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())) ==
                  be32(at + 8 + length);
        out.push_back(c);
        at += 12 + length;
    }
    return out;
}

// The pixels as libspng decodes them, RGBA 8-bit, whatever the file's format.
std::vector<unsigned char> Decoded(const std::string& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    // Stays empty when any step fails. Two undecodable files therefore compare equal, and a caller
    // that compares pictures must also check that the result is not empty.
    std::vector<unsigned char> out;
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        // The buffer has its full size before decoding starts, so a failure has to clear it, or
        // half-filled pixels would pass for a picture.
        if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

// Chunks between IHDR and IDAT (`before`) and between IDAT and IEND (`after`) of a real capture.
std::string CaptureWith(const std::string& before, const std::string& after) {
    // The same arguments must give the same bytes on each call: one test below compares a stored
    // file with a second CaptureWith result, byte for byte.
    const std::string plain = MakePng(40, 30, 3);
    // The search lands on the type, and the chunk begins four bytes earlier with its length.
    // Taking the first IDAT and the last IEND keeps several IDAT chunks together.
    const std::size_t idat = plain.find("IDAT") - 4;
    const std::size_t iend = plain.rfind("IEND") - 4;
    return plain.substr(0, idat) + before + plain.substr(idat, iend - idat) + after + plain.substr(iend);
}

// Uploads the file and returns what the server then serves for it. A refused upload returns the
// server's reason instead, which fails a comparison readably, and leaves *id untouched.
std::string Stored(WarehouseProcess& server, const std::string& png, std::string* id = nullptr) {
    Http http;
    const Reply up = http.upload(server.url("/upload2.php"), png);
    const std::string key = Between(up.body, "[OK:", "]");
    if (key.empty()) return "upload refused: " + up.body;
    // The key in the reply is the public id, a '~' and a second part; only the id goes into the
    // image's address. Without a '~' the whole key is taken.
    const std::string plainId = key.substr(0, key.find('~'));
    if (id) *id = plainId;
    return http.get(server.url("/i/" + plainId + ".png")).body;
}

TEST(CutRanges, KeepsEveryByteOutsideTheCutsInOrder) {
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* what;
        Ranges ranges;
        std::uint64_t end;
        std::string expected;
    };
    // Larger than the rewrite's buffer, so that moved runs cross its pieces.
    std::string text;
    // Running numbers make each stretch of the text different, so a run moved to the wrong place
    // shows. A repeated filler letter could hide it.
    for (int i = 0; text.size() < 600 * 1024; ++i) text += std::to_string(i) + ",";
    const std::uint64_t n = text.size();
    // A plain in-memory model of the cut. Ranges must be sorted and must not overlap, or `offset -
    // at` wraps around. With {100, 50} and {150, 7}, it copies 0 to 100, then nothing, and goes on
    // from 157.
    const auto cut = [&](const Ranges& ranges, std::uint64_t end) {
        std::string out;
        std::uint64_t at = 0;
        for (const auto& [offset, length] : ranges) {
            // A range that starts at or after the end lies in the dropped tail. With {n - 5, 5}
            // and end n - 10, the loop stops and the last copy runs up to n - 10.
            if (offset >= end) break;
            out += text.substr(at, offset - at);
            at = std::min(end, offset + length);
        }
        return out + text.substr(at, end - at);
    };
    // Several expected values are written out with substr instead of the model, so a mistake in
    // `cut` cannot vouch for itself throughout.
    const std::vector<Case> cases = {
        {"nothing to cut", {}, n, text},
        {"only the tail", {}, n - 1000, text.substr(0, n - 1000)},
        {"one in the middle", {{100, 50}}, n, cut({{100, 50}}, n)},
        {"adjacent", {{100, 50}, {150, 7}, {157, 300000}}, n, cut({{100, 50}, {150, 7}, {157, 300000}}, n)},
        {"at the start", {{0, 8}}, n, text.substr(8)},
        {"far apart, with the tail", {{10, 3}, {400000, 20}}, n - 5, cut({{10, 3}, {400000, 20}}, n - 5)},
        {"one past the end is not the file's", {{10, 3}, {n - 5, 5}}, n - 10, cut({{10, 3}}, n - 10)},
        {"everything after the first byte", {{1, n - 1}}, n, text.substr(0, 1)},
    };
    const std::string folder = TempFolder("cut");
    for (const Case& c : cases) {
        const std::string file = folder + "/f";
        // CutRanges changes the file in place, so each case starts from a fresh copy.
        WriteFile(file, text);
        const std::uint64_t size = tivolen::server::CutRanges(file, c.ranges, c.end);
        EXPECT_EQ(size, c.expected.size()) << c.what;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of some 600 KB.
        EXPECT_TRUE(ReadFile(file) == c.expected) << c.what;
    }
    std::filesystem::remove_all(folder);
}

class Metadata : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite, so libcurl is set up before any Http object
    // is used.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The explicit lengths here and below are needed because the data contains zero bytes: built from
// the bare literal, this string would end after "MM".
const std::string kExif = std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
const std::string kTime = std::string("\x07\xea\x01\x03\x08\x00\x00", 7);

TEST_F(Metadata, EachKindIsRemovedWhereverItStandsAndTheRestStaysWhole) {
    // Colour and layout chunks a decoder or a viewer uses: these must stay, byte for byte.
    const std::string colour = Chunk("gAMA", std::string("\0\0\xb1\x8f", 4)) +
                               Chunk("sRGB", std::string(1, '\0')) +
                               Chunk("pHYs", std::string("\0\0\x0e\xc4\0\0\x0e\xc4\x01", 9));
    struct Case {
        const char* kind;
        std::string chunk;
    };
    const std::vector<Case> cases = {
        {"tEXt", Chunk("tEXt", std::string("Author\0kim.minsu@corp-pc-17", 27))},
        {"zTXt", Chunk("zTXt", std::string("Comment\0\0", 9) + Deflated(300, 'x'))},
        {"iTXt", Chunk("iTXt", std::string("Comment\0\0\0ko\0\0\xec\x82\xac\xeb\x82\xb4", 20))},
        {"eXIf", Chunk("eXIf", kExif)},
        {"tIME", Chunk("tIME", kTime)},
    };
    WarehouseProcess server;
    for (const Case& c : cases) {
        for (bool afterData : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + (afterData ? " after IDAT" : " before IDAT"));
            // The colour chunks stand before the image data in both variants; only the chunk under
            // test changes sides.
            const std::string sent =
                afterData ? CaptureWith(colour, c.chunk) : CaptureWith(colour + c.chunk, "");
            std::string id;
            const std::string stored = Stored(server, sent, &id);
            const auto chunks = ChunksOf(stored);
            // On a refused upload `stored` is the reason text, which has no PNG signature, so the
            // list is empty and the message shows the reason.
            ASSERT_FALSE(chunks.empty()) << stored.substr(0, 200);
            for (const PngChunk& k : chunks) {
                EXPECT_NE(k.type, c.kind);
                EXPECT_TRUE(k.crcOk) << k.type;
            }
            // Nothing of the removed chunk's data is left anywhere in the file.
            EXPECT_EQ(stored.find(c.chunk.substr(8, c.chunk.size() - 12)), std::string::npos);
            // Exactly one chunk is gone, framing included: for the 7-byte tIME that is 19 bytes.
            EXPECT_EQ(stored.size(), sent.size() - c.chunk.size());
            EXPECT_NE(stored.find(colour), std::string::npos) << "the colour chunks must stay as sent";
            EXPECT_EQ(Decoded(stored), Decoded(sent));
            // Without this, two failed decodes would satisfy the comparison above.
            EXPECT_FALSE(Decoded(stored).empty());
            // The row, the list and what is served agree on the stored size.
            EXPECT_NE(server.tool("list").find(id), std::string::npos);
            // The tabs tie the match to a whole column; a bare 1234 would also be found inside
            // 51234.
            EXPECT_NE(server.tool("list").find("\t" + std::to_string(stored.size()) + "\t"),
                      std::string::npos);
        }
    }
}

TEST_F(Metadata, AllKindsTogetherAndBytesAfterIendLeaveOnlyTheImage) {
    const std::string text = Chunk("tEXt", std::string("Software\0Greenshot", 18));
    const std::string itxt = Chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta/>", 34));
    const std::string sent = CaptureWith(text + Chunk("tIME", kTime) + Chunk("eXIf", kExif),
                                         itxt + Chunk("zTXt", std::string("Raw\0\0", 5) + Deflated(40))) +
                             "<html>appended</html>";
    const std::string plain = CaptureWith("", "");
    WarehouseProcess server;
    const std::string stored = Stored(server, sent);
    // Equality with the bare capture shows more than the absence of the text: the image data was
    // not encoded anew, and the bytes after IEND are gone.
    EXPECT_EQ(stored, plain);
    // Small files, so the whole spool-to-images path ran through the cut and the truncate together.
    for (const std::string& name : server.files("images"))
        EXPECT_EQ(ReadFile(server.data() + "/images/" + name).find("Greenshot"), std::string::npos);
}

TEST_F(Metadata, KeepMetadataStoresTheUploadAsSent) {
    const std::string sent = CaptureWith(Chunk("tEXt", std::string("Author\0kim", 10)) + Chunk("tIME", kTime),
                                         Chunk("eXIf", kExif));
    // The upload carries chunks that the tests above see removed, so equality here can only come
    // from the option.
    WarehouseProcess server({"--keep-metadata"});
    EXPECT_EQ(Stored(server, sent), sent);
}

TEST_F(Metadata, AnUploadWithoutMetadataIsStoredUntouched) {
    const std::string sent = MakePng(300, 200, 9);
    WarehouseProcess server;
    Http http;
    std::string id;
    EXPECT_EQ(Stored(server, sent, &id), sent);
    // The announced length has to be that of the stored file, not only the body that Stored
    // compared.
    const Reply head = http.get(server.url("/i/" + id + ".png"), {}, true);
    EXPECT_EQ(head.header("content-length"), std::to_string(sent.size()));
}

}  // namespace
