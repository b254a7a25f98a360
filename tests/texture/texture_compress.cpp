/*
 * Exercises qztexture_compress end to end: PlanTexture's choice of output code from settings text,
 * TtcPath naming, EncodeAstc, WriteTtcFile and CompressToTextureFile for every code. Each written
 * file is read back. A .ttx goes through ReadTextureFile; a .ttc is parsed from its 256-byte
 * header, and its payload is decompressed when the stored and raw sizes differ. Level 0 is then
 * decoded with the decoder matching the code and compared with the source by PSNR over the
 * channels that code keeps. A counted_context carries error counters checked after each run, and
 * all files share one temporary directory.
 */
#include "texture/texture_compress.h"

#include <astcenc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzsysfile.h"
#include "base/qzwork_pool.h"
#include "property/qz2file.h"
#include "codecs/basis/basis_container.h"
#include "codecs/basis/etc1s_decode.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_plan.h"
#include "tests/codecs/basis/astc_test_decoder.h"
#include "tests/codecs/basis/uastc_test_decoder.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace tc = qztexture_compress;

namespace {

// The compression of one image with a test's own counters.
bool CompressFile(const qzimage& image, const qzpath& destination, int code, bool mipmaps, bool compress_file,
                  bool astc_block_by_code, qztest::counted_context& run)
{
    // The integer code is cast straight to qzoutput_format, so the numbers in the tables below are
    // those enum values.
    qztexture_write_options options;
    options.output_format = static_cast<qzoutput_format>(code);
    options.mipmaps = mipmaps;
    options.compress_file = compress_file;
    options.astc_block_by_code = astc_block_by_code;
    return tc::CompressToTextureFile(image, destination, options, run.context);
}

// Smooth colour ramps with a soft diagonal edge: a picture every kit can
// approximate, yet not a flat one.
qzimage MakePicture(uint32_t w, uint32_t h, uint32_t components)
{
    qzimage image;
    image.Create(w, h, components, 8, qzstring("pic"));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = image.pixels.Data() + (uint64_t(y) * w + x) * components;
            // R ramps across x (x * 255 / 63 is 255 at the last of 64 columns) and G ramps down y.
            // B steps from 60 to 190 across the diagonal x + y = w, and A follows a sine around
            // 128. A width or height of 1 divides by 1 instead of 0.
            const uint8_t v[4] = {uint8_t(x * 255 / (w > 1 ? w - 1 : 1)), uint8_t(y * 255 / (h > 1 ? h - 1 : 1)),
                                  uint8_t(x + y < w ? 60 : 190), uint8_t(128 + 100 * std::sin(x * 0.1))};
            // A source with c components keeps the first c of these values.
            for (uint32_t c = 0; c < components; ++c)
                p[c] = v[c];
        }
    }
    return image;
}

// The source as RGBA, the way a decoder reports each channel count.
std::vector<uint8_t> ToRgba(const qzimage& image)
{
    std::vector<uint8_t> out(uint64_t(image.width) * image.height * 4);
    const uint32_t c = image.components;
    for (uint64_t i = 0; i < uint64_t(image.width) * image.height; ++i) {
        const uint8_t* s = image.pixels.Data() + i * c;
        uint8_t* d = out.data() + i * 4;
        // One component becomes grey with opaque alpha, and two become grey plus that alpha. Three
        // get alpha 255, and four are copied as they are.
        if (c <= 2) {
            d[0] = d[1] = d[2] = s[0];
            d[3] = c == 2 ? s[1] : 255;
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = c == 4 ? s[3] : 255;
        }
    }
    return out;
}

// Filled by either reader: levels comes only from a .ttc header, while nummipmap and type come
// only from a .ttx. ok stays false on any read failure.
struct written {
    bool ok = false;
    int32_t type = -1;
    uint32_t width = 0, height = 0, levels = 0;
    int32_t nummipmap = 0;
    std::vector<uint8_t> data;  // the encoded levels
    std::vector<uint8_t> ttc_header;
};

std::string TempDir()
{
    // Static, so the directory is made once per test run and shared by every test here.
    static const std::string dir = qztest::MakeTempDir("texture_compress");
    return dir;
}

