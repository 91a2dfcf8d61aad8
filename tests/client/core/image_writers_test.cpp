// What the PNG, BMP and JPEG writers share: no bytes for an image without pixels, and a failing
// sink's error reaching the caller unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "core/output/bmp_writer.h"
#include "core/output/jpeg_writer.h"
#include "core/output/png_writer.h"
#include "test_images.h"

namespace {

using tivolen::image::PixelBuffer;
using tivolen::io::ByteSink;
using tivolen::io::VectorSink;
using namespace tivolen::testing;

struct Writer {
    const char* name;
    std::function<void(const PixelBuffer&, ByteSink&)> write;
};

const Writer kWriters[] = {
    {"Png", [](const PixelBuffer& img, ByteSink& sink) { tivolen::output::WritePng(img, sink); }},
    // The same writer deflating in bands on worker threads, which must stop when the sink fails.
    {"PngBands",
     [](const PixelBuffer& img, ByteSink& sink) {
         tivolen::output::detail::WritePng(img, sink, {3, 5});
     }},
    {"Bmp", [](const PixelBuffer& img, ByteSink& sink) { tivolen::output::WriteBmp(img, sink); }},
    {"Jpeg", [](const PixelBuffer& img, ByteSink& sink) { tivolen::output::WriteJpeg(img, 90, sink); }},
};

std::string WriterName(const ::testing::TestParamInfo<Writer>& tp) {
    return tp.param.name;
}

class ImageWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(ImageWriter, WritesNothingForAnImageWithoutPixels) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
        for (int bpp : {32, 8}) {
            VectorSink sink;
            GetParam().write(PixelBuffer(w, h, bpp), sink);
            EXPECT_TRUE(sink.bytes.empty()) << w << "x" << h << "x" << bpp;
        }
    }
}

// The sink gives up at several points: before the first byte, inside the headers, in the middle
// of the pixel data and one byte short of the end. The error must arrive as the sink raised it,
// after exactly the bytes the sink accepted.
TEST_P(ImageWriter, PassesOnTheSinksWriteError) {
    const PixelBuffer img = PhotoImage(300, 200, 32);
    VectorSink whole;
    GetParam().write(img, whole);
    const std::size_t full = whole.bytes.size();
    ASSERT_GT(full, 100u);

    for (std::size_t limit : {std::size_t{0}, std::size_t{20}, full / 2, full - 1}) {
        FailingSink sink(limit);
        try {
            GetParam().write(img, sink);
            ADD_FAILURE() << "no error with a limit of " << limit;
        } catch (const tivolen::Error& e) {
            EXPECT_EQ(std::string(e.what()), tivolen::io::kStreamWriteError);
        }
        EXPECT_LE(sink.bytes.size(), limit);
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.bytes.begin()))
            << "limit " << limit;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ImageWriter, ::testing::ValuesIn(kWriters), WriterName);

}  // namespace
