// What a hidden or cropped-away area held must not reach any delivered byte: two pictures that
// differ only there give the same files in every format and the same clipboard data, and a
// crop's file is the file of the crop alone.
#include <gtest/gtest.h>

#include <cstring>

#include "core/edit/flatten.h"
#include "core/output/bmp_writer.h"
#include "core/output/clipboard_image.h"
#include "core/output/gif_writer.h"
#include "core/output/jpeg_writer.h"
#include "core/output/png_writer.h"
#include "edit_test_support.h"
#include "test_images.h"

namespace tivolen::edit {
namespace {

using testing::Bytes;
using testing::kBlack;
using testing::kRed;
using testing::MakeObject;
using testing::SetPixel;

// Every delivered form of one flattened picture.
struct Delivered {
    Bytes png, bmp, jpeg, gif, dibV5;
};

Delivered Deliver(const Document& doc) {
    const image::PixelBuffer flat = Flatten(doc);
    Delivered d;
    io::VectorSink png, bmp, jpeg, gif;
    output::WritePng(flat, png);
    output::WriteBmp(flat, bmp);
    output::WriteJpeg(flat, 90, jpeg);
    output::GifWriter().write(flat, gif);
    d.png = png.bytes;
    d.bmp = bmp.bytes;
    d.jpeg = jpeg.bytes;
    d.gif = gif.bytes;
    d.dibV5 = output::MakeDibV5(flat);
    return d;
}

void ExpectSameDelivery(const Delivered& a, const Delivered& b) {
    EXPECT_EQ(a.png, b.png);
    EXPECT_EQ(a.bmp, b.bmp);
    EXPECT_EQ(a.jpeg, b.jpeg);
    EXPECT_EQ(a.gif, b.gif);
    EXPECT_EQ(a.dibV5, b.dibV5);
}

// A colour no system palette entry has, so that its absence from the GIF's table means it was
// never among the picture's colours.
constexpr Color kSecret{17, 201, 93};

// The picture with every pixel inside the rectangles replaced by noise and the secret colour.
image::PixelBuffer WithSecretsIn(image::PixelBuffer picture, std::initializer_list<EdgeRect> areas,
                                 std::uint64_t seed) {
    testing::Rng rng(seed);
    for (const EdgeRect& r : areas)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                SetPixel(picture, x, y,
                         (x + y) % 3 == 0 ? kSecret : Color{rng.Byte(), rng.Byte(), rng.Byte()});
    return picture;
}

bool GifTableHolds(const Bytes& gif, Color c) {
    // One frame with a local table of 256 entries right after the 10-byte image descriptor.
    const std::size_t table = 13 + 10;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t* e = gif.data() + table + 3 * i;
        if (e[0] == c.r && e[1] == c.g && e[2] == c.b) return true;
    }
    return false;
}

struct HidingCase {
    const char* what;
    std::vector<Object> objects;
    std::vector<EdgeRect> hidden;  // where the two pictures may differ
};

TEST(EditSafety, PicturesDifferingOnlyWhereHiddenDeliverTheSameBytes) {
    const HidingCase cases[] = {
        {"a hide box", {MakeObject(ObjectKind::HideBox, {{30, 20}, {89, 59}}, kBlack)}, {{30, 20, 90, 60}}},
        {"a coloured hide box",
         {MakeObject(ObjectKind::HideBox, {{30, 20}, {89, 59}}, {255, 255, 255})},
         {{30, 20, 90, 60}}},
        {"a mosaic", {MakeObject(ObjectKind::Mosaic, {{30, 20}, {89, 59}})}, {{30, 20, 90, 60}}},
        {"a mosaic at the picture's edge",
         {MakeObject(ObjectKind::Mosaic, {{0, 0}, {50, 40}})},
         {{0, 0, 51, 41}}},
        {"a mosaic whose border lies under a box",
         {MakeObject(ObjectKind::HideBox, {{20, 10}, {100, 25}}, kBlack),
          MakeObject(ObjectKind::Mosaic, {{30, 26}, {89, 69}})},
         {{20, 10, 101, 26}, {30, 26, 90, 70}}},
        {"overlapping mosaics",
         {MakeObject(ObjectKind::Mosaic, {{10, 10}, {60, 50}}),
          MakeObject(ObjectKind::Mosaic, {{40, 30}, {110, 80}})},
         {{10, 10, 61, 51}, {40, 30, 111, 81}}},
        {"a mosaic beside a later box over its border",
         {MakeObject(ObjectKind::Mosaic, {{10, 10}, {60, 50}}),
          MakeObject(ObjectKind::HideBox, {{61, 0}, {80, 89}}, kBlack)},
         {{10, 10, 61, 51}, {61, 0, 81, 90}}},
        {"a mosaic entirely fenced in by later boxes",
         {MakeObject(ObjectKind::Mosaic, {{20, 20}, {50, 50}}),
          MakeObject(ObjectKind::HideBox, {{10, 10}, {60, 19}}, kBlack),
          MakeObject(ObjectKind::HideBox, {{10, 51}, {60, 60}}, kBlack),
          MakeObject(ObjectKind::HideBox, {{10, 20}, {19, 50}}, kBlack),
          MakeObject(ObjectKind::HideBox, {{51, 20}, {60, 50}}, kBlack)},
         {{10, 10, 61, 61}}},
        {"marks drawn across hidden areas",
         {MakeObject(ObjectKind::Highlighter, {{0, 40}, {119, 45}}, {255, 255, 0}),
          MakeObject(ObjectKind::Mosaic, {{30, 20}, {89, 59}}),
          MakeObject(ObjectKind::Arrow, {{5, 5}, {110, 80}}, kRed, LineWidth::Thick),
          MakeObject(ObjectKind::HideBox, {{95, 60}, {119, 89}}, kBlack),
          MakeObject(ObjectKind::Ellipse, {{20, 10}, {100, 70}}, {0, 0, 255})},
         {{30, 20, 90, 60}, {95, 60, 120, 90}}},
    };
    const image::PixelBuffer photo = testing::PhotoImage(120, 90, 32);
    for (const HidingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Document a(photo), b(photo);
        {
            image::PixelBuffer pa = photo, pb = photo;
            for (const EdgeRect& r : c.hidden) {
                pa = WithSecretsIn(std::move(pa), {r}, 1);
                pb = WithSecretsIn(std::move(pb), {r}, 2);
            }
            a = Document(std::move(pa));
            b = Document(std::move(pb));
        }
        for (const Object& o : c.objects) {
            a.add(o);
            b.add(o);
        }
        const Delivered da = Deliver(a), db = Deliver(b);
        ExpectSameDelivery(da, db);
        EXPECT_FALSE(GifTableHolds(da.gif, kSecret));
        // And the pictures really did differ before the hiding.
        EXPECT_NE(Deliver(Document(a.base())).png, Deliver(Document(b.base())).png);
    }
}

TEST(EditSafety, TheGifTableIsReducedFromTheFlattenedPicture) {
    // Without hiding, the secret colour is among the picture's few colours and gets its entry;
    // hidden, it has none. The same image, so only the flattening makes the difference.
    image::PixelBuffer picture = testing::SolidImage(64, 48, {200, 200, 200});
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 40; ++x) SetPixel(picture, x, y, kSecret);
    Document plain(picture);
    EXPECT_TRUE(GifTableHolds(Deliver(plain).gif, kSecret));
    Document hidden(picture);
    hidden.add(MakeObject(ObjectKind::HideBox, {{10, 10}, {39, 29}}, kBlack));
    EXPECT_FALSE(GifTableHolds(Deliver(hidden).gif, kSecret));
    Document mosaic(picture);
    mosaic.add(MakeObject(ObjectKind::Mosaic, {{10, 10}, {39, 29}}));
    EXPECT_FALSE(GifTableHolds(Deliver(mosaic).gif, kSecret));
}

