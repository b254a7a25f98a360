// Older texture inputs: ".qzt" files and DXT ".dds" files built here byte
// by byte, the block flips checked against the DXT decoders, and the
// refusals of short, lying and unsupported files.
#include "texture/qzlegacy_texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "tests/support/conversion_context.h"
#include "tests/support/runtime_logfile.h"
#include "texture/qzimage_dxt.h"

namespace {

// The counters and verbosity every call of this file reports to.
qztest::counted_context g_run;

using bytes = std::vector<uint8_t>;

// Stores v little-endian at byte `at`, growing the buffer with zeros when it is too short. For
// example, Put32(b, 4, 124) writes 7C 00 00 00 at bytes 4 to 7.
void Put32(bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Deterministic filler: a linear congruential step per byte, keeping the top 8 bits. The same n
// and seed always give the same bytes, so expected data can be rebuilt from the seed.
bytes Pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// Each test gets a fresh temporary directory. Write stores the bytes under a name in it and
// returns the path, and writing the same name again replaces the earlier file.
class LegacyFiles : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("texmodel_legacy"); }

    qzpath Write(const std::string& name, const bytes& content)
    {
        const qzpath path((dir_ + "/" + name).c_str());
        vecn<uint8_t> data;
        data.Append(content.data(), content.size());
        EXPECT_TRUE(qzsysfile::WriteFile(path, data));
        return path;
    }

    std::string dir_;
};

// Builds a 32-byte header: 12345 at 0, the format at 4, width at 8, height at 12, the header size
// 32 at 20, and seed and check at 24 and 28. Bytes 16 to 19 stay zero. The refusal tests break one
// field at a time.
bytes QztHeader(int32_t format, uint32_t width, uint32_t height, uint32_t seed = 0, uint32_t check = 0)
{
    bytes b(32, 0);
    Put32(b, 0, 12345);
    Put32(b, 4, static_cast<uint32_t>(format));
    Put32(b, 8, width);
    Put32(b, 12, height);
    Put32(b, 20, 32);
    Put32(b, 24, seed);
    Put32(b, 28, check);
    return b;
}

// Appends the payload directly after the 32-byte header, since the header size field says 32.
bytes Qzt(int32_t format, uint32_t width, uint32_t height, const bytes& payload, uint32_t seed = 0, uint32_t check = 0)
{
    bytes b = QztHeader(format, width, height, seed, check);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Copies the texture's pixel bytes. It dereferences t, so callers assert the load first.
bytes Data(const qztexture& t)
{
    return bytes(t->data.Data(), t->data.Data() + t->data.Count());
}

TEST_F(LegacyFiles, QztFormatsMapToTextureTypes)
{
    // 8 x 4 textures: levels 8x4, 4x2, 2x1, 1x1.
    struct row {
        // Payload sizes are for 8x4 with four levels: 32+8+2+1 = 43 pixels for the plain formats,
        // and 2+1+1+1 = 5 blocks for the block formats, 8 or 16 bytes each.
        int32_t format;
        int32_t type;
        size_t payload;
        size_t last_level;  // bytes of the 1x1 level
    } rows[] = {
        {1, type_r, 32 + 8 + 2 + 1, 1},
        {2, type_rg, 2 * (32 + 8 + 2 + 1), 2},
        {4, type_rgba, 4 * (32 + 8 + 2 + 1), 4},
        {12, type_rgb_s3tc_dxt1, 8 * (2 + 1 + 1 + 1), 8},
        {13, type_rgba_s3tc_dxt3, 16 * 5, 16},
        {14, type_rgba_s3tc_dxt5, 16 * 5, 16},
        {18, type_rgba_s3tc_dxt1, 8 * 5, 8},
        {26, type_rg_rgtc2, 16 * 5, 16},
        {27, type_r_rgtc1, 8 * 5, 8},
    };
    for (const row& r : rows) {
        const bytes payload = Pattern(r.payload, r.format);
        // Seed 0 with a nonzero check still loads, and the payload comes back byte for byte. Seed
        // 77 with check 1 is refused as scrambled in QztRefusals.
        qztexture t = LoadLegacyTexture(Write("Map.qzt", Qzt(r.format, 8, 4, payload, 0, 0xdeadbeef)), g_run.context);
        ASSERT_TRUE(t) << r.format;
        EXPECT_EQ(t->type, r.type);
        EXPECT_EQ(t->type_name, qzstring8u(GetTextureTypeName(r.type)));
        EXPECT_EQ(t->width, 8);
        EXPECT_EQ(t->height, 4);
        EXPECT_EQ(t->nummipmap, 4);
        EXPECT_EQ(t->clamp_s, 0);
        EXPECT_EQ(t->anisotropy, 16.0f);
        EXPECT_EQ(Data(t), payload);
        // The name is the path with its capitals folded.
        std::string lower = dir_ + "/Map.qzt";
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        EXPECT_EQ(t->file_name, qzpath(lower.c_str()));

        // One byte short of the levels: the whole levels before the last.
        bytes shorter = payload;
        // Drops one byte. For format 4, 172 bytes become 171, so the 4-byte 1x1 level is
        // incomplete and the loader keeps the first 168 bytes, while nummipmap still reads 4.
        shorter.pop_back();
        qztexture cut = LoadLegacyTexture(Write("short.qzt", Qzt(r.format, 8, 4, shorter)), g_run.context);
        ASSERT_TRUE(cut) << r.format;
        EXPECT_EQ(cut->nummipmap, 4);
        EXPECT_EQ(Data(cut), bytes(payload.begin(), payload.end() - long(r.last_level))) << r.format;
    }
}

TEST_F(LegacyFiles, QztFormat3WidensToRgba)
{
    // 2 x 2 and 1 x 1: five pixels of three bytes.
    const bytes payload = Pattern(15, 3);
    // Format 3 holds 2x2 plus 1x1 = 5 RGB pixels in 15 bytes. The loader gives 20 RGBA bytes, with
    // the colour bytes in order and alpha 255.
    qztexture t = LoadLegacyTexture(Write("rgb.qzt", Qzt(3, 2, 2, payload)), g_run.context);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, type_rgba);
    const bytes out = Data(t);
    ASSERT_EQ(out.size(), 20u);
    for (size_t p = 0; p < 5; ++p) {
        EXPECT_EQ(out[p * 4 + 0], payload[p * 3 + 0]);
        EXPECT_EQ(out[p * 4 + 1], payload[p * 3 + 1]);
        EXPECT_EQ(out[p * 4 + 2], payload[p * 3 + 2]);
        EXPECT_EQ(out[p * 4 + 3], 255);
    }
}

