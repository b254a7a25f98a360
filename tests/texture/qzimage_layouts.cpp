// The layouts of TGA, BMP and TIFF files that common tools write beside the
// plain ones: TGA origins and colour maps, BMP colour masks and the alpha
// of 32-bit files, TIFF alpha, separate planes and palettes. Each file is
// made here from a picture whose pixels are known, and must load as that
// picture (or be refused with a line that says what it holds).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"

using qzimage_test::raster;

namespace qzimage_layouts_test {

using qzimage_test::AppendLe16;
using qzimage_test::AppendLe32;

// A loaded image against the picture (top row first) it must equal, each
// sample within `tolerance`.
void ExpectPicture(const qzimage& image, const raster& expected, const std::string& what, int tolerance = 0)
{
    ASSERT_TRUE(image.IsValid()) << what;
    ASSERT_EQ(image.width, expected.width) << what;
    ASSERT_EQ(image.height, expected.height) << what;
    ASSERT_EQ(image.components, expected.components) << what;
    ASSERT_EQ(image.bits, expected.bits) << what;
    ASSERT_EQ(image.pixels.Count(), expected.pixels.size()) << what;
    size_t first = 0;
    while (first < expected.pixels.size() &&
           std::abs(int(image.pixels[first]) - int(expected.pixels[first])) <= tolerance)
        ++first;
    EXPECT_EQ(first, expected.pixels.size())
        << what << ": byte " << first << " loaded " << int(image.pixels[first % expected.pixels.size()]) << " expected "
        << int(expected.pixels[first % expected.pixels.size()]);
}

// Loads `path` both ways round and holds each to the picture.
void ExpectLoadsAs(const std::string& path, const raster& picture, const std::string& what, int tolerance = 0)
{
    for (const bool top_first : {true, false}) {
        const qzimage image = qzimage::Load(qzpath(path.c_str()), top_first);
        ExpectPicture(image, top_first ? picture : picture.Flipped(),
                      what + (top_first ? " top first" : " bottom first"), tolerance);
    }
}

class layouts : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("qzimage_layouts"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// ---- TGA ------------------------------------------------------------------

struct tga_form {
    const char* name;
    uint8_t type;             // 1, 2, 3, 9, 10, 11
    uint32_t components;      // of the picture
    uint32_t map_entry_bits;  // colour-mapped: 24 or 32
    uint32_t map_first;       // colour-mapped: index of the first entry
};

// A TGA of `picture` stored in the order the descriptor's origin bits say:
// bit 5 top row first, bit 4 rightmost column first. Colour-mapped forms
// take one map entry per distinct pixel; run-length forms repeat equal
// neighbours as run packets, across rows too.
std::vector<uint8_t> MakeTga(const raster& picture, const tga_form& form, uint8_t origin)
{
    const uint32_t c = picture.components;
    const bool mapped = (form.type & 3) == 1;
    const bool rle = (form.type & 8) != 0;
    // A pixel's channels as one number, for the map and for runs.
    auto key = [c](const uint8_t* p) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < c; ++i)
            k |= uint32_t(p[i]) << (8 * i);
        return k;
    };
    std::map<uint32_t, uint32_t> entries;
    std::vector<const uint8_t*> order;
    if (mapped) {
        for (size_t i = 0; i < picture.pixels.size(); i += c)
            if (entries.emplace(key(&picture.pixels[i]), uint32_t(order.size())).second)
                order.push_back(&picture.pixels[i]);
    }
    std::vector<uint8_t> out;
    out.push_back(3);  // identifier length
    out.push_back(mapped ? 1 : 0);
    out.push_back(form.type);
    AppendLe16(out, mapped ? form.map_first : 0);
    AppendLe16(out, mapped ? uint32_t(order.size()) : 0);
    out.push_back(uint8_t(mapped ? form.map_entry_bits : 0));
    AppendLe16(out, 0);
    AppendLe16(out, 0);
    AppendLe16(out, picture.width);
    AppendLe16(out, picture.height);
    out.push_back(uint8_t(mapped ? 8 : c * 8));
    out.push_back(uint8_t(origin | (c == 4 || form.map_entry_bits == 32 ? 8 : 0)));
    out.insert(out.end(), {'i', 'd', '!'});
    for (const uint8_t* e : order) {
        out.insert(out.end(), {e[2], e[1], e[0]});
        if (form.map_entry_bits == 32)
            out.push_back(e[3]);
    }
    // The stored values, in stored order, each with its bytes as a number.
    std::vector<std::vector<uint8_t>> values;
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < picture.height; ++i) {
        const uint32_t y = (origin & 0x20) ? i : picture.height - 1 - i;
        for (uint32_t j = 0; j < picture.width; ++j) {
            const uint32_t x = (origin & 0x10) ? picture.width - 1 - j : j;
            const uint8_t* p = picture.pixels.data() + (uint64_t(y) * picture.width + x) * c;
            std::vector<uint8_t> v;
            if (mapped)
                v.push_back(uint8_t(entries[key(p)] + form.map_first));
            else if (c == 1)
                v.push_back(p[0]);
            else
                v = {p[2], p[1], p[0]};
            if (!mapped && c == 4)
                v.push_back(p[3]);
            values.push_back(v);
            keys.push_back(key(p));
        }
    }
    for (size_t i = 0; i < values.size();) {
        if (!rle) {
            out.insert(out.end(), values[i].begin(), values[i].end());
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < values.size() && run < 128 && keys[i + run] == keys[i])
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(127 + run));
            out.insert(out.end(), values[i].begin(), values[i].end());
        } else {
            out.push_back(0);
            out.insert(out.end(), values[i].begin(), values[i].end());
        }
        i += run;
    }
    return out;
}

