// Level encoding: quality on the reference vectors, the byte order of every
// source format, levels smaller than a block, and the checks made on the
// source description.
#include "codecs/bcn/bcn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "tests/codecs/bcn/bcn_test_decoder.h"
#include "tests/codecs/bcn/bcn_vectors.h"

namespace {

using qzbcn::BlockFormat;
using qzbcn::SourceFormat;

// RGBA pixels repacked in the byte order of a source format.
std::vector<uint8_t> Repack(const std::vector<uint8_t>& rgba, SourceFormat format)
{
    std::vector<uint8_t> out;
    // Only whole 4-byte pixels are read, and a trailing partial pixel is dropped. Each source
    // format keeps a subset or reordering of the RGBA bytes.
    for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
        switch (format) {
            case SourceFormat::kR8:
                out.push_back(rgba[p]);
                break;
            case SourceFormat::kRG8:
                out.insert(out.end(), {rgba[p], rgba[p + 1]});
                break;
            case SourceFormat::kBGR8:
                // RGBA (10, 20, 30, 40) becomes the bytes 30, 20, 10.
                out.insert(out.end(), {rgba[p + 2], rgba[p + 1], rgba[p]});
                break;
            case SourceFormat::kRGBA8:
                out.insert(out.end(), rgba.begin() + p, rgba.begin() + p + 4);
                break;
            case SourceFormat::kRGB8:
                out.insert(out.end(), rgba.begin() + p, rgba.begin() + p + 3);
                break;
            // Red and green swap places, so (10, 20, 30, 40) becomes 20, 10.
            case SourceFormat::kGR8:
                out.insert(out.end(), {rgba[p + 1], rgba[p]});
                break;
        }
    }
    return out;
}

// Pitch is left untouched here. ReadsRowsThroughPitch sets it afterwards.
qzbcn::SourceImage Describe(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h, SourceFormat f)
{
    qzbcn::SourceImage s;
    s.pixels = bytes.data();
    s.source_size = bytes.size();
    s.width = w;
    s.height = h;
    s.format = f;
    return s;
}

// EXPECT rather than ASSERT lets a helper that returns a value record a failure and still hand
// back whatever bytes were produced. The output length must equal LevelSize.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, SourceFormat sf, BlockFormat bf)
{
    const std::vector<uint8_t> src = Repack(rgba, sf);
    std::vector<uint8_t> out;
    EXPECT_EQ(qzbcn::EncodeLevel(Describe(src, w, h, sf), bf, out), qzbcn::kOk);
    EXPECT_EQ(out.size(), qzbcn::LevelSize(bf, w, h));
    return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& blocks, bcntest::Kind kind, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> px;
    EXPECT_TRUE(bcntest::DecodeLevel(kind, blocks.data(), blocks.size(), w, h, px));
    return px;
}

// The engine's pairing of block format and source byte order.
struct Route {
    const char* name;
    BlockFormat block;
    SourceFormat source;
    bcntest::Kind kind;
};
// Each name matches the manifest's format column. The source order given here is the one Repack
// produces from the stored RGBA vectors.
constexpr Route kRoutes[] = {
    {"bc1", BlockFormat::kBC1, SourceFormat::kBGR8, bcntest::Kind::kBC1},
    {"bc3", BlockFormat::kBC3, SourceFormat::kRGBA8, bcntest::Kind::kBC3},
    {"bc4", BlockFormat::kBC4, SourceFormat::kR8, bcntest::Kind::kBC4},
    {"bc5", BlockFormat::kBC5, SourceFormat::kRG8, bcntest::Kind::kBC5},
};

