/*
 * Checks the conversions between colour values, which hold red in the lowest byte, and six-digit
 * hex text, which puts red first. ColorText and SwatchColor are tested separately and then as a
 * round trip. The remaining tests cover the reading for an unreadable pixel, malformed entries and
 * the colours of a list entry.
 */
#include "core/capture/color_picker.h"

#include <gtest/gtest.h>

using namespace tivolen::capture;

TEST(ColorText, IsRedGreenBlueInUppercaseHex) {
    EXPECT_EQ(ColorText(MakeColor(0xFF, 0x80, 0x00)), "FF8000");
    EXPECT_EQ(ColorText(0x000080FF), "FF8000");
    EXPECT_EQ(ColorText(0x00FFFFFF), "FFFFFF");
    EXPECT_EQ(ColorText(0x000000FF), "FF0000");
    EXPECT_EQ(ColorText(0x00000000), "000000");
    EXPECT_EQ(ColorText(0x00ABCDEF), "EFCDAB");
    EXPECT_EQ(ColorText(0x00010203), "030201");
}

TEST(ColorText, AnUnreadablePixelShowsWhite) {
    EXPECT_EQ(ColorText(0xFFFFFFFF), "FFFFFF");
    EXPECT_EQ(ShapeColor(0xFFFFFFFF), 0x00FFFFFFu);
}

TEST(ColorText, ShapeColourIsTheReading) {
    EXPECT_EQ(ShapeColor(0x000080FF), 0x000080FFu);
    EXPECT_EQ(ShapeColor(0x000000FF), 0x000000FFu);
    EXPECT_EQ(ShapeColor(0x00123456), 0x00123456u);
}

TEST(SwatchColor, NamesTheColourOfAWellFormedEntry) {
    EXPECT_EQ(SwatchColor("FF8000"), 0x000080FFu);
    EXPECT_EQ(SwatchColor("FF0000"), 0x000000FFu);
    EXPECT_EQ(SwatchColor("FFFFFF"), 0x00FFFFFFu);
    EXPECT_EQ(SwatchColor("000000"), 0x00000000u);
    EXPECT_EQ(SwatchColor("123456"), 0x00563412u);
    EXPECT_EQ(SwatchColor("abcdef"), 0x00EFCDABu);
}

TEST(SwatchColor, RoundTripsEveryChannel) {
    // Steps of 17 reach both ends of the range, as 255 is 15 * 17. The channels mostly differ, so
    // a swap shows: v = 17 gives 17, 238 and 8.
    for (unsigned v = 0; v < 256; v += 17) {
        const ColorValue c = MakeColor(v, 255 - v, v / 2);
        EXPECT_EQ(SwatchColor(ColorText(c)), c);
    }
}

TEST(SwatchColor, MalformedEntriesAreBlackOrWhatTheirCharactersSay) {
    EXPECT_EQ(SwatchColor(""), 0u);
    // The pairs are joined in reverse order before they are read as one number, so a single bad
    // character makes the whole entry 0, not just its channel.
    EXPECT_EQ(SwatchColor("GG0000"), 0u);
    EXPECT_EQ(SwatchColor("FF 000"), 0u);
    // Characters 5-6, 3-4, 1-2 of "ABC" are "", "C" and "AB": "$CAB".
    EXPECT_EQ(SwatchColor("ABC"), 0xCABu);
    // Only the first six characters count.
    EXPECT_EQ(SwatchColor("FF8000XYZ"), 0x000080FFu);
}

TEST(ColorListEntry, SelectedIsWhiteOnLightBlue) {
    EXPECT_EQ(EntryLookFor(true), (EntryLook{0xFFFFFF, 0xFF9933}));
    EXPECT_EQ(EntryLookFor(false), (EntryLook{0x000000, 0xFFFFFF}));
    // With red in the low byte, 0xFF9933 has full blue and little red; read as RRGGBB it would
    // look orange.
    EXPECT_EQ(RedOf(kSelectedBackground), 0x33u);
    EXPECT_EQ(GreenOf(kSelectedBackground), 0x99u);
    EXPECT_EQ(BlueOf(kSelectedBackground), 0xFFu);
}