written ReadTtx(const std::string& path)
{
    written w;
    // The placeholder dimensions are replaced by the file's, as the width checks in the tests
    // expect. ReadTextureFile is called with the value's lock held.
    qztexturevalue value(1, 1, 1, 1.0f, false, 0.0f, qzpath(path.c_str()));
    std::lock_guard<std::mutex> hold(value.lock);
    if (!ReadTextureFile(value, qzpath(path.c_str())))
        return w;
    w.ok = true;
    w.type = value.type;
    w.width = uint32_t(value.width);
    w.height = uint32_t(value.height);
    w.nummipmap = value.nummipmap;
    w.data.assign(value.data.Data(), value.data.Data() + value.data.Count());
    return w;
}

written ReadTtc(const std::string& path)
{
    written w;
    std::vector<uint8_t> bytes;
    // Header words 3 to 7 give the stored payload size, raw size, width, height and level count. A
    // file shorter than the header, or not exactly 256 + stored bytes long, fails.
    if (!qztest::ReadBytes(path, bytes) || bytes.size() < 256)
        return w;
    w.ttc_header.assign(bytes.begin(), bytes.begin() + 256);
    const uint32_t stored = tc::GetHeaderWord(bytes.data(), 3);
    const uint32_t raw = tc::GetHeaderWord(bytes.data(), 4);
    w.width = tc::GetHeaderWord(bytes.data(), 5);
    w.height = tc::GetHeaderWord(bytes.data(), 6);
    w.levels = tc::GetHeaderWord(bytes.data(), 7);
    if (bytes.size() != 256 + uint64_t(stored))
        return w;
    // Equal sizes mean the payload is stored as is. Otherwise Decompress gets the whole file, the
    // expected raw size and 256 (the header length), and must yield exactly raw bytes.
    if (stored == raw) {
        w.data.assign(bytes.begin() + 256, bytes.end());
    } else {
        vecn<uint8_t> in;
        in.Append(bytes.data(), bytes.size());
        vecn<uint8_t> out;
        if (!qzcompress::Decompress(in.Data(), in.Count(), out, raw, 256) || out.Count() != raw)
            return w;
        w.data.assign(out.Data(), out.Data() + out.Count());
    }
    w.ok = true;
    return w;
}

