// Operations on loaded images.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"

using namespace qzimage_test;

namespace {

// Creates the image, checks that Create sized the buffer to exactly the bytes supplied, and copies
// them in as they stand. The byte lists in these tests therefore spell out each 16-bit sample low
// byte first.
qzimage Make(uint32_t w, uint32_t h, uint32_t c, uint32_t bits, std::vector<uint8_t> bytes, const char* name = "src")
{
    qzimage image;
    EXPECT_TRUE(image.Create(w, h, c, bits, qzstring(name)));
    EXPECT_EQ(image.pixels.Count(), bytes.size());
    std::memcpy(image.pixels.Data(), bytes.data(), bytes.size());
    return image;
}

// Copies the pixel buffer into a vector so that whole images compare with EXPECT_EQ, and a failure
// prints every byte.
std::vector<uint8_t> Pixels(const qzimage& image)
{
    return std::vector<uint8_t>(image.pixels.Data(), image.pixels.Data() + image.pixels.Count());
}

}  // namespace

TEST(qzimage_ops, CreateSizesZeroedPixels)
{
    qzimage image;
    ASSERT_TRUE(image.Create(3, 2, 4, 16, qzstring("made")));
    // 3 wide x 2 high x 4 channels x 2 bytes per 16-bit sample = 48 bytes.
    EXPECT_EQ(image.pixels.Count(), 3u * 2 * 4 * 2);
    EXPECT_TRUE(image.IsValid());
    EXPECT_TRUE(image.name == qzstring("made"));
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        ASSERT_EQ(image.pixels[i], 0);
    // Zero and oversized requests leave an empty image.
    EXPECT_FALSE(image.Create(0, 2, 4, 8, qzstring("x")));
    // The refused Create also drops the 48-byte image made above, so a failed Create does not keep
    // the earlier pixels.
    EXPECT_FALSE(image.IsValid());
    // 65536 x 65536 x 4 one-byte samples is 2^34 bytes, which Create refuses.
    EXPECT_FALSE(image.Create(65536, 65536, 4, 8, qzstring("x")));
    EXPECT_TRUE(image.pixels.IsEmpty());
}

TEST(qzimage_ops, HalfSizeAveragesAndTruncates)
{
    // 4x2 RGBA 8-bit: each 2x2 block sums to a remainder that truncation drops.
    qzimage rgba = Make(4, 2, 2, 8,
                        {
                            1,
                            10,
                            2,
                            20,
                            100,
                            200,
                            101,
                            201,
                            3,
                            30,
                            5,
                            41,
                            103,
                            203,
                            102,
                            255,
                        });
    // Both sides halve, 4x2 to 2x1, and each output pixel averages one 2x2 block channel by
    // channel. These bytes are two channels per pixel, so each row holds four pixels.
    ASSERT_TRUE(rgba.HalfSize());
    EXPECT_EQ(rgba.width, 2u);
    EXPECT_EQ(rgba.height, 1u);
    // Left block, first channel: 1 + 2 + 3 + 5 = 11, and 11 / 4 = 2 with the remainder 3 dropped.
    // Right block, second channel: 200 + 201 + 203 + 255 = 859, and 859 / 4 = 214.
    EXPECT_EQ(Pixels(rgba), (std::vector<uint8_t>{(1 + 2 + 3 + 5) / 4, (10 + 20 + 30 + 41) / 4,
                                                  (100 + 101 + 103 + 102) / 4, (200 + 201 + 203 + 255) / 4}));

    // 16-bit samples average in 16 bits: 0xFFFF x3 + 0xFFFE -> 0xFFFE (0xFFFE.C truncated).
    qzimage wide = Make(2, 2, 1, 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF});
    ASSERT_TRUE(wide.HalfSize());
    // 3 x 65535 + 65534 = 262139 does not fit in 16 bits, yet the result is 262139 / 4 = 65534, so
    // the sum is kept wider than a sample. It is stored low byte first as FE FF.
    EXPECT_EQ(Pixels(wide), (std::vector<uint8_t>{0xFE, 0xFF}));
    qzimage wide2 = Make(2, 2, 1, 16, {0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01});  // 1, 2, 256, 256
    ASSERT_TRUE(wide2.HalfSize());
    // 1 + 2 + 256 + 256 = 515, and 515 / 4 = 128, so the low byte is 0x80 and the high byte is 0.
    EXPECT_EQ(Pixels(wide2), (std::vector<uint8_t>{(515 / 4) & 0xFF, (515 / 4) >> 8}));

    // Each refused case has an odd width, an odd height, or 32-bit samples. The image must keep
    // its width and bytes and log its size.
    struct row {
        uint32_t w, h, bits;
    } refused[] = {{3, 4, 8}, {4, 3, 8}, {4, 4, 32}};
    for (const row& r : refused) {
        log_capture log;
        qzimage image;
        ASSERT_TRUE(image.Create(r.w, r.h, 1, r.bits, qzstring("odd")));
        const std::vector<uint8_t> before = Pixels(image);
        EXPECT_FALSE(image.HalfSize());
        EXPECT_EQ(image.width, r.w);
        EXPECT_EQ(Pixels(image), before);
        const std::string expected = "invalid image for resize to half (" + std::to_string(r.w) + "x" +
                                     std::to_string(r.h) + "1x" + std::to_string(r.bits) + ")";
        EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
    }
    // An image that Create never filled is refused without a log line, unlike the refusals above.
    log_capture log;
    qzimage empty;
    EXPECT_FALSE(empty.HalfSize());
    EXPECT_EQ(log.Text(), "") << "an image without pixels is refused silently";
}