TEST_F(LegacyFiles, QztRefusals)
{
    // A fresh log file lets the refusal messages below be searched after the loads.
    const std::string log = qztest::UseFreshLogFile("texmodel_qzt");
    const bytes good = Qzt(4, 1, 1, bytes(4, 7));
    bytes bad_magic = good;
    Put32(bad_magic, 0, 12346);
    bytes header_too_big = good;
    // A header size of 37 lies past the end of this 36-byte file (32 header bytes plus 4 payload
    // bytes).
    Put32(header_too_big, 20, 37);
    bytes zero_width = good;
    Put32(zero_width, 8, 0);
    // Dimensions near 2^31 with only 32 payload bytes: the loader keeps the 32 bytes rather than
    // refusing, as the assertions below show.
    bytes huge = QztHeader(4, 0x7fffffff, 0x7fffffff);
    huge.resize(64);
    struct row {
        const char* name;
        bytes file;
    } rows[] = {
        {"empty", {}},
        {"header cut", bytes(good.begin(), good.begin() + 31)},
        {"bad magic", bad_magic},
        {"header size past the end", header_too_big},
        {"zero width", zero_width},
        {"format 5", Qzt(5, 1, 1, bytes(4, 7))},
        {"scrambled", Qzt(4, 1, 1, bytes(4, 7), 77, 1)},
    };
    for (const row& r : rows) {
        // Every bad file is written as bad.qzt, so the messages checked below name that one path.
        EXPECT_FALSE(LoadLegacyTexture(Write("bad.qzt", r.file), g_run.context)) << r.name;
    }
    EXPECT_TRUE(LoadLegacyTexture(Write("good.qzt", good), g_run.context));
    // Short of its first level: kept as held, for the caller to refuse (as
    // it refuses any texture short of its first level, with the reason).
    qztexture short_of_first = LoadLegacyTexture(Write("huge.qzt", huge), g_run.context);
    ASSERT_TRUE(short_of_first);
    EXPECT_EQ(short_of_first->data.Count(), 32u);
    EXPECT_FALSE(LoadLegacyTexture(qzpath((dir_ + "/missing.qzt").c_str()), g_run.context));

    const std::string text = qztest::ReadText(log);
    // The message carries the shared error counter's value when the log is read, so earlier errors
    // in the same run count toward it.
    const std::string unsupported = "(unsupported texture type for '" + dir_ +
                                    "/bad.qzt'' -> 5. errors=" + std::to_string(g_run.counters.errors.load()) + ")";
    EXPECT_NE(text.find(unsupported), std::string::npos) << text;
    EXPECT_NE(text.find("bad.qzt' is scrambled"), std::string::npos) << text;
    LogSetFilePath("qz.log");
}

