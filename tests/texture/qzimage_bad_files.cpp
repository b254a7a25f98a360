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
#include "texture/qzimage_png_crc.h"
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

// Where a two-byte marker begins; the end of the bytes when absent.
size_t MarkerAt(const std::vector<uint8_t>& jpeg, uint8_t marker, size_t from = 0)
{
    const uint8_t m[] = {0xFF, marker};
    return size_t(std::search(jpeg.begin() + long(std::min(from, jpeg.size())), jpeg.end(), m, m + 2) - jpeg.begin());
}

// The JPEG with the height or width of its frame header (a baseline one)
// set to `value`: the scan still holds the rows and columns it had.
std::vector<uint8_t> WithFrameField(std::vector<uint8_t> jpeg, size_t field, uint16_t value)
{
    const size_t sof = MarkerAt(jpeg, 0xC0);
    if (sof + 9 > jpeg.size())
        throw std::out_of_range("no frame header in the fixture");
    jpeg[sof + field] = uint8_t(value >> 8);
    jpeg[sof + field + 1] = uint8_t(value);
    return jpeg;
}

// The JPEG with its second restart interval cut out: from the RST0 marker
// up to RST1, so that RST1 is met where RST0 was due.
std::vector<uint8_t> WithoutARestartInterval(std::vector<uint8_t> jpeg)
{
    const size_t rst0 = MarkerAt(jpeg, 0xD0);
    const size_t rst1 = MarkerAt(jpeg, 0xD1, rst0);
    if (rst1 >= jpeg.size())
        throw std::out_of_range("no restart markers in the fixture");
    jpeg.erase(jpeg.begin() + long(rst0), jpeg.begin() + long(rst1));
    return jpeg;
}

