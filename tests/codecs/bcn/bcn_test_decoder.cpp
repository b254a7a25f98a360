// The test decoder against the reference decoder's pixels: every vector's
// blocks must decode to exactly the stored texels, or the PSNR figures the
// encoder tests rely on would measure the wrong thing.
#include "tests/codecs/bcn/bcn_test_decoder.h"

#include <gtest/gtest.h>

#include "tests/codecs/bcn/bcn_vectors.h"

namespace {

TEST(BcnTestDecoder, ReproducesReferencePixelsOfEveryVector)
{
    const std::vector<bcntest::VectorRow> rows = bcntest::LoadManifest();
    ASSERT_GE(rows.size(), 20u) << "manifest.tsv missing below " << bcntest::VectorDir();
    for (const bcntest::VectorRow& row : rows) {
        SCOPED_TRACE(row.image + " " + row.format);
        std::vector<uint8_t> blocks, expected, source, decoded;
        ASSERT_TRUE(qztest::ReadBytes(bcntest::VectorDir() + row.blocks, blocks));
        ASSERT_TRUE(qztest::ReadBytes(bcntest::VectorDir() + row.decoded, expected));
        ASSERT_TRUE(qztest::ReadBytes(bcntest::VectorDir() + row.source, source));
        const bcntest::Kind kind = bcntest::KindOf(row.format);
        ASSERT_EQ(blocks.size(), ((row.width + 3) / 4) * ((row.height + 3) / 4) * bcntest::BlockBytesOf(kind));
        ASSERT_TRUE(bcntest::DecodeLevel(kind, blocks.data(), blocks.size(), row.width, row.height, decoded));
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected);
        // The manifest's own figure follows from the decoded pixels.
        const double psnr = bcntest::Psnr(source, decoded, bcntest::ChannelsOf(row.format), row.format == "bc1a");
        if (std::isinf(row.psnr_rgb)) {
            EXPECT_TRUE(std::isinf(psnr));
        } else {
            EXPECT_NEAR(psnr, row.psnr_rgb, 0.01);
        }
    }
}

// The worked example of the format notes: a three-colour BC1 block and a
// six-value alpha block.
TEST(BcnTestDecoder, DecodesWorkedExample)
{
    const uint8_t bc1[8] = {0x7a, 0x24, 0xe2, 0xe1, 0x55, 0x15, 0x05, 0x01};
    uint8_t px[16][4];
    bcntest::DecodeColourBlock(bc1, true, false, px);
    EXPECT_EQ(px[0][0], 231);  // code 1 = color1 (28,15,2)
    EXPECT_EQ(px[0][1], 60);
    EXPECT_EQ(px[0][2], 16);
    EXPECT_EQ(px[15][0], 33);  // code 0 = color0 (4,35,26)
    EXPECT_EQ(px[15][1], 142);
    EXPECT_EQ(px[15][2], 214);
    const uint8_t alpha[8] = {0x40, 0x45, 0xff, 0xff, 0x1f, 0x3f, 0x70, 0x00};
    uint8_t v[16];
    bcntest::DecodeChannelBlock(alpha, v);
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[15], 64);
}

}  // namespace
