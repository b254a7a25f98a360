// The peak a conversion is held to, from the sizes the source's header states.
#include "texture/texture_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/texture_compress.h"

using namespace qzimage_test;

namespace {

qzpath PathOf(const std::string& s)
{
    return qzpath(s.c_str());
}

}  // namespace

TEST(texture_memory, HeadersTellTheSizeOfEveryFormat)
{
    // Each format below holds the same 37x21 picture, and the two sides differ, so a reader that
    // swapped width and height would fail the checks.
    const std::string dir = qztest::MakeTempDir("texture_memory");
    const raster rgb = Pattern(37, 21, 3, 8);
    ASSERT_TRUE(WritePng(dir + "/a.png", rgb));
    ASSERT_TRUE(WriteJpeg(dir + "/a.jpg", rgb, 80));
    // The upper-case suffix checks that the JPEG reader is reached whatever the case of the
    // extension.
    ASSERT_TRUE(WriteJpeg(dir + "/a.JPEG", rgb, 80));
    ASSERT_TRUE(WriteTiff(dir + "/a.tif", rgb));
    ASSERT_TRUE(WriteFile(dir + "/a.tga", MakeTga(rgb, false)));
    ASSERT_TRUE(WriteFile(dir + "/up.bmp", MakeBmp(rgb, true)));
    ASSERT_TRUE(WriteFile(dir + "/down.bmp", MakeBmp(rgb, false)));  // negative height
    // Only the header matters here: a zeroed 128-byte DDS header with the height at byte 12 and
    // the width at byte 16. Both values fit in the low byte of their little-endian words.
    std::vector<uint8_t> dds(128, 0);
    dds[12] = 21;  // height
    dds[16] = 37;  // width
    ASSERT_TRUE(WriteFile(dir + "/a.dds", dds));
    // A zeroed TTC header with only its width and height words set through SetHeaderWord.
    std::vector<uint8_t> ttc(qztexture_compress::kTtcHeaderSize, 0);
    qztexture_compress::SetHeaderWord(ttc.data(), qztexture_compress::kTtcWordWidth, 37);
    qztexture_compress::SetHeaderWord(ttc.data(), qztexture_compress::kTtcWordHeight, 21);
    ASSERT_TRUE(WriteFile(dir + "/a.ttc", ttc));
    for (const char* name : {"a.png", "a.jpg", "a.JPEG", "a.tif", "a.tga", "up.bmp", "down.bmp", "a.dds", "a.ttc"}) {
        SCOPED_TRACE(name);
        uint64_t w = 0, h = 0;
        ASSERT_TRUE(ReadSourceSize(PathOf(dir + "/" + name), w, h));
        EXPECT_EQ(w, 37u);
        EXPECT_EQ(h, 21u);
    }
    // No size to read: not a format with a header size, garbage, missing.
    ASSERT_TRUE(WriteFile(dir + "/a.ttx", std::vector<uint8_t>(100, 1)));
    ASSERT_TRUE(WriteFile(dir + "/bad.png", std::vector<uint8_t>(100, 1)));
    // A JPEG start marker followed straight by a start-of-scan marker: no frame header comes
    // before the scan, so there is no size to read.
    ASSERT_TRUE(WriteFile(dir + "/bad.jpg", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}));
    for (const char* name : {"a.ttx", "bad.png", "bad.jpg", "missing.png"}) {
        uint64_t w = 1, h = 1;
        EXPECT_FALSE(ReadSourceSize(PathOf(dir + "/" + name), w, h)) << name;
    }
    std::filesystem::remove_all(dir);
}

TEST(texture_memory, EstimateGrowsWithThePixelsAndNeverWraps)
{
    const std::string dir = qztest::MakeTempDir("texture_memory_estimate");
    ASSERT_TRUE(WritePng(dir + "/a.png", Pattern(64, 32, 4, 8)));
    const uint64_t file = uint64_t(std::filesystem::file_size(dir + "/a.png"));
    // For a readable header the estimate is a fixed base plus the file size plus 64 x 32 = 2048
    // pixels times the per-pixel cost.
    EXPECT_EQ(EstimateConversionBytes(PathOf(dir + "/a.png")),
              kConversionBaseBytes + file + 64 * 32 * kConversionBytesPerPixel);
    ASSERT_TRUE(WriteFile(dir + "/a.ttx", std::vector<uint8_t>(1000, 1)));
    // Without a header size, the 1000-byte file gives the base plus 8000, which is eight bytes per
    // byte of file.
    EXPECT_EQ(EstimateConversionBytes(PathOf(dir + "/a.ttx")), kConversionBaseBytes + 8000);
    // A header that states 2^32-1 x 2^32-1 pixels: more than any budget.
    std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                                'R',  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 6, 0,  0,   0};
    ASSERT_TRUE(WriteFile(dir + "/huge.png", png));
    // The pixel count alone is close to 2^64, so the estimate must saturate at UINT64_MAX rather
    // than wrap round to a small value.
    EXPECT_EQ(EstimateConversionBytes(PathOf(dir + "/huge.png")), UINT64_MAX);
    std::filesystem::remove_all(dir);
}
