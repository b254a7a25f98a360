// DXT block decoding against hand-computed palettes and the decodes of the
// format's reference vectors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/paths.h"
#include "texture/qzimage_dxt.h"

namespace {

using rgba = std::array<uint8_t, 4>;

// A block whose sixteen pixels use palette entries 0, 1, 2, 3 in turn.
constexpr uint32_t kIndicesInTurn = 0xE4E4E4E4;  // 11 10 01 00 per row

std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices)
{
    return {uint8_t(c0),           uint8_t(c0 >> 8),       uint8_t(c1),           uint8_t(c1 >> 8), uint8_t(indices),
            uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

std::vector<rgba> FirstRow(const std::vector<uint8_t>& out)
{
    std::vector<rgba> row;
    for (int x = 0; x < 4; ++x)
        row.push_back(rgba{out[x * 4], out[x * 4 + 1], out[x * 4 + 2], out[x * 4 + 3]});
    return row;
}

}  // namespace

TEST(qzimage_dxt, ColorPalettesInBothModes)
{
    struct row {
        const char* name;
        uint16_t c0, c1;
        std::vector<rgba> dxt1;   // palette entries 0..3 as DXT1 decodes them
        std::vector<rgba> dxt35;  // as the DXT3/DXT5 colour half decodes them
    } rows[] = {
        // c0 > c1: four colours in both.
        {"white_black",
         0xFFFF,
         0x0000,
         {{255, 255, 255, 0}, {0, 0, 0, 0}, {170, 170, 170, 0}, {85, 85, 85, 0}},
         {{255, 255, 255, 0}, {0, 0, 0, 0}, {170, 170, 170, 0}, {85, 85, 85, 0}}},
        // c0 < c1: DXT1 takes three colours and black, DXT3/5 stays four-colour.
        {"black_white",
         0x0000,
         0xFFFF,
         {{0, 0, 0, 0}, {255, 255, 255, 0}, {127, 127, 127, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {255, 255, 255, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}}},
        // c0 == c1 is three-colour mode for DXT1.
        {"equal",
         0x8410,
         0x8410,
         {{132, 130, 132, 0}, {132, 130, 132, 0}, {132, 130, 132, 0}, {0, 0, 0, 0}},
         {{132, 130, 132, 0}, {132, 130, 132, 0}, {132, 130, 132, 0}, {132, 130, 132, 0}}},
        // Pure channels: red 0xF800 over blue 0x001F (c0 > c1), widened by
        // bit replication, thirds truncated.
        {"red_blue",
         0xF800,
         0x001F,
         {{255, 0, 0, 0}, {0, 0, 255, 0}, {170, 0, 85, 0}, {85, 0, 170, 0}},
         {{255, 0, 0, 0}, {0, 0, 255, 0}, {170, 0, 85, 0}, {85, 0, 170, 0}}},
        // r5 = 1, g6 = 1, b5 = 1 over green 0x07E0 (c0 > c1): the low
        // bits widen by replication.
        {"low_green",
         0x0821,
         0x07E0,
         {{8, 4, 8, 0}, {0, 255, 0, 0}, {5, 87, 5, 0}, {2, 171, 2, 0}},
         {{8, 4, 8, 0}, {0, 255, 0, 0}, {5, 87, 5, 0}, {2, 171, 2, 0}}},
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> block = ColorBlock(r.c0, r.c1, kIndicesInTurn);
        std::vector<uint8_t> out(4 * 4 * 4, 0xEE);
        ASSERT_TRUE(DecodeDxt1Blocks(block.data(), block.size(), 4, 4, out.data()));
        EXPECT_EQ(FirstRow(out), r.dxt1) << r.name << " dxt1";
        std::vector<uint8_t> block16(8, 0x77);  // the alpha half is not looked at
        block16.insert(block16.end(), block.begin(), block.end());
        std::fill(out.begin(), out.end(), 0xEE);
        ASSERT_TRUE(DecodeDxt35ColorBlocks(block16.data(), block16.size(), 4, 4, out.data()));
        EXPECT_EQ(FirstRow(out), r.dxt35) << r.name << " dxt3/5";
    }
}

TEST(qzimage_dxt, IndicesAndBlockOrder)
{
    // Two blocks side by side on an 8x4 image: left all entry 1, right
    // entry 0 except pixel (1, 2) of the block, which takes entry 3.
    std::vector<uint8_t> blocks = ColorBlock(0xFFFF, 0x0000, 0x55555555);
    const std::vector<uint8_t> right = ColorBlock(0xF800, 0x0000, 3u << (2 * (4 * 2 + 1)));
    blocks.insert(blocks.end(), right.begin(), right.end());
    std::vector<uint8_t> out(8 * 4 * 4);
    ASSERT_TRUE(DecodeDxt1Blocks(blocks.data(), blocks.size(), 8, 4, out.data()));
    auto at = [&](int x, int y) {
        return rgba{out[(y * 8 + x) * 4], out[(y * 8 + x) * 4 + 1], out[(y * 8 + x) * 4 + 2], out[(y * 8 + x) * 4 + 3]};
    };
    EXPECT_EQ(at(0, 0), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(3, 3), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(4, 0), (rgba{255, 0, 0, 0}));
    EXPECT_EQ(at(5, 2), (rgba{85, 0, 0, 0}));
    EXPECT_EQ(at(7, 3), (rgba{255, 0, 0, 0}));
}

TEST(qzimage_dxt, AlphaHalves)
{
    // DXT3: explicit 4-bit alpha, texel t in nibble t, low nibble first.
    std::vector<uint8_t> dxt3 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    dxt3.resize(16, 0);
    std::vector<uint8_t> out(64, 0);
    ASSERT_TRUE(DecodeDxt3AlphaBlocks(dxt3.data(), dxt3.size(), 4, 4, out.data()));
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(out[t * 4 + 3], t * 17) << "texel " << t;
    EXPECT_EQ(out[0], 0) << "colour bytes untouched";

    // DXT5: eight-value mode (a0 > a1) and six-value mode with 0 and 255.
    struct row {
        const char* name;
        uint8_t a0, a1;
        std::array<uint8_t, 8> palette;
    } rows[] = {
        {"eight", 200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},
        {"six", 10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},
        {"equal", 90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
    };
    for (const row& r : rows) {
        // Texel t takes code t % 8: the 48 index bits hold 0,1,..7,0,1,..7.
        uint64_t bits = 0;
        for (int t = 0; t < 16; ++t)
            bits |= uint64_t(t % 8) << (3 * t);
        std::vector<uint8_t> block = {r.a0, r.a1};
        for (int i = 0; i < 6; ++i)
            block.push_back(uint8_t(bits >> (8 * i)));
        block.resize(16, 0);
        std::fill(out.begin(), out.end(), 0);
        ASSERT_TRUE(DecodeDxt5AlphaBlocks(block.data(), block.size(), 4, 4, out.data()));
        for (int t = 0; t < 16; ++t)
            EXPECT_EQ(out[t * 4 + 3], r.palette[t % 8]) << r.name << " texel " << t;
    }
}

TEST(qzimage_dxt, SizesAndShortInput)
{
    const std::vector<uint8_t> blocks(4 * 8, 0xFF);  // 2x2 blocks of DXT1
    std::vector<uint8_t> out(7 * 6 * 4 + 4, 0xAB);   // one guard pixel past the image
    // 7x6 needs 2x2 blocks: the edge blocks are cut, nothing written past.
    ASSERT_TRUE(DecodeDxt1Blocks(blocks.data(), blocks.size(), 7, 6, out.data()));
    EXPECT_EQ(out[7 * 6 * 4], 0xAB);
    EXPECT_FALSE(DecodeDxt1Blocks(blocks.data(), blocks.size() - 1, 7, 6, out.data()));
    EXPECT_FALSE(DecodeDxt1Blocks(blocks.data(), blocks.size(), 9, 8, out.data()));
    EXPECT_FALSE(DecodeDxt1Blocks(blocks.data(), blocks.size(), 0, 4, out.data()));
    EXPECT_FALSE(DecodeDxt35ColorBlocks(blocks.data(), blocks.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecodeDxt5AlphaBlocks(nullptr, 0, 4, 4, out.data()));
    EXPECT_EQ(DxtBlocksSize(7, 6, 8), 32u);
    EXPECT_EQ(DxtBlocksSize(1, 1, 16), 16u);
}

// The reference decodes (bit replication, truncated thirds): BC1
// colour, and BC3 colour plus interpolated alpha, including sizes that are
// not multiples of 4.
TEST(qzimage_dxt, MatchesTheReferenceDecodes)
{
    struct row {
        const char* stem;
        uint32_t w, h;
        bool bc3;
    } rows[] = {{"grad64.bc1", 64, 64, false}, {"edge13x7.bc1", 13, 7, false}, {"alpha20x12.bc1", 20, 12, false},
                {"grad64.bc3", 64, 64, true},  {"edge13x7.bc3", 13, 7, true},  {"alpha20x12.bc3", 20, 12, true}};
    for (const row& r : rows) {
        std::vector<uint8_t> blocks, expected;
        const std::string base = qztest::VectorDir() + "/bcn/" + r.stem;
        ASSERT_TRUE(qztest::ReadBytes(base + ".blocks", blocks)) << base;
        ASSERT_TRUE(qztest::ReadBytes(base + ".decoded.rgba", expected)) << base;
        ASSERT_EQ(expected.size(), size_t(r.w) * r.h * 4);
        std::vector<uint8_t> out(expected.size());
        if (r.bc3) {
            ASSERT_TRUE(DecodeDxt35ColorBlocks(blocks.data(), blocks.size(), r.w, r.h, out.data()));
            ASSERT_TRUE(DecodeDxt5AlphaBlocks(blocks.data(), blocks.size(), r.w, r.h, out.data()));
        } else {
            ASSERT_TRUE(DecodeDxt1Blocks(blocks.data(), blocks.size(), r.w, r.h, out.data()));
        }
        size_t mismatches = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (!r.bc3 && i % 4 == 3)
                continue;  // the colour decoder leaves alpha to the caller
            mismatches += out[i] != expected[i];
        }
        EXPECT_EQ(mismatches, 0u) << r.stem;
    }
}
