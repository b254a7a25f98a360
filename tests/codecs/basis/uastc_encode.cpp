/*
 * Tests the UASTC block packer and block encoder against the independent test decoder. The packer
 * test builds random logical blocks for every mode, normalises their anchors and packs them. It
 * then checks the decoded pixels, the zeroed bits after the payload and a byte-exact unpack/pack
 * round trip. The encoder tests compare one solid block with fixed bytes, run every effort over
 * seven kinds of synthetic block, and check how a 5 x 5 image is padded at its edges.
 */
#include "codecs/basis/uastc_encode.h"

#include "codecs/basis/uastc_block.h"
#include "codecs/basis/uastc_tables.h"
#include "tests/codecs/basis/basis_test_util.h"
#include "tests/codecs/basis/uastc_test_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qzbasis;

// A linear congruential generator that wraps modulo 2^32 through uint32 overflow, so every run of
// the tests sees the same blocks.
struct lcg {
    uint32_t s;
    // Returns a value in [0, n) after dropping the low 8 state bits, which repeat with short
    // periods in this kind of generator; n must be nonzero.
    uint32_t Next(uint32_t n)
    {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    }
};

// Random logical blocks of every mode, packed by the encoder's packer and
// read back by the independent decoder: the pixels must agree exactly and
// the packing must honour the layout rules (anchor bits, zero tail bits).
TEST(UastcBlock, PackedBlocksOfEveryModeDecodeIndependently)
{
    lcg rng{12345};
    for (uint32_t mode = 0; mode < kUastcModeCount; ++mode) {
        const uastc_mode_info& mi = kUastcModes[mode];
        for (int trial = 0; trial < 200; ++trial) {
            uastc_block b;
            b.mode = static_cast<uint8_t>(mode);
            if (mode == kUastcSolidMode) {
                for (auto& c : b.solid)
                    c = static_cast<uint8_t>(rng.Next(256));
            } else {
                // Partition, component selector, ETC1 bias and hint are random within their
                // ranges; three-channel modes get a selector below 3.
                b.partition = static_cast<uint8_t>(rng.Next(UastcPartitionCount(int(mode))));
                b.compsel = static_cast<uint8_t>(rng.Next(mi.channels == 3 ? 3 : 4));
                b.etc1_bias = static_cast<uint8_t>(rng.Next(32));
                // Setting 0x10 keeps the hint's upper nibble at least 1, the same rule the encoder
                // test checks on the encoder's own output.
                b.etc2_hint = static_cast<uint8_t>(0x10 | rng.Next(256));
                // Two endpoint values per channel per subset, each a quantised level below the
                // mode's range size; weights are drawn for every plane at the mode's full weight
                // width.
                const int nvals = mi.channels * 2 * mi.subsets;
                for (int i = 0; i < nvals; ++i)
                    b.endpoints[i] = static_cast<uint8_t>(rng.Next(UastcRange(mi.range).levels));
                for (int i = 0; i < 16; ++i)
                    for (int p = 0; p < mi.planes; ++p)
                        b.weights[i][p] = static_cast<uint8_t>(rng.Next(1u << mi.weight_bits));
            }
            uint8_t before[64], after[64], decoded[64], packed[16];
            DecodeUastcLogical(b, before);
            // Normalising anchors must leave the decoded pixels unchanged, and it has to happen
            // before packing because the decoder reads each subset's first pixel with one weight
            // bit fewer.
            NormaliseUastcAnchors(b);
            DecodeUastcLogical(b, after);
            ASSERT_EQ(0, std::memcmp(before, after, 64)) << "mode " << mode;
            PackUastcBlock(b, packed);
            qzbasistest::uastc_block_view v;
            ASSERT_TRUE(qzbasistest::DecodeUastcBlock(packed, decoded, &v)) << "mode " << mode;
            EXPECT_EQ(v.mode, int(mode));
            EXPECT_TRUE(v.groups_valid);
            ASSERT_EQ(0, std::memcmp(after, decoded, 64)) << "mode " << mode << " trial " << trial;
            // Every bit after the last one the decoder read must be zero.
            for (uint32_t bit = v.used_bits; bit < 128; ++bit)
                ASSERT_EQ((packed[bit / 8] >> (bit % 8)) & 1, 0) << "mode " << mode << " bit " << bit;
            uastc_block back;
            uint8_t repacked[16];
            // Unpacking and repacking must give the same 16 bytes back, so the packed form holds
            // nothing that the logical block loses.
            ASSERT_TRUE(UnpackUastcBlock(packed, back));
            PackUastcBlock(back, repacked);
            ASSERT_EQ(0, std::memcmp(packed, repacked, 16)) << "mode " << mode;
        }
    }
}