bool DecodeAstc(const uint8_t* blocks, size_t size, uint32_t block, uint32_t w, uint32_t h, std::vector<uint8_t>& rgba)
{
    astcenc_config config;
    astcenc_context* context = nullptr;
    // Sets up a decompress-only LDR context for a square block of the given size on one thread. A
    // failed config or allocation returns false before the output is touched.
    if (astcenc_config_init(ASTCENC_PRF_LDR, block, block, 1, ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, &config) !=
            ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
        return false;
    rgba.assign(uint64_t(w) * h * 4, 0);
    void* slices[1] = {rgba.data()};
    astcenc_image image{w, h, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    // The identity swizzle keeps RGBA order, and the context is freed whether decoding succeeded
    // or not.
    const astcenc_error r = astcenc_decompress_image(context, blocks, size, &image, &swizzle, 0);
    astcenc_context_free(context);
    return r == ASTCENC_SUCCESS;
}

// Level 0 of a .basis file as RGBA.
bool DecodeBasis(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba)
{
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(file.data(), file.size(), info) != 0)
        return false;
    const int s = qzbasis::FindSlice(info, 0, 0, false);
    // A negative slice index means no level 0 slice was found, which fails the decode.
    if (s < 0)
        return false;
    if (info.tex_format == 0)  // ETC1S
        return qzbasis::DecodeEtc1sFile(file, info, 0, rgba) == 0;
    // Format 1 with 4x4 blocks goes to the UASTC test decoder; every other format or block size
    // goes to the ASTC slice decoder.
    if (info.block_w == 4 && info.block_h == 4 && info.tex_format == 1)
        return qzbasistest::DecodeUastcSlice(file, info.slices[size_t(s)], rgba);
    return qzbasistest::DecodeAstcSlice(file, info, info.slices[size_t(s)], rgba);
}

// Decodes level 0 of what a code wrote; the channels that count for PSNR
// come back in `mask` (bit 0 = R).
bool DecodeLevel0(int code, const written& w, uint32_t components, std::vector<uint8_t>& rgba, unsigned& mask)
{
    const uint32_t W = w.width, H = w.height;
    // Mask bits follow the component count: 1 keeps R, 2 keeps R and G, 3 keeps RGB and 4 keeps
    // all four. The branches below narrow it.
    mask = components == 1 ? 1u : components == 2 ? 3u : components == 3 ? 7u : 15u;
    // Raw codes store a three-channel source as four bytes per pixel, except under code 15, so
    // 64x32 RGB under code 0 reads 64 * 32 * 4 bytes. Two channels land as grey plus alpha through
    // ToRgba, hence mask 9 (R and A).
    if (code == 0 || code == 15 || code == 17) {
        const uint32_t c = components == 3 && code != 15 ? 4 : components;
        qzimage raw;
        raw.Create(W, H, c, 8, qzstring("raw"));
        std::memcpy(raw.pixels.Data(), w.data.data(), raw.pixels.Count());
        rgba = ToRgba(raw);
        mask = components == 2 ? 9u : mask;
        return true;
    }
    if (code == 1 || code == 19) {
        // One channel decodes as BC4, three as BC1, and two or four as BC3.
        const bcntest::Kind kind = components == 1   ? bcntest::Kind::kBC4
                                   : components == 3 ? bcntest::Kind::kBC1
                                                     : bcntest::Kind::kBC3;
        if (!bcntest::DecodeLevel(kind, w.data.data(), w.data.size(), W, H, rgba))
            return false;
        // BC4's single channel is copied into G and B to match the grey that ToRgba makes of the
        // source.
        if (components == 1)
            for (size_t i = 0; i < rgba.size(); i += 4)
                rgba[i + 1] = rgba[i + 2] = rgba[i];
        return true;
    }
    if (code == 14) {
        // BC5 holds two channels, so only R and G are compared.
        mask = 3;
        return bcntest::DecodeLevel(bcntest::Kind::kBC5, w.data.data(), w.data.size(), W, H, rgba);
    }
    if (code == 16 || code == 20) {
        const bool alpha = components == 4;
        // Only level 0 is passed: whole 4x4 blocks at 16 bytes with alpha or 8 without. For
        // example, 64x32 RGB is 16 * 8 * 8 = 1024 bytes.
        const size_t size = ((W + 3) / 4) * ((H + 3) / 4) * (alpha ? 16 : 8);
        rgba = etc2test::DecodeLevel(std::vector<uint8_t>(w.data.begin(), w.data.begin() + size), W, H, alpha);
        return !rgba.empty();
    }
    if (code >= 9 && code <= 13) {
        const uint32_t b = tc::AstcBlockForCode(code);
        // Level 0 size is whole blocks times 16 bytes; 64x32 with 6x6 blocks is 11 * 6 * 16 =
        // 1056.
        return DecodeAstc(w.data.data(), ((W + b - 1) / b) * ((H + b - 1) / b) * 16, b, W, H, rgba);
    }
    // Every remaining code is read as a .basis file.
    return DecodeBasis(w.data, rgba);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned mask)
{
    return bcntest::Psnr(a, b, mask);
}

}  // namespace

TEST(TextureCompress, TypeTextChoosesTheOutputCode)
{
    // Only the exact lower-case text selects a code. Unknown, empty, upper-case or space-padded
    // text gives 1, and compressed off gives 0 whatever the type.
    const struct {
        bool compressed;
        const char* type;
        int code;
    } cases[] = {
        {true, "ttx_dxt", 1},
        {true, "ttc_dxt", 19},
        {true, "ttx_bu", 2},
        {true, "ttx_bu_uastc", 3},
        {true, "ttx_bu_xuastc4x4", 4},
        {true, "ttx_bu_xuastc5x5", 5},
        {true, "ttx_bu_xuastc6x6", 6},
        {true, "ttx_bu_xuastc8x8", 7},
        {true, "ttx_bu_astc6x6", 8},
        {true, "ttx_astc4x4", 9},
        {true, "ttx_astc5x4", 10},
        {true, "ttx_astc5x5", 11},
        {true, "ttx_astc6x6", 12},
        {true, "ttx_astc8x8", 13},
        {true, "ttc_bu", 18},
        {true, "ttx_etc2", 16},
        {true, "ttc_etc2", 20},
        {true, "bu", 1},
        {true, "", 1},
        {true, "TTX_ETC2", 1},
        {true, "ttx_etc2 ", 1},
        {false, "ttx_etc2", 0},
        {false, "ttc_bu", 0},
    };
    for (const auto& c : cases) {
        qz_config_texture_settings s;
        s.compressed = c.compressed;
        s.type = qzstring8u(c.type);
        EXPECT_EQ(PlanTexture(qzpath("in/a.png"), qzpath("out/a.png"), s).output, c.code)
            << c.type << " " << c.compressed;
    }
}