// A picture with runs (equal neighbours) and few colours, every row and
// column different from its mirror.
raster TgaPicture(uint32_t components)
{
    raster r = qzimage_test::Pattern(7, 5, components, 8);
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 2; x < 4; ++x)
            std::memcpy(&r.pixels[(y * r.width + x) * components], &r.pixels[(y * r.width + 1) * components],
                        components);
    return r;
}

TEST_F(layouts, TgaOfEveryOriginAndFormLoadsAsItsPicture)
{
    const tga_form forms[] = {
        {"rgb", 2, 3, 0, 0},           {"rgba", 2, 4, 0, 0},      {"grey", 3, 1, 0, 0},
        {"rle_rgb", 10, 3, 0, 0},      {"rle_rgba", 10, 4, 0, 0}, {"rle_grey", 11, 1, 0, 0},
        {"mapped24", 1, 3, 24, 0},     {"mapped32", 1, 4, 32, 5}, {"rle_mapped24", 9, 3, 24, 2},
        {"rle_mapped32", 9, 4, 32, 0},
    };
    const struct {
        const char* name;
        uint8_t bits;
    } origins[] = {{"bottom_left", 0x00}, {"top_left", 0x20}, {"bottom_right", 0x10}, {"top_right", 0x30}};
    for (const tga_form& form : forms) {
        const raster picture = TgaPicture(form.components);
        for (const auto& origin : origins) {
            const std::string name = std::string(form.name) + "_" + origin.name;
            const std::string path = Path(name + ".tga");
            ASSERT_TRUE(qzimage_test::WriteFile(path, MakeTga(picture, form, origin.bits)));
            ExpectLoadsAs(path, picture, name);
        }
    }
}

// A 32-bit TGA (true colour or a map of 32-bit entries) whose descriptor
// counts no alpha bits and whose fourth bytes are all 0 is opaque, as a
// 32-bit BMP without masks is; a fourth byte that is not 0 anywhere, or a
// descriptor that counts alpha bits, keeps the alpha as stored.
TEST_F(layouts, TgaOfThirtyTwoBitsTakesAlphaOnlyWhereThereIsOne)
{
    const tga_form forms[] = {
        {"rgba", 2, 4, 0, 0},
        {"rle_rgba", 10, 4, 0, 0},
        {"mapped32", 1, 4, 32, 0},
        {"rle_mapped32", 9, 4, 32, 0},
    };
    raster zero = TgaPicture(4);
    for (size_t i = 3; i < zero.pixels.size(); i += 4)
        zero.pixels[i] = 0;
    raster opaque = zero;
    for (size_t i = 3; i < opaque.pixels.size(); i += 4)
        opaque.pixels[i] = 255;
    raster mixed = zero;
    mixed.pixels[7] = 9;  // one pixel's alpha
    const struct {
        const char* name;
        const raster& stored;
        uint8_t alpha_bits;
        const raster& loaded;
    } rows[] = {
        {"zero_no_alpha_bits", zero, 0, opaque},
        {"zero_eight_alpha_bits", zero, 8, zero},
        {"mixed_no_alpha_bits", mixed, 0, mixed},
        {"mixed_eight_alpha_bits", mixed, 8, mixed},
    };
    for (const tga_form& form : forms) {
        for (const auto& row : rows) {
            const std::string name = std::string(form.name) + "_" + row.name;
            std::vector<uint8_t> bytes = MakeTga(row.stored, form, 0x20);
            bytes[17] = uint8_t((bytes[17] & 0xF0) | row.alpha_bits);
            const std::string path = Path(name + ".tga");
            ASSERT_TRUE(qzimage_test::WriteFile(path, bytes));
            ExpectLoadsAs(path, row.loaded, name);
        }
    }
}

