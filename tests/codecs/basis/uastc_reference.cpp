// The test decoders must reproduce the reference transcoder's pixels exactly
// before they are trusted to judge our own files.
#include "tests/codecs/basis/basis_test_util.h"
#include "tests/codecs/basis/uastc_test_decoder.h"

#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/uastc_block.h"

#include <cstring>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace qzbasis;

// Builds the path of the reference transcoder's RGBA output for one slice by dropping the last six
// characters of the file name: "x_uastc.basis" with image 0, level 1, 32 x 16 becomes
// "decoded/x_uastc_i0_l1_32x16.rgba".
std::string DecodedName(const std::string& file, const slice_desc& s)
{
    std::string stem = file.substr(0, file.size() - 6);
    return "decoded/" + stem + "_i" + std::to_string(s.image_index) + "_l" + std::to_string(s.level_index) + "_" +
           std::to_string(s.width) + "x" + std::to_string(s.height) + ".rgba";
}

TEST(UastcTestDecoder, ReproducesReferencePixelsExactly)
{
    std::set<int> modes_seen;
    int files = 0;
    for (const std::string& name : qzbasistest::ReferenceFiles()) {
        // Only reference files whose name contains "_uastc" are checked.
        if (name.find("_uastc") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        ++files;
        const auto bytes = qzbasistest::LoadVector("basis/" + name);
        file_info info;
        ASSERT_EQ(ReadContainer(bytes.data(), bytes.size(), info), kOk);
        ASSERT_EQ(info.tex_format, kTexFormatUastc4x4);
        for (const slice_desc& s : info.slices) {
            std::vector<uint8_t> rgba;
            // The whole decoded slice must match the stored pixels byte for byte, including the
            // clipping of partial edge blocks to the slice size.
            ASSERT_TRUE(qzbasistest::DecodeUastcSlice(bytes, s, rgba));
            const auto expected = qzbasistest::LoadVector(DecodedName(name, s));
            ASSERT_EQ(expected.size(), rgba.size()) << DecodedName(name, s);
            EXPECT_EQ(expected, rgba) << DecodedName(name, s);
            // Each block is also decoded on its own, to collect the modes present and to check
            // that every trit and quint group is in range.
            for (uint32_t b = 0; b < s.blocks_x * s.blocks_y; ++b) {
                qzbasistest::uastc_block_view v;
                uint8_t px[64];
                ASSERT_TRUE(qzbasistest::DecodeUastcBlock(bytes.data() + s.file_offset + b * 16, px, &v));
                modes_seen.insert(v.mode);
                EXPECT_TRUE(v.groups_valid);
                // The encoder's own unpack/pack gives the same bytes back.
                uastc_block logical;
                uint8_t repacked[16];
                ASSERT_TRUE(UnpackUastcBlock(bytes.data() + s.file_offset + b * 16, logical));
                PackUastcBlock(logical, repacked);
                EXPECT_EQ(0, std::memcmp(repacked, bytes.data() + s.file_offset + b * 16, 16));
            }
        }
    }
    // Exactly seven UASTC reference files must be found, so a missing file fails the test instead
    // of quietly narrowing it.
    EXPECT_EQ(files, 7);
    std::string seen;
    for (int m : modes_seen)
        seen += std::to_string(m) + " ";
    // The modes seen are recorded as a test property and printed in the ascending order of
    // std::set.
    RecordProperty("modes", seen);
    std::printf("reference UASTC modes: %s\n", seen.c_str());
}

// Known blocks: a solid block and a mode-0 block with known pixels.
TEST(UastcTestDecoder, DecodesKnownBlocks)
{
    // The same bytes the encoder test expects for the solid 200, 100, 50 colour.
    const uint8_t solid[16] = {0x17, 0x99, 0x4c, 0xe6, 0x3f, 0xc4, 0xcc, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t px[64];
    qzbasistest::uastc_block_view v;
    ASSERT_TRUE(qzbasistest::DecodeUastcBlock(solid, px, &v));
    EXPECT_EQ(v.mode, 8);
    EXPECT_EQ(v.etc1_diff, 1);
    EXPECT_EQ(v.solid_r5, 24);
    EXPECT_EQ(v.solid_g5, 12);
    EXPECT_EQ(v.solid_b5, 6);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(px[i * 4 + 0], 200);
        EXPECT_EQ(px[i * 4 + 1], 100);
        EXPECT_EQ(px[i * 4 + 2], 50);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
    const uint8_t mode0[16] = {0x81, 0x5a, 0x23, 0x85, 0xe8, 0x94, 0xd3, 0xf1,
                               0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    ASSERT_TRUE(qzbasistest::DecodeUastcBlock(mode0, px, &v));
    EXPECT_EQ(v.mode, 0);
    // Mode 0 fills all 128 bits and leaves no tail.
    EXPECT_EQ(v.used_bits, 128u);
    const uint8_t p0[4] = {10, 20, 30, 255}, p1[4] = {21, 30, 32, 255}, p15[4] = {199, 179, 60, 255};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px[c], p0[c]);
        EXPECT_EQ(px[4 + c], p1[c]);
        EXPECT_EQ(px[60 + c], p15[c]);
    }
    // A first byte the decoder must reject; the other 15 bytes are zero.
    uint8_t reserved[16] = {0x45};
    EXPECT_FALSE(qzbasistest::DecodeUastcBlock(reserved, px));
}

}  // namespace