TEST(qzimage_ops, ToRgbaAddsOpaqueAlpha)
{
    const qzimage rgb8 = Make(2, 1, 3, 8, {1, 2, 3, 4, 5, 6});
    // The converted copy gets the fixed name "img_rgba" whatever the source was called (here
    // "src"), and each pixel gains an alpha of 255.
    const qzimage rgba8 = rgb8.ToRgba();
    EXPECT_EQ(rgba8.components, 4u);
    EXPECT_EQ(rgba8.bits, 8u);
    EXPECT_TRUE(rgba8.name == qzstring("img_rgba"));
    EXPECT_EQ(Pixels(rgba8), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

    const qzimage rgb16 = Make(1, 1, 3, 16, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
    // At 16 bits the samples are copied unchanged, low byte first, and the added alpha is 0xFFFF.
    const qzimage rgba16 = rgb16.ToRgba();
    EXPECT_EQ(rgba16.bits, 16u);
    EXPECT_TRUE(rgba16.name == qzstring("img_rgba"));
    EXPECT_EQ(Pixels(rgba16), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xFF, 0xFF}));

    const qzimage rgba = Make(1, 1, 4, 8, {9, 8, 7, 6}, "keep");
    // A four-channel source comes back as a copy that keeps its own name and bytes.
    const qzimage copy = rgba.ToRgba();
    EXPECT_TRUE(copy.name == qzstring("keep"));
    EXPECT_EQ(Pixels(copy), Pixels(rgba));

    // Grey and grey-alpha sources give an invalid image; only three-channel sources gain an alpha.
    EXPECT_FALSE(Make(1, 1, 2, 8, {1, 2}).ToRgba().IsValid());
    EXPECT_FALSE(Make(1, 1, 1, 8, {1}).ToRgba().IsValid());
}

TEST(qzimage_ops, ToRgbDropsTheFourthChannel)
{
    qzimage rgba8 = Make(2, 1, 4, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    // Unlike ToRgba, ToRgb changes the image in place.
    rgba8.ToRgb();
    EXPECT_EQ(rgba8.components, 3u);
    EXPECT_EQ(Pixels(rgba8), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));

    qzimage rgba16 = Make(1, 2, 4, 16, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18});
    rgba16.ToRgb();
    // Each 8-byte pixel keeps its first 6 bytes, so bytes 7, 8 and 17, 18, the fourth 16-bit
    // sample of each pixel, go.
    EXPECT_EQ(Pixels(rgba16), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));

    log_capture log;
    qzimage grey = Make(2, 1, 2, 8, {1, 2, 3, 4}, "grey");
    // A two-channel image is left exactly as it was, and the log line names it with its size,
    // channel count and depth.
    grey.ToRgb();
    EXPECT_EQ(grey.components, 2u);
    EXPECT_EQ(Pixels(grey), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_NE(log.Text().find("(image 'grey'  size=2x1  components=2  bpc=8  invalid for convertorgb)"),
              std::string::npos)
        << log.Text();
}

TEST(qzimage_ops, To8BitKeepsTheHighByte)
{
    log_capture log;
    const qzimage wide = Make(2, 1, 1, 16, {0x34, 0x12, 0xFF, 0xAB}, "deep");
    const qzimage narrow = wide.To8Bit();
    EXPECT_EQ(narrow.bits, 8u);
    EXPECT_TRUE(narrow.name == qzstring("deep"));
    // Each little-endian sample keeps its high byte: 0x1234 gives 0x12 and 0xABFF gives 0xAB. The
    // low byte is truncated, not rounded.
    EXPECT_EQ(Pixels(narrow), (std::vector<uint8_t>{0x12, 0xAB}));
    EXPECT_NE(log.Text().find("converting image 'deep' 2x1x1x to 8bit per component"), std::string::npos);
    EXPECT_EQ(log.Text().find("ERROR"), std::string::npos);

    const qzimage already = Make(1, 1, 1, 8, {5}, "flat");
    // An 8-bit source gives an invalid image and an ERROR line naming the image.
    EXPECT_FALSE(already.To8Bit().IsValid());
    EXPECT_NE(log.Text().find("ERROR:  (invalid image for 16 to 8bit conversion 'flat' -> 1x1x8)"), std::string::npos)
        << log.Text();
}