// TGA files the reader refuses say what they hold, then the general line.
TEST_F(layouts, TgaRefusalsNameTheFileAndWhatItHolds)
{
    const raster picture = TgaPicture(3);
    std::vector<uint8_t> sixteen = MakeTga(picture, {"rgb", 2, 3, 0, 0}, 0);
    sixteen[16] = 16;  // 5-5-5 true colour
    std::vector<uint8_t> type32 = MakeTga(picture, {"rgb", 2, 3, 0, 0}, 0);
    type32[2] = 32;  // compressed with Huffman codes
    std::vector<uint8_t> map16 = MakeTga(picture, {"mapped24", 1, 3, 24, 0}, 0);
    map16[7] = 8;  // map entries of 8 bits
    std::vector<uint8_t> outside = MakeTga(picture, {"mapped24", 1, 3, 24, 0}, 0);
    outside.back() = 250;  // an index past the map
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string line;
    } rows[] = {
        {"sixteen", sixteen, "'= true colour image of 16 bits per pixel not supported)\n"},
        {"type32", type32, "'= image type 32 not supported)\n"},
        {"map8", map16,
         "'= colour-mapped image of 8-bit indices into " + std::to_string(map16[5] | map16[6] << 8) +
             " entries of 8 bits not supported)\n"},
        {"outside", outside, "'= a colour index lies outside the colour map)\n"},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tga");
        ASSERT_TRUE(qzimage_test::WriteFile(path, row.bytes));
        qzimage_test::log_capture log;
        EXPECT_FALSE(qzimage::Load(qzpath(path.c_str()), true).IsValid()) << row.name;
        const std::string text = log.Text();
        EXPECT_NE(text.find("(loading tga '" + path + row.line), std::string::npos) << text;
        EXPECT_NE(text.find("(unable to load image '" + path + "')\n"), std::string::npos) << text;
    }
}

// ---- BMP ------------------------------------------------------------------

struct bmp_form {
    uint32_t header_size;  // 40, 56, 108, 124
    uint32_t compression;  // 0, 3, 6
    uint32_t masks[4];     // R, G, B, A as stored (after a 40-byte header, or in a larger one)
};

// A 32-bit bottom-up BMP whose pixels are the 32-bit words `words`, top row
// first.
std::vector<uint8_t> MakeBmp32(uint32_t width, uint32_t height, const std::vector<uint32_t>& words,
                               const bmp_form& form)
{
    const uint32_t mask_bytes = form.header_size == 40 ? (form.compression == 3   ? 12
                                                          : form.compression == 6 ? 16
                                                                                  : 0)
                                                       : 0;
    const uint32_t data_offset = 14 + form.header_size + mask_bytes;
    std::vector<uint8_t> out = {'B', 'M'};
    AppendLe32(out, data_offset + width * height * 4);
    AppendLe32(out, 0);
    AppendLe32(out, data_offset);
    AppendLe32(out, form.header_size);
    AppendLe32(out, width);
    AppendLe32(out, height);
    AppendLe16(out, 1);
    AppendLe16(out, 32);
    AppendLe32(out, form.compression);
    AppendLe32(out, width * height * 4);
    AppendLe32(out, 2835);
    AppendLe32(out, 2835);
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    if (form.header_size > 40 || mask_bytes != 0) {
        const uint32_t count = form.header_size > 40 ? (form.header_size >= 56 ? 4 : 3) : mask_bytes / 4;
        for (uint32_t i = 0; i < count; ++i)
            AppendLe32(out, form.masks[i]);
    }
    out.resize(14 + form.header_size + mask_bytes, 0);  // the rest of a V4/V5 header
    for (uint32_t r = height; r-- > 0;)
        for (uint32_t x = 0; x < width; ++x)
            AppendLe32(out, words[r * width + x]);
    return out;
}

