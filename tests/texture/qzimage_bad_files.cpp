// Damaged, truncated and unsupported image files fail cleanly: one line,
// an invalid image, nothing read or written outside its buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"

using namespace qzimage_test;

namespace {

using loader_fn = std::function<bool(qzimage&, const qzpath&)>;

loader_fn Loader(const std::string& ext)
{
    return [ext](qzimage& image, const qzpath& path) {
        if (ext == "png")
            return qzimage::LoadPng(image, path, true);
        if (ext == "jpg")
            return qzimage::LoadJpeg(image, path, true);
        if (ext == "tif")
            return qzimage::LoadTiff(image, path, true);
        if (ext == "tga")
            return qzimage::LoadTga(image, path, true);
        return qzimage::LoadBmp(image, path, true);
    };
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    qztest::ReadBytes(path, bytes);
    return bytes;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        throw std::out_of_range("field past the fixture");
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A raster whose samples are packed below or between whole bytes; its
// pixel bytes are what the TIFF writer takes per row.
raster Packed(uint32_t width, uint32_t height, uint32_t components, uint32_t bits)
{
    raster r;
    r.width = width;
    r.height = height;
    r.components = components;
    r.bits = bits;
    r.pixels.assign(size_t((uint64_t(width) * components * bits + 7) / 8 * height), 0x5A);
    return r;
}

}  // namespace

// Every prefix of a valid file: strict formats must fail, the others (the
// TIFF and JPEG libraries recover what they can) may only load the picture's
// true size.
TEST(qzimage_bad_files, EveryTruncationFailsOrKeepsTheTrueSize)
{
    const std::string dir = qztest::MakeTempDir("qzimage_trunc");
    const raster rgb = Pattern(6, 5, 3, 8);
    const raster rgba = Pattern(6, 5, 4, 8);
    ASSERT_TRUE(WritePng(dir + "/src.png", rgba));
    ASSERT_TRUE(WriteJpeg(dir + "/src.jpg", rgb, 90));
    ASSERT_TRUE(WriteTiff(dir + "/src.tif", rgb));
    ASSERT_TRUE(WriteFile(dir + "/src.tga", MakeTga(rgba, true)));
    ASSERT_TRUE(WriteFile(dir + "/src.bmp", MakeBmp(rgb, true)));
    struct row {
        const char* ext;
        bool strict;
    } rows[] = {{"png", true}, {"jpg", false}, {"tif", false}, {"tga", true}, {"bmp", true}};
    for (const row& r : rows) {
        const std::vector<uint8_t> full = Bytes(dir + "/src." + r.ext);
        ASSERT_FALSE(full.empty());
        const std::string path = dir + "/cut." + r.ext;
        // Every cut inside the headers, then every 5th byte.
        for (size_t n = 1; n < full.size(); n += n < 128 ? 1 : 5) {
            ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(full.begin(), full.begin() + n)));
            qzimage image;
            const bool ok = Loader(r.ext)(image, qzpath(path.c_str()));
            EXPECT_EQ(ok, image.IsValid()) << r.ext << " cut at " << n;
            if (r.strict) {
                EXPECT_FALSE(image.IsValid()) << r.ext << " cut at " << n;
            } else if (image.IsValid()) {
                EXPECT_TRUE(image.width == 6 && image.height == 5) << r.ext << " cut at " << n;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(qzimage_bad_files, BrokenHeadersFailWithTheirLine)
{
    const std::string dir = qztest::MakeTempDir("qzimage_bad");
    const raster rgb = Pattern(3, 4, 3, 8);
    const std::vector<uint8_t> bmp = MakeBmp(rgb, true);
    const std::vector<uint8_t> tga = MakeTga(rgb, false);
    ASSERT_TRUE(WritePng(dir + "/ok.png", rgb));
    const std::vector<uint8_t> png = Bytes(dir + "/ok.png");

    auto bmp_with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = bmp;
        Put32(b, at, v);
        return b;
    };
    auto tga_with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = tga;
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> huge = bmp_with(14 + 4, 60000);  // 60000 x 60000 x 3 bytes: over the 2^31 cap
    Put32(huge, 14 + 8, 60000);
    std::vector<uint8_t> os2 = bmp;
    Put32(os2, 14, 12);
    std::vector<uint8_t> not_png = png;
    not_png[1] = 'Q';
    std::vector<uint8_t> short_tga = tga;
    short_tga.resize(short_tga.size() - 1);
    // Run-length, 2x2 pixels: a raw packet of 3, then a run of 2 = one past.
    std::vector<uint8_t> rle_over = {0,  0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,    0, 2, 0,
                                     24, 0, 2,  1, 1, 1, 2, 2, 2, 3, 3, 3, 0x81, 9, 9, 9};
    std::vector<uint8_t> rle_exact = rle_over;
    rle_exact[28] = 0x80;  // a run of 1: exactly the fourth pixel
    std::vector<uint8_t> rle_grey = tga_with(16, 8);
    rle_grey[2] = 10;  // run-length values are B, G, R: one byte cannot hold one

    struct row {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        const char* message;  // '%' stands for the path
    } rows[] = {
        {"png_short", "png", {0x89, 'P', 'N'}, "(loading png '%'= unable to read signature)"},
        {"png_magic", "png", not_png, "(loading png '%'= not a png type)"},
        {"jpeg_garbage", "jpg", std::vector<uint8_t>(64, 0x42), "(loading jpeg '%'= "},
        {"tiff_garbage", "tif", std::vector<uint8_t>(64, 0x42), "(loading tif '%' failed\n"},
        {"bmp_magic", "bmp", {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40}, "(not a bmp)"},
        {"bmp_os2", "bmp", os2, "(os21 bmp format not supported)"},
        {"bmp_8bit", "bmp", bmp_with(14 + 14, 8), "(cannot load bmp with bit count 8)"},
        {"bmp_rle", "bmp", bmp_with(14 + 16, 1), "(compressed bmp not supported)"},
        {"bmp_int_min_height", "bmp", bmp_with(14 + 8, 0x80000000u), "(loading bmp '%'= size 3x-2147483648"},
        {"bmp_negative_width", "bmp", bmp_with(14 + 4, uint32_t(-3)), "(loading bmp '%'= size -3x4"},
        {"bmp_zero_height", "bmp", bmp_with(14 + 8, 0), "(loading bmp '%'= size 3x0"},
        {"bmp_huge", "bmp", huge, "(loading bmp '%'= size 60000x60000"},
        {"bmp_short_rows", "bmp", std::vector<uint8_t>(bmp.begin(), bmp.end() - 13), "(scanline 2: read error)"},
        {"bmp_offset_past_end", "bmp", bmp_with(10, 1000), "(scanline 0: read error)"},
        {"tga_empty", "tga", {}, "loading tga '%'= open failed\n"},
        {"tga_header_only", "tga", std::vector<uint8_t>(tga.begin(), tga.begin() + 17), nullptr},
        {"tga_colour_mapped", "tga", tga_with(2, 1), nullptr},
        {"tga_zero_width", "tga", tga_with(12, 0), nullptr},
        {"tga_16bit", "tga", tga_with(16, 16), nullptr},
        {"tga_15bit", "tga", tga_with(16, 15), nullptr},
        {"tga_short_data", "tga", short_tga, nullptr},
        {"tga_rle_overrun", "tga", rle_over, nullptr},
        {"tga_rle_one_byte_pixels", "tga", rle_grey, nullptr},
    };
    for (const row& r : rows) {
        log_capture log;
        const std::string path = dir + "/" + r.name + "." + r.ext;
        ASSERT_TRUE(WriteFile(path, r.bytes));
        qzimage image;
        EXPECT_FALSE(Loader(r.ext)(image, qzpath(path.c_str()))) << r.name;
        EXPECT_FALSE(image.IsValid()) << r.name;
        EXPECT_TRUE(image.pixels.IsEmpty() && image.width == 0 && image.height == 0) << r.name;
        if (r.message) {
            std::string expected = r.message;
            if (const size_t at = expected.find('%'); at != std::string::npos)
                expected.replace(at, 1, path);
            EXPECT_NE(log.Text().find(expected), std::string::npos) << r.name << "\n" << log.Text();
        }
    }
    // The control rows: the same bytes with the fault mended load.
    ASSERT_TRUE(WriteFile(dir + "/rle_exact.tga", rle_exact));
    qzimage image;
    EXPECT_TRUE(qzimage::LoadTga(image, qzpath((dir + "/rle_exact.tga").c_str()), false));
    ASSERT_EQ(image.pixels.Count(), 12u);
    EXPECT_EQ(image.pixels[9], 9);
    std::filesystem::remove_all(dir);
}

TEST(qzimage_bad_files, UnsupportedTiffLayoutsAreRefused)
{
    const std::string dir = qztest::MakeTempDir("qzimage_tiffbad");
    struct row {
        const char* name;
        raster image;
        uint32_t tile;
        const char* message;
    } rows[] = {
        {"tiled5", Pattern(20, 18, 5, 8), 16, "(unsupported tiled tif '%' -> (tile 16x16) (20x18x5x8))\n"},
        {"strips5", Pattern(4, 3, 5, 8), 0, "(unsupported tif '%' -> (4x3x5x8))\n"},
        {"grey4", Packed(8, 2, 1, 4), 0, "(loading tif '%' mem reserve failed)\n"},
        {"rgb12", Packed(3, 2, 3, 12), 0, "(loading tif '%' scanline of 14 bytes does not fit a row of 9 bytes)\n"},
    };
    for (const row& r : rows) {
        log_capture log;
        const std::string path = dir + "/" + r.name + ".tif";
        ASSERT_TRUE(WriteTiff(path, r.image, r.tile, r.tile)) << r.name;
        qzimage image;
        EXPECT_FALSE(qzimage::LoadTiff(image, qzpath(path.c_str()), true)) << r.name;
        EXPECT_FALSE(image.IsValid());
        std::string expected = r.message;
        expected.replace(expected.find('%'), 1, path);
        EXPECT_NE(log.Text().find(expected), std::string::npos) << r.name << "\n" << log.Text();
    }
    std::filesystem::remove_all(dir);
}