TEST(TextureCompress, TtcPathReplacesOnlyTheFileNamesExtension)
{
    // The extension after the last '/' is replaced, or .ttc is appended when there is none. A dot
    // in a folder name does not count, and a leading dot as in .hidden is no extension. Since a
    // backslash is not a separator, the last dot in a\b.c\wall starts the extension.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"textures/a.b/wall", "textures/a.b/wall.ttc"},
        {"wall.png", "wall.ttc"},
        {"out/wall.ttx", "out/wall.ttc"},
        {".hidden", ".hidden.ttc"},
        {"a\\b.c\\wall", "a\\b.ttc"},  // a backslash is no separator here
        {"", ".ttc"},
    };
    for (const auto& c : cases) {
        const qzpath got = tc::TtcPath(qzpath(c.in));
        EXPECT_EQ(got.ToString8u().View(), std::string_view(c.out)) << c.in;
    }
}

TEST(TextureCompress, AstcBlockAndTypeFollowCodeComponentsAndFlag)
{
    // With the flag on, the block follows the code: 9 and 10 both give 4x4 here, 11 gives 5x5, 12
    // gives 6x6 and 13 gives 8x8. With it off, code 13 gives 5x5 for four channels and 8x8 for
    // three. Sizes are whole blocks times 16 bytes: 100x60 at 6x6 is 17 * 10 * 16 = 2720, and 2x2
    // still needs one 16-byte block.
    const struct {
        uint32_t w, h, components;
        int code;
        bool by_code;
        int32_t type;
        uint64_t bytes;
    } cases[] = {
        {16, 16, 3, 9, true, type_rgb_astc_4x4, 16 * 16},      {16, 16, 3, 10, true, type_rgb_astc_4x4, 16 * 16},
        {16, 16, 4, 10, true, type_rgba_astc_4x4, 16 * 16},    {16, 16, 4, 13, false, type_rgba_astc_5x5, 4 * 4 * 16},
        {16, 16, 3, 13, false, type_rgb_astc_8x8, 2 * 2 * 16}, {16, 16, 4, 11, true, type_rgba_astc_5x5, 4 * 4 * 16},
        {100, 60, 3, 12, true, type_rgb_astc_6x6, 2720},       {100, 60, 4, 12, true, type_rgba_astc_6x6, 2720},
        {2, 2, 4, 13, true, type_rgba_astc_8x8, 16},
    };
    for (const auto& c : cases) {
        qzencoded_levels out;
        ASSERT_TRUE(tc::EncodeAstc(MakePicture(c.w, c.h, c.components), c.code, c.by_code, out));
        EXPECT_EQ(out.texture_type, c.type) << c.w << "x" << c.h << " code " << c.code;
        EXPECT_EQ(out.data.Count(), c.bytes) << c.w << "x" << c.h << " code " << c.code;
        EXPECT_EQ(out.level_count, 1u);
    }
}

