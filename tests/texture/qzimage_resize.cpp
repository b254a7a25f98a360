// Resampling through the four filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "texture/qzimage.h"

namespace {

// Writes 0 or 255 into every component of a w x h 8-bit image, in squares of `cell` pixels: a
// pixel gets 255 when its cell column plus cell row is odd. For example, with cell 2, pixel (3,1)
// lies in cell (1,0) and gets 255. A failed Create is only reported through EXPECT_TRUE, and the
// image is still returned.
qzimage Checkerboard(uint32_t w, uint32_t h, uint32_t components, uint32_t cell)
{
    qzimage image;
    EXPECT_TRUE(image.Create(w, h, components, 8, qzstring("board")));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < components; ++c)
                image.pixels[(uint64_t(y) * w + x) * components + c] = ((x / cell + y / cell) % 2) ? 255 : 0;
    return image;
}

}  // namespace

TEST(qzimage_resize, SameSizeIsACopy)
{
    qzimage source = Checkerboard(5, 3, 2, 1);
    // One byte is set apart from the pattern, so the byte comparison below shows that the pixels
    // were copied rather than drawn again.
    source.pixels[3] = 77;
    // The same width and height, with filter 3, gives back the source's name and component count.
    // A real resize names its result "img" instead.
    const qzimage copy = source.Resize(5, 3, 3);
    EXPECT_TRUE(copy.name == qzstring("board"));
    EXPECT_EQ(copy.components, 2u);
    ASSERT_EQ(copy.pixels.Count(), source.pixels.Count());
    EXPECT_EQ(std::memcmp(copy.pixels.Data(), source.pixels.Data(), source.pixels.Count()), 0);
}

TEST(qzimage_resize, SizesAndFilters)
{
    // Each row resizes a board of 2-pixel cells. Filter 99 lies outside the four filters yet must
    // still give a valid image, and the 1x1 source is enlarged to 4x4.
    struct row {
        uint32_t w, h, components, new_w, new_h;
        int filter;
    } rows[] = {
        {8, 8, 4, 4, 4, 0}, {8, 8, 4, 4, 4, 1}, {8, 8, 4, 4, 4, 2},   {8, 8, 4, 4, 4, 3},   {8, 8, 3, 16, 8, 3},
        {6, 4, 1, 3, 7, 2}, {4, 4, 2, 1, 1, 1}, {5, 3, 3, 12, 9, 99}, {16, 2, 4, 2, 16, 0}, {1, 1, 4, 4, 4, 3},
    };
    for (const row& r : rows) {
        const qzimage source = Checkerboard(r.w, r.h, r.components, 2);
        const qzimage out = source.Resize(r.new_w, r.new_h, r.filter);
        const std::string what = std::to_string(r.w) + "x" + std::to_string(r.h) + " -> " + std::to_string(r.new_w) +
                                 "x" + std::to_string(r.new_h) + " filter " + std::to_string(r.filter);
        ASSERT_TRUE(out.IsValid()) << what;
        EXPECT_EQ(out.width, r.new_w) << what;
        EXPECT_EQ(out.height, r.new_h) << what;
        EXPECT_EQ(out.components, r.components) << what;
        EXPECT_EQ(out.bits, 8u) << what;
        EXPECT_TRUE(out.name == qzstring("img")) << what;
        EXPECT_EQ(out.pixels.Count(), uint64_t(r.new_w) * r.new_h * r.components) << what;
    }
}