// A 128-byte DDS header: "DDS " at 0, 124 at 4, height at 12, width at 16, level count at 28,
// pixel format flags at 80 and the FourCC at 84. The default flags of 4 are what the "no FourCC
// flag" case replaces with 0x40.
bytes DdsHeader(const char* fourcc, uint32_t width, uint32_t height, uint32_t mips, uint32_t flags = 4)
{
    bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    Put32(b, 12, height);
    Put32(b, 16, width);
    Put32(b, 28, mips);
    Put32(b, 80, flags);
    std::memcpy(b.data() + 84, fourcc, 4);
    return b;
}

bytes Dds(const char* fourcc, uint32_t width, uint32_t height, uint32_t mips, const bytes& payload)
{
    bytes b = DdsHeader(fourcc, width, height, mips);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Decodes one level to RGBA with the image code's DXT decoders.
bytes Decode(const char* fourcc, const uint8_t* blocks, size_t size, uint32_t w, uint32_t h)
{
    // The fourth FourCC character picks the decoders. '1' means DXT1 colour only; otherwise the
    // DXT3/5 colour decoder runs, then the DXT3 alpha decoder for '3' and the DXT5 one for
    // anything else.
    bytes rgba(size_t{w} * h * 4, 0);
    if (fourcc[3] == '1') {
        EXPECT_TRUE(DecodeDxt1Blocks(blocks, size, w, h, rgba.data()));
    } else {
        EXPECT_TRUE(DecodeDxt35ColorBlocks(blocks, size, w, h, rgba.data()));
        if (fourcc[3] == '3') {
            EXPECT_TRUE(DecodeDxt3AlphaBlocks(blocks, size, w, h, rgba.data()));
        } else {
            EXPECT_TRUE(DecodeDxt5AlphaBlocks(blocks, size, w, h, rgba.data()));
        }
    }
    return rgba;
}

// Reverses the pixel rows of a w x h RGBA image: output row y is input row h-1-y.
bytes FlipRows(const bytes& rgba, uint32_t w, uint32_t h)
{
    bytes out(rgba.size());
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(out.data() + size_t{y} * w * 4, rgba.data() + size_t{h - 1 - y} * w * 4, size_t{w} * 4);
    }
    return out;
}

TEST(LegacyBlockFlips, FlippedBlocksDecodeUpsideDown)
{
    struct row {
        const char* fourcc;
        size_t block;
        void (*flip)(uint8_t*, uint64_t);
    } rows[] = {
        {"DXT1", 8, FlipDxt1BlocksVertically},
        {"DXT3", 16, FlipDxt3BlocksVertically},
        {"DXT5", 16, FlipDxt5BlocksVertically},
    };
    for (const row& r : rows) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            // Two random blocks side by side form an 8x4 image. Decoding, flipping in place and
            // decoding again must give the first picture upside down.
            bytes block = Pattern(r.block * 2, seed);
            const bytes before = Decode(r.fourcc, block.data(), block.size(), 8, 4);
            // The second argument is the count of blocks to flip.
            r.flip(block.data(), 2);
            const bytes after = Decode(r.fourcc, block.data(), block.size(), 8, 4);
            EXPECT_EQ(after, FlipRows(before, 8, 4)) << r.fourcc << " seed " << seed;
        }
    }
}

TEST(LegacyBlockFlips, Dxt5AlphaIndicesMoveToTheMirroredRow)
{
    // Index of pixel p is p % 8, so every row holds 0..3 or 4..7.
    uint8_t block[16] = {200, 10};
    // Packs sixteen 3-bit alpha indices into 48 bits, pixel p at bit 3p. Index p % 8 puts 0..3 in
    // rows 0 and 2 and 4..7 in rows 1 and 3.
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p)
        bits |= static_cast<uint64_t>(p % 8) << (3 * p);
    for (int b = 0; b < 6; ++b)
        block[2 + b] = static_cast<uint8_t>(bits >> (8 * b));
    // The colour half gets bytes 8 to 15, so any change to it shows.
    for (int b = 8; b < 16; ++b)
        block[b] = static_cast<uint8_t>(b);
    FlipDxt5BlocksVertically(block, 1);
    uint64_t flipped = 0;
    for (int b = 0; b < 6; ++b)
        flipped |= static_cast<uint64_t>(block[2 + b]) << (8 * b);
    // After the flip, the index that sat at (row, col) must sit at (3-row, col).
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            const int from = row * 4 + col;
            const int to = (3 - row) * 4 + col;
            EXPECT_EQ((flipped >> (3 * to)) & 7, static_cast<uint64_t>(from % 8));
        }
    }
    // The two alpha endpoints stay as they were.
    EXPECT_EQ(block[0], 200);
    EXPECT_EQ(block[1], 10);
    // In the colour half, the endpoint bytes 8 to 11 stay put while the four index bytes come back
    // in reverse order.
    const uint8_t colour[8] = {8, 9, 10, 11, 15, 14, 13, 12};
    EXPECT_EQ(std::memcmp(block + 8, colour, 8), 0);
}