image::PixelBuffer Cut(const image::PixelBuffer& picture, EdgeRect r) {
    image::PixelBuffer out(r.right - r.left, r.bottom - r.top, 32);
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(out.row(y - r.top), picture.row(y) + 4 * r.left,
                    static_cast<std::size_t>(out.width()) * 4);
    return out;
}

TEST(EditSafety, ACropDeliversExactlyTheCropsPixels) {
    const image::PixelBuffer photo = testing::PhotoImage(150, 100, 32);
    const EdgeRect crop{25, 15, 105, 75};
    Document doc(photo);
    doc.crop(crop);
    const Delivered cropped = Deliver(doc);
    const Delivered alone = Deliver(Document(Cut(photo, crop)));
    ExpectSameDelivery(cropped, alone);
    // The BMP's header names the crop's size and nothing follows its rows.
    ASSERT_GE(cropped.bmp.size(), 54u);
    EXPECT_EQ(cropped.bmp[18] | cropped.bmp[19] << 8, 80);
    EXPECT_EQ(cropped.bmp[22] | cropped.bmp[23] << 8, 60);
    EXPECT_EQ(cropped.bmp.size(), 54u + 80u * 60u * 4u);
}

TEST(EditSafety, ACroppedMarkedPictureIsTheFileOfItsCropAloneAndIgnoresWhatWasCutAway) {
    const image::PixelBuffer photo = testing::PhotoImage(150, 100, 32);
    const EdgeRect crop{25, 15, 105, 75};
    const std::vector<Object> marks{
        MakeObject(ObjectKind::Arrow, {{0, 0}, {140, 90}}, kRed, LineWidth::Medium),  // reaches outside
        MakeObject(ObjectKind::Mosaic, {{20, 40}, {60, 90}}),                         // across the edge
        MakeObject(ObjectKind::HideBox, {{90, 10}, {120, 30}}, kBlack),
        MakeObject(ObjectKind::Highlighter, {{30, 30}, {100, 35}}, {255, 255, 0}),
    };
    // Outside the crop the two pictures differ completely.
    image::PixelBuffer other = testing::NoiseImage(150, 100, 32, 77);
    for (int y = crop.top; y < crop.bottom; ++y)
        std::memcpy(other.row(y) + 4 * crop.left, photo.row(y) + 4 * crop.left, 80 * 4);
    Document a(photo), b(other);
    for (const Object& o : marks) {
        a.add(o);
        b.add(o);
    }
    a.crop(crop);
    b.crop(crop);
    const Delivered da = Deliver(a);
    ExpectSameDelivery(da, Deliver(b));

    // The file equals one written from the delivered crop's own pixels.
    const image::PixelBuffer flat = Flatten(a);
    ASSERT_EQ(flat.width(), 80);
    ASSERT_EQ(flat.height(), 60);
    io::VectorSink png;
    output::WritePng(Document(flat).base(), png);
    EXPECT_EQ(da.png, png.bytes);
}