TEST_F(layouts, BmpOfThirtyTwoBitsHonoursItsMasksAndTakesAlphaOnlyWhereThereIsOne)
{
    const uint32_t w = 3, h = 2;
    // R, G, B, A of each pixel, top row first.
    const uint8_t rgba[6][4] = {{10, 20, 30, 40},     {50, 60, 70, 80},   {90, 100, 110, 0},
                                {130, 140, 150, 255}, {170, 180, 190, 1}, {210, 220, 230, 128}};
    const uint32_t standard[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    const uint32_t reversed[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u};  // R first in the file
    // A word from the pixel by the masks' byte positions.
    auto words = [&](const uint32_t masks[4], bool with_alpha) {
        std::vector<uint32_t> out;
        for (const auto& p : rgba) {
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c) {
                if (c == 3 && !with_alpha)
                    continue;
                uint32_t shift = 0;
                while ((masks[c] >> shift & 1) == 0)
                    ++shift;
                v |= uint32_t(p[c]) << shift;
            }
            out.push_back(v);
        }
        return out;
    };
    auto picture = [&](bool alpha_kept) {
        raster r;
        r.width = w;
        r.height = h;
        r.components = 4;
        for (const auto& p : rgba)
            r.pixels.insert(r.pixels.end(), {p[0], p[1], p[2], alpha_kept ? p[3] : uint8_t(255)});
        return r;
    };
    // The fourth bytes of the pixels, whatever the masks say.
    std::vector<uint32_t> with_padding = words(standard, true);
    const struct {
        const char* name;
        bmp_form form;
        std::vector<uint32_t> words;
        bool alpha_kept;
    } rows[] = {
        // Read right today, and so kept.
        {"rgb_real_alpha", {40, 0, {}}, words(standard, true), true},
        {"v5_alpha_mask", {124, 3, {standard[0], standard[1], standard[2], standard[3]}}, words(standard, true), true},
        {"v4_alpha_mask", {108, 3, {standard[0], standard[1], standard[2], standard[3]}}, words(standard, true), true},
        // Fourth bytes all 0: no alpha, an opaque picture.
        {"rgb_zero_fourth", {40, 0, {}}, words(standard, false), false},
        {"bitfields_zero_fourth", {40, 3, {standard[0], standard[1], standard[2], 0}}, words(standard, false), false},
        // No alpha mask: the fourth byte is no channel.
        {"bitfields_padding", {40, 3, {standard[0], standard[1], standard[2], 0}}, with_padding, false},
        {"v5_no_alpha_mask", {124, 3, {standard[0], standard[1], standard[2], 0}}, with_padding, false},
        // Masks in another order.
        {"v5_reversed", {124, 3, {reversed[0], reversed[1], reversed[2], reversed[3]}}, words(reversed, true), true},
        {"alpha_bitfields", {40, 6, {reversed[0], reversed[1], reversed[2], reversed[3]}}, words(reversed, true), true},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".bmp");
        ASSERT_TRUE(qzimage_test::WriteFile(path, MakeBmp32(w, h, row.words, row.form)));
        ExpectLoadsAs(path, picture(row.alpha_kept), row.name);
    }
}

// Channels of other widths than 8 bits widen or narrow to 8.
TEST_F(layouts, BmpMasksOfOtherWidthsScaleToEightBits)
{
    // 10-bit R, G, B and a 2-bit alpha.
    const bmp_form form{40, 6, {0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u}};
    const std::vector<uint32_t> words = {
        0x3FF00000u | 0x00000000u | 0x000003FFu | 0xC0000000u,  // R 1023, B 1023, A 3
        uint32_t(512) << 20 | uint32_t(4) << 10 | 3u | 0x40000000u,
    };
    raster expected;
    expected.width = 2;
    expected.height = 1;
    expected.components = 4;
    expected.pixels = {255, 0, 255, 255, 128, 1, 0, 85};
    const std::string path = Path("ten_bits.bmp");
    ASSERT_TRUE(qzimage_test::WriteFile(path, MakeBmp32(2, 1, words, form)));
    ExpectLoadsAs(path, expected, "ten_bits");
}

// Palette and 16-bit BMPs stay refused with the line they always had.
TEST_F(layouts, PaletteAndSixteenBitBmpsStayRefused)
{
    for (const uint32_t bits : {8u, 16u}) {
        std::vector<uint8_t> bytes = MakeBmp32(2, 2, {1, 2, 3, 4}, {40, 0, {}});
        bytes[28] = uint8_t(bits);
        const std::string path = Path("bits" + std::to_string(bits) + ".bmp");
        ASSERT_TRUE(qzimage_test::WriteFile(path, bytes));
        qzimage_test::log_capture log;
        EXPECT_FALSE(qzimage::Load(qzpath(path.c_str()), true).IsValid());
        EXPECT_NE(log.Text().find("(cannot load bmp with bit count " + std::to_string(bits) + ")\n"), std::string::npos)
            << log.Text();
    }
}

// ---- TIFF -----------------------------------------------------------------

using tiff_form = qzimage_test::tiff_layout;

// A picture whose alpha runs through 0, translucent values and 255.
raster Translucent(uint32_t width, uint32_t height, uint32_t components)
{
    raster r = qzimage_test::Pattern(width, height, components, 8);
    for (size_t i = components - 1; i < r.pixels.size(); i += components)
        r.pixels[i] = uint8_t((i / components) * 41 % 256);
    return r;
}