// Every output code writes a file whose level 0 decodes close to the source.
TEST(TextureCompress, EveryCodeWritesAFileThatDecodes)
{
    // A type of -1 marks a code that writes a .ttc beside the requested name. Raw codes must reach
    // 99 dB, and the lossy ones the floor listed.
    const struct {
        int code;
        uint32_t components;
        int32_t type;  // -1: a ttc file
        double min_psnr;
    } cases[] = {
        {0, 3, type_rgba, 99},
        {0, 1, type_r, 99},
        {15, 2, type_rg, 99},
        {1, 3, type_rgb_s3tc_dxt1, 30},
        {1, 4, type_rgba_s3tc_dxt5, 30},
        {1, 1, type_r_rgtc1, 35},
        {14, 2, type_rg_rgtc2, 35},
        {2, 3, type_basisu, 25},
        {3, 4, type_basisu, 30},
        {4, 3, type_basisu, 30},
        {5, 3, type_basisu, 30},
        {6, 3, type_basisu, 28},
        {7, 3, type_basisu, 25},
        {8, 3, type_basisu, 30},
        {9, 3, type_rgb_astc_4x4, 35},
        {11, 4, type_rgba_astc_5x5, 30},
        {12, 3, type_rgb_astc_6x6, 30},
        {13, 3, type_rgb_astc_8x8, 25},
        {16, 3, type_rgb_etc2, 30},
        {16, 4, type_rgba_etc2, 30},
        {17, 3, -1, 99},
        {18, 3, -1, 30},
        {19, 3, -1, 30},
        {20, 4, -1, 30},
    };
    for (const auto& c : cases) {
        const qzimage image = MakePicture(64, 32, c.components);
        const std::string dest =
            TempDir() + "/code" + std::to_string(c.code) + "_" + std::to_string(c.components) + ".ttx";
        qztest::counted_context run;
        // Every case asks for mipmaps and file compression with the ASTC block taken from the
        // code, and must count no errors.
        ASSERT_TRUE(CompressFile(image, qzpath(dest.c_str()), c.code, true, true, true, run)) << c.code;
        EXPECT_EQ(run.counters.errors.load(), 0u);
        written w;
        if (c.type >= 0) {
            w = ReadTtx(dest);
            ASSERT_TRUE(w.ok) << c.code;
            EXPECT_EQ(w.type, c.type) << c.code;
        } else {
            // The .ttc sits beside the requested .ttx, with the extension replaced.
            w = ReadTtc(dest.substr(0, dest.size() - 4) + ".ttc");
            ASSERT_TRUE(w.ok) << c.code;
            // Header word 8 must rise by one for each ttc code from 17.
            EXPECT_EQ(tc::GetHeaderWord(w.ttc_header.data(), 8), 0x12345670u + uint32_t(c.code - 17));
        }
        EXPECT_EQ(w.width, 64u);
        EXPECT_EQ(w.height, 32u);
        std::vector<uint8_t> rgba;
        unsigned mask = 0;
        ASSERT_TRUE(DecodeLevel0(c.code, w, c.components, rgba, mask)) << c.code;
        std::vector<uint8_t> expected = ToRgba(image);
        if (c.code == 14) {
            // The kit takes the second channel first: BC5's red half holds it.
            for (size_t i = 0; i < expected.size() / 4; ++i) {
                expected[i * 4 + 0] = image.pixels[i * 2 + 1];
                expected[i * 4 + 1] = image.pixels[i * 2 + 0];
            }
        }
        // PSNR is printed for every case, so the margin above each floor shows in the output.
        const double psnr = Psnr(expected, rgba, mask);
        std::printf("code %2d, %u components: level 0 PSNR %.2f dB\n", c.code, c.components, psnr);
        EXPECT_GE(psnr, c.min_psnr) << c.code << " " << c.components;
    }
}

TEST(TextureCompress, LevelChainAndRecordedCounts)
{
    // One counter is shared by all the blocks below and checked once at the end.
    qztest::counted_context run;
    // 256 x 64 with mipmaps: 9 raw levels, each resampled from the source.
    {
        const std::string dest = TempDir() + "/chain.ttx";
        const qzimage image = MakePicture(256, 64, 1);
        // Code 17 without file compression stores the payload, so level 0 must equal the source
        // bytes exactly.
        ASSERT_TRUE(CompressFile(image, qzpath(dest.c_str()), 17, true, false, true, run));
        const written w = ReadTtc(TempDir() + "/chain.ttc");
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.levels, 9u);
        // Levels run 256x64, 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1, at one byte per
        // pixel.
        EXPECT_EQ(w.data.size(), 256u * 64 + 128 * 32 + 64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 + 2 + 1);
        EXPECT_EQ(0, std::memcmp(w.data.data(), image.pixels.Data(), image.pixels.Count()));  // exact level 0
    }
    // mipmaps off: one level; a 1x1 image: one level either way.
    for (const auto& [size, mips] : {std::pair{32u, false}, std::pair{1u, true}, std::pair{1u, false}}) {
        const std::string dest = TempDir() + "/one.ttx";
        ASSERT_TRUE(CompressFile(MakePicture(size, size, 4), qzpath(dest.c_str()), 17, mips, true, true, run));
        const written w = ReadTtc(TempDir() + "/one.ttc");
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.levels, 1u);
        // A single level at four bytes per pixel.
        EXPECT_EQ(w.data.size(), uint64_t(size) * size * 4);
    }
    // A .basis ttc records the full chain also without mipmaps, and is stored.
    {
        const std::string dest = TempDir() + "/long.png";
        // 1000x10 with mipmaps off still records 10 levels: 1000, 500, 250, 125, 62, 31, 15, 7, 3,
        // 1. compress_file is on, yet the stored size must equal the raw size.
        ASSERT_TRUE(CompressFile(MakePicture(1000, 10, 3), qzpath(dest.c_str()), 18, false, true, true, run));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(qztest::ReadBytes(TempDir() + "/long.ttc", bytes));
        EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 7), 10u);
        EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 3), tc::GetHeaderWord(bytes.data(), 4));
        EXPECT_EQ(bytes.size(), 256u + tc::GetHeaderWord(bytes.data(), 3));
    }
    // A .ttx records the count the texture computes from its size.
    {
        const std::string dest = TempDir() + "/mips.ttx";
        // BC1 at 64x16 with mipmaps has 7 levels of 64, 16, 4, 2, 1, 1 and 1 blocks, at 8 bytes
        // per block.
        ASSERT_TRUE(CompressFile(MakePicture(64, 16, 3), qzpath(dest.c_str()), 1, true, false, true, run));
        const written w = ReadTtx(dest);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.nummipmap, 7);
        EXPECT_EQ(w.data.size(), uint64_t(64 + 16 + 4 + 2 + 1 + 1 + 1) * 8);
    }
    EXPECT_EQ(run.counters.errors.load(), 0u);
}