// Rows whose format names no route are skipped. The count of encoded rows must come to exactly 20.
TEST(BcnEncode, MatchesReferenceQualityOnEveryVector)
{
    const std::vector<bcntest::VectorRow> rows = bcntest::LoadManifest();
    // Fewer than 20 rows means the manifest was not found, not that the encoder failed.
    ASSERT_GE(rows.size(), 20u) << "manifest.tsv missing below " << bcntest::VectorDir();
    int checked = 0;
    for (const bcntest::VectorRow& row : rows) {
        for (const Route& route : kRoutes) {
            if (row.format != route.name)
                continue;
            SCOPED_TRACE(row.image + " " + row.format);
            std::vector<uint8_t> source;
            ASSERT_TRUE(qztest::ReadBytes(bcntest::VectorDir() + row.source, source));
            const std::vector<uint8_t> blocks = Encode(source, row.width, row.height, route.source, route.block);
            const std::vector<uint8_t> decoded = Decode(blocks, route.kind, row.width, row.height);
            const double psnr = bcntest::Psnr(source, decoded, bcntest::ChannelsOf(row.format));
            // Colour may trail the reference's exhaustive fit by 0.3 dB; the
            // single-channel blocks must be at least as good.
            const bool colour = route.block == BlockFormat::kBC1 || route.block == BlockFormat::kBC3;
            // For example, a BC1 reference figure of 38.0 dB leaves a floor of 37.7 dB.
            const double floor = colour ? row.psnr_rgb - 0.3 : row.psnr_rgb;
            EXPECT_GE(psnr, floor);
            if (route.block == BlockFormat::kBC3) {
                // With 8u, the PSNR is measured on alpha alone, to match the manifest's separate
                // alpha figure.
                EXPECT_GE(bcntest::Psnr(source, decoded, 8u), row.psnr_alpha);
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 20);
}

// Each source byte order lands in the right channel: the same picture given
// in any order gives the same blocks, and red is the top field of the word.
TEST(BcnEncode, HonoursSourceByteOrder)
{
    std::mt19937 rng(7);
    // 12 × 8 texels make 3 × 2 blocks, and every byte, alpha included, is random.
    const uint32_t w = 12, h = 8;
    std::vector<uint8_t> rgba(w * h * 4);
    for (uint8_t& b : rgba)
        b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> bc1_bgr = Encode(rgba, w, h, SourceFormat::kBGR8, BlockFormat::kBC1);
    // The RGBA8 copy carries random alpha, so equality requires BC1 encoding to ignore the fourth
    // byte.
    EXPECT_EQ(bc1_bgr, Encode(rgba, w, h, SourceFormat::kRGBA8, BlockFormat::kBC1));
    const std::vector<uint8_t> bc5_rg = Encode(rgba, w, h, SourceFormat::kRG8, BlockFormat::kBC5);
    EXPECT_EQ(bc5_rg, Encode(rgba, w, h, SourceFormat::kRGBA8, BlockFormat::kBC5));
    // From BGR8, BC5 must still pick red (the third byte) and green, not the first two bytes.
    EXPECT_EQ(bc5_rg, Encode(rgba, w, h, SourceFormat::kBGR8, BlockFormat::kBC5));
    const std::vector<uint8_t> bc4_r = Encode(rgba, w, h, SourceFormat::kR8, BlockFormat::kBC4);
    // BC4 from BGR8 must read red from the third byte of each pixel.
    EXPECT_EQ(bc4_r, Encode(rgba, w, h, SourceFormat::kBGR8, BlockFormat::kBC4));
    EXPECT_EQ(bc1_bgr, Encode(rgba, w, h, SourceFormat::kRGB8, BlockFormat::kBC1));
    EXPECT_EQ(bc5_rg, Encode(rgba, w, h, SourceFormat::kGR8, BlockFormat::kBC5));

    // Pure red given as B, G, R bytes: colour words 0xF800.
    const std::vector<uint8_t> bgr_red = {0, 0, 255};
    std::vector<uint8_t> out;
    ASSERT_EQ(qzbcn::EncodeLevel(Describe(bgr_red, 1, 1, SourceFormat::kBGR8), BlockFormat::kBC1, out), qzbcn::kOk);
    ASSERT_EQ(out.size(), 8u);
    // 0xF800 is red 31 in the top five bits with green and blue zero. Both words are equal because
    // the one texel has a single colour.
    EXPECT_EQ(out[0] | (out[1] << 8), 0xF800);
    EXPECT_EQ(out[2] | (out[3] << 8), 0xF800);

    // BC5's first half carries the first byte of each RG pixel.
    const std::vector<uint8_t> rg = {200, 50};
    out.clear();
    ASSERT_EQ(qzbcn::EncodeLevel(Describe(rg, 1, 1, SourceFormat::kRG8), BlockFormat::kBC5, out), qzbcn::kOk);
    ASSERT_EQ(out.size(), 16u);
    // For a lone value the first endpoint byte of each 8-byte half equals that value: 200 for red
    // at byte 0 and 50 for green at byte 8.
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[8], 50);
    const std::vector<uint8_t> px = Decode(out, bcntest::Kind::kBC5, 1, 1);
    // The decoder fills blue with 0 and alpha with 255 for BC5.
    EXPECT_EQ(px, (std::vector<uint8_t>{200, 50, 0, 255}));
    // BC3 keeps alpha in the first half and the colour in the second.
    const std::vector<uint8_t> rgba1 = {16, 32, 64, 99};
    out.clear();
    ASSERT_EQ(qzbcn::EncodeLevel(Describe(rgba1, 1, 1, SourceFormat::kRGBA8), BlockFormat::kBC3, out), qzbcn::kOk);
    // Index 3 is the alpha byte of the single pixel.
    EXPECT_EQ(Decode(out, bcntest::Kind::kBC3, 1, 1)[3], 99);
}

// Levels smaller than a block and partial blocks: one whole block per
// started 4x4 area, and texels outside the image do not disturb the fit, so
// two 5:6:5 colours come back exactly whatever the size.
TEST(BcnEncode, SmallAndPartialLevels)
{
    struct Size {
        uint32_t w, h;
        size_t blocks;
    };
    // The block count is ceil(w/4) × ceil(h/4). For example, 5×3 gives 2 × 1 = 2 blocks, and 13×7
    // gives 4 × 2 = 8.
    const Size sizes[] = {{1, 1, 1}, {2, 2, 1}, {5, 3, 2}, {3, 5, 2}, {13, 7, 8}, {4, 4, 1}};
    // Two colours whose 5:6:5 form is exact: (255,0,132) and (8,130,66).
    const uint8_t a[4] = {255, 0, 132, 255}, b[4] = {8, 130, 66, 40};
    for (const Size& s : sizes) {
        std::vector<uint8_t> rgba(s.w * s.h * 4);
        for (uint32_t y = 0; y < s.h; ++y) {
            for (uint32_t x = 0; x < s.w; ++x) {
                // Texel (0, 0) gets a since 0 % 5 < 2. Texel (1, 0) gets b since 7 % 5 = 2.
                std::memcpy(&rgba[(y * s.w + x) * 4], (x * 7 + y * 3) % 5 < 2 ? a : b, 4);
            }
        }
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(route.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            EXPECT_EQ(qzbcn::LevelSize(route.block, s.w, s.h), s.blocks * qzbcn::BlockBytes(route.block));
            const std::vector<uint8_t> blocks = Encode(rgba, s.w, s.h, route.source, route.block);
            const std::vector<uint8_t> decoded = Decode(blocks, route.kind, s.w, s.h);
            // 15u covers all four channels for BC3. The other formats use the name's own channel
            // set. An infinite PSNR means every inside texel came back exactly.
            const unsigned channels = route.block == BlockFormat::kBC3 ? 15u : bcntest::ChannelsOf(route.name);
            EXPECT_TRUE(std::isinf(bcntest::Psnr(rgba, decoded, channels)));
        }
    }
}

// Rows further apart than their pixels: only the described bytes are read,
// and the padding between rows changes nothing.
TEST(BcnEncode, ReadsRowsThroughPitch)
{
    std::mt19937 rng(3);
    const uint32_t w = 6, h = 5;
    std::vector<uint8_t> packed(w * h * 4);
    for (uint8_t& b : packed)
        b = static_cast<uint8_t>(rng());
    // A 24-byte row plus 9 bytes of 0xEE padding gives a pitch of 33.
    const size_t pitch = w * 4 + 9;
    // The last row has no padding after it, so the buffer is exactly the minimum the description
    // needs: 33 × 4 + 24 = 156 bytes.
    std::vector<uint8_t> padded(pitch * (h - 1) + w * 4, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&padded[y * pitch], &packed[y * w * 4], w * 4);
    qzbcn::SourceImage s = Describe(padded, w, h, SourceFormat::kRGBA8);
    s.pitch = pitch;
    std::vector<uint8_t> out;
    ASSERT_EQ(qzbcn::EncodeLevel(s, BlockFormat::kBC3, out), qzbcn::kOk);
    EXPECT_EQ(out, Encode(packed, w, h, SourceFormat::kRGBA8, BlockFormat::kBC3));
}

TEST(BcnEncode, RejectsBadDescriptions)
{
    // 8 × 4 RGBA is 128 bytes, and BC3 needs 2 blocks × 16 = 32 bytes of output.
    const std::vector<uint8_t> px(8 * 4 * 4, 1);  // an 8x4 RGBA image
    struct Case {
        const char* name;
        void (*edit)(qzbcn::SourceImage&, BlockFormat&, size_t&);
        int expected;
    };
    // Each case edits a valid baseline, and "fits" leaves it unchanged. Worked values: pitch 31 is
    // below the 32-byte row. Pitch 33 needs 33 × 3 + 32 = 131 > 128 bytes. A SIZE_MAX pitch wraps
    // when multiplied and must still be caught as too small.
    const Case cases[] = {
        {"null pixels", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.pixels = nullptr; },
         qzbcn::kErrorNullPointer},
        {"zero width", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.width = 0; }, qzbcn::kErrorBadDimensions},
        {"zero height", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.height = 0; }, qzbcn::kErrorBadDimensions},
        {"too wide", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.width = qzbcn::kMaxDimension + 1; },
         qzbcn::kErrorBadDimensions},
        {"huge but short",
         [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.width = s.height = qzbcn::kMaxDimension; },
         qzbcn::kErrorSourceTooSmall},
        {"source format", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.format = static_cast<SourceFormat>(9); },
         qzbcn::kErrorBadFormat},
        {"block format", [](qzbcn::SourceImage&, BlockFormat& f, size_t&) { f = static_cast<BlockFormat>(-1); },
         qzbcn::kErrorBadFormat},
        {"pitch below row", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.pitch = 31; }, qzbcn::kErrorBadPitch},
        {"one byte short", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.source_size -= 1; },
         qzbcn::kErrorSourceTooSmall},
        {"pitch past end", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.pitch = 33; },
         qzbcn::kErrorSourceTooSmall},
        {"pitch overflows", [](qzbcn::SourceImage& s, BlockFormat&, size_t&) { s.pitch = SIZE_MAX; },
         qzbcn::kErrorSourceTooSmall},
        {"short destination", [](qzbcn::SourceImage&, BlockFormat&, size_t& d) { d -= 1; },
         qzbcn::kErrorDestinationTooSmall},
        {"fits", [](qzbcn::SourceImage&, BlockFormat&, size_t&) {}, qzbcn::kOk},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qzbcn::SourceImage s = Describe(px, 8, 4, SourceFormat::kRGBA8);
        BlockFormat f = BlockFormat::kBC3;
        // 32 is exactly LevelSize for an 8×4 BC3 level, so the "short destination" case at 31 is
        // one byte shy.
        size_t dest_size = 32;
        c.edit(s, f, dest_size);
        // The 0xAB fill shows any write made before a failure is reported.
        std::vector<uint8_t> dest(32, 0xAB);
        EXPECT_EQ(qzbcn::EncodeLevel(s, f, dest.data(), dest_size), c.expected);
        if (c.expected != qzbcn::kOk) {
            EXPECT_EQ(dest, std::vector<uint8_t>(32, 0xAB));  // untouched on failure
            // The vector overload grows its own buffer, so a short destination has no meaning for
            // it.
            if (std::string(c.name) != "short destination") {
                std::vector<uint8_t> appended = {1, 2, 3};
                EXPECT_EQ(qzbcn::EncodeLevel(s, f, appended), c.expected);
                EXPECT_EQ(appended, (std::vector<uint8_t>{1, 2, 3}));
            }
        }
        texts.insert(qzbcn::ErrorString(c.expected));
    }
    // kOk plus the six distinct failure codes above give seven texts.
    EXPECT_EQ(texts.size(), 7u);  // each failure has its own text
    EXPECT_EQ(qzbcn::EncodeLevel(Describe(px, 8, 4, SourceFormat::kRGBA8), BlockFormat::kBC1, nullptr, 64),
              qzbcn::kErrorNullPointer);
    EXPECT_STREQ(qzbcn::ErrorString(12345), "unknown error");
    EXPECT_EQ(qzbcn::LevelSize(BlockFormat::kBC1, 0, 4), 0u);
    // The expected size is 16384 × 16384 × 16 = 2^32, so computing it in 32 bits would wrap.
    EXPECT_EQ(qzbcn::LevelSize(BlockFormat::kBC5, qzbcn::kMaxDimension, qzbcn::kMaxDimension),
              size_t{16384} * 16384 * 16);
}

// Appending keeps what the buffer held and adds the level after it.
TEST(BcnEncode, AppendsToExistingBytes)
{
    // A constant 4×4 R8 level makes one 8-byte BC4 block, appended after the two existing bytes.
    // Its first endpoint byte is the constant 77.
    const std::vector<uint8_t> px(4 * 4, 77);
    std::vector<uint8_t> out = {9, 9};
    ASSERT_EQ(qzbcn::EncodeLevel(Describe(px, 4, 4, SourceFormat::kR8), BlockFormat::kBC4, out), qzbcn::kOk);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], 77);
}

}  // namespace