TEST_F(LegacyFiles, DdsLevelsAreFlippedRowByRow)
{
    qz_config_texture_settings settings;
    struct row {
        const char* fourcc;
        uint32_t width, height, mips;
        int32_t nummipmap;
        int32_t type;
    } rows[] = {
        {"DXT1", 16, 16, 0, 1, type_rgb_s3tc_dxt1},    // one level of 4 x 4 blocks
        {"DXT3", 8, 12, 1, 1, type_rgba_s3tc_dxt3},    // three block rows: the middle one flips in place
        {"DXT5", 16, 8, 2, 5, type_rgba_s3tc_dxt5},    // 16x8 and 8x4: one block row flips in place
        {"DXT1", 12, 8, 1, 1, type_rgb_s3tc_dxt1},     // 3 blocks a row
        {"DXT1", 6, 8, 1, 1, type_rgb_s3tc_dxt1},      // a partial block column moves with its row
        {"DXT1", 256, 256, 3, 9, type_rgb_s3tc_dxt1},  // three levels, CreateTexture's count
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fourcc) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
        const size_t block = r.fourcc[3] == '1' ? 8 : 16;
        std::vector<size_t> sizes;
        size_t total = 0;
        uint32_t w = r.width, h = r.height;
        // Counts 0 and 1 both size a single level here.
        for (uint32_t i = 0; i < std::max<uint32_t>(r.mips, 1); ++i) {
            // Whole 4x4 blocks, rounded up. For example, 6x8 DXT1 gives 2*2*8 = 32 bytes.
            sizes.push_back(((w + 3) / 4) * ((h + 3) / 4) * block);
            total += sizes.back();
            w = std::max<uint32_t>(w / 2, 1);
            h = std::max<uint32_t>(h / 2, 1);
        }
        // Trailing bytes are kept by a chain, not by a texture of one level.
        const bytes payload = Pattern(total + 5, r.width + r.mips);
        // Five extra bytes follow the levels. A single-level texture drops them, while a chain
        // keeps them at its end untouched, as the two branches below check.
        qztexture t = LoadDdsTexture(Write("Tex.dds", Dds(r.fourcc, r.width, r.height, r.mips, payload)), settings);
        ASSERT_TRUE(t);
        // Random DXT1 blocks hold transparent texels of three-colour mode.
        const bool transparent = r.type == type_rgb_s3tc_dxt1 &&
                                 Dxt1BlocksHoldTransparency(payload.data(), payload.size(), r.width, r.height);
        EXPECT_EQ(t->type, transparent ? type_rgba_s3tc_dxt1 : r.type);
        EXPECT_EQ(t->nummipmap, r.nummipmap);
        // The expected file name is the fixed "aa", not the path the file was written to.
        EXPECT_EQ(t->file_name, qzpath("aa"));
        EXPECT_EQ(t->clamp_s, 1);
        EXPECT_EQ(t->clamp_t, 1);
        const bytes out = Data(t);
        if (r.mips <= 1) {
            ASSERT_EQ(out.size(), total);
        } else {
            ASSERT_EQ(out.size(), payload.size());
            EXPECT_TRUE(std::equal(out.end() - 5, out.end(), payload.end() - 5));
        }

        size_t offset = 0;
        w = r.width;
        h = r.height;
        // Each level is decoded at the same offset in the file's bytes and in the texture, and
        // must read as the file's level upside down.
        for (size_t level : sizes) {
            const bytes before = Decode(r.fourcc, payload.data() + offset, level, w, h);
            const bytes after = Decode(r.fourcc, out.data() + offset, level, w, h);
            EXPECT_EQ(after, FlipRows(before, w, h)) << "level at " << offset;
            offset += level;
            w = std::max<uint32_t>(w / 2, 1);
            h = std::max<uint32_t>(h / 2, 1);
        }
    }
}