TEST(TextureCompress, TtcHeaderBytesAndCompressedPayload)
{
    qztest::counted_context run;
    const std::string dest = TempDir() + "/hdr.tga";
    // A 64x64 BC1 image with mipmaps has 7 levels of 256, 64, 16, 4, 1, 1 and 1 blocks at 8 bytes
    // each, which gives the raw size. Compression must make the stored payload smaller.
    ASSERT_TRUE(CompressFile(MakePicture(64, 64, 3), qzpath(dest.c_str()), 19, true, true, true, run));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(TempDir() + "/hdr.ttc", bytes));
    ASSERT_GT(bytes.size(), 256u + 64u);
    const uint8_t expected_start[] = {0x3A, 0x30, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected_start, sizeof expected_start));
    EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 5), 64u);
    EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 6), 64u);
    EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 7), 7u);
    const uint8_t format[] = {0x72, 0x56, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 32, format, 4));
    // Every header byte after the format word must be zero.
    for (size_t i = 36; i < 256; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    const uint32_t stored = tc::GetHeaderWord(bytes.data(), 3);
    const uint32_t raw = tc::GetHeaderWord(bytes.data(), 4);
    EXPECT_LT(stored, raw);
    EXPECT_EQ(raw, uint32_t(8 * (256 + 64 + 16 + 4 + 1 + 1 + 1)));
    EXPECT_EQ(bytes.size(), 256u + stored);
    // The engine's compression header: size 64, then its magic.
    EXPECT_EQ(tc::GetHeaderWord(bytes.data() + 256, 0), 64u);
    EXPECT_EQ(tc::GetHeaderWord(bytes.data() + 256, 1), qzcompress_header::kMagic);
    // compress_file off: stored.
    ASSERT_TRUE(CompressFile(MakePicture(64, 64, 3), qzpath(dest.c_str()), 19, true, false, true, run));
    ASSERT_TRUE(qztest::ReadBytes(TempDir() + "/hdr.ttc", bytes));
    // With compress_file off, the same image is rewritten stored, so the two size words agree.
    EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 3), tc::GetHeaderWord(bytes.data(), 4));
    EXPECT_EQ(run.counters.errors.load(), 0u);
}

TEST(TextureCompress, GreyEtc2FallsBackToAnUncompressedTtx)
{
    // A fresh log file captures the fallback messages checked below.
    const std::string log = qztest::UseFreshLogFile("texture_compress_log");
    qztest::counted_context run;
    const std::string dest = TempDir() + "/grey.ttx";
    // An ETC2 ttc request for a single-channel image falls back to an uncompressed type_r .ttx at
    // the requested path, and no .ttc appears.
    ASSERT_TRUE(CompressFile(MakePicture(16, 16, 1), qzpath(dest.c_str()), 20, false, true, true, run));
    const written w = ReadTtx(dest);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.type, type_r);
    EXPECT_EQ(qzsysfile::GetFileSize(qzpath((TempDir() + "/grey.ttc").c_str())), qzsysfile::kCannotOpen);
    const std::string text = qztest::ReadText(log);
    EXPECT_NE(text.find("etc2 texture adjustment: 1 component input image is using uncompressed format"),
              std::string::npos);
    EXPECT_NE(text.find("type=type_r  size=16x16"), std::string::npos);
}

