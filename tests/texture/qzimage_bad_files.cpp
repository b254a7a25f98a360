// Damaged, truncated and unsupported image files fail cleanly: one line,
// an invalid image, nothing read or written outside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"
#include "texture/texture_memory.h"

#include <tiffio.h>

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

uint32_t Get(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    if (at + bytes > b.size())
        throw std::out_of_range("field past the fixture");
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// Byte position of the first value of a tag of a little-endian TIFF's first
// directory, and the value's size in bytes.
size_t TiffValueAt(const std::vector<uint8_t>& tiff, uint16_t tag, int& size)
{
    const size_t ifd = Get(tiff, 4, 4);
    const uint32_t entries = Get(tiff, ifd, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if (Get(tiff, at, 2) != tag)
            continue;
        size = Get(tiff, at + 2, 2) == 3 ? 2 : 4;  // SHORT or LONG
        const uint64_t total = uint64_t(size) * Get(tiff, at + 4, 4);
        return total <= 4 ? at + 8 : Get(tiff, at + 8, 4);
    }
    throw std::out_of_range("tag not in the fixture");
}

// The TIFF with its first strip or tile moved to two bytes before its end.
std::vector<uint8_t> FirstBlockPastEnd(std::vector<uint8_t> tiff, uint16_t offsets_tag)
{
    int size = 0;
    const size_t at = TiffValueAt(tiff, offsets_tag, size);
    const uint32_t moved = uint32_t(tiff.size() - 2);
    for (int i = 0; i < size; ++i)
        tiff[at + i] = uint8_t(moved >> (8 * i));
    return tiff;
}

// The TIFF with its first two directory entries swapped: out of order, which
// the library reads all the same.
std::vector<uint8_t> UnsortedDirectory(std::vector<uint8_t> tiff)
{
    const size_t first = Get(tiff, 4, 4) + 2;
    std::swap_ranges(tiff.begin() + first, tiff.begin() + first + 12, tiff.begin() + first + 12);
    return tiff;
}

// The JPEG with three stray bytes before its start-of-scan marker, which
// libjpeg warns about and reads past.
std::vector<uint8_t> WithStrayBytes(std::vector<uint8_t> jpeg)
{
    const uint8_t sos[] = {0xFF, 0xDA};
    jpeg.insert(std::search(jpeg.begin(), jpeg.end(), sos, sos + 2), {0x12, 0x34, 0x56});
    return jpeg;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

// Every prefix of a valid file fails, in every format: the JPEG and TIFF
// libraries would fill what is missing and carry on, which is no picture.
TEST(qzimage_bad_files, EveryTruncationFails)
{
    const std::string dir = qztest::MakeTempDir("qzimage_trunc");
    const raster rgb = Pattern(6, 5, 3, 8);
    const raster rgba = Pattern(6, 5, 4, 8);
    ASSERT_TRUE(WritePng(dir + "/src.png", rgba));
    ASSERT_TRUE(WriteJpeg(dir + "/src.jpg", rgb, 90));
    ASSERT_TRUE(WriteTiff(dir + "/src.tif", rgb));
    ASSERT_TRUE(WriteFile(dir + "/src.tga", MakeTga(rgba, true)));
    ASSERT_TRUE(WriteFile(dir + "/src.bmp", MakeBmp(rgb, true)));
    for (const char* ext : {"png", "jpg", "tif", "tga", "bmp"}) {
        const std::vector<uint8_t> full = Bytes(dir + "/src." + ext);
        ASSERT_FALSE(full.empty());
        const std::string path = dir + "/cut." + ext;
        // Every cut inside the headers, then every 5th byte.
        for (size_t n = 1; n < full.size(); n += n < 128 ? 1 : 5) {
            ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(full.begin(), full.begin() + n)));
            qzimage image;
            EXPECT_FALSE(Loader(ext)(image, qzpath(path.c_str()))) << ext << " cut at " << n;
            EXPECT_FALSE(image.IsValid()) << ext << " cut at " << n;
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

// Data that ends early or cannot be read fails the load, and the file is
// reported once, named, with the library's reason; a warning about data the
// library reads past is one line and the picture loads.
TEST(qzimage_bad_files, DamagedJpegAndTiffDataAreReportedOncePerFile)
{
    const std::string dir = qztest::MakeTempDir("qzimage_damaged");
    ASSERT_TRUE(WriteJpeg(dir + "/src.jpg", Pattern(64, 48, 3, 8), 90));
    ASSERT_TRUE(WriteTiff(dir + "/rgb.tif", Pattern(5, 4, 3, 8)));
    ASSERT_TRUE(WriteTiff(dir + "/rgba.tif", Pattern(5, 4, 4, 8)));
    ASSERT_TRUE(WriteTiff(dir + "/tiled.tif", Pattern(20, 18, 3, 8), 16, 16));
    const std::vector<uint8_t> jpeg = Bytes(dir + "/src.jpg");
    ASSERT_GT(jpeg.size(), 600u);
    auto cut = [&](size_t n) { return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + n); };
    const std::vector<uint8_t> extraneous = WithStrayBytes(jpeg);

    struct row {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        const char* line;  // the one line naming the file; '%' stands for the path
        bool loads;
    } rows[] = {
        {"jpeg_third", "jpg", cut(jpeg.size() / 3), "(loading jpeg '%'= Premature end of JPEG file)\n", false},
        {"jpeg_half", "jpg", cut(jpeg.size() / 2), "(loading jpeg '%'= Premature end of JPEG file)\n", false},
        {"jpeg_no_end_marker", "jpg", cut(jpeg.size() - 2), "(loading jpeg '%'= Premature end of JPEG file)\n", false},
        {"tiff_strip", "tif", FirstBlockPastEnd(Bytes(dir + "/rgb.tif"), TIFFTAG_STRIPOFFSETS),
         "(loading tif '%'= Read error on strip 0", false},
        {"tiff_rgba_strip", "tif", FirstBlockPastEnd(Bytes(dir + "/rgba.tif"), TIFFTAG_STRIPOFFSETS),
         "(loading tif '%'= Read error on strip 0", false},
        {"tiff_tile", "tif", FirstBlockPastEnd(Bytes(dir + "/tiled.tif"), TIFFTAG_TILEOFFSETS),
         "(loading tif '%'= unable to read the tile at 0,0)\n", false},
        {"jpeg_extraneous_bytes", "jpg", extraneous,
         "(warning loading jpeg '%'= Corrupt JPEG data: 3 extraneous bytes before marker 0xda)\n", true},
        {"tiff_unsorted_directory", "tif", UnsortedDirectory(Bytes(dir + "/rgb.tif")),
         "(warning loading tif '%'= Invalid TIFF directory; tags are not sorted in ascending order)\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture log;
        const std::string path = dir + "/" + r.name + "." + r.ext;
        ASSERT_TRUE(WriteFile(path, r.bytes));
        const qzimage image = qzimage::Load(qzpath(path.c_str()), true);
        EXPECT_EQ(image.IsValid(), r.loads);
        std::string line = r.line;
        line.replace(line.find('%'), 1, path);
        const std::string text = log.Text();
        EXPECT_EQ(CountOf(text, line), 1u) << text;
        // The loader's line, and for a failed load the general one.
        EXPECT_EQ(CountOf(text, path), r.loads ? 1u : 2u) << text;
    }
    std::filesystem::remove_all(dir);
}

// The libraries' own messages never reach the console: each failed or
// warned load has its line in the log, naming the file, and a message on
// standard error would land in the middle of another line. The size probe
// runs first, as a run reads sizes before it loads anything.
TEST(qzimage_bad_files, LibrariesPrintNothingOfTheirOwn)
{
    const std::string dir = qztest::MakeTempDir("qzimage_quiet");
    ASSERT_TRUE(WritePng(dir + "/src.png", Pattern(40, 30, 3, 8)));
    ASSERT_TRUE(WriteJpeg(dir + "/src.jpg", Pattern(64, 48, 3, 8), 90));
    ASSERT_TRUE(WriteTiff(dir + "/src.tif", Pattern(5, 4, 3, 8)));
    const std::vector<uint8_t> png = Bytes(dir + "/src.png");
    const std::vector<uint8_t> jpeg = Bytes(dir + "/src.jpg");
    const std::vector<uint8_t> tiff = Bytes(dir + "/src.tif");
    ASSERT_GT(png.size(), 60u);
    auto half = [](const std::vector<uint8_t>& b) { return std::vector<uint8_t>(b.begin(), b.begin() + b.size() / 2); };
    // The first data chunk's CRC broken; a text chunk with a broken CRC
    // (which libpng warns about and drops) before it.
    const uint8_t idat[] = {'I', 'D', 'A', 'T'};
    const size_t idat_at = size_t(std::search(png.begin(), png.end(), idat, idat + 4) - png.begin()) - 4;
    ASSERT_LT(idat_at, png.size());
    std::vector<uint8_t> idat_crc = png;
    const size_t idat_length =
        size_t(png[idat_at]) << 24 | size_t(png[idat_at + 1]) << 16 | size_t(png[idat_at + 2]) << 8 | png[idat_at + 3];
    ASSERT_LT(idat_at + 8 + idat_length, png.size());
    idat_crc[idat_at + 8 + idat_length] ^= 1;
    std::vector<uint8_t> text_crc = png;
    const std::vector<uint8_t> text = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v', 1, 2, 3, 4};
    text_crc.insert(text_crc.begin() + long(idat_at), text.begin(), text.end());
    const std::vector<uint8_t> extraneous = WithStrayBytes(jpeg);

    struct row {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        bool loads;
        bool logged;  // a line names the file (libpng's warnings are dropped: the file loads as libpng reads it)
    } rows[] = {
        {"png_read_error", "png", {0x89, 'P', 'N', 'G', 1, 2, 3}, false, true},
        {"png_half", "png", half(png), false, true},
        {"png_data_crc", "png", idat_crc, false, true},
        {"png_text_crc", "png", text_crc, true, false},
        {"jpeg_garbage", "jpg", std::vector<uint8_t>(64, 0x42), false, true},
        {"jpeg_half", "jpg", half(jpeg), false, true},
        {"jpeg_extraneous_bytes", "jpg", extraneous, true, true},
        {"tiff_garbage", "tif", std::vector<uint8_t>(64, 0x42), false, true},
        {"tiff_bad_magic", "tif", {'I', 'I', 43, 0, 8, 0, 0, 0}, false, true},
        {"tiff_strip", "tif", FirstBlockPastEnd(tiff, TIFFTAG_STRIPOFFSETS), false, true},
        {"tiff_unsorted_directory", "tif", UnsortedDirectory(tiff), true, true},
    };
    for (const row& r : rows)
        ASSERT_TRUE(WriteFile(dir + "/" + r.name + "." + r.ext, r.bytes));

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const qzpath path((dir + "/" + r.name + "." + r.ext).c_str());
        log_capture log;
        testing::internal::CaptureStderr();
        uint64_t w = 0, h = 0;
        ReadSourceSize(path, w, h);
        const qzimage image = qzimage::Load(path, true);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.IsValid(), r.loads);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(log.Text().find(path.ToString8u().View()) != std::string::npos, r.logged) << log.Text();
    }
    std::filesystem::remove_all(dir);
}