TEST_F(LegacyFiles, DdsRemoveAlphaKeepsFourColourHalves)
{
    qz_config_texture_settings settings;
    settings.dds_remove_alpha = true;
    // 16 x 4: one block row, each block flipped in place. Colour halves: c0 > c1, c0 < c1,
    // c0 == c1, and another c0 < c1.
    bytes payload(64 + 7, 0);
    // Four DXT5 blocks of 16 bytes: bytes 0 to 7 hold filler in the alpha half and bytes 8 to 15
    // hold a colour half from this table. Seven trailing bytes follow.
    const uint8_t halves[4][8] = {
        {0x00, 0xf8, 0x1f, 0x00, 0x1b, 0xe4, 0x00, 0xff},
        {0x1f, 0x00, 0x00, 0xf8, 0x1b, 0xe4, 0x00, 0xff},
        {0xe0, 0x07, 0xe0, 0x07, 0x1b, 0xe4, 0x00, 0xff},
        {0x00, 0x00, 0xff, 0xff, 0xe4, 0x1b, 0x55, 0xaa},
    };
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 8; ++i)
            payload[b * 16 + i] = static_cast<uint8_t>(0x40 + i);
        std::memcpy(payload.data() + b * 16 + 8, halves[b], 8);
    }
    // With dds_remove_alpha set, the DXT5 file becomes DXT1, with 8 bytes per block and the
    // trailing bytes gone: 32 bytes in all.
    qztexture t = LoadDdsTexture(Write("alpha.dds", Dds("DXT5", 16, 4, 1, payload)), settings);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, type_rgb_s3tc_dxt1);
    const bytes out = Data(t);
    ASSERT_EQ(out.size(), 32u);
    // Each block's expected DXT1 form is given before the flip. The flip is applied here with the
    // same block flipper, so the table stays in file orientation.
    const uint8_t expected[4][8] = {
        {0x00, 0xf8, 0x1f, 0x00, 0x1b, 0xe4, 0x00, 0xff},
        {0x00, 0xf8, 0x1f, 0x00, 0x4e, 0xb1, 0x55, 0xaa},
        {0xe0, 0x07, 0xe0, 0x07, 0x00, 0x00, 0x00, 0x00},
        {0xff, 0xff, 0x00, 0x00, 0xb1, 0x4e, 0x00, 0xff},
    };
    for (int b = 0; b < 4; ++b) {
        uint8_t flipped[8];
        std::memcpy(flipped, expected[b], 8);
        FlipDxt1BlocksVertically(flipped, 1);
        EXPECT_EQ(std::memcmp(out.data() + b * 8, flipped, 8), 0) << "block " << b;
    }
    // Read as DXT1 they show the colours the DXT5 colour halves showed,
    // upside down.
    const bytes as_dxt5 = FlipRows(Decode("DXT5", payload.data(), 64, 16, 4), 16, 4);
    const bytes as_dxt1 = Decode("DXT1", out.data(), 32, 16, 4);
    // Only the three colour channels are compared; the alpha each decoder gives is ignored.
    for (size_t p = 0; p < 64; ++p) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(as_dxt1[p * 4 + c], as_dxt5[p * 4 + c]) << p;
    }

    // DXT1 files are left as they are.
    qztexture dxt1 = LoadDdsTexture(Write("plain.dds", Dds("DXT1", 16, 4, 1, bytes(32, 3))), settings);
    // A DXT1 file under the same setting keeps its 32 bytes.
    ASSERT_TRUE(dxt1);
    EXPECT_EQ(dxt1->data.Count(), 32u);
}

TEST_F(LegacyFiles, DdsRefusals)
{
    qz_config_texture_settings settings;
    bytes wrong_magic = Dds("DXT1", 4, 4, 1, bytes(8, 1));
    // Spoils only the fourth magic byte.
    wrong_magic[3] = 'X';
    // Flags 0x40 instead of 4, with 8 payload bytes appended.
    bytes no_fourcc_flag = DdsHeader("DXT1", 4, 4, 1, 0x40);
    no_fourcc_flag.resize(136, 1);
    struct row {
        const char* name;
        bytes file;
    } rows[] = {
        {"header only", DdsHeader("DXT1", 4, 4, 1)},
        {"short header", bytes(60, 'D')},
        {"wrong magic", wrong_magic},
        {"DXT2", Dds("DXT2", 4, 4, 1, bytes(16, 1))},
        {"no FourCC flag", no_fourcc_flag},
        {"level cut", Dds("DXT1", 16, 16, 1, bytes(127, 1))},
        {"second level cut", Dds("DXT5", 8, 8, 2, bytes(64 + 15, 1))},
        {"lying mip count", Dds("DXT1", 1, 1, 0xffffffffu, bytes(64, 1))},
        {"huge size", Dds("DXT5", 0xffffffffu, 0xffffffffu, 1, bytes(64, 1))},
        {"larger than int", Dds("DXT1", 0x80000000u, 4, 1, bytes(64, 1))},
    };
    // Sizes behind the cases: a 16x16 DXT1 level needs 128 bytes and 127 are given; 8x8 plus 4x4
    // DXT5 needs 64+16 and 79 are given; a 1x1 file claims 0xffffffff levels; the dimensions near
    // 2^32 and at 2^31 must be refused rather than overflow.
    for (const row& r : rows) {
        EXPECT_FALSE(LoadDdsTexture(Write("bad.dds", r.file), settings)) << r.name;
    }
    // A level cut short leaves nothing flipped behind: the file on disk is not
    // touched either way, and a fitting file is read.
    EXPECT_TRUE(LoadDdsTexture(Write("ok.dds", Dds("DXT5", 8, 8, 2, bytes(64 + 16, 1))), settings));
    // 40 levels of a 1x1 DXT1 image are 40 blocks of 8 bytes, exactly 320. A count past the size's
    // chain is read when the bytes are there.
    EXPECT_TRUE(LoadDdsTexture(Write("ones.dds", Dds("DXT1", 1, 1, 40, bytes(320, 1))), settings));
}