TEST_F(layouts, TiffAlphaAndPlanesLoadAsStored)
{
    const struct {
        const char* name;
        raster picture;
        tiff_form form;
    } rows[] = {
        {"rgba_unassociated", Translucent(5, 4, 4), {}},
        {"rgba_unassociated_tiled", Translucent(20, 18, 4), {PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16}},
        {"rgb_planes", qzimage_test::Pattern(6, 5, 3, 8), {PLANARCONFIG_SEPARATE}},
        {"rgba_planes", Translucent(6, 5, 4), {PLANARCONFIG_SEPARATE}},
        {"grey_alpha_planes", Translucent(6, 5, 2), {PLANARCONFIG_SEPARATE}},
        {"rgb16_planes", qzimage_test::Pattern(4, 3, 3, 16), {PLANARCONFIG_SEPARATE}},
        {"rgba16_planes", qzimage_test::Pattern(4, 3, 4, 16), {PLANARCONFIG_SEPARATE}},
        {"rgb_planes_tiled", qzimage_test::Pattern(20, 18, 3, 8), {PLANARCONFIG_SEPARATE, 0, 16}},
        {"rgba_planes_tiled", Translucent(20, 18, 4), {PLANARCONFIG_SEPARATE, EXTRASAMPLE_UNASSALPHA, 16}},
        // Read right today, and so kept.
        {"rgba_associated", Translucent(5, 4, 4), {PLANARCONFIG_CONTIG, EXTRASAMPLE_ASSOCALPHA}},
        {"rgba_unspecified", Translucent(5, 4, 4), {PLANARCONFIG_CONTIG, EXTRASAMPLE_UNSPECIFIED}},
        {"rgba16_unassociated", qzimage_test::Pattern(4, 3, 4, 16), {}},
        {"grey_alpha_unassociated_tiled", Translucent(16, 21, 2), {PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16}},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tif");
        ASSERT_TRUE(qzimage_test::WriteTiffLayout(path, row.picture, row.form)) << row.name;
        ExpectLoadsAs(path, row.picture, row.name);
    }
}

// Writes a palette TIFF of a width x height picture in the first colours
// of its palette (four below 4 bits, else six) and gives that picture.
bool WritePalettePicture(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint32_t widen,
                         uint32_t tile, raster& picture)
{
    const std::vector<uint8_t> rgb = {0, 0, 0, 255, 255, 255, 200, 10, 30, 1, 128, 254, 77, 66, 55, 9, 8, 7};
    const uint32_t colours = bits >= 4 ? 6 : 4;
    std::vector<uint8_t> indices;
    picture = raster();
    picture.width = width;
    picture.height = height;
    picture.components = 3;
    for (uint32_t i = 0; i < width * height; ++i) {
        const uint8_t index = uint8_t((i * 5 + i / width) % colours);
        indices.push_back(index);
        picture.pixels.insert(picture.pixels.end(), rgb.begin() + index * 3, rgb.begin() + index * 3 + 3);
    }
    return qzimage_test::WritePaletteTiff(path, width, height, bits, indices, rgb, widen, tile);
}

TEST_F(layouts, PaletteTiffsExpandToTheirColours)
{
    const struct {
        const char* name;
        uint16_t bits;
        uint32_t widen;
        uint32_t tile;
        uint32_t width, height;
    } rows[] = {
        {"palette8", 8, 257, 0, 7, 5}, {"palette8_by_256", 8, 256, 0, 7, 5},   {"palette4", 4, 257, 0, 7, 5},
        {"palette2", 2, 257, 0, 9, 3}, {"palette8_tiled", 8, 257, 16, 20, 18}, {"palette4_tiled", 4, 256, 16, 20, 17},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tif");
        raster picture;
        ASSERT_TRUE(WritePalettePicture(path, row.width, row.height, row.bits, row.widen, row.tile, picture))
            << row.name;
        ExpectLoadsAs(path, picture, row.name);
    }
}

// The picture with each sample at 8 bits, 16-bit ones by their high byte:
// what a tiled file loads as.
raster HighBytes(const raster& picture)
{
    if (picture.bits == 8)
        return picture;
    raster r = picture;
    r.bits = 8;
    r.pixels.clear();
    for (size_t i = 1; i < picture.pixels.size(); i += 2)
        r.pixels.push_back(picture.pixels[i]);
    return r;
}

// Tiles cut at the right edge, and the alpha of 16-bit grey.
TEST_F(layouts, TiledGreyTiffsLoadAsTheirPictureAtEveryWidth)
{
    const tiff_form tiles{PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16};
    const tiff_form plane_tiles{PLANARCONFIG_SEPARATE, EXTRASAMPLE_UNASSALPHA, 16};
    const struct {
        const char* name;
        raster picture;
        tiff_form form;
    } rows[] = {
        {"grey16_13", qzimage_test::Pattern(13, 7, 1, 16), tiles},
        {"grey_alpha8_13", Translucent(13, 7, 2), tiles},
        {"grey_alpha16_32", qzimage_test::Pattern(32, 7, 2, 16), tiles},
        {"grey_alpha16_13", qzimage_test::Pattern(13, 7, 2, 16), tiles},
        {"grey_alpha8_planes_13", Translucent(13, 7, 2), plane_tiles},
        {"grey16_40", qzimage_test::Pattern(40, 20, 1, 16), tiles},
        // Read right today, and so kept.
        {"grey8_13", qzimage_test::Pattern(13, 7, 1, 8), tiles},
        {"grey16_32", qzimage_test::Pattern(32, 7, 1, 16), tiles},
        {"grey_alpha8_32", Translucent(32, 7, 2), tiles},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tif");
        ASSERT_TRUE(qzimage_test::WriteTiffLayout(path, row.picture, row.form)) << row.name;
        ExpectLoadsAs(path, HighBytes(row.picture), row.name);
    }
}