// Channel counts the kits cannot take as they are are widened, and the type
// says what the data is.
TEST(TextureCompress, NarrowImagesAreWidenedForColourKits)
{
    // Under BC, two channels become DXT5. Under ASTC, one or two channels become an RGBA type. BC5
    // takes one or three channels as RG.
    const struct {
        int code;
        uint32_t components;
        int32_t type;
    } cases[] = {
        {1, 2, type_rgba_s3tc_dxt5}, {12, 1, type_rgba_astc_6x6}, {9, 2, type_rgba_astc_4x4},
        {14, 3, type_rg_rgtc2},      {14, 1, type_rg_rgtc2},
    };
    for (const auto& c : cases) {
        qztest::counted_context run;
        const std::string dest = TempDir() + "/narrow.ttx";
        const qzimage image = MakePicture(32, 32, c.components);
        ASSERT_TRUE(CompressFile(image, qzpath(dest.c_str()), c.code, false, false, true, run));
        const written w = ReadTtx(dest);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.type, c.type) << c.code << " " << c.components;
        if (c.code == 1) {
            std::vector<uint8_t> rgba;
            // The file's data is decoded as one 32x32 BC3 level and compared over all four
            // channels.
            ASSERT_TRUE(bcntest::DecodeLevel(bcntest::Kind::kBC3, w.data.data(), w.data.size(), 32, 32, rgba));
            EXPECT_GE(Psnr(ToRgba(image), rgba, 15), 30.0);  // grey and alpha both kept
        }
    }
}

TEST(TextureCompress, FailuresAreCountedAndLeaveNoFile)
{
    qztest::counted_context run;
    // Starting at 5 shows that each failure adds exactly one rather than setting the count.
    run.counters.errors = 5;
    // An empty image (what a refused scaling leaves).
    EXPECT_FALSE(CompressFile(qzimage(), qzpath((TempDir() + "/empty.ttx").c_str()), 1, true, true, true, run));
    EXPECT_EQ(run.counters.errors.load(), 6u);
    EXPECT_EQ(qzsysfile::GetFileSize(qzpath((TempDir() + "/empty.ttx").c_str())), qzsysfile::kCannotOpen);
    // Too large for the .basis kit.
    EXPECT_FALSE(
        CompressFile(MakePicture(16385, 1, 1), qzpath((TempDir() + "/big.ttx").c_str()), 2, false, true, true, run));
    EXPECT_EQ(run.counters.errors.load(), 7u);
    // Unwritable destinations, both file kinds.
    for (int code : {1, 19}) {
        const std::string dest = TempDir() + "/missing/folder/x.ttx";
        EXPECT_FALSE(CompressFile(MakePicture(8, 8, 3), qzpath(dest.c_str()), code, true, true, true, run));
    }
    // Two unwritable destinations, a .ttx through code 1 and a .ttc through code 19, add one error
    // each: 7 + 2 = 9.
    EXPECT_EQ(run.counters.errors.load(), 9u);
}

// A compressed BC file is compressed while its levels are encoded. It must
// be, byte for byte, the compressed form of the record of its finished
// levels: the uncompressed file of the same image holds that record.
TEST(TextureCompress, CompressedWhileEncodedIsTheFileOfTheFinishedLevels)
{
    struct Case {
        uint32_t w, h, components;
        int code;
        bool mipmaps;
    };
    // Levels taller than a slab (512 rows up to eight hardware threads) are
    // handed on in slabs, the last one short; 1 x 1 and 5 x 3 are a single
    // block.
    const Case cases[] = {{600, 520, 3, 1, true},  {600, 520, 4, 1, true}, {300, 1030, 1, 1, false},
                          {260, 770, 2, 14, true}, {1, 1, 3, 1, true},     {5, 3, 4, 1, false}};
    // One pool serves every case; each run either uses it through run_tasks or runs without it.
    qzwork_pool pool(8);
    for (const Case& c : cases) {
        const std::string name = TempDir() + "/filled_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_" +
                                 std::to_string(c.components);
        SCOPED_TRACE(name);
        const qzimage image = MakePicture(c.w, c.h, c.components);
        qztest::counted_context run;
        const qzpath plain_path((name + "_plain.ttx").c_str());
        ASSERT_TRUE(CompressFile(image, plain_path, c.code, c.mipmaps, false, true, run));
        vecn<uint8_t> plain;
        // The plain file must hold more than its 32-byte chunk header.
        ASSERT_GT(qzsysfile::ReadFile(plain_path, plain, 0, 0), 32);
        // The uncompressed file is the record behind one chunk header.
        vecn<uint8_t> record;
        record.Append(plain.Data() + 32, plain.Count() - 32);
        const qzpath expected_path((name + "_expected.ttx").c_str());
        // Compressing the bare record through qz2file gives the bytes the streamed file must
        // equal; the pool run and the standalone run are both compared against them.
        ASSERT_TRUE(qz2file::SaveCompressed(expected_path, record, 1, qzstring8u()));
        std::vector<uint8_t> expected;
        ASSERT_TRUE(qztest::ReadBytes(name + "_expected.ttx", expected));

        for (bool on_pool : {false, true}) {
            qztest::counted_context filled_run;
            if (on_pool)
                filled_run.context.run_tasks = pool.Runner();
            const std::string path = name + (on_pool ? "_pool.ttx" : "_alone.ttx");
            ASSERT_TRUE(CompressFile(image, qzpath(path.c_str()), c.code, c.mipmaps, true, true, filled_run));
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(qztest::ReadBytes(path, bytes));
            // Byte-for-byte equality must hold with and without the pool, so the order in which
            // slabs are handed on cannot change the output.
            EXPECT_EQ(bytes, expected) << (on_pool ? "on a pool" : "alone");
            EXPECT_EQ(filled_run.counters.errors.load(), 0u);
        }
    }
}