// Each level's blocks, largest first, as the file lays them out.
std::vector<std::pair<uint32_t, uint32_t>> LevelSizes(uint32_t w, uint32_t h, uint32_t levels)
{
    // Sizes halve per level, and each stops at 1 once it gets there. For example, 128x32 gives
    // 64x16, ..., 4x1, 2x1, 1x1.
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t i = 0; i < levels; ++i) {
        sizes.emplace_back(w, h);
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
    }
    return sizes;
}

size_t LevelBytes(uint32_t w, uint32_t h, size_t block)
{
    // Whole 4x4 blocks, rounded up in each direction. For example, 10x3 DXT1 gives 3*1*8 = 24
    // bytes.
    return size_t{(w + 3) / 4} * ((h + 3) / 4) * block;
}

TEST_F(LegacyFiles, DdsEveryLevelFlipsWithTheRowsInsideItsBlocks)
{
    qz_config_texture_settings settings;
    struct row {
        const char* fourcc;
        uint32_t width, height, levels;
    } rows[] = {
        {"DXT1", 64, 64, 7},                                             // down to 4x4, 2x2 and 1x1
        {"DXT3", 64, 64, 7}, {"DXT5", 64, 64, 7}, {"DXT5", 128, 32, 8},  // 16x4, 8x2, 4x1, 2x1, 1x1
        {"DXT1", 64, 4, 1},  {"DXT3", 4, 4, 1},   {"DXT5", 4, 4, 1},    {"DXT1", 10, 3, 1}, {"DXT5", 6, 2, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fourcc) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
        const size_t block = r.fourcc[3] == '1' ? 8 : 16;
        const auto sizes = LevelSizes(r.width, r.height, r.levels);
        size_t total = 0;
        for (const auto& [w, h] : sizes)
            total += LevelBytes(w, h, block);
        const bytes payload = Pattern(total, r.width * 7 + r.levels);
        // The loader fills this record with whether it flipped, why it refused, and the other
        // facts the test checks.
        qzdds_read read;
        qztexture t =
            LoadDdsTexture(Write("flip.dds", Dds(r.fourcc, r.width, r.height, r.levels, payload)), settings, &read);
        ASSERT_TRUE(t);
        // None of these sizes leaves a level unflipped, and no refusal text is set.
        EXPECT_FALSE(read.unflipped);
        EXPECT_EQ(read.refusal, "");
        const bytes out = Data(t);
        ASSERT_EQ(out.size(), payload.size());
        size_t offset = 0;
        for (const auto& [w, h] : sizes) {
            const size_t level = LevelBytes(w, h, block);
            const bytes before = Decode(r.fourcc, payload.data() + offset, level, w, h);
            const bytes after = Decode(r.fourcc, out.data() + offset, level, w, h);
            EXPECT_EQ(after, FlipRows(before, w, h)) << "level " << w << "x" << h;
            offset += level;
        }
    }
}

// The header's level count decides what the texture is: one level when it
// counts one (or none), whatever the file holds after it; else the full
// chain of the size, whose levels the header does not count are turned as
// the counted ones are, so that no level lies upside down against another.
TEST_F(LegacyFiles, DdsLevelsTheHeaderDoesNotCountAreTurnedOrLeftOut)
{
    qz_config_texture_settings settings;
    struct row {
        const char* fourcc;
        uint32_t width, height, held, counted;
    } rows[] = {
        {"DXT1", 16, 16, 5, 1}, {"DXT1", 16, 16, 5, 0}, {"DXT5", 16, 16, 5, 1},   // level 0 alone
        {"DXT1", 16, 16, 5, 2}, {"DXT3", 64, 64, 7, 3}, {"DXT5", 128, 32, 8, 2},  // the full chain
        {"DXT1", 64, 64, 6, 4},                                                   // held short of the chain
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fourcc) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                     " counting " + std::to_string(r.counted));
        const size_t block = r.fourcc[3] == '1' ? 8 : 16;
        // Levels are sized from the count the file holds, while the header carries the counted
        // number.
        const auto sizes = LevelSizes(r.width, r.height, r.held);
        size_t total = 0;
        for (const auto& [w, h] : sizes)
            total += LevelBytes(w, h, block);
        const bytes payload = Pattern(total, r.width + r.counted);
        qzdds_read read;
        qztexture t =
            LoadDdsTexture(Write("count.dds", Dds(r.fourcc, r.width, r.height, r.counted, payload)), settings, &read);
        ASSERT_TRUE(t);
        EXPECT_FALSE(read.unflipped);
        // A count of 0 or 1 keeps level 0 alone, and the rest of the held bytes are reported as
        // lying after the chain. Otherwise every held byte is kept, including the 64x64 file held
        // at 6 of its 7 levels.
        const bool one = r.counted <= 1;
        EXPECT_EQ(read.one_level, one);
        const size_t kept = one ? LevelBytes(r.width, r.height, block) : total;
        EXPECT_EQ(read.bytes_after_chain, total - kept);
        const bytes out = Data(t);
        ASSERT_EQ(out.size(), kept);
        size_t offset = 0;
        for (const auto& [w, h] : sizes) {
            const size_t level = LevelBytes(w, h, block);
            // Comparison stops at the first level that does not fit in the kept bytes.
            if (offset + level > kept)
                break;
            const bytes before = Decode(r.fourcc, payload.data() + offset, level, w, h);
            const bytes after = Decode(r.fourcc, out.data() + offset, level, w, h);
            EXPECT_EQ(after, FlipRows(before, w, h)) << "level " << w << "x" << h;
            offset += level;
        }
    }
}

