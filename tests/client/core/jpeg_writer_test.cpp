#include "core/output/jpeg_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "core/error.h"
#include "core/image/pixel_buffer.h"
#include "core/io/byte_sink.h"
#include "test_images.h"

namespace {

using ::testing::ElementsAre;
using tivolen::image::PixelBuffer;
using tivolen::io::VectorSink;
using tivolen::output::WriteJpeg;
using tivolen::output::detail::JpegDct;
using namespace tivolen::testing;

std::string Named(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

Bytes Jpeg(const PixelBuffer& img, int quality) {
    VectorSink sink;
    WriteJpeg(img, quality, sink);
    return sink.bytes;
}

// The image as 8-bit red, green, blue, read pixel by pixel: what the encoder should be fed.
Bytes RgbPixels(const PixelBuffer& img) {
    Bytes rgb;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const auto c = img.pixel(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    return rgb;
}

// libjpeg driven directly through its own memory destination, with the settings the program
// promises: defaults, quality with baseline forced, and the chosen DCT.
Bytes ReferenceJpeg(const PixelBuffer& img, int quality, J_DCT_METHOD dct) {
    Bytes rgb = RgbPixels(img);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width());
    cinfo.image_height = static_cast<JDIMENSION>(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = dct;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[3 * static_cast<std::size_t>(cinfo.next_scanline) * cinfo.image_width];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// The marker codes from the start of image up to the scan, then the last one.
std::vector<int> Markers(const Bytes& j) {
    std::vector<int> markers;
    std::size_t at = 0;
    while (at + 4 <= j.size() && j[at] == 0xFF) {
        const int code = j[at + 1];
        markers.push_back(code);
        if (code == 0xD8) {
            at += 2;
            continue;
        }
        if (code == 0xDA) break;
        at += 2 + ((j[at + 2] << 8) | j[at + 3]);
    }
    if (j.size() >= 2 && j[j.size() - 2] == 0xFF) markers.push_back(j.back());
    return markers;
}

struct Decoded {
    int width = 0, height = 0;
    bool jfif = false, progressive = false, arithmetic = false;
    int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
    int components = 0, restartInterval = -1;
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    std::vector<int> sampling;            // h, v of each component
    std::vector<std::vector<int>> quant;  // each table's 64 steps
    Bytes rgb;
};

Decoded Decode(const Bytes& j) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, j.data(), static_cast<unsigned long>(j.size()));
    jpeg_read_header(&cinfo, TRUE);
    Decoded d;
    d.jfif = cinfo.saw_JFIF_marker;
    d.jfifMajor = cinfo.JFIF_major_version;
    d.jfifMinor = cinfo.JFIF_minor_version;
    d.densityUnit = cinfo.density_unit;
    d.xDensity = cinfo.X_density;
    d.yDensity = cinfo.Y_density;
    d.progressive = cinfo.progressive_mode;
    d.arithmetic = cinfo.arith_code;
    d.components = cinfo.num_components;
    d.colourSpace = cinfo.jpeg_color_space;
    d.restartInterval = static_cast<int>(cinfo.restart_interval);
    for (int c = 0; c < cinfo.num_components; ++c) {
        d.sampling.push_back(cinfo.comp_info[c].h_samp_factor);
        d.sampling.push_back(cinfo.comp_info[c].v_samp_factor);
    }
    for (const JQUANT_TBL* t : cinfo.quant_tbl_ptrs) {
        if (t == nullptr) continue;
        d.quant.emplace_back(std::begin(t->quantval), std::end(t->quantval));
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(3 * static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.rgb[3 * static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// ---- qualities -----------------------------------------------------------------------------

struct QualityCase {
    int quality;
    int lumaDcStep;  // the standard luminance table's 16, scaled as libjpeg scales for quality
};

class JpegQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(JpegQuality, IsABaselineJfifWithTheScaledTables) {
    const PixelBuffer img = PhotoImage(61, 37, 32);
    const Bytes jpeg = Jpeg(img, GetParam().quality);

    // SOI, APP0, two DQT, SOF0, four DHT, SOS ... EOI
    EXPECT_THAT(Markers(jpeg), ElementsAre(0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9));
    const Decoded d = Decode(jpeg);
    EXPECT_TRUE(d.jfif);
    EXPECT_EQ(d.jfifMajor, 1);
    EXPECT_EQ(d.jfifMinor, 1);
    EXPECT_EQ(d.densityUnit, 0);
    EXPECT_EQ(d.xDensity, 1);
    EXPECT_EQ(d.yDensity, 1);
    EXPECT_FALSE(d.progressive);
    EXPECT_FALSE(d.arithmetic);
    EXPECT_EQ(d.restartInterval, 0);
    EXPECT_EQ(d.colourSpace, JCS_YCbCr);
    EXPECT_THAT(d.sampling, ElementsAre(2, 2, 1, 1, 1, 1));
    ASSERT_EQ(d.quant.size(), 2u);
    EXPECT_EQ(d.quant[0][0], GetParam().lumaDcStep);
    if (GetParam().quality == 100) {
        for (const auto& table : d.quant)
            EXPECT_EQ(std::set<int>(table.begin(), table.end()), std::set<int>{1});
    }

    ASSERT_EQ(d.width, img.width());
    ASSERT_EQ(d.height, img.height());
    const Bytes source = RgbPixels(img);
    long error = 0;
    for (std::size_t i = 0; i < source.size(); ++i) error += std::abs(int{source[i]} - int{d.rgb[i]});
    EXPECT_LT(static_cast<double>(error) / static_cast<double>(source.size()), 6.0)
        << "mean error per channel";
}

INSTANTIATE_TEST_SUITE_P(OfferedQualities, JpegQuality,
                         ::testing::Values(QualityCase{100, 1}, QualityCase{90, 3}, QualityCase{80, 6},
                                           QualityCase{70, 10}, QualityCase{60, 13}),
                         [](const auto& tp) { return Named("Q", tp.param.quality); });

TEST(JpegWriter, EachOfferedQualityGivesADifferentFile) {
    const PixelBuffer img = PhotoImage(61, 37, 32);
    std::vector<Bytes> files;
    for (int q : {100, 90, 80, 70, 60}) files.push_back(Jpeg(img, q));
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j) EXPECT_NE(files[i], files[j]) << i << " vs " << j;
}

// ---- every screen depth, float DCT -------------------------------------------------------

class JpegDepth : public ::testing::TestWithParam<int> {};

TEST_P(JpegDepth, MatchesLibjpegWithTheFloatDctOnThePixelsColours) {
    const PixelBuffer img = PhotoImage(61, 37, GetParam());
    const Bytes jpeg = Jpeg(img, 80);
    EXPECT_EQ(jpeg, ReferenceJpeg(img, 80, JDCT_FLOAT));
    EXPECT_NE(jpeg, ReferenceJpeg(img, 80, JDCT_ISLOW)) << "the integer DCT must not be in use";

    VectorSink integer;
    tivolen::output::detail::WriteJpeg(img, 80, integer, JpegDct::kIntegerSlow);
    EXPECT_EQ(integer.bytes, ReferenceJpeg(img, 80, JDCT_ISLOW));
}

INSTANTIATE_TEST_SUITE_P(Screens, JpegDepth, ::testing::Values(32, 24, 16, 8, 4, 1),
                         [](const auto& tp) { return Named("Bits", tp.param); });

TEST(JpegWriter, CompressorFailureCarriesLibjpegsMessageCode) {
    const PixelBuffer tooWide(JPEG_MAX_DIMENSION + 1, 1, 32);
    VectorSink sink;
    try {
        WriteJpeg(tooWide, 80, sink);
        FAIL() << "no error";
    } catch (const tivolen::Error& e) {
        EXPECT_EQ(std::string(e.what()), Named("JPEG error #", JERR_IMAGE_TOO_BIG));
    }
    EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace
