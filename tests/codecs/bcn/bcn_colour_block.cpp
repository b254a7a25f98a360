// Colour blocks: single colours as close as the palette allows, two exact
// colours reproduced, portable four-colour order always, and texels outside
// the image kept out of the fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codecs/bcn/bcn_block.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"

namespace {

int Expand(int q, int bits)
{
    return bits == 5 ? (q << 3) | (q >> 2) : (q << 2) | (q >> 4);
}

// Smallest |decoded - v| any four-colour endpoint pair reaches for one
// channel (endpoints and both thirds, truncated as decoders do).
int BestReachable(int v, int bits)
{
    int best = 255;
    for (int qa = 0; qa < (1 << bits); ++qa) {
        for (int qb = 0; qb < (1 << bits); ++qb) {
            const int a = Expand(qa, bits), b = Expand(qb, bits);
            for (int p : {a, b, (2 * a + b) / 3, (a + 2 * b) / 3})
                best = std::min(best, std::abs(p - v));
        }
    }
    return best;
}

void Decode(const uint8_t block[8], uint8_t px[16][4])
{
    bcntest::DecodeColourBlock(block, true, false, px);
}

// The order rule every decoder agrees on: color0 > color1, or equal words
// with every code 0.
void ExpectPortable(const uint8_t block[8])
{
    const int w0 = block[0] | (block[1] << 8), w1 = block[2] | (block[3] << 8);
    if (w0 == w1) {
        EXPECT_EQ(block[4] | block[5] | block[6] | block[7], 0);
    } else {
        EXPECT_GT(w0, w1);
    }
}

TEST(BcnColourBlock, SingleColoursAreAsCloseAsThePaletteAllows)
{
    for (int bits : {5, 6}) {
        const int channel = bits == 6 ? 1 : 0;
        for (int v = 0; v < 256; ++v) {
            uint8_t rgb[16][3];
            for (auto& t : rgb) {
                t[0] = t[1] = t[2] = 0;
                t[channel] = static_cast<uint8_t>(v);
            }
            uint8_t block[8];
            qzbcn::EncodeColourBlock(rgb, 0xFFFF, block);
            ExpectPortable(block);
            uint8_t px[16][4];
            Decode(block, px);
            const int reachable = BestReachable(v, bits);
            for (int t = 0; t < 16; ++t) {
                ASSERT_EQ(std::abs(px[t][channel] - v), reachable) << "bits " << bits << " value " << v;
                for (int other = 0; other < 3; ++other) {
                    if (other != channel) {
                        ASSERT_EQ(px[t][other], 0);  // black is exact
                    }
                }
            }
        }
    }
    // A colour 5:6:5 holds exactly is reproduced exactly, with all codes 0.
    uint8_t rgb[16][3];
    for (auto& t : rgb) {
        t[0] = 132;
        t[1] = 130;
        t[2] = 66;
    }
    uint8_t block[8];
    qzbcn::EncodeColourBlock(rgb, 0xFFFF, block);
    EXPECT_EQ(block[0] | (block[1] << 8), (16 << 11) | (32 << 5) | 8);
    uint8_t px[16][4];
    Decode(block, px);
    EXPECT_EQ(px[7][0], 132);
    EXPECT_EQ(px[7][1], 130);
    EXPECT_EQ(px[7][2], 66);
}

TEST(BcnColourBlock, TwoExactColoursComeBackExactly)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; ++trial) {
        int c[2][3];
        for (auto& col : c) {
            col[0] = Expand(static_cast<int>(rng() % 32), 5);
            col[1] = Expand(static_cast<int>(rng() % 64), 6);
            col[2] = Expand(static_cast<int>(rng() % 32), 5);
        }
        uint8_t rgb[16][3];
        const uint32_t pattern = rng();
        for (int t = 0; t < 16; ++t) {
            for (int ch = 0; ch < 3; ++ch)
                rgb[t][ch] = static_cast<uint8_t>(c[(pattern >> t) & 1][ch]);
        }
        uint8_t block[8];
        qzbcn::EncodeColourBlock(rgb, 0xFFFF, block);
        ExpectPortable(block);
        uint8_t px[16][4];
        Decode(block, px);
        for (int t = 0; t < 16; ++t) {
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(px[t][ch], rgb[t][ch]) << "trial " << trial;
        }
    }
}

// Blocks of every kind keep the portable order, and the three-colour reading
// (which some decoders apply to BC3) gives the same pixels as the four-colour
// one.
TEST(BcnColourBlock, AlwaysFourColourOrder)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 2000; ++trial) {
        uint8_t rgb[16][3];
        const int kind = trial % 4;
        const int base[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                             static_cast<int>(rng() % 256)};
        for (int t = 0; t < 16; ++t) {
            for (int ch = 0; ch < 3; ++ch) {
                int v = base[ch];
                if (kind == 0)
                    v = static_cast<int>(rng() % 256);  // noise
                if (kind == 1)
                    v += (t % 4) * (ch + 1) * 5 - (t / 4) * 7;  // gradient
                if (kind == 2)
                    v += static_cast<int>(rng() % 3) - 1;  // near constant
                if (kind == 3)
                    v = (t & 1) ? v : 255 - v;  // two colours
                rgb[t][ch] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
        uint8_t block[8];
        qzbcn::EncodeColourBlock(rgb, 0xFFFF, block);
        ExpectPortable(block);
        uint8_t four[16][4], three[16][4];
        bcntest::DecodeColourBlock(block, false, false, four);
        bcntest::DecodeColourBlock(block, true, true, three);
        ASSERT_EQ(std::memcmp(four, three, sizeof four), 0) << "trial " << trial;
    }
}

// Texels outside the image (mask bit clear) change neither the endpoints nor
// the codes of the texels inside.
TEST(BcnColourBlock, TexelsOutsideTheImageDoNotSteerTheFit)
{
    std::mt19937 rng(9);
    for (int trial = 0; trial < 200; ++trial) {
        const uint32_t mask = (rng() & 0xFFFF) | 1u;
        uint8_t a[16][3], b[16][3];
        for (int t = 0; t < 16; ++t) {
            for (int ch = 0; ch < 3; ++ch) {
                a[t][ch] = static_cast<uint8_t>(rng());
                b[t][ch] = (mask >> t) & 1 ? a[t][ch] : static_cast<uint8_t>(rng());
            }
        }
        uint8_t ba[8], bb[8];
        qzbcn::EncodeColourBlock(a, mask, ba);
        qzbcn::EncodeColourBlock(b, mask, bb);
        ASSERT_EQ(std::memcmp(ba, bb, 4), 0);
        uint8_t pa[16][4], pb[16][4];
        Decode(ba, pa);
        Decode(bb, pb);
        for (int t = 0; t < 16; ++t) {
            if ((mask >> t) & 1) {
                ASSERT_EQ(std::memcmp(pa[t], pb[t], 4), 0);
            }
        }
    }
}

// The AVX2 and SSE2 kernels give the same blocks (on a processor without
// AVX2 both calls take the same path and the test shows nothing).
TEST(BcnColourBlock, VectorKernelsAgree)
{
    std::mt19937 rng(21);
    for (int trial = 0; trial < 3000; ++trial) {
        uint8_t rgb[16][3];
        const int spread = 1 + static_cast<int>(rng() % 255);
        const int base = static_cast<int>(rng() % 256);
        for (auto& t : rgb) {
            for (auto& c : t)
                c = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % spread) - spread / 2, 0, 255));
        }
        const uint32_t mask = trial % 5 == 0 ? ((rng() & 0xFFFF) | 1u) : 0xFFFFu;
        uint8_t a[8], b[8];
        qzbcn::EncodeColourBlockWith(rgb, mask, true, a);
        qzbcn::EncodeColourBlockWith(rgb, mask, false, b);
        ASSERT_EQ(std::memcmp(a, b, 8), 0) << "trial " << trial;
    }
}

}  // namespace