// Grey stored white at 0: the first sample of every pixel turned round.
raster WhiteAtZero(const raster& picture)
{
    raster r = picture;
    const uint32_t bytes = picture.bits / 8;
    for (size_t i = 0; i < r.pixels.size(); i += picture.components * bytes)
        for (uint32_t b = 0; b < bytes; ++b)
            r.pixels[i + b] = uint8_t(~r.pixels[i + b]);
    return r;
}

// Stored samples read as signed numbers, each moved up by half the range
// (the top bit turned round), so -1 lies just below 0 and order is kept.
raster MovedUpByHalf(const raster& stored)
{
    raster r = stored;
    const uint32_t bytes = stored.bits / 8;
    for (size_t i = bytes - 1; i < r.pixels.size(); i += bytes)
        r.pixels[i] ^= 0x80;
    return r;
}

// Inks (C, M, Y, K; 0 no ink) as the screen shows them: each colour the
// paper its ink leaves times what the black leaves, opaque. 16-bit inks by
// their high byte.
raster InksOnScreen(const raster& inks)
{
    const raster eight = HighBytes(inks);
    raster r = eight;
    r.pixels.clear();
    for (size_t i = 0; i < eight.pixels.size(); i += 4) {
        const uint32_t k = 255u - eight.pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            r.pixels.push_back(uint8_t(k * (255u - eight.pixels[i + c]) / 255u));
        r.pixels.push_back(255);
    }
    return r;
}

// An RGB picture as full-range YCbCr (the transform of JPEG files),
// rounded.
raster AsYCbCr(const raster& rgb)
{
    raster r = rgb;
    auto put = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
    for (size_t i = 0; i < rgb.pixels.size(); i += 3) {
        const double red = rgb.pixels[i], green = rgb.pixels[i + 1], blue = rgb.pixels[i + 2];
        r.pixels[i] = put(0.299 * red + 0.587 * green + 0.114 * blue);
        r.pixels[i + 1] = put(128 - 0.168736 * red - 0.331264 * green + 0.5 * blue);
        r.pixels[i + 2] = put(128 + 0.5 * red - 0.418688 * green - 0.081312 * blue);
    }
    return r;
}

// One row of 16-bit samples, little-endian.
raster Row16(const std::vector<uint16_t>& values)
{
    raster r;
    r.width = uint32_t(values.size());
    r.height = 1;
    r.components = 1;
    r.bits = 16;
    for (const uint16_t v : values)
        r.pixels.insert(r.pixels.end(), {uint8_t(v), uint8_t(v >> 8)});
    return r;
}