TEST(EditSafety, ThePngWrittenAStripAtATimeIsTheFileOfTheWholeFlattening) {
    // Wide enough for writer bands of about a hundred rows, so one strip serves several, and
    // tall enough for several strips; cropped, with marks crossing the strips' edges.
    Document doc(testing::PhotoImage(1610, 900, 32));
    doc.add(MakeObject(ObjectKind::Arrow, {{10, 20}, {1500, 800}}, kRed, LineWidth::Thick));
    doc.add(MakeObject(ObjectKind::Mosaic, {{100, 200}, {400, 600}}));
    doc.add(MakeObject(ObjectKind::Highlighter, {{0, 255}, {1600, 260}}, {255, 255, 0}));
    doc.crop({5, 7, 1605, 890});
    io::VectorSink whole, strips;
    output::WritePng(Flatten(doc), whole);
    FlattenedRows rows(doc);
    EXPECT_EQ(rows.width(), 1600);
    EXPECT_EQ(rows.height(), 883);
    output::WritePng(rows, strips);
    EXPECT_EQ(strips.bytes, whole.bytes);
}

TEST(EditSafety, APngOfAnEditedPictureHoldsOnlyTheImagesOwnChunks) {
    Document doc(testing::PhotoImage(60, 40, 32));
    doc.add(MakeObject(ObjectKind::Mosaic, {{10, 10}, {40, 30}}));
    std::vector<std::string> types;
    for (const auto& chunk : testing::ParsePngChunks(Deliver(doc).png)) types.push_back(chunk.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

}  // namespace
}  // namespace tivolen::edit
