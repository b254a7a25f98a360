// Single-channel blocks: exact where the palettes allow, never worse than the
// plain two-candidate choice (min/max in both modes), texels outside the
// image ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codecs/bcn/bcn_block.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"

namespace {

// Squared error summed only over texels whose mask bit is set, with bit t standing for texel t.
// The largest possible total is 16 × 255² = 1,040,400, which fits easily in an int.
int BlockError(const uint8_t block[8], const uint8_t v[16], uint32_t mask = 0xFFFF)
{
    uint8_t d[16];
    bcntest::DecodeChannelBlock(block, d);
    int e = 0;
    for (int t = 0; t < 16; ++t) {
        if ((mask >> t) & 1)
            e += (d[t] - v[t]) * (d[t] - v[t]);
    }
    return e;
}

// Error of the best codes for fixed endpoint bytes.
int ErrorWithEndpoints(int e0, int e1, const uint8_t v[16])
{
    // Endpoint bytes go in bytes 0 and 1. Bytes 2 to 7 hold sixteen 3-bit codes, 48 bits in all,
    // which are rewritten for each probe.
    uint8_t block[8] = {static_cast<uint8_t>(e0), static_cast<uint8_t>(e1), 0, 0, 0, 0, 0, 0};
    uint8_t pal[8];
    // Eight probe decodes read the palette back from the test decoder rather than computing it
    // here, so the baseline follows the decoder's own arithmetic.
    for (int k = 0; k < 8; ++k) {
        // Decode a block with every texel on code k to learn the palette.
        uint64_t bits = 0;
        // Texel t uses bits 3t to 3t+2. For example, k = 5 on texel 2 sets bits 6 and 8.
        for (int t = 0; t < 16; ++t)
            bits |= static_cast<uint64_t>(k) << (3 * t);
        // The low 48 bits are stored little-endian across bytes 2 to 7.
        for (int i = 0; i < 6; ++i)
            block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
        uint8_t d[16];
        bcntest::DecodeChannelBlock(block, d);
        pal[k] = d[0];
    }
    int e = 0;
    for (int t = 0; t < 16; ++t) {
        // 1 << 30 is larger than any single squared difference, which is at most 65,025.
        int best = 1 << 30;
        for (int k = 0; k < 8; ++k)
            best = std::min(best, (pal[k] - v[t]) * (pal[k] - v[t]));
        e += best;
    }
    return e;
}

TEST(BcnChannelBlock, ExactWhereThePaletteAllows)
{
    std::mt19937 rng(1);
    for (int trial = 0; trial < 1500; ++trial) {
        uint8_t v[16];
        const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        // Kinds cycle by trial: a constant block, two values, or two values plus both extremes.
        // Each kind must decode with zero error.
        const int kind = trial % 3;
        for (int t = 0; t < 16; ++t) {
            const uint32_t r = rng() % 4;
            if (kind == 0)
                v[t] = static_cast<uint8_t>(trial % 256);  // constant
            if (kind == 1)
                v[t] = r & 1 ? a : b;  // two values
            if (kind == 2)
                v[t] = r == 0 ? 0 : r == 1 ? 255 : r == 2 ? a : b;  // two values plus 0 and 255
        }
        uint8_t block[8];
        qzbcn::EncodeChannelBlock(v, 0xFFFF, block);
        ASSERT_EQ(BlockError(block, v), 0) << "trial " << trial;
    }
}

// The baseline is the better of two plain fits. One uses the overall max then min as endpoint
// bytes. The other uses the smallest then largest texel other than 0 and 255, in the opposite byte
// order.
TEST(BcnChannelBlock, NeverWorseThanMinMaxInBothModes)
{
    std::mt19937 rng(2);
    for (int trial = 0; trial < 3000; ++trial) {
        uint8_t v[16];
        const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 200);
        for (int t = 0; t < 16; ++t) {
            // Odd trials scatter values within about ±spread/2 of base. Even trials form a ramp;
            // for example, base 100 and spread 32 give texel 5 the value 100 + 160/16 = 110.
            int x = trial % 2 ? base + static_cast<int>(rng() % spread) - spread / 2 : base + (t * spread) / 16;
            // Roughly one texel in ten is forced to 0 or 255 so that the extremes are exercised.
            if (rng() % 10 == 0)
                x = rng() % 2 ? 0 : 255;
            v[t] = static_cast<uint8_t>(std::clamp(x, 0, 255));
        }
        const int lo = *std::min_element(v, v + 16), hi = *std::max_element(v, v + 16);
        int mid_lo = 255, mid_hi = 0;
        for (uint8_t x : v) {
            if (x != 0 && x != 255) {
                mid_lo = std::min<int>(mid_lo, x);
                mid_hi = std::max<int>(mid_hi, x);
            }
        }
        // When hi equals lo the block is constant, so the baseline of 0 demands an exact encoding.
        int baseline = hi > lo ? ErrorWithEndpoints(hi, lo, v) : 0;
        // This is false only when every texel is 0 or 255, which leaves no middle values to fit.
        if (mid_lo <= mid_hi)
            baseline = std::min(baseline, ErrorWithEndpoints(mid_lo, mid_hi, v));
        uint8_t block[8];
        qzbcn::EncodeChannelBlock(v, 0xFFFF, block);
        ASSERT_LE(BlockError(block, v), baseline) << "trial " << trial;
    }
}

TEST(BcnChannelBlock, TexelsOutsideTheImageDoNotSteerTheFit)
{
    std::mt19937 rng(4);
    for (int trial = 0; trial < 300; ++trial) {
        // Bit 15 is forced so that at least one texel lies inside the image. Blocks a and b agree
        // inside the mask and differ outside it.
        const uint32_t mask = (rng() & 0xFFFF) | 0x8000u;
        uint8_t a[16], b[16];
        for (int t = 0; t < 16; ++t) {
            a[t] = static_cast<uint8_t>(rng());
            b[t] = (mask >> t) & 1 ? a[t] : static_cast<uint8_t>(rng());
        }
        uint8_t ba[8], bb[8];
        qzbcn::EncodeChannelBlock(a, mask, ba);
        qzbcn::EncodeChannelBlock(b, mask, bb);
        ASSERT_EQ(ba[0], bb[0]);
        ASSERT_EQ(ba[1], bb[1]);
        uint8_t da[16], db[16];
        bcntest::DecodeChannelBlock(ba, da);
        bcntest::DecodeChannelBlock(bb, db);
        for (int t = 0; t < 16; ++t) {
            if ((mask >> t) & 1) {
                ASSERT_EQ(da[t], db[t]);
            }
        }
    }
}

}  // namespace