// Grey stored white at 0, CMYK inks, YCbCr and signed samples, in strips
// and in tiles: each loads as the picture it holds.
TEST_F(layouts, TiffSamplesLoadAsTheirPhotometricAndFormatSay)
{
    using qzimage_test::Pattern;
    const tiff_form strips{};
    const tiff_form planes{PLANARCONFIG_SEPARATE};
    const tiff_form tiles{PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16};
    auto with = [](tiff_form form, int photometric, uint16_t format = SAMPLEFORMAT_UINT) {
        form.photometric = photometric;
        form.sample_format = format;
        return form;
    };
    raster colours = Pattern(5, 4, 3, 8);
    const uint8_t pure[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < 5; ++i)
        std::memcpy(&colours.pixels[i * 3], pure[i], 3);
    raster cyan = Row16({65535, 0, 0, 0});
    cyan.components = 4;
    cyan.width = 1;
    const raster cyan_on_screen = [] {
        raster r;
        r.width = r.height = 1;
        r.components = 4;
        r.pixels = {0, 255, 255, 255};
        return r;
    }();
    const raster grey16 = Pattern(4, 3, 1, 16);
    const raster grey_alpha16 = Pattern(4, 3, 2, 16);
    const raster inks8 = Pattern(5, 4, 4, 8);
    const raster inks16 = Pattern(4, 3, 4, 16);
    const raster wide_inks16 = Pattern(13, 7, 4, 16);
    const raster signed16 = Row16({0x8000, 0xFFFF, 0, 1, 0x7FFF});  // -32768, -1, 0, 1, 32767
    const struct {
        const char* name;
        raster stored;
        tiff_form form;
        raster picture;
        int tolerance;
    } rows[] = {
        {"white_grey8", WhiteAtZero(Pattern(5, 4, 1, 8)), with(strips, PHOTOMETRIC_MINISWHITE), Pattern(5, 4, 1, 8), 0},
        {"white_grey16", WhiteAtZero(grey16), with(strips, PHOTOMETRIC_MINISWHITE), grey16, 0},
        {"white_grey_alpha8", WhiteAtZero(Translucent(5, 4, 2)), with(strips, PHOTOMETRIC_MINISWHITE),
         Translucent(5, 4, 2), 0},
        {"white_grey_alpha16", WhiteAtZero(grey_alpha16), with(strips, PHOTOMETRIC_MINISWHITE), grey_alpha16, 0},
        {"white_grey16_tiled", WhiteAtZero(Pattern(13, 7, 1, 16)), with(tiles, PHOTOMETRIC_MINISWHITE),
         HighBytes(Pattern(13, 7, 1, 16)), 0},
        {"cmyk16", inks16, with(strips, PHOTOMETRIC_SEPARATED), InksOnScreen(inks16), 0},
        {"cmyk16_cyan", cyan, with(strips, PHOTOMETRIC_SEPARATED), cyan_on_screen, 0},
        {"cmyk16_planes", inks16, with(planes, PHOTOMETRIC_SEPARATED), InksOnScreen(inks16), 0},
        {"cmyk16_tiled", wide_inks16, with(tiles, PHOTOMETRIC_SEPARATED), InksOnScreen(wide_inks16), 0},
        {"ycbcr", AsYCbCr(colours), with(strips, PHOTOMETRIC_YCBCR), colours, 2},
        {"ycbcr_planes", AsYCbCr(colours), with(planes, PHOTOMETRIC_YCBCR), colours, 2},
        {"signed16_order", signed16, with(strips, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT),
         Row16({0, 0x7FFF, 0x8000, 0x8001, 0xFFFF}), 0},
        {"signed16", grey16, with(strips, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT), MovedUpByHalf(grey16), 0},
        {"signed8", Pattern(5, 4, 1, 8), with(strips, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT),
         MovedUpByHalf(Pattern(5, 4, 1, 8)), 0},
        {"signed8_rgba", Pattern(5, 4, 4, 8), with(strips, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT),
         MovedUpByHalf(Pattern(5, 4, 4, 8)), 0},
        {"signed16_tiled", Pattern(13, 7, 1, 16), with(tiles, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT),
         HighBytes(MovedUpByHalf(Pattern(13, 7, 1, 16))), 0},
        {"signed8_rgb_tiled", Pattern(13, 7, 3, 8), with(tiles, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT),
         MovedUpByHalf(Pattern(13, 7, 3, 8)), 0},
        // Read right today, and so kept.
        {"white_grey8_tiled", WhiteAtZero(Pattern(13, 7, 1, 8)), with(tiles, PHOTOMETRIC_MINISWHITE),
         Pattern(13, 7, 1, 8), 0},
        {"cmyk8", inks8, with(strips, PHOTOMETRIC_SEPARATED), InksOnScreen(inks8), 0},
        {"cmyk8_planes", inks8, with(planes, PHOTOMETRIC_SEPARATED), InksOnScreen(inks8), 0},
        {"ycbcr_tiled", AsYCbCr(Pattern(13, 7, 3, 8)), with(tiles, PHOTOMETRIC_YCBCR), Pattern(13, 7, 3, 8), 2},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tif");
        ASSERT_TRUE(qzimage_test::WriteTiffLayout(path, row.stored, row.form)) << row.name;
        ExpectLoadsAs(path, row.picture, row.name, row.tolerance);
    }
}

// Gives the file's directory an Orientation tag.
bool SetOrientation(const std::string& path, uint16_t orientation)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    if (!tif)
        return false;
    const bool ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation) == 1 && TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// One rule on every road: rows and columns as the file stores them.
TEST_F(layouts, TiffOrientationTagIsNotApplied)
{
    using qzimage_test::Pattern;
    const tiff_form tiles{PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16};
    tiff_form cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    const struct {
        const char* name;
        raster stored;
        tiff_form form;
    } rows[] = {
        {"rgba8", Translucent(5, 4, 4), {}},
        {"rgba8_planes", Translucent(5, 4, 4), {PLANARCONFIG_SEPARATE}},
        {"rgb8", Pattern(5, 4, 3, 8), {}},
        {"grey8", Pattern(5, 4, 1, 8), {}},
        {"rgba16", Pattern(4, 3, 4, 16), {}},
        {"rgb8_tiled", Pattern(20, 18, 3, 8), tiles},
        {"grey16_tiled", Pattern(13, 7, 1, 16), tiles},
    };
    for (const uint16_t orientation :
         {ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT, ORIENTATION_LEFTTOP, ORIENTATION_LEFTBOT}) {
        const std::string suffix = "_orientation" + std::to_string(orientation);
        for (const auto& row : rows) {
            const std::string path = Path(row.name + suffix + ".tif");
            ASSERT_TRUE(qzimage_test::WriteTiffLayout(path, row.stored, row.form)) << row.name;
            ASSERT_TRUE(SetOrientation(path, orientation)) << row.name;
            ExpectLoadsAs(path, row.form.tile != 0 ? HighBytes(row.stored) : row.stored, row.name + suffix);
        }
        const std::string cmyk_path = Path("cmyk8" + suffix + ".tif");
        const raster inks = Pattern(5, 4, 4, 8);
        ASSERT_TRUE(qzimage_test::WriteTiffLayout(cmyk_path, inks, cmyk));
        ASSERT_TRUE(SetOrientation(cmyk_path, orientation));
        ExpectLoadsAs(cmyk_path, InksOnScreen(inks), "cmyk8" + suffix);
        for (const uint32_t tile : {0u, 16u}) {
            const std::string name = "palette" + std::to_string(tile) + suffix;
            raster picture;
            ASSERT_TRUE(WritePalettePicture(Path(name + ".tif"), 20, 17, 8, 257, tile, picture));
            ASSERT_TRUE(SetOrientation(Path(name + ".tif"), orientation));
            ExpectLoadsAs(Path(name + ".tif"), picture, name);
        }
    }
}