TEST_F(LegacyFiles, DdsHeightsThatSplitBlocksAreLeftAsStoredAndSaySo)
{
    // 10x6: pixel rows 0-3 and 4-5 in two block rows; upside down, rows 5
    // and 4 would share a block with rows 3 and 2, whose endpoints differ.
    qz_config_texture_settings settings;
    // 10x6 takes 3*2*8 = 48 bytes and 5x3 takes 2*1*8 = 16, so the payload holds 64 bytes.
    const bytes payload = Pattern(LevelBytes(10, 6, 8) + LevelBytes(5, 3, 8), 3);
    for (uint32_t levels : {1u, 2u}) {
        qzdds_read read;
        qztexture t = LoadDdsTexture(Write("odd.dds", Dds("DXT1", 10, 6, levels, payload)), settings, &read);
        ASSERT_TRUE(t);
        // The loader flags the texture as unflipped and returns its bytes as stored.
        EXPECT_TRUE(read.unflipped);
        // A header of one level makes a texture of that level alone.
        EXPECT_EQ(Data(t),
                  bytes(payload.begin(), payload.begin() + (levels == 1 ? LevelBytes(10, 6, 8) : payload.size())));
    }
    // Only the later level: 16x12 then 8x6.
    qzdds_read read;
    // 16x12 DXT5 takes 4*3*16 = 192 bytes and 8x6 takes 2*2*16 = 64. Level 0 alone could flip, yet
    // the whole chain is kept as stored.
    const bytes chain = Pattern(LevelBytes(16, 12, 16) + LevelBytes(8, 6, 16), 4);
    qztexture t = LoadDdsTexture(Write("odd2.dds", Dds("DXT5", 16, 12, 2, chain)), settings, &read);
    ASSERT_TRUE(t);
    EXPECT_TRUE(read.unflipped);
    EXPECT_EQ(Data(t), chain);
}

TEST_F(LegacyFiles, Dxt1TransparentTexelsMakeAnRgbaTexture)
{
    // 8x4, two blocks. Three-colour mode is c0 <= c1; index 3 is transparent.
    const uint8_t opaque[8] = {0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff};        // four-colour, index 3
    const uint8_t clear_row0[8] = {0x00, 0x00, 0xff, 0xff, 0xff, 0x55, 0x55, 0x55};    // row 0 transparent
    const uint8_t three_colour[8] = {0x00, 0x00, 0xff, 0xff, 0xaa, 0xaa, 0xaa, 0xaa};  // no index 3
    const uint8_t clear_row3[8] = {0x00, 0x00, 0xff, 0xff, 0x55, 0x55, 0x55, 0xff};    // row 3 transparent
    // Two blocks side by side make an 8-pixel-wide DXT1 file of one level, with h deciding how
    // many rows lie inside the image.
    const auto file = [](const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h) {
        bytes payload(a, a + 8);
        payload.insert(payload.end(), b, b + 8);
        return Dds("DXT1", w, h, 1, payload);
    };
    qz_config_texture_settings keep;
    qz_config_texture_settings remove;
    remove.dds_remove_alpha = true;
    struct row {
        const char* name;
        bytes dds;
        const qz_config_texture_settings& settings;
        int32_t type;
    } rows[] = {
        {"transparent texels", file(opaque, clear_row0, 8, 4), keep, type_rgba_s3tc_dxt1},
        {"three colours, none transparent", file(three_colour, opaque, 8, 4), keep, type_rgb_s3tc_dxt1},
        {"transparent only outside the image", file(clear_row3, clear_row3, 8, 3), keep, type_rgb_s3tc_dxt1},
        {"alpha removed by the settings", file(opaque, clear_row0, 8, 4), remove, type_rgb_s3tc_dxt1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztexture t = LoadDdsTexture(Write("cut.dds", r.dds), r.settings);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->type, r.type);
    }
    // The alpha decoder: 0 where the index is the transparent one.
    const bytes payload = Data(LoadDdsTexture(Write("cut.dds", file(opaque, clear_row0, 8, 4)), keep));
    // Alpha starts at 7, so any byte the decoder does not write shows in the check below.
    bytes rgba(8 * 4 * 4, 7);
    ASSERT_TRUE(DecodeDxt1AlphaBlocks(payload.data(), payload.size(), 8, 4, rgba.data()));
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Flipped: the file's row 0 is now row 3.
            const uint8_t alpha = x >= 4 && y == 3 ? 0 : 255;
            // Only the right-hand block's transparent row goes to 0. It was row 0 in the file and
            // is row 3 after the flip.
            EXPECT_EQ(rgba[(y * 8 + x) * 4 + 3], alpha) << x << "," << y;
        }
    }
}