TEST(qzimage_resize, NearestAndLinearValues)
{
    // Nearest halving of 2x2 cells picks one sample per cell: an exact
    // 1-pixel checkerboard.
    const qzimage board = Checkerboard(8, 8, 1, 2);
    // With 2x2 cells in an 8x8 source, each output pixel takes one sample from a single source
    // cell, so output (x,y) is 255 exactly when x+y is odd.
    const qzimage nearest = board.Resize(4, 4, 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(nearest.pixels[y * 4 + x], ((x + y) % 2) ? 255 : 0) << x << "," << y;

    // A flat image stays flat under every filter (no drift from the
    // byte/255 round trip).
    qzimage flat;
    ASSERT_TRUE(flat.Create(6, 6, 3, 8, qzstring("flat")));
    std::memset(flat.pixels.Data(), 200, flat.pixels.Count());
    // Filters 0 to 3 each run on the flat image, and every output sample may differ from 200 by at
    // most 1.
    for (int filter : {0, 1, 2, 3}) {
        const qzimage out = flat.Resize(9, 4, filter);
        for (uint64_t i = 0; i < out.pixels.Count(); ++i)
            ASSERT_NEAR(out.pixels[i], 200, 1) << "filter " << filter << " byte " << i;
    }
}

TEST(qzimage_resize, LanczosOvershootIsClampedNotWrapped)
{
    // Hard black/white edges ring under Lanczos: values above 1 and below 0
    // must give 255 and 0, never wrap into dark or bright speckles.
    const qzimage board = Checkerboard(16, 16, 1, 4);
    const qzimage up = board.Resize(40, 40, 3);
    ASSERT_TRUE(up.IsValid());
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            // Centres of the source cells, well away from any edge: the
            // picture there is flat black or white.
            const double sx = x * 16.0 / 40.0, sy = y * 16.0 / 40.0;
            // Only output pixels whose source position lies within half a pixel of a cell's middle
            // (1.5 to 2.5 inside a 4-pixel cell) are checked. For example, x=5 gives sx=2.0 and is
            // checked, while x=3 gives sx=1.2 and is skipped.
            const double fx = std::fmod(sx, 4.0), fy = std::fmod(sy, 4.0);
            if (fx < 1.5 || fx > 2.5 || fy < 1.5 || fy > 2.5)
                continue;
            // This is the same parity rule as Checkerboard, taken at the source cell that holds
            // the position.
            const bool white = ((int(sx) / 4 + int(sy) / 4) % 2) != 0;
            const int v = up.pixels[y * 40 + x];
            if (white)
                EXPECT_GE(v, 200) << x << "," << y;
            else
                EXPECT_LE(v, 55) << x << "," << y;
        }
    }
    // At least one 0 and one 255 must appear, so the overshoot is shown reaching each clamp rather
    // than stopping short of it.
    bool saw_black = false, saw_white = false;
    for (uint64_t i = 0; i < up.pixels.Count(); ++i) {
        saw_black |= up.pixels[i] == 0;
        saw_white |= up.pixels[i] == 255;
    }
    EXPECT_TRUE(saw_black && saw_white) << "overshoot reaches the clamps";
}

TEST(qzimage_resize, InvalidRequestsGiveAnEmptyImage)
{
    const qzimage board = Checkerboard(4, 4, 1, 1);
    EXPECT_FALSE(board.Resize(0, 4, 1).IsValid());
    EXPECT_FALSE(board.Resize(4, 0, 1).IsValid());
    EXPECT_FALSE(board.Resize(70000, 70000, 0).IsValid());  // over the size cap
    EXPECT_FALSE(qzimage().Resize(2, 2, 1).IsValid());

    // 16-bit samples resize by their high byte.
    qzimage wide;
    ASSERT_TRUE(wide.Create(2, 2, 1, 16, qzstring("wide")));
    // Each sample's bytes are 0x11 then 0xC8. An output of 0xC8 throughout shows that the second
    // byte of each pair is the one kept.
    for (int i = 0; i < 4; ++i) {
        wide.pixels[2 * i] = 0x11;
        wide.pixels[2 * i + 1] = 0xC8;
    }
    const qzimage out = wide.Resize(4, 4, 0);
    ASSERT_TRUE(out.IsValid());
    EXPECT_EQ(out.bits, 8u);
    for (uint64_t i = 0; i < out.pixels.Count(); ++i)
        EXPECT_EQ(out.pixels[i], 0xC8);
}