// The file with its last `count` bytes cut off.
void CutEnd(const std::string& path, size_t count)
{
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - count);
}

// TIFF files the reader refuses say what they hold, then the general line.
TEST_F(layouts, TiffRefusalsNameTheFileAndWhatItHolds)
{
    using qzimage_test::Packed;
    auto samples = [](const raster& stored, tiff_form form = {}) {
        return [stored, form](const std::string& path) { return qzimage_test::WriteTiffLayout(path, stored, form); };
    };
    auto packed = [](const raster& stored) {
        return [stored](const std::string& path) { return qzimage_test::WriteTiff(path, stored); };
    };
    tiff_form floats;
    floats.sample_format = SAMPLEFORMAT_IEEEFP;
    tiff_form float_tiles = floats;
    float_tiles.tile = 16;
    tiff_form ycbcr;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    // A palette file whose colour map (the directory's last value, at the
    // end of the file) is cut short: the library drops the map.
    auto lost_map = [](uint16_t bits, uint32_t tile, size_t cut) {
        return [bits, tile, cut](const std::string& path) {
            raster picture;
            if (!WritePalettePicture(path, 20, 17, bits, 257, tile, picture))
                return false;
            CutEnd(path, cut);
            return true;
        };
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::vector<std::string> lines;  // '%' stands for the path
    } rows[] = {
        {"grey1",
         packed(Packed(8, 2, 1, 1)),
         {"(loading tif '%' mem reserve failed)\n",
          "(loading tif '%'= 1-bit unsigned samples (grey, 1 per pixel) not supported)\n"}},
        {"grey4",
         packed(Packed(8, 2, 1, 4)),
         {"(loading tif '%' mem reserve failed)\n",
          "(loading tif '%'= 4-bit unsigned samples (grey, 1 per pixel) not supported)\n"}},
        {"rgb12",
         packed(Packed(3, 2, 3, 12)),
         {"(loading tif '%' scanline of 14 bytes does not fit a row of 9 bytes)\n",
          "(loading tif '%'= 12-bit unsigned samples (RGB, 3 per pixel) not supported)\n"}},
        {"float32",
         samples(Packed(4, 3, 1, 32), floats),
         {"(loading tif '%'= 32-bit floating-point samples (grey, 1 per pixel) not supported)\n"}},
        {"float32_rgb_tiled",
         samples(Packed(20, 3, 3, 32), float_tiles),
         {"(loading tif '%'= 32-bit floating-point samples (RGB, 3 per pixel) not supported)\n"}},
        {"float64",
         samples(Packed(4, 3, 1, 64), floats),
         {"(loading tif '%'= 64-bit floating-point samples (grey, 1 per pixel) not supported)\n"}},
        {"uint32",
         samples(Packed(4, 3, 1, 32)),
         {"(loading tif '%'= 32-bit unsigned samples (grey, 1 per pixel) not supported)\n"}},
        {"ycbcr16",
         samples(Packed(4, 3, 3, 16), ycbcr),
         {"(loading tif '%'= 16-bit unsigned samples (YCbCr, 3 per pixel) not supported)\n"}},
        {"palette8_lost_map", lost_map(8, 0, 1), {"(loading tif '%'= palette image without its colour map)\n"}},
        {"palette8_half_map", lost_map(8, 0, 700), {"(loading tif '%'= palette image without its colour map)\n"}},
        {"palette8_tiled_lost_map", lost_map(8, 16, 1), {"(loading tif '%'= palette image without its colour map)\n"}},
        // The library refuses to open it; its reason follows the line.
        {"palette4_lost_map", lost_map(4, 0, 1), {"(loading tif '%' failed\n", "(loading tif '%'= "}},
    };
    for (const auto& row : rows) {
        const std::string path = Path(std::string(row.name) + ".tif");
        ASSERT_TRUE(row.write(path)) << row.name;
        qzimage_test::log_capture log;
        EXPECT_FALSE(qzimage::Load(qzpath(path.c_str()), true).IsValid()) << row.name;
        const std::string text = log.Text();
        std::vector<std::string> lines = row.lines;
        lines.push_back("(unable to load image '%')\n");
        for (std::string line : lines) {
            line.replace(line.find('%'), 1, path);
            EXPECT_NE(text.find(line), std::string::npos) << row.name << ": " << line << text;
        }
    }
}

}  // namespace qzimage_layouts_test