// A level that fails while the file is already being compressed: one
// counted line, no file, and the compression gives up instead of waiting.
TEST(TextureCompress, ALevelFailingWhileCompressedLeavesNoFile)
{
    qzwork_pool pool(4);
    for (bool on_pool : {false, true}) {
        qztest::counted_context run;
        if (on_pool)
            run.context.run_tasks = pool.Runner();
        const std::string log = qztest::UseFreshLogFile("texture_compress_filling_failure");
        // Wider than the block kit takes.
        const std::string dest = TempDir() + "/too_wide.ttx";
        // 65537 columns fail BC encoding at level 0 while the file is being compressed. Exactly
        // one error is counted and no file remains. The log shows the level message but neither a
        // compression nor a write failure, with and without the pool.
        EXPECT_FALSE(CompressFile(MakePicture(65537, 1, 3), qzpath(dest.c_str()), 1, true, true, true, run));
        EXPECT_EQ(run.counters.errors.load(), 1u);
        EXPECT_EQ(qzsysfile::GetFileSize(qzpath(dest.c_str())), qzsysfile::kCannotOpen);
        const std::string text = qztest::ReadText(log);
        EXPECT_NE(text.find("unable to encode level 0 of '"), std::string::npos) << text;
        EXPECT_EQ(text.find("failed to compress"), std::string::npos) << text;
        EXPECT_EQ(text.find("unable to write"), std::string::npos) << text;
    }
}

TEST(TextureCompress, WriteTtcFileModes)
{
    vecn<uint8_t> payload;
    // A periodic 4000-byte payload, plus one marked header byte that must survive each mode.
    for (int i = 0; i < 4000; ++i)
        payload.Push(uint8_t(i % 7));
    tc::ttc_header header{};
    header[100] = 0xAB;
    for (int mode : {0, 1, 2}) {
        const std::string path = TempDir() + "/mode" + std::to_string(mode) + ".ttc";
        ASSERT_TRUE(tc::WriteTtcFile(qzpath(path.c_str()), header, payload, mode));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(qztest::ReadBytes(path, bytes));
        EXPECT_EQ(bytes[100], 0xAB);
        EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 4), 4000u);
        EXPECT_EQ(bytes.size(), 256u + tc::GetHeaderWord(bytes.data(), 3));
        vecn<uint8_t> in;
        in.Append(bytes.data(), bytes.size());
        vecn<uint8_t> out;
        // Mode 0 stores the payload. Modes 1 and 2 must decompress from the whole file, with
        // header length 256, back to the exact payload.
        if (mode == 0) {
            EXPECT_EQ(tc::GetHeaderWord(bytes.data(), 3), 4000u);
        } else {
            ASSERT_TRUE(qzcompress::Decompress(in.Data(), in.Count(), out, 4000, 256));
            ASSERT_EQ(out.Count(), 4000u);
            EXPECT_EQ(0, std::memcmp(out.Data(), payload.Data(), 4000));
        }
    }
}