TEST(qzimage_ops, GetAndSetPixel)
{
    struct row {
        const char* name;
        uint32_t components, bits;
        std::vector<uint8_t> bytes;
        qzvector4d expected;
    } rows[] = {
        {"grey8", 1, 8, {51}, {0.2, 0, 0, 1}},
        {"grey_alpha8", 2, 8, {255, 0}, {1, 0, 0, 1}},
        {"rgb8", 3, 8, {0, 51, 255}, {0, 0.2, 1, 1}},
        {"rgba8", 4, 8, {255, 0, 51, 102}, {1, 0, 0.2, 0.4}},
        {"rgba16", 4, 16, {0xFF, 0xFF, 0, 0, 0x33, 0x33, 0x66, 0x66}, {1, 0, 0.2, 0.4}},
        {"float32", 2, 32, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}, {1, -0.5, 0, 1}},
        {"double64", 2, 64, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8}, {0.5, 0, 0, 1}},
    };
    for (const row& r : rows) {
        // Channels fill x, y, z and w in order. Integer samples are divided by their largest value
        // (51 / 255 = 0.2, 0x3333 / 0xFFFF = 0.2), and float samples pass through. A missing z
        // reads 0 and a missing w reads 1.
        const qzimage image = Make(1, 1, r.components, r.bits, r.bytes);
        const qzvector4d v = image.GetPixel(0, 0);
        EXPECT_NEAR(v.x, r.expected.x, 1e-12) << r.name;
        EXPECT_NEAR(v.y, r.expected.y, 1e-12) << r.name;
        EXPECT_NEAR(v.z, r.expected.z, 1e-12) << r.name;
        EXPECT_NEAR(v.w, r.expected.w, 1e-12) << r.name;
        // Coordinates past the one-pixel image read all zeros, alpha included, unlike the default
        // w of 1 inside it.
        EXPECT_TRUE(image.GetPixel(1, 0) == qzvector4d(0, 0, 0, 0)) << r.name << ": outside";
        EXPECT_TRUE(image.GetPixel(0, 1) == qzvector4d(0, 0, 0, 0)) << r.name << ": outside";
    }

    // SetPixel truncates toward zero and wraps into the sample, no clamping.
    qzimage rgba8 = Make(2, 1, 4, 8, {0, 0, 0, 0, 7, 7, 7, 7});
    // Each value is scaled by 255 and truncated: 0.5 gives 127.5, so 127. 0.999 gives 254.745, so
    // 254. 2.0 gives 510, which wraps to 254 in a byte.
    rgba8.SetPixel(0, 0, qzvector4d(1.0, 0.5, 0.999, 2.0));
    // x = 2 is past the width of 2, so the second pixel keeps its 7s.
    rgba8.SetPixel(2, 0, qzvector4d(1, 1, 1, 1));  // outside: nothing
    EXPECT_EQ(Pixels(rgba8), (std::vector<uint8_t>{255, 127, 254, uint8_t(510), 7, 7, 7, 7}));
    qzimage grey16 = Make(1, 1, 1, 16, {0, 0});
    // 0.5 x 65535 = 32767.5 truncates to 32767 = 0x7FFF, stored low byte first.
    grey16.SetPixel(0, 0, qzvector4d(0.5, 1, 1, 1));
    EXPECT_EQ(Pixels(grey16), (std::vector<uint8_t>{0xFF, 0x7F}));  // 32767
    qzimage rgb8 = Make(1, 1, 3, 8, {0, 0, 0});
    rgb8.SetPixel(0, 0, qzvector4d(0.2, 0.4, 0.8, 0.6));  // alpha has no channel to go to
    // 0.2, 0.4 and 0.8 times 255 are 51, 102 and 204. The fourth component is not written because
    // there is no fourth channel.
    EXPECT_EQ(Pixels(rgb8), (std::vector<uint8_t>{51, 102, 204}));
}

TEST(qzimage_ops, FlipVerticalSwapsRows)
{
    // Three rows of two bytes: the top and bottom rows swap, and the middle row stays where it is.
    qzimage image = Make(2, 3, 1, 8, {1, 2, 3, 4, 5, 6});
    image.FlipVertical();
    EXPECT_EQ(Pixels(image), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
}