// A solid 200, 100, 50, 255 block at effort 2 must encode to these exact bytes; the decoder test
// decodes the same 16 bytes back to this colour, with 5-bit ETC1 colours 24, 12 and 6.
TEST(UastcEncode, SolidBlockMatchesKnownBytes)
{
    uint8_t px[64];
    for (int i = 0; i < 16; ++i) {
        px[i * 4] = 200;
        px[i * 4 + 1] = 100;
        px[i * 4 + 2] = 50;
        px[i * 4 + 3] = 255;
    }
    uint8_t out[16];
    EncodeUastcBlock(px, 2, out);
    const uint8_t expected[16] = {0x17, 0x99, 0x4c, 0xe6, 0x3f, 0xc4, 0xcc, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, expected, 16));
}

// Hard edges, gradients, noise, alpha and grey blocks: every effort gives
// valid blocks whose hints obey the rules and whose pixels are close.
TEST(UastcEncode, BlocksAreValidAtEveryEffort)
{
    lcg rng{777};
    for (int effort = 0; effort <= kUastcMaxEffort; ++effort) {
        // The kinds 0 to 6 are: noise, a ramp by pixel index, a hard edge between columns 1 and 2,
        // random alpha, grey with alpha 0, 80, 160 and 240 by row, a near-flat colour with
        // one-step noise, and a smooth 2D gradient; kind 0 keeps the random values drawn first.
        for (int kind = 0; kind < 7; ++kind)
            for (int trial = 0; trial < 20; ++trial) {
                uint8_t px[64];
                for (int i = 0; i < 16; ++i) {
                    const int x = i & 3, y = i >> 2;
                    int r = int(rng.Next(256)), g = int(rng.Next(256)), b = int(rng.Next(256)), a = 255;
                    if (kind == 1) {
                        r = 40 + i * 10;
                        g = 200 - i * 8;
                        b = 90 + i * 3;
                    }
                    if (kind == 2) {
                        r = x < 2 ? 250 : 10;
                        g = r;
                        b = 255 - r;
                    }
                    if (kind == 3) {
                        a = int(rng.Next(256));
                    }
                    if (kind == 4) {
                        g = b = r;
                        a = y * 80;
                    }
                    if (kind == 6) {
                        r = 40 + x * 30;
                        g = 200 - y * 20;
                        b = 90 + x * y * 5;
                    }
                    if (kind == 5) {
                        r = 128 + int(rng.Next(3));
                        g = 64;
                        b = 32;
                        a = 255 - int(rng.Next(2));
                    }
                    px[i * 4] = uint8_t(r);
                    px[i * 4 + 1] = uint8_t(g);
                    px[i * 4 + 2] = uint8_t(b);
                    px[i * 4 + 3] = uint8_t(a);
                }
                uint8_t out[16], dec[64];
                EncodeUastcBlock(px, effort, out);
                qzbasistest::uastc_block_view v;
                ASSERT_TRUE(qzbasistest::DecodeUastcBlock(out, dec, &v));
                EXPECT_TRUE(v.groups_valid);
                // The check applies only when the view holds a non-negative hint, and that hint's
                // upper nibble must then be at least 1.
                if (v.etc2_hint >= 0) {
                    EXPECT_GE(v.etc2_hint >> 4, 1) << "mode " << v.mode;
                }
                // A solid block (mode 8) with etc1_diff off must keep its ETC1 colours within 4
                // bits, because non-differential colours are 4-bit and are widened by 17, as in
                // the hints test.
                if (v.mode == 8 && v.etc1_diff == 0) {
                    EXPECT_LE(v.solid_r5, 15);
                    EXPECT_LE(v.solid_g5, 15);
                    EXPECT_LE(v.solid_b5, 15);
                }
                for (uint32_t bit = v.used_bits; bit < 128; ++bit)
                    ASSERT_EQ((out[bit / 8] >> (bit % 8)) & 1, 0);
                // Only the ramp, edge and near-flat kinds must reach 35 dB; the other kinds are
                // checked for validity alone.
                if (kind == 1 || kind == 2 || kind == 5) {
                    std::vector<uint8_t> a(px, px + 64), b(dec, dec + 64);
                    EXPECT_GT(qzbasistest::Psnr(a, b, 0, 4), 35.0) << "kind " << kind << " mode " << v.mode;
                }
            }
    }
}

TEST(UastcEncode, ImageEdgesRepeatTheLastPixels)
{
    // 5 x 5 image: the second block column/row hold one real pixel each.
    std::vector<uint8_t> img(5 * 5 * 4);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> blocks;
    EncodeUastcImage(img.data(), 5, 5, 2, blocks);
    // A 5 x 5 image makes 2 x 2 blocks of 16 bytes each.
    ASSERT_EQ(blocks.size(), 4u * 16);
    // The bottom-right block is solid: the single corner pixel repeated.
    uint8_t dec[64];
    // Block 3 starts at byte 48; the corner pixel (4, 4) is pixel 24 of the image, whose values
    // are i * 7 wrapped to 8 bits.
    ASSERT_TRUE(qzbasistest::DecodeUastcBlock(blocks.data() + 48, dec));
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(dec[i * 4 + c], img[(4 * 5 + 4) * 4 + c]);
}

}  // namespace
