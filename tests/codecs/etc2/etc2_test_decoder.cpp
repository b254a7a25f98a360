// The test decoder itself is checked against the reference decoder's output
// before any encoder test relies on it.
#include "tests/codecs/etc2/etc2_test_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/codecs/etc2/etc2_vectors.h"
#include "tests/support/paths.h"

namespace {

using etc2test::kImages;
using etc2test::VectorImage;
using etc2test::VectorPath;

// Each vector image is decoded as both RGB8 and RGBA8 and must match the reference RGBA bytes
// exactly. A missing file stops the whole test. A wrong-size block file makes DecodeLevel return
// empty, so the EXPECT fails.
TEST(Etc2TestDecoder, ReproducesReferenceDecodedPixels)
{
    for (const VectorImage& image : kImages) {
        for (const bool rgba : {false, true}) {
            const std::string stem = std::string(image.name) + (rgba ? ".etc2_rgba8" : ".etc2_rgb8");
            std::vector<uint8_t> blocks, expected;
            ASSERT_TRUE(qztest::ReadBytes(VectorPath(stem + ".blocks"), blocks)) << stem;
            ASSERT_TRUE(qztest::ReadBytes(VectorPath(stem + ".decoded.rgba"), expected)) << stem;
            const std::vector<uint8_t> decoded = etc2test::DecodeLevel(blocks, image.width, image.height, rgba);
            EXPECT_EQ(decoded, expected) << stem;
        }
    }
}

// The vectors cover every mode; make sure the decoder saw all five.
TEST(Etc2TestDecoder, VectorsExerciseEveryMode)
{
    // counts is indexed by int(Mode), so the enum order fixes which slot belongs to which mode.
    int counts[5] = {};
    for (const char* name : {"grad64", "photo64", "edge13x7"}) {
        std::vector<uint8_t> blocks;
        ASSERT_TRUE(qztest::ReadBytes(VectorPath(std::string(name) + ".etc2_rgb8.blocks"), blocks));
        // RGB8 files hold only 8-byte colour blocks. The i + 8 bound reads whole blocks only.
        for (size_t i = 0; i + 8 <= blocks.size(); i += 8) {
            ++counts[int(etc2test::ModeOf(etc2test::ReadBig(blocks.data() + i)))];
        }
    }
    // individual, differential, T, H, planar over grad64 + photo64 + edge13x7
    EXPECT_EQ(counts[0], 5 + 18 + 2);
    // Each image's five counts add up to its block count: grad64 gives 5 + 13 + 31 + 8 + 199 = 256
    // (16 × 16 blocks), and edge13x7 gives 2 + 3 + 1 + 2 + 0 = 8 (4 × 2 blocks).
    EXPECT_EQ(counts[1], 13 + 185 + 3);
    EXPECT_EQ(counts[2], 31 + 16 + 1);
    EXPECT_EQ(counts[3], 8 + 26 + 2);
    EXPECT_EQ(counts[4], 199 + 11 + 0);
}

TEST(Etc2TestDecoder, WorkedExamples)
{
    // T-mode block of two colours: column x = 0 takes C2 - 6, texel (1,3) C1.
    const std::vector<uint8_t> t = {0x06, 0x8c, 0xe4, 0x13, 0x13, 0x7f, 0x13, 0x7f};
    EXPECT_EQ(etc2test::ModeOf(etc2test::ReadBig(t.data())), etc2test::Mode::kT);
    const std::vector<uint8_t> px = etc2test::DecodeLevel(t, 4, 4, false);
    // The first four output bytes are texel (0,0). Its alpha is 255 because the level is RGB8.
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{232, 62, 11, 255}));
    // (3 * 4 + 1) * 4 is the byte offset of x = 1, y = 3 in a 4-pixel-wide RGBA image.
    const uint8_t* p13 = px.data() + (3 * 4 + 1) * 4;
    EXPECT_EQ(std::vector<uint8_t>(p13, p13 + 3), (std::vector<uint8_t>{34, 136, 204}));

    // EAC alpha: base 165, multiplier 10, table 8: 255 and 65.
    const std::vector<uint8_t> a = {0xa5, 0xa8, 0xff, 0xff, 0xfb, 0xfd, 0xbe, 0xdb,
                                    0x06, 0x8c, 0xe4, 0x12, 0x13, 0x7f, 0x13, 0x7f};
    // An RGBA8 block is 16 bytes: the EAC alpha half first, then the colour half.
    const std::vector<uint8_t> pa = etc2test::DecodeLevel(a, 4, 4, true);
    EXPECT_EQ(pa[3], 255);
    // pa[3] was the alpha of texel (0,0); this index reads the alpha of texel (3,3).
    EXPECT_EQ(pa[(3 * 4 + 3) * 4 + 3], 65);
    EXPECT_EQ(std::vector<uint8_t>(pa.begin(), pa.begin() + 3), (std::vector<uint8_t>{235, 65, 14}));

    // Planar example: O = (12,64,62), H = (50,5,37), V = (40,112,45).
    uint64_t v = uint64_t(12) << 57 | uint64_t(64 >> 6) << 56 | uint64_t(64 & 63) << 49 | uint64_t(62 >> 5) << 48 |
                 uint64_t((62 >> 3) & 3) << 43 | uint64_t(62 & 7) << 39 | uint64_t(50 >> 1) << 34 | uint64_t(1) << 33 |
                 uint64_t(50 & 1) << 32 | uint64_t(5) << 25 | uint64_t(37) << 19 | uint64_t(40) << 13 |
                 uint64_t(112) << 6 | 45;
    // Force the blue overflow the way an encoder must (bits 44..43 + 41..40).
    if (((v >> 43) & 3) + ((v >> 40) & 3) < 4) {
        // Setting bit 42 makes the blue delta (bits 41..40) − 4. Since the two fields sum to less
        // than 4, blue goes below 0.
        v |= uint64_t(1) << 42;
    } else {
        // Otherwise bits 47..45 raise the blue base to 28 + bits 44..43, so a sum of at least 4
        // pushes blue past 31. Neither branch touches bits the planar fields use.
        v |= uint64_t(7) << 45;
    }
    std::vector<uint8_t> planar(8);
    // Stores v most significant byte first, the order ReadBig expects.
    for (int k = 0; k < 8; ++k)
        planar[k] = uint8_t(v >> (56 - 8 * k));
    ASSERT_EQ(etc2test::ModeOf(v), etc2test::Mode::kPlanar);
    const std::vector<uint8_t> pp = etc2test::DecodeLevel(planar, 4, 4, false);
    // Texel (1,0), red: (203 − 48 + 4·48 + 2) >> 2 = 87, using e6(12) = 48 and e6(50) = 203.
    EXPECT_EQ(std::vector<uint8_t>(pp.begin() + 4, pp.begin() + 7), (std::vector<uint8_t>{87, 99, 226}));
    const uint8_t* p33 = pp.data() + (3 * 4 + 3) * 4;
    EXPECT_EQ(std::vector<uint8_t>(p33, p33 + 3), (std::vector<uint8_t>{250, 112, 124}));
}

}  // namespace