TEST_F(LegacyFiles, DdsRefusalsSayWhatTheFileHolds)
{
    qz_config_texture_settings settings;
    const bytes blocks(64, 1);
    // Takes the file by value, so each row edits its own copy of the base file.
    const auto with = [&](bytes file, size_t at, uint32_t value) {
        Put32(file, at, value);
        return file;
    };
    const bytes dxt1 = Dds("DXT1", 8, 8, 1, bytes(32 * 6, 1));
    // The DX10 case carries 20 extra header bytes, with the DXGI format 71 written at offset 128.
    bytes dx10 = Dds("DX10", 8, 8, 1, bytes(20 + 64, 1));
    Put32(dx10, 128, 71);
    // An empty FourCC with flags 0x41 and 32 at offset 88 is reported as uncompressed pixels of 32
    // bits.
    bytes rgba = DdsHeader("\0\0\0\0", 4, 4, 1, 0x41);
    Put32(rgba, 88, 32);
    rgba.resize(128 + 64, 9);
    // Format refusals end with this text. Size, magic and length refusals do not.
    const std::string only = "; only flat DXT1, DXT3 and DXT5 textures are read";
    struct row {
        const char* name;
        bytes file;
        std::string refusal;
    } rows[] = {
        {"cube map", with(dxt1, 112, 0xFE00), "it holds a cube map" + only},
        {"volume", with(with(dxt1, 8, 0x80100F), 24, 4), "it holds a volume texture of depth 4" + only},
        {"volume by caps", with(with(dxt1, 112, 0x200000), 24, 2), "it holds a volume texture of depth 2" + only},
        {"DX10", dx10, "it holds a DX10 header (DXGI format 71)" + only},
        {"uncompressed", rgba, "it holds uncompressed pixels of 32 bits" + only},
        {"ATI1", Dds("ATI1", 8, 8, 1, blocks), "it holds BC4 blocks (FourCC 'ATI1')" + only},
        {"ATI2", Dds("ATI2", 8, 8, 1, blocks), "it holds BC5 blocks (FourCC 'ATI2')" + only},
        {"BC5U", Dds("BC5U", 8, 8, 1, blocks), "it holds BC5 blocks (FourCC 'BC5U')" + only},
        {"DXT2", Dds("DXT2", 8, 8, 1, blocks), "it holds premultiplied DXT3 blocks (FourCC 'DXT2')" + only},
        {"other FourCC", Dds("ETC1", 8, 8, 1, blocks), "it holds blocks of FourCC 'ETC1'" + only},
        {"format code", Dds("q\0\0\0", 8, 8, 1, blocks), "it holds pixels of format code 113" + only},
        {"0x0", Dds("DXT1", 0, 0, 0, blocks), "its size is 0x0"},
        {"width 0", Dds("DXT1", 0, 4, 1, blocks), "its size is 0x4"},
        {"level cut", Dds("DXT1", 16, 16, 2, bytes(130, 1)), "its 2 levels of 16x16 need 160 bytes and it holds 130"},
        {"wrong magic", with(dxt1, 0, 0x20534444 + 1), "it does not begin with \"DDS \""},
        {"header only", DdsHeader("DXT1", 4, 4, 1), "it is too short for the 128-byte header and a payload"},
    };
    // Each file is refused, and the record's refusal must match the text in full.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qzdds_read read;
        EXPECT_FALSE(LoadDdsTexture(Write("refused.dds", r.file), settings, &read));
        EXPECT_EQ(read.refusal, r.refusal);
    }
    // A depth of 1 is a flat texture.
    qzdds_read read;
    // The same header flags with depth 1 are read, and no refusal text is set.
    EXPECT_TRUE(LoadDdsTexture(Write("flat.dds", with(with(dxt1, 8, 0x80100F), 24, 1)), settings, &read));
    EXPECT_EQ(read.refusal, "");
}

}  // namespace