uint32_t Be32At(const std::vector<uint8_t>& b, size_t at)
{
    if (at + 4 > b.size())
        throw std::out_of_range("field past the fixture");
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The PNG with byte `offset` of the first chunk of `type` XORed with
// `bits` (an offset from the end of its data when negative), its CRC made
// to match again unless `keep_crc`: a file damaged where only the named
// field or check shows it.
std::vector<uint8_t> WithChunkByte(std::vector<uint8_t> png, const char* type, long offset, uint8_t bits,
                                   bool keep_crc = false)
{
    const size_t at = size_t(std::search(png.begin(), png.end(), type, type + 4) - png.begin()) - 4;
    const uint32_t length = Be32At(png, at);
    const size_t data = at + 8;
    // Past the data lies the chunk's CRC.
    const size_t field = offset < 0 ? data + length - size_t(-offset) : data + size_t(offset);
    if (data + length + 4 > png.size() || field >= data + length + 4)
        throw std::out_of_range("chunk byte past the fixture");
    png[field] ^= bits;
    if (!keep_crc) {
        const uint32_t crc = qzpng::Crc32(0, png.data() + at + 4, 4 + length);
        for (int i = 0; i < 4; ++i)
            png[data + length + i] = uint8_t(crc >> (24 - 8 * i));
    }
    return png;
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
    // The last packet's value cut short: three pixels decoded of four.
    const std::vector<uint8_t> rle_cut(rle_exact.begin(), rle_exact.end() - 1);
    // 1000 x 1000 pixels from 14 bytes of run-length data: 128 pixels a
    // packet at most.
    std::vector<uint8_t> rle_few = rle_exact;
    rle_few[12] = 0xE8;
    rle_few[13] = 0x03;
    rle_few[14] = 0xE8;
    rle_few[15] = 0x03;
    // An identifier of 200 bytes that the file does not hold.
    const std::vector<uint8_t> tga_long_id = tga_with(0, 200);

    struct row {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        const char* message;  // '%' stands for the path
        // A second line, naming the file, after a line that does not.
        const char* named = nullptr;
    } rows[] = {
        {"png_short", "png", {0x89, 'P', 'N'}, "(loading png '%'= unable to read signature)"},
        {"png_magic", "png", not_png, "(loading png '%'= not a png type)"},
        {"jpeg_garbage", "jpg", std::vector<uint8_t>(64, 0x42), "(loading jpeg '%'= "},
        {"tiff_garbage", "tif", std::vector<uint8_t>(64, 0x42), "(loading tif '%' failed\n"},
        {"bmp_magic",
         "bmp",
         {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40},
         "(not a bmp)",
         "(loading bmp '%'= not a bmp: it does not begin with \"BM\")\n"},
        {"bmp_header_cut",
         "bmp",
         {'B', 'M', 0, 0},
         "(not a bmp)",
         "(loading bmp '%'= not a bmp: the file ends inside its 14-byte header)\n"},
        {"bmp_info_cut", "bmp", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 30), "(not a bmp)",
         "(loading bmp '%'= not a bmp: the file ends inside its 40-byte information header)\n"},
        {"bmp_os2", "bmp", os2, "(os21 bmp format not supported)",
         "(loading bmp '%'= OS/2 bitmap of a 12-byte header not supported)\n"},
        {"bmp_8bit", "bmp", bmp_with(14 + 14, 8), "(cannot load bmp with bit count 8)",
         "(loading bmp '%'= palette image of 8 bits per pixel not supported: 24 and 32 are read)\n"},
        {"bmp_4bit", "bmp", bmp_with(14 + 14, 4), "(cannot load bmp with bit count 4)",
         "(loading bmp '%'= palette image of 4 bits per pixel not supported: 24 and 32 are read)\n"},
        {"bmp_16bit", "bmp", bmp_with(14 + 14, 16), "(cannot load bmp with bit count 16)",
         "(loading bmp '%'= image of 16 bits per pixel not supported: 24 and 32 are read)\n"},
        {"bmp_rle", "bmp", bmp_with(14 + 16, 1), "(compressed bmp not supported)",
         "(loading bmp '%'= compression 1 (RLE8) not supported)\n"},
        {"bmp_png", "bmp", bmp_with(14 + 16, 5), "(compressed bmp not supported)",
         "(loading bmp '%'= compression 5 (PNG) not supported)\n"},
        {"bmp_int_min_height", "bmp", bmp_with(14 + 8, 0x80000000u), "(loading bmp '%'= size 3x-2147483648"},
        {"bmp_negative_width", "bmp", bmp_with(14 + 4, uint32_t(-3)), "(loading bmp '%'= size -3x4"},
        {"bmp_zero_height", "bmp", bmp_with(14 + 8, 0), "(loading bmp '%'= size 3x0"},
        {"bmp_huge", "bmp", huge, "(loading bmp '%'= size 60000x60000"},
        {"bmp_short_rows", "bmp", std::vector<uint8_t>(bmp.begin(), bmp.end() - 13), "(scanline 2: read error)",
         "(loading bmp '%'= its pixel data ends at row 2 of 4)\n"},
        {"bmp_offset_past_end", "bmp", bmp_with(10, 1000), "(scanline 0: read error)",
         "(loading bmp '%'= its pixel data ends at row 0 of 4)\n"},
        {"tga_empty", "tga", {}, "loading tga '%'= open failed\n"},
        {"tga_header_only", "tga", std::vector<uint8_t>(tga.begin(), tga.begin() + 17),
         "(loading tga '%'= truncated file: 17 bytes where its header takes 18)\n"},
        {"tga_long_id", "tga", tga_long_id,
         "(loading tga '%'= truncated file: 54 bytes where its header, name and colour map take 218)\n"},
        {"tga_colour_mapped", "tga", tga_with(2, 1),
         "(loading tga '%'= colour-mapped image of 24-bit indices into 0 entries of 0 bits not supported)\n"},
        {"tga_zero_width", "tga", tga_with(12, 0), "(loading tga '%'= size 0x4 not supported)\n"},
        {"tga_16bit", "tga", tga_with(16, 16),
         "(loading tga '%'= true colour image of 16 bits per pixel not supported)\n"},
        {"tga_15bit", "tga", tga_with(16, 15),
         "(loading tga '%'= true colour image of 15 bits per pixel not supported)\n"},
        {"tga_short_data", "tga", short_tga,
         "(loading tga '%'= truncated file: its pixel data holds 11 of 3x4 pixels)\n"},
        {"tga_rle_overrun", "tga", rle_over,
         "(loading tga '%'= a run-length packet runs past the last of its 2x2 pixels)\n"},
        {"tga_rle_cut", "tga", rle_cut,
         "(loading tga '%'= truncated file: its run-length data ends after 3 of 2x2 pixels)\n"},
        {"tga_rle_few_bytes", "tga", rle_few,
         "(loading tga '%'= truncated file: 14 bytes of run-length data cannot hold 1000x1000 pixels)\n"},
        {"tga_rle_one_byte_pixels", "tga", rle_grey,
         "(loading tga '%'= true colour image of 8 bits per pixel not supported)\n"},
    };
    for (const row& r : rows) {
        log_capture log;
        const std::string path = dir + "/" + r.name + "." + r.ext;
        ASSERT_TRUE(WriteFile(path, r.bytes));
        qzimage image;
        EXPECT_FALSE(Loader(r.ext)(image, qzpath(path.c_str()))) << r.name;
        EXPECT_FALSE(image.IsValid()) << r.name;
        EXPECT_TRUE(image.pixels.IsEmpty() && image.width == 0 && image.height == 0) << r.name;
        for (const char* message : {r.message, r.named}) {
            if (message == nullptr)
                continue;
            std::string expected = message;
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
    ASSERT_TRUE(WriteRestartJpeg(dir + "/restarts.jpg", Pattern(64, 48, 3, 8), 2));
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
        // A frame header of more rows or columns than the scan holds, and a
        // restart interval cut out: the library would fill the loss with
        // grey.
        {"jpeg_taller_frame", "jpg", WithFrameField(jpeg, 5, 96),
         "(loading jpeg '%'= Corrupt JPEG data: premature end of data segment)\n", false},
        {"jpeg_wider_frame", "jpg", WithFrameField(jpeg, 7, 65000), "(loading jpeg '%'= Corrupt JPEG data: ", false},
        {"jpeg_restart_cut", "jpg", WithoutARestartInterval(Bytes(dir + "/restarts.jpg")),
         "(loading jpeg '%'= Corrupt JPEG data: found marker 0xd1 instead of RST0)\n", false},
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

// A PNG that libpng refuses is named with libpng's reason (for a header
// field, the warning that says which field), and with no line of the
// library's own elsewhere; a file that ends before its end chunk says so.
TEST(qzimage_bad_files, RefusedPngsSayWhy)
{
    const std::string dir = qztest::MakeTempDir("qzimage_png_why");
    ASSERT_TRUE(WritePng(dir + "/src.png", Pattern(6, 5, 3, 8)));
    const std::vector<uint8_t> png = Bytes(dir + "/src.png");
    // The data chunk follows the header: its length at byte 33. 6 x 5
    // pixels of 8 bits: the low bytes of width and height, the depth.
    ASSERT_GT(png.size(), 41u);
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // after "(loading png '<path>'= "
    } rows[] = {
        {"header_crc", WithChunkByte(png, "IHDR", 0, 1, true), "IHDR: CRC error)\n"},
        {"data_crc", WithChunkByte(png, "IDAT", long(Be32At(png, 33)), 1, true), "IDAT: CRC error)\n"},
        {"checksum", WithChunkByte(png, "IDAT", -1, 0x40), "IDAT: incorrect data check)\n"},
        {"short_stream", WithChunkByte(png, "IHDR", 7, 5 ^ 6), "Not enough image data)\n"},
        {"width_0", WithChunkByte(png, "IHDR", 3, 6), "Invalid IHDR data: Image width is zero in IHDR)\n"},
        {"height_0", WithChunkByte(png, "IHDR", 7, 5), "Invalid IHDR data: Image height is zero in IHDR)\n"},
        {"depth_3", WithChunkByte(png, "IHDR", 8, 8 ^ 3), "Invalid IHDR data: Invalid bit depth in IHDR)\n"},
        {"cut", std::vector<uint8_t>(png.begin(), png.end() - 5), "truncated file: it ends before its end chunk)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir + "/" + r.name + ".png";
        ASSERT_TRUE(WriteFile(path, r.bytes));
        log_capture log;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(qzimage::Load(qzpath(path.c_str()), true).IsValid());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string text = log.Text();
        EXPECT_EQ(CountOf(text, "(loading png '" + path + "'= " + r.reason), 1u) << text;
        EXPECT_EQ(CountOf(text, "(unable to load image '" + path + "')\n"), 1u) << text;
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
