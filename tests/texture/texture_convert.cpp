#include "texture/texture_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzsysfile.h"
#include "texture/qzimage_dxt.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/texture_compress.h"
#include "tests/support/conversion_context.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/texture/qzimage_fixtures.h"

namespace tc = qztexture_compress;
namespace fs = std::filesystem;

namespace {

qzimage_test::raster Raster(uint32_t w, uint32_t h, uint32_t c, uint8_t value)
{
    qzimage_test::raster r;
    r.width = w;
    r.height = h;
    r.components = c;
    r.pixels.assign(uint64_t(w) * h * c, value);
    for (size_t i = 0; i < r.pixels.size(); ++i)
        r.pixels[i] = uint8_t(value + i % 13);
    return r;
}

qzpath P(const std::string& s)
{
    return qzpath(s.c_str());
}

struct ttx_read {
    bool ok = false;
    int32_t type = -1;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
};

ttx_read ReadTtxFile(const std::string& path)
{
    ttx_read r;
    qztexturevalue value(1, 1, 1, 1.0f, false, 0.0f, P(path));
    std::lock_guard<std::mutex> hold(value.lock);
    if (!ReadTextureFile(value, P(path)))
        return r;
    r.ok = true;
    r.type = value.type;
    r.width = value.width;
    r.height = value.height;
    r.data.assign(value.data.Data(), value.data.Data() + value.data.Count());
    return r;
}

// Counter changes and the log of one call.
struct outcome {
    bool result = false;
    uint32_t errors = 0;
    uint32_t textures = 0;
    std::string log;
};

outcome Convert(const std::string& source, const std::string& destination, const qz_config_texture_settings& s,
                bool verbose = false)
{
    const std::string log = qztest::UseFreshLogFile("texture_convert_log");
    qztest::counted_context run(verbose ? 1 : 0);
    outcome o;
    o.result = ConvertTextureFile(P(source), P(destination), s, run.context);
    o.errors = run.counters.errors.load();
    o.textures = run.counters.textures.load();
    o.log = qztest::ReadText(log);
    return o;
}

qz_config_texture_settings Dxt()
{
    qz_config_texture_settings s;
    s.type = qzstring8u("ttx_dxt");
    return s;
}

void Age(const std::string& path, int seconds)
{
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(seconds));
}

std::vector<uint8_t> Dds(uint32_t w, uint32_t h, uint32_t levels, const char* fourcc, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> f(128, 0);
    std::memcpy(f.data(), "DDS ", 4);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    put(4, 124);
    put(12, h);
    put(16, w);
    put(28, levels);
    put(76, 32);
    put(80, 4);
    std::memcpy(f.data() + 84, fourcc, 4);
    uint32_t lw = w, lh = h;
    for (uint32_t i = 0; i < levels; ++i) {
        for (uint32_t b = 0; b < ((lw + 3) / 4) * ((lh + 3) / 4); ++b)
            f.insert(f.end(), block.begin(), block.end());
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    return f;
}

}  // namespace

TEST(TextureConvert, IsPowerOfTwo)
{
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_TRUE(IsPowerOfTwo(1u << i));
    for (uint32_t x : {0u, 3u, 6u, 100u, 0xFFFFFFFFu, 0x80000001u})
        EXPECT_FALSE(IsPowerOfTwo(x)) << x;
}

// The names decide what is written, and where.
TEST(TextureConvert, NameRules)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_names");
    fs::create_directories(dir + "/in/Preview_set");
    fs::create_directories(dir + "/out");
    const struct {
        const char* source;       // below in/
        const char* destination;  // below out/
        const char* written;      // below out/, or "" for nothing
        int32_t type;
    } cases[] = {
        {"grass_alpha.png", "grass_alpha.ttx", "", -1},
        {"decal_alpha.png", "decal_alpha.ttx", "decal_alpha.ttx", type_rgb_s3tc_dxt1},
        {"road_decal_alpha.png", "road_decal_alpha.ttx", "road_decal_alpha.ttx", type_rgb_s3tc_dxt1},
        {"Preview_set/wall.png", "wall.ttx", "", -1},
        {"PREVIEW_wall.png", "PREVIEW_wall.ttx", "", -1},
        {"rock_bump.png", "rock_bump.ttx", "rock_normal.ttx", type_rg_rgtc2},
        {"cliff_normal.png", "cliff_normal.ttx", "cliff_normal.ttx", type_rg_rgtc2},
        {"metal_gloss.png", "metal_gloss.ttx", "metal_reflection.ttx", type_r},
        {"plain.png", "plain.ttx", "plain.ttx", type_rgb_s3tc_dxt1},
    };
    for (const auto& c : cases) {
        const std::string src = dir + "/in/" + c.source;
        ASSERT_TRUE(qzimage_test::WritePng(src, Raster(16, 16, 3, 40)));
        const outcome o = Convert(src, dir + "/out/" + c.destination, Dxt(), true);
        EXPECT_TRUE(o.result) << c.source;
        EXPECT_EQ(o.errors, 0u) << c.source;
        const bool writes = c.written[0] != 0;
        EXPECT_EQ(o.textures, writes ? 1u : 0u) << c.source;
        if (writes) {
            const ttx_read r = ReadTtxFile(dir + "/out/" + c.written);
            ASSERT_TRUE(r.ok) << c.source;
            EXPECT_EQ(r.type, c.type) << c.source;
        } else {
            EXPECT_NE(o.log.find("(skipping texture '" + src + "')"), std::string::npos) << o.log;
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/out/rock_bump.ttx"));
    EXPECT_FALSE(fs::exists(dir + "/out/metal_gloss.ttx"));
}

TEST(TextureConvert, UpToDateOutputsSkipSilently)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_fresh");
    const struct {
        const char* source;
        const char* destination;
        const char* newer;  // the file whose age decides
    } cases[] = {
        {"rock_bump.png", "rock_bump.ttx", "rock_normal.ttx"},
        {"metal_gloss.png", "metal_gloss.ttx", "metal_reflection.ttx"},
    };
    for (const auto& c : cases) {
        const std::string src = dir + "/" + c.source;
        ASSERT_TRUE(qzimage_test::WritePng(src, Raster(8, 8, 3, 1)));
        Age(src, 100);  // before the output: setting a time is a change too
        ASSERT_TRUE(qzimage_test::WriteFile(dir + "/" + c.newer, {1, 2, 3}));
        const outcome o = Convert(src, dir + "/" + c.destination, Dxt());
        EXPECT_TRUE(o.result) << c.source;
        EXPECT_EQ(o.textures, 0u) << c.source;
        EXPECT_EQ(o.errors, 0u) << c.source;
        EXPECT_EQ(fs::file_size(dir + "/" + c.newer), 3u) << c.source;
    }
    // A normal map keeps its name: whether its own output is up to date is
    // the caller's test (the folder driver's), and no other file decides.
    const std::string src = dir + "/cliff_normal.png";
    ASSERT_TRUE(qzimage_test::WritePng(src, Raster(8, 8, 3, 1)));
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/cliff_normal.ttx", {1, 2, 3}));
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/cliff_n_normal.ttx", {1, 2, 3}));
    Age(src, 100);
    const outcome o = Convert(src, dir + "/cliff_normal.ttx", Dxt());
    EXPECT_EQ(o.textures, 1u);
}

TEST(TextureConvert, CodesForNormalMapsAndUncompressed)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_codes");
    const struct {
        const char* name;
        bool compressed;
        const char* type;
        const char* written;
        int32_t texture_type;
    } cases[] = {
        {"a_normal", false, "ttx_dxt", "a_normal.ttx", type_rg_rgtc2},
        {"b_normal", true, "ttc_dxt", "b_normal.ttx", type_rg_rgtc2},
        {"c_bump", true, "ttc_etc2", "c_normal.ttx", type_rg_rgtc2},
        {"d_normal", true, "ttx_bu_uastc", "d_normal.ttx", type_basisu},
        {"e_plain", false, "ttx_dxt", "e_plain.ttx", type_rgba},
        {"f_plain", true, "bu", "f_plain.ttx", type_rgb_s3tc_dxt1},
    };
    for (const auto& c : cases) {
        const std::string src = dir + "/" + c.name + ".png";
        ASSERT_TRUE(qzimage_test::WritePng(src, Raster(8, 8, 3, 20)));
        qz_config_texture_settings s;
        s.compressed = c.compressed;
        s.type = qzstring8u(c.type);
        const outcome o = Convert(src, dir + "/" + c.name + ".ttx", s);
        ASSERT_TRUE(o.result) << c.name;
        const ttx_read r = ReadTtxFile(dir + "/" + c.written);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.type, c.texture_type) << c.name;
    }
}

TEST(TextureConvert, ImageRoadChecksAndMessages)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_checks");
    // An all-white alpha PNG is RGB; the same pixels in a TGA stay RGBA.
    qzimage_test::raster white = Raster(8, 8, 4, 30);
    for (size_t i = 3; i < white.pixels.size(); i += 4)
        white.pixels[i] = 255;
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/w.png", white));
    outcome o = Convert(dir + "/w.png", dir + "/w.ttx", Dxt());
    EXPECT_NE(o.log.find("image '" + dir +
                         "/w.png' has 4 components but alpha channel is only white. converting "
                         "to RGB\n"),
              std::string::npos);
    EXPECT_EQ(ReadTtxFile(dir + "/w.ttx").type, type_rgb_s3tc_dxt1);
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/w.tga", qzimage_test::MakeTga(white, false)));
    o = Convert(dir + "/w.tga", dir + "/wt.ttx", Dxt());
    EXPECT_EQ(ReadTtxFile(dir + "/wt.ttx").type, type_rgba_s3tc_dxt5);

    // Width must be a power of two (height is not tested).
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/narrow.png", Raster(100, 128, 3, 1)));
    o = Convert(dir + "/narrow.png", dir + "/narrow.ttx", Dxt());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 1u);
    EXPECT_NE(o.log.find("(image '" + dir + "/narrow.png' dimensions is not power of two -> 100 x 128. errors="),
              std::string::npos);
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/flat.png", Raster(128, 100, 3, 1)));
    EXPECT_TRUE(Convert(dir + "/flat.png", dir + "/flat.ttx", Dxt()).result);

    // White-alpha expansion of an RGB image quotes the loaded size.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/rgb.png", Raster(1000, 500, 3, 1)));
    qz_config_texture_settings s = Dxt();
    s.expand_alpha_to_white_rgba_alpha = true;
    s.mipmaps = false;
    s.max_size = 256;
    o = Convert(dir + "/rgb.png", dir + "/rgb.ttx", s);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 1u);
    EXPECT_NE(o.log.find("is not a one component image. size=1000 x 500. errors="), std::string::npos) << o.log;
    // A grey image expands to white with the grey as alpha.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/grey.png", Raster(8, 8, 1, 60)));
    s.type = qzstring8u("");
    s.compressed = false;
    o = Convert(dir + "/grey.png", dir + "/grey.ttx", s);
    ASSERT_TRUE(o.result);
    const ttx_read g = ReadTtxFile(dir + "/grey.ttx");
    ASSERT_EQ(g.type, type_rgba);
    EXPECT_EQ(g.data[0], 255);
    EXPECT_EQ(g.data[1], 255);
    EXPECT_EQ(g.data[2], 255);

    // A case-different extension takes the image road and fails there.
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/photo.TTX", {1, 2, 3, 4}));
    o = Convert(dir + "/photo.TTX", dir + "/photo.ttx", Dxt());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 1u);
    EXPECT_NE(o.log.find("(texture '" + dir + "/photo.TTX' is invalid. errors="), std::string::npos);

    // Non-square with the warning set: the compression of the empty image fails.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/wide.png", Raster(16, 8, 3, 1)));
    s = Dxt();
    s.texture_warn_non_square = true;
    o = Convert(dir + "/wide.png", dir + "/wide.ttx", s);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 2u);
    EXPECT_EQ(o.textures, 0u);
    EXPECT_FALSE(fs::exists(dir + "/wide.ttx"));
    // The compressor's "incomponents=0" is followed by what the image held.
    const size_t components = o.log.find("(wrong number of incomponents=0. errors=2)\n");
    const size_t held = o.log.find("(image '" + dir +
                                   "/wide.png' of 16x8 pixels and 3 components was refused above: nothing is left "
                                   "to compress)\n");
    EXPECT_NE(components, std::string::npos) << o.log;
    EXPECT_NE(held, std::string::npos) << o.log;
    EXPECT_LT(components, held) << o.log;

    // Verbose: the information line.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/v.png", Raster(8, 4, 3, 1)));
    o = Convert(dir + "/v.png", dir + "/v.ttx", Dxt(), true);
    EXPECT_NE(o.log.find("  image '" + dir + "/v.png':  size=8x4  c=3  compr=1  flipv=0  mip=1  cf=1\n"),
              std::string::npos)
        << o.log;
}

TEST(TextureConvert, TtxAndTtcRoads)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_ttc");
    // .ttx: read and saved again.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/src.png", Raster(8, 8, 3, 1)));
    ASSERT_TRUE(Convert(dir + "/src.png", dir + "/src.ttx", Dxt()).result);
    outcome o = Convert(dir + "/src.ttx", dir + "/copy.ttx", Dxt());
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.textures, 1u);
    EXPECT_EQ(ReadTtxFile(dir + "/copy.ttx").data, ReadTtxFile(dir + "/src.ttx").data);
    o = Convert(dir + "/missing.ttx", dir + "/x.ttx", Dxt());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 1u);
    EXPECT_NE(o.log.find("(texture '" + dir + "/missing.ttx' is invalid. errors="), std::string::npos);

    // .ttc: a stored payload is re-packed LZHAM-compressed whatever compress_file says.
    std::vector<uint8_t> file(256, 0);
    tc::SetHeaderWord(file.data(), 0, 12346);
    tc::SetHeaderWord(file.data(), 1, 256);
    tc::SetHeaderWord(file.data(), 3, 3000);
    tc::SetHeaderWord(file.data(), 4, 3000);
    tc::SetHeaderWord(file.data(), 5, 32);
    tc::SetHeaderWord(file.data(), 6, 16);
    tc::SetHeaderWord(file.data(), 8, 0x12345672);
    file[200] = 0x5A;
    for (int i = 0; i < 3000; ++i)
        file.push_back(uint8_t(i % 11));
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/a.ttc", file));
    qz_config_texture_settings s = Dxt();
    s.compress_file = false;
    o = Convert(dir + "/a.ttc", dir + "/b.ttc", s, true);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.textures, 1u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/b.ttc", out));
    ASSERT_GT(out.size(), 256u);
    for (size_t i = 0; i < 256; ++i)
        if (i < 12 || i >= 20) {
            ASSERT_EQ(out[i], file[i]) << i;
        }
    EXPECT_EQ(tc::GetHeaderWord(out.data(), 4), 3000u);
    EXPECT_EQ(tc::GetHeaderWord(out.data(), 3), out.size() - 256);
    EXPECT_LT(out.size(), file.size());
    EXPECT_NE(o.log.find("  ttc '" + dir + "/a.ttc':  size=32x16  sizeb=3000  cf=0  compressed="), std::string::npos)
        << o.log;
    // ... and a compressed one re-packs to the same payload.
    o = Convert(dir + "/b.ttc", dir + "/c.ttc", s);
    EXPECT_TRUE(o.result);
    vecn<uint8_t> in, payload;
    std::vector<uint8_t> c;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/c.ttc", c));
    in.Append(c.data(), c.size());
    ASSERT_TRUE(qzcompress::Decompress(in.Data(), in.Count(), payload, 3000, 256));
    ASSERT_EQ(payload.Count(), 3000u);
    EXPECT_EQ(0, std::memcmp(payload.Data(), file.data() + 256, 3000));

    // Invalid: exactly 256 bytes, wrong magic, a stored size past the end.
    std::vector<uint8_t> bad_magic = file;
    bad_magic[0] = 1;
    std::vector<uint8_t> too_long = file;
    tc::SetHeaderWord(too_long.data(), 3, 4000);
    tc::SetHeaderWord(too_long.data(), 4, 4000);
    std::vector<uint8_t> garbage = file;
    tc::SetHeaderWord(garbage.data(), 3, 100);
    std::vector<uint8_t> huge_claim = file;  // a raw size no 32 x 16 chain can have
    tc::SetHeaderWord(huge_claim.data(), 3, 100);
    tc::SetHeaderWord(huge_claim.data(), 4, 0x70000000);
    for (const auto& bytes :
         {std::vector<uint8_t>(file.begin(), file.begin() + 256), bad_magic, too_long, garbage, huge_claim}) {
        ASSERT_TRUE(qzimage_test::WriteFile(dir + "/bad.ttc", bytes));
        o = Convert(dir + "/bad.ttc", dir + "/bad_out.ttc", s);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.errors, 1u);
        EXPECT_EQ(o.textures, 0u);
        EXPECT_NE(o.log.find("(ttc file '" + dir + "/bad.ttc' is invalid. errors="), std::string::npos) << o.log;
    }
}

// The "ttc" types write ".ttx" content under the ".ttc" name for the
// images they do not encode as "ttc" (and for re-saved textures). Fed back
// as sources, those files are saved again as their ".ttx" twin would be:
// no error, and the very bytes of the first run.
TEST(TextureConvert, TtcFilesHoldingTtxContentAreResaved)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_ttc_ttx");
    for (const char* sub : {"/in", "/out", "/again", "/twin"})
        fs::create_directories(dir + sub);
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/plain.png", Raster(8, 8, 3, 9)));
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/raw.png", Raster(8, 8, 3, 9)));
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/metal_gloss.png", Raster(8, 8, 3, 50)));
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/rust_reflection.png", Raster(8, 8, 3, 70)));
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/grey.png", Raster(8, 8, 1, 90)));
    ASSERT_TRUE(Convert(dir + "/in/plain.png", dir + "/in/tex.ttx", Dxt()).result);
    const std::vector<uint8_t> dxt5 = {200, 200, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/in/many.dds", Dds(8, 8, 4, "DXT5", dxt5)));
    std::vector<uint8_t> qzt(32, 0);
    for (const auto& [at, v] : std::vector<std::pair<int, uint32_t>>{{0, 12345}, {4, 4}, {8, 2}, {12, 2}, {20, 32}})
        tc::SetHeaderWord(qzt.data(), at / 4, v);
    qzt.resize(32 + 16 + 4, 0x44);  // 2x2 and 1x1 levels
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/in/old.qzt", qzt));

    const struct {
        const char* source;  // below in/
        const char* type;
        bool compressed;
        bool compress_file;
        const char* written;  // below out/
    } cases[] = {
        {"plain.png", "ttc_dxt", false, true, "plain.ttc"},
        {"raw.png", "ttc_etc2", false, false, "raw.ttc"},
        {"metal_gloss.png", "ttc_dxt", true, true, "metal_reflection.ttc"},
        {"rust_reflection.png", "ttc_bu", true, true, "rust_reflection.ttc"},
        {"grey.png", "ttc_etc2", true, true, "grey.ttc"},
        {"tex.ttx", "ttc_dxt", true, true, "tex.ttc"},
        {"many.dds", "ttc_dxt", true, false, "many.ttc"},
        {"old.qzt", "ttc_etc2", true, true, "old.ttc"},
    };
    for (const auto& c : cases) {
        qz_config_texture_settings s;
        s.type = qzstring8u(c.type);
        s.compressed = c.compressed;
        s.compress_file = c.compress_file;
        const std::string stem = fs::path(c.source).stem().string();
        const outcome o = Convert(dir + "/in/" + c.source, dir + "/out/" + stem + ".ttx", s);
        ASSERT_TRUE(o.result) << c.source << o.log;
        const std::string first = dir + "/out/" + c.written;
        std::vector<uint8_t> written;
        ASSERT_TRUE(qztest::ReadBytes(first, written)) << c.source;
        ASSERT_TRUE(LooksLikeTextureFile(written.data(), written.size())) << c.source;

        const outcome again = Convert(first, dir + "/again/" + c.written, s, true);
        EXPECT_TRUE(again.result) << c.source << again.log;
        EXPECT_EQ(again.errors, 0u) << c.source << again.log;
        EXPECT_EQ(again.textures, 1u) << c.source;
        std::vector<uint8_t> resaved;
        ASSERT_TRUE(qztest::ReadBytes(dir + "/again/" + c.written, resaved)) << c.source;
        EXPECT_EQ(resaved, written) << c.source;

        // The same content named ".ttx" takes the ".ttx" road to the same bytes.
        const std::string twin = dir + "/twin/" + stem + ".ttx";
        fs::copy_file(first, twin, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(Convert(twin, dir + "/twin/out_" + stem + ".ttx", s).result) << c.source;
        std::vector<uint8_t> by_ttx_road;
        ASSERT_TRUE(qztest::ReadBytes(dir + "/twin/out_" + stem + ".ttc", by_ttx_road)) << c.source;
        EXPECT_EQ(resaved, by_ttx_road) << c.source;
    }

    // Real "ttc" files are not taken for ".ttx" content, and ".ttx" content
    // that does not read is the ".ttx" road's invalid texture.
    ASSERT_TRUE(Convert(dir + "/in/plain.png", dir + "/out/real.ttx", Dxt()).result);
    std::vector<uint8_t> ttx;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/out/real.ttx", ttx));
    qz_config_texture_settings s = Dxt();
    s.type = qzstring8u("ttc_dxt");
    ASSERT_TRUE(Convert(dir + "/in/plain.png", dir + "/out/real_ttc.ttx", s).result);
    std::vector<uint8_t> real_ttc;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/out/real_ttc.ttc", real_ttc));
    EXPECT_FALSE(LooksLikeTextureFile(real_ttc.data(), real_ttc.size()));
    ttx.resize(ttx.size() / 2);
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/in/cut.ttc", ttx));
    const outcome cut = Convert(dir + "/in/cut.ttc", dir + "/out/cut.ttc", s);
    EXPECT_FALSE(cut.result);
    EXPECT_EQ(cut.errors, 1u);
    EXPECT_NE(cut.log.find("(texture '" + dir + "/in/cut.ttc' is invalid. errors=1)"), std::string::npos) << cut.log;
    EXPECT_FALSE(fs::exists(dir + "/out/cut.ttc"));
}

// Whatever the converter writes reads back whole: a re-save of each kind,
// size and channel count is written as it was, counted and without error.
// The sizes hold the chains' odd ends: 1 x 1 textures (ETC2 records fewer
// levels than it holds), chains that run on at one pixel wide, edge blocks
// of ASTC, and a level without a chain.
TEST(TextureConvert, EveryWrittenTextureResavesAsItWas)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_resave_whole");
    for (const char* sub : {"/in", "/out", "/again"})
        fs::create_directories(dir + sub);
    const struct {
        uint32_t width, height;
        bool mipmaps;
    } sizes[] = {{1, 1, true}, {2, 2, true}, {1, 4, true}, {8, 2, true}, {32, 20, true}, {12, 6, false}};
    const struct {
        const char* type;
        bool compressed;
    } kinds[] = {{"ttx_dxt", true},  {"ttc_dxt", true},     {"ttx_etc2", true},
                 {"ttc_etc2", true}, {"ttx_astc6x6", true}, {"ttx_astc5x4", true},
                 {"ttx_bu", true},   {"ttc_bu", true},      {"ttx_dxt", false}};
    for (const auto& size : sizes) {
        for (uint32_t components : {1u, 3u, 4u}) {
            const std::string name =
                std::to_string(size.width) + "x" + std::to_string(size.height) + "_" + std::to_string(components);
            ASSERT_TRUE(
                qzimage_test::WritePng(dir + "/in/" + name + ".png", Raster(size.width, size.height, components, 40)));
            for (const auto& kind : kinds) {
                const std::string stem = name + "_" + kind.type + (kind.compressed ? "" : "_raw");
                SCOPED_TRACE(stem);
                qz_config_texture_settings s;
                s.type = qzstring8u(kind.type);
                s.compressed = kind.compressed;
                s.mipmaps = size.mipmaps;
                const outcome first = Convert(dir + "/in/" + name + ".png", dir + "/out/" + stem + ".ttx", s);
                ASSERT_TRUE(first.result) << first.log;
                const std::string ext = fs::exists(dir + "/out/" + stem + ".ttc") ? ".ttc" : ".ttx";
                const outcome again = Convert(dir + "/out/" + stem + ext, dir + "/again/" + stem + ".ttx", Dxt());
                EXPECT_TRUE(again.result) << again.log;
                EXPECT_EQ(again.errors, 0u) << again.log;
                EXPECT_EQ(again.textures, 1u);
                std::vector<uint8_t> written, resaved;
                ASSERT_TRUE(qztest::ReadBytes(dir + "/out/" + stem + ext, written));
                ASSERT_TRUE(qztest::ReadBytes(dir + "/again/" + stem + ext, resaved));
                // A Basis Universal "ttc" file is written stored and re-packed compressed.
                if (std::string_view(kind.type) != "ttc_bu") {
                    EXPECT_EQ(resaved, written);
                }
            }
        }
    }
    fs::remove_all(dir);
}

TEST(TextureConvert, DdsRoads)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds");
    // DXT5 block: alpha 200 everywhere, colour white.
    const std::vector<uint8_t> dxt5 = {200, 200, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::vector<uint8_t> dxt1 = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
    const struct {
        const char* name;
        const char* fourcc;
        uint32_t levels;
        const char* type;
        bool remove_alpha;
        int32_t written_type;
        const char* note;
    } cases[] = {
        {"one5", "DXT5", 1, "ttx_dxt", false, type_rgba_s3tc_dxt5, "(low quality mipmap generation!)  "},
        {"one5r", "DXT5", 1, "ttx_dxt", true, type_rgb_s3tc_dxt1, "(low quality mipmap generation!)  "},
        {"many5", "DXT5", 4, "ttx_dxt", false, type_rgba_s3tc_dxt5, ""},
        {"many1", "DXT1", 4, "ttx_etc2", false, type_rgb_etc2, "(low quality generation! dds -> etc2!)  "},
    };
    for (const auto& c : cases) {
        const std::string src = dir + "/" + c.name + ".dds";
        ASSERT_TRUE(
            qzimage_test::WriteFile(src, Dds(8, 8, c.levels, c.fourcc, std::string(c.fourcc) == "DXT5" ? dxt5 : dxt1)));
        qz_config_texture_settings s;
        s.type = qzstring8u(c.type);
        s.dds_remove_alpha = c.remove_alpha;
        const outcome o = Convert(src, dir + "/" + c.name + ".ttx", s, true);
        ASSERT_TRUE(o.result) << c.name << o.log;
        EXPECT_EQ(o.textures, 1u);
        EXPECT_EQ(o.errors, 0u);
        ASSERT_GE(o.log.size(), 1u);
        EXPECT_EQ(o.log.back(), '\n');
        if (c.note[0] != 0) {
            EXPECT_NE(o.log.find(c.note), std::string::npos) << c.name;
        }
        // Every road, the one writing the levels back included, names the
        // texture it wrote.
        EXPECT_NE(o.log.find("texture '" + dir + "/" + c.name +
                             ".ttx':  type=" + std::string(GetTextureTypeName(c.written_type)) + "  size=8x8\n"),
                  std::string::npos)
            << c.name << o.log;
        const ttx_read r = ReadTtxFile(dir + "/" + c.name + ".ttx");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.type, c.written_type) << c.name;
        if (r.type == type_rgba_s3tc_dxt5) {
            // The alpha survives the decode road.
            std::vector<uint8_t> rgba;
            ASSERT_TRUE(bcntest::DecodeLevel(bcntest::Kind::kBC3, r.data.data(), r.data.size(), 8, 8, rgba));
            EXPECT_NEAR(rgba[3], 200, 2) << c.name;
        }
    }
    const outcome o = Convert(dir + "/none.dds", dir + "/none.ttx", Dxt());
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.errors, 1u);
}

namespace {

// A four-colour DXT1 block (red to blue) whose pixel row r uses index r, so
// every row of a level decodes to its own colour.
const std::vector<uint8_t> kRowBlock = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};

std::vector<uint8_t> DecodeDxt1(const uint8_t* blocks, size_t size, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    EXPECT_TRUE(DecodeDxt1Blocks(blocks, size, w, h, rgba.data()));
    return rgba;
}

std::vector<uint8_t> UpsideDown(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out(rgba.size());
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t{y} * w * 4, rgba.data() + size_t{h - 1 - y} * w * 4, size_t{w} * 4);
    return out;
}

}  // namespace

// A chain written back keeps its blocks: every level, down to 4x4, 2x2 and
// 1x1, is turned upside down with the rows inside its blocks.
TEST(TextureConvert, DdsChainsWrittenBackFlipEveryLevel)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_chain");
    const std::string src = dir + "/chain.dds";
    const std::vector<uint8_t> file = Dds(64, 64, 7, "DXT1", kRowBlock);
    ASSERT_TRUE(qzimage_test::WriteFile(src, file));
    qz_config_texture_settings s = Dxt();
    s.compressed = false;
    const outcome o = Convert(src, dir + "/chain.ttx", s);
    ASSERT_TRUE(o.result) << o.log;
    EXPECT_EQ(o.errors, 0u);
    const ttx_read r = ReadTtxFile(dir + "/chain.ttx");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, type_rgb_s3tc_dxt1);
    ASSERT_EQ(r.data.size(), file.size() - 128);
    size_t offset = 0;
    for (uint32_t size = 64; size >= 1; size /= 2) {
        const size_t level = DxtBlocksSize(size, size, 8);
        EXPECT_EQ(DecodeDxt1(r.data.data() + offset, level, size, size),
                  UpsideDown(DecodeDxt1(file.data() + 128 + offset, level, size, size), size, size))
            << size << "x" << size;
        offset += level;
    }
}

// Whole images under 8 rows come out upside down too; a height that does
// not fill its blocks is turned by its pixels.
TEST(TextureConvert, DdsLowImagesAreFlipped)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_low");
    const struct {
        uint32_t w, h;
    } sizes[] = {{64, 4}, {4, 4}, {10, 6}, {8, 2}};
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.w) + "x" + std::to_string(size.h);
        SCOPED_TRACE(name);
        const std::string src = dir + "/" + name + ".dds";
        const std::vector<uint8_t> file = Dds(size.w, size.h, 1, "DXT1", kRowBlock);
        ASSERT_TRUE(qzimage_test::WriteFile(src, file));
        qz_config_texture_settings s = Dxt();
        s.compressed = false;
        s.mipmaps = false;
        const outcome o = Convert(src, dir + "/" + name + ".ttx", s);
        ASSERT_TRUE(o.result) << o.log;
        EXPECT_EQ(o.errors, 0u);
        const ttx_read r = ReadTtxFile(dir + "/" + name + ".ttx");
        ASSERT_TRUE(r.ok);
        const std::vector<uint8_t> expected =
            UpsideDown(DecodeDxt1(file.data() + 128, file.size() - 128, size.w, size.h), size.w, size.h);
        if (r.type == type_rgb_s3tc_dxt1) {
            EXPECT_EQ(DecodeDxt1(r.data.data(), r.data.size(), size.w, size.h), expected);
        } else {
            // Decoded: raw pixels of three or four bytes.
            const size_t pixels = size_t{size.w} * size.h;
            ASSERT_TRUE(r.data.size() == pixels * 3 || r.data.size() == pixels * 4) << r.data.size();
            const size_t c = r.data.size() / pixels;
            for (size_t p = 0; p < pixels; ++p) {
                for (size_t ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(r.data[p * c + ch], expected[p * 4 + ch]) << "pixel " << p;
            }
        }
    }
}

// A DXT1 image whose blocks hold transparent texels is an RGBA image: its
// alpha survives the decode road, and a chain written back says its blocks
// carry alpha.
TEST(TextureConvert, DdsDxt1TransparencyIsKept)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_alpha");
    // Three-colour mode (c0 <= c1): pixel row 0 takes index 3 (clear), the
    // others index 1 (white).
    const std::vector<uint8_t> cut = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0x55};
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/one.dds", Dds(8, 8, 1, "DXT1", cut)));
    qz_config_texture_settings raw = Dxt();
    raw.compressed = false;
    const outcome o = Convert(dir + "/one.dds", dir + "/one.ttx", raw);
    ASSERT_TRUE(o.result) << o.log;
    const ttx_read r = ReadTtxFile(dir + "/one.ttx");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, type_rgba);
    ASSERT_GE(r.data.size(), 8u * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Upside down: the clear rows 0 and 4 of the file are rows 7 and 3.
            const uint8_t alpha = (y == 3 || y == 7) ? 0 : 255;
            EXPECT_EQ(r.data[(y * 8 + x) * 4 + 3], alpha) << x << "," << y;
        }
    }

    // Compressed, the decoded image goes the way of any RGBA image.
    const outcome c = Convert(dir + "/one.dds", dir + "/one_c.ttx", Dxt());
    ASSERT_TRUE(c.result) << c.log;
    const ttx_read rc = ReadTtxFile(dir + "/one_c.ttx");
    ASSERT_TRUE(rc.ok);
    EXPECT_NE(rc.type, type_rgb_s3tc_dxt1);
    EXPECT_EQ(GetTextureTypeComponents(rc.type), 4u);

    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/chain.dds", Dds(8, 8, 4, "DXT1", cut)));
    const outcome w = Convert(dir + "/chain.dds", dir + "/chain.ttx", Dxt());
    ASSERT_TRUE(w.result) << w.log;
    const ttx_read rw = ReadTtxFile(dir + "/chain.ttx");
    ASSERT_TRUE(rw.ok);
    EXPECT_EQ(rw.type, type_rgba_s3tc_dxt1);
}

// Files the reader does not take are counted with the invalid-texture line
// and a second one naming what they hold; nothing is written.
TEST(TextureConvert, DdsRefusalsNameWhatTheFileHolds)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_refused");
    std::vector<uint8_t> cube = Dds(8, 8, 4, "DXT1", kRowBlock);
    const uint32_t cube_caps = 0xFE00;
    std::memcpy(cube.data() + 112, &cube_caps, 4);
    // Six faces' chains follow one another.
    const std::vector<uint8_t> face(cube.begin() + 128, cube.end());
    for (int f = 1; f < 6; ++f)
        cube.insert(cube.end(), face.begin(), face.end());
    std::vector<uint8_t> volume = Dds(8, 8, 1, "DXT1", kRowBlock);
    const uint32_t depth_flags = 0x80100F, depth = 4;
    std::memcpy(volume.data() + 8, &depth_flags, 4);
    std::memcpy(volume.data() + 24, &depth, 4);
    volume.insert(volume.end(), 3 * 32, 0);
    const std::string only = "; only flat DXT1, DXT3 and DXT5 textures are read";
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::string reason;
    } rows[] = {
        {"zero", Dds(0, 0, 0, "DXT1", kRowBlock), "its size is 0x0"},
        {"zero_width", Dds(0, 4, 1, "DXT1", kRowBlock), "its size is 0x4"},
        {"cube", cube, "it holds a cube map" + only},
        {"volume", volume, "it holds a volume texture of depth 4" + only},
        {"ati1", Dds(8, 8, 1, "ATI1", kRowBlock), "it holds BC4 blocks (FourCC 'ATI1')" + only},
        {"ati2", Dds(8, 8, 1, "ATI2", std::vector<uint8_t>(16, 0)), "it holds BC5 blocks (FourCC 'ATI2')" + only},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> file = row.file;
        if (file.size() <= 128)
            file.resize(128 + 2048, 0);
        const std::string src = dir + "/" + row.name + ".dds";
        ASSERT_TRUE(qzimage_test::WriteFile(src, file));
        qz_config_texture_settings s = Dxt();
        s.mipmaps = false;
        const std::string out = dir + "/" + row.name + ".ttx";
        const outcome o = Convert(src, out, s);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.errors, 1u);
        EXPECT_EQ(o.textures, 0u);
        EXPECT_FALSE(fs::exists(out));
        const size_t invalid = o.log.find("(texture '" + src + "' is invalid. errors=1)");
        const size_t reason = o.log.find("(dds texture '" + src + "' not read: " + row.reason + ")\n");
        EXPECT_NE(invalid, std::string::npos) << o.log;
        EXPECT_NE(reason, std::string::npos) << o.log;
        EXPECT_LT(invalid, reason);
    }
}

// Bytes after the full chain of a DDS's size are no level of it: the
// texture holds the chain (levels the header does not count included) and
// nothing after it, with a line at verbose_mode 1. A header that counts one
// level is read as it says: the texture is that level, and the bytes after
// it, levels or not, are left out, with a line of its own; one that counts
// none is read as one that counts one, and its line says it counts none.
TEST(TextureConvert, DdsBytesAfterTheFullChainAreLeftOut)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_tail");
    const std::vector<uint8_t> chain = Dds(16, 16, 5, "DXT1", kRowBlock);  // 128 + 32 + 8 + 8 + 8 bytes of levels
    ASSERT_EQ(chain.size(), 128u + 184u);
    std::vector<uint8_t> one_counted = chain;
    one_counted[28] = 1;  // the header counts level 0 alone
    std::vector<uint8_t> none_counted = chain;
    none_counted[28] = 0;  // the header counts no level: read as one
    const struct {
        const char* name;
        std::vector<uint8_t> levels;
        bool mipmaps;  // false: a one-level header is written back too
        size_t kept;
        const char* line;  // after "  (dds texture '<source>': "
    } rows[] = {
        {"counted", chain, true, 184, "the 1000 bytes after its full chain of 184 bytes are left out)\n"},
        {"one_counted", one_counted, false, 128,
         "its header counts one level; the 1056 bytes after that level of 128 bytes are left out)\n"},
        {"none_counted", none_counted, false, 128,
         "its header counts no level, so it is read as one; the 1056 bytes after that level of 128 bytes are left "
         "out)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string plain = dir + "/" + row.name + ".dds";
        const std::string tail = dir + "/" + row.name + "_tail.dds";
        std::vector<uint8_t> with_tail = row.levels;
        with_tail.insert(with_tail.end(), 1000, 0x5A);
        ASSERT_TRUE(qzimage_test::WriteFile(plain, row.levels));
        ASSERT_TRUE(qzimage_test::WriteFile(tail, with_tail));
        qz_config_texture_settings s = Dxt();
        s.mipmaps = row.mipmaps;
        ASSERT_TRUE(Convert(plain, dir + "/" + row.name + ".ttx", s).result);
        const outcome o = Convert(tail, dir + "/" + row.name + "_tail.ttx", s, true);
        ASSERT_TRUE(o.result) << o.log;
        EXPECT_EQ(o.errors, 0u);
        EXPECT_NE(o.log.find("  (dds texture '" + tail + "': " + row.line), std::string::npos) << o.log;
        const ttx_read r = ReadTtxFile(dir + "/" + row.name + "_tail.ttx");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data.size(), row.kept);
        std::vector<uint8_t> without, with;
        ASSERT_TRUE(qztest::ReadBytes(dir + "/" + row.name + ".ttx", without));
        ASSERT_TRUE(qztest::ReadBytes(dir + "/" + row.name + "_tail.ttx", with));
        EXPECT_EQ(with, without);
    }
    fs::remove_all(dir);
}

// A ".qzt" texture whose payload holds fewer levels than the full chain of
// its size is written with the whole levels it holds (a level cut short is
// left out), under the chain's count, as a ".dds" or ".ttx" chain that ends
// early is; one short of its first level is refused with the reason. The
// payload is made of bytes known by construction: byte i is i.
TEST(TextureConvert, QztChainsShortOfTheirLevelsKeepTheirWholeLevels)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_qzt_chain");
    const auto qzt = [](uint32_t format, uint32_t w, uint32_t h, size_t payload) {
        std::vector<uint8_t> f(32, 0);
        for (const auto& [at, v] :
             std::vector<std::pair<int, uint32_t>>{{0, 12345}, {4, format}, {8, w}, {12, h}, {20, 32}})
            tc::SetHeaderWord(f.data(), at / 4, v);
        for (size_t i = 0; i < payload; ++i)
            f.push_back(uint8_t(i));
        return f;
    };
    const auto bytes_to = [](size_t n) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(i);
        return b;
    };
    // RGBA 4x4: levels of 64, 16 and 4 bytes. DXT1 8x8: 32, 8, 8 and 8.
    std::vector<uint8_t> rgb_widened(16, 255);  // format 3, 2x2: 12 bytes become 16, alpha 255
    for (size_t i = 0; i < 12; ++i)
        rgb_widened[i / 3 * 4 + i % 3] = uint8_t(i);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> written;  // empty: refused
        const char* reason;            // the line before the refusal, after "(texture '<source>' "
    } rows[] = {
        {"full", qzt(4, 4, 4, 84), bytes_to(84), nullptr},
        {"no_last_level", qzt(4, 4, 4, 80), bytes_to(80), nullptr},
        {"second_level_cut", qzt(4, 4, 4, 70), bytes_to(64), nullptr},
        {"first_level_only", qzt(4, 4, 4, 64), bytes_to(64), nullptr},
        {"dxt1_third_level_cut", qzt(12, 8, 8, 45), bytes_to(40), nullptr},
        {"rgb_first_level_only", qzt(3, 2, 2, 12), rgb_widened, nullptr},
        {"rgb_second_level_cut", qzt(3, 2, 2, 13), rgb_widened, nullptr},
        {"first_level_cut", qzt(4, 4, 4, 63), {}, "data is too short: 63 bytes where size=4x4 levels=1 needs 64)\n"},
        {"dxt1_first_level_cut",
         qzt(12, 8, 8, 31),
         {},
         "data is too short: 31 bytes where size=8x8 levels=1 needs 32)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string src = dir + "/" + row.name + ".qzt";
        const std::string out = dir + "/" + row.name + ".ttx";
        ASSERT_TRUE(qzimage_test::WriteFile(src, row.file));
        const outcome o = Convert(src, out, Dxt());
        if (row.written.empty()) {
            EXPECT_FALSE(o.result);
            EXPECT_EQ(o.errors, 1u);
            EXPECT_EQ(o.textures, 0u);
            EXPECT_FALSE(fs::exists(out));
            const size_t reason = o.log.find("(texture '" + src + "' " + row.reason);
            const size_t invalid = o.log.find("(texture '" + src + "' is invalid. errors=1)\n");
            EXPECT_NE(reason, std::string::npos) << o.log;
            EXPECT_NE(invalid, std::string::npos) << o.log;
            EXPECT_LT(reason, invalid) << o.log;
            continue;
        }
        ASSERT_TRUE(o.result) << o.log;
        EXPECT_EQ(o.errors, 0u);
        EXPECT_EQ(o.textures, 1u);
        const ttx_read r = ReadTtxFile(out);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, row.written);
    }
    fs::remove_all(dir);
}

// A re-save whose write fails (a folder stands where the file goes, as a
// full disk would fail it) is that file's error: one counted line naming
// the destination, no texture counted, and the folder left alone.
TEST(TextureConvert, ResavesThatCannotWriteAreErrors)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_unwritable");
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/src.png", Raster(8, 8, 3, 1)));
    ASSERT_TRUE(Convert(dir + "/src.png", dir + "/src.ttx", Dxt()).result);
    const std::vector<uint8_t> dxt5 = {200, 200, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/many.dds", Dds(8, 8, 4, "DXT5", dxt5)));
    std::vector<uint8_t> ttc(256, 0);
    tc::SetHeaderWord(ttc.data(), 0, 12346);
    tc::SetHeaderWord(ttc.data(), 1, 256);
    tc::SetHeaderWord(ttc.data(), 3, 64);
    tc::SetHeaderWord(ttc.data(), 4, 64);
    tc::SetHeaderWord(ttc.data(), 5, 4);
    tc::SetHeaderWord(ttc.data(), 6, 4);
    ttc.resize(256 + 64, 7);
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/a.ttc", ttc));

    struct row {
        const char* source;
        const char* destination;
    } rows[] = {{"src.ttx", "out.ttx"}, {"many.dds", "many.ttx"}, {"a.ttc", "a_out.ttc"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        const std::string destination = dir + "/" + r.destination;
        fs::create_directory(destination);
        const outcome o = Convert(dir + "/" + r.source, destination, Dxt());
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.errors, 1u);
        EXPECT_EQ(o.textures, 0u);
        EXPECT_NE(o.log.find("(unable to write texture file '" + destination + "': is a directory. errors=1)\n"),
                  std::string::npos)
            << o.log;
        EXPECT_TRUE(fs::is_directory(destination));
        // With the way clear the same source is written and counted.
        fs::remove(destination);
        const outcome again = Convert(dir + "/" + r.source, destination, Dxt());
        EXPECT_TRUE(again.result) << again.log;
        EXPECT_EQ(again.textures, 1u);
        EXPECT_TRUE(fs::is_regular_file(destination));
    }
    fs::remove_all(dir);
}

// A 1024 x 2 image at "max_size" 256 becomes a 256 x 1 texture, not a
// failure over an image halved to nothing.
TEST(TextureConvert, ThinImagesScaleToAtLeastOnePixel)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_thin");
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/thin.png", Raster(1024, 2, 3, 9)));
    qz_config_texture_settings s = Dxt();
    s.max_size = 256;
    const outcome o = Convert(dir + "/thin.png", dir + "/thin.ttx", s, true);
    EXPECT_TRUE(o.result) << o.log;
    EXPECT_EQ(o.errors, 0u);
    EXPECT_EQ(o.textures, 1u);
    EXPECT_NE(o.log.find("scaleto=256x1  "), std::string::npos) << o.log;
    const ttx_read r = ReadTtxFile(dir + "/thin.ttx");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 256);
    EXPECT_EQ(r.height, 1);
    fs::remove_all(dir);
}

namespace {

// One 565 colour of a level and the bytes it decodes to.
struct level_colour {
    uint16_t c565;
    uint8_t r, g, b;
};

constexpr level_colour kRed = {0xF800, 255, 0, 0};
constexpr level_colour kBlue = {0x001F, 0, 0, 255};
// Levels 1 and on, each of its own colour, so that a level built from level
// 0 (red and blue) shows.
constexpr level_colour kLevelColours[] = {
    {0x07E0, 0, 255, 0}, {0xFFE0, 255, 255, 0}, {0x07FF, 0, 255, 255}, {0xF81F, 255, 0, 255}, {0xFFFF, 255, 255, 255},
};

// The DDS pixel (x, y) of level `level`, top row first: level 0 is red in
// its upper block rows and blue in the lower ones (a block row more of blue
// when they are odd), every other level a colour of its own; the alpha of
// level i is 17 x (15 - 2i). `clear_level` 1: that level is all transparent
// DXT1 texels.
struct dds_levels {
    const char* fourcc;
    uint32_t width, height;
    bool clear_level;

    size_t BlockBytes() const { return fourcc[3] == '1' ? 8 : 16; }
    uint32_t Count() const { return uint32_t(std::bit_width(std::max(width, height))); }
    bool HasAlpha() const { return fourcc[3] != '1' || clear_level; }
    uint8_t Alpha(uint32_t level) const { return fourcc[3] == '1' ? 255 : uint8_t(17 * (15 - 2 * level)); }
    const level_colour& Colour(uint32_t level, uint32_t block_row, uint32_t block_rows) const
    {
        if (level == 0)
            return block_row < block_rows / 2 ? kRed : kBlue;
        return kLevelColours[(level - 1) % std::size(kLevelColours)];
    }
    // RGBA of (x, y) of a level h rows high, top row first.
    std::array<uint8_t, 4> Pixel(uint32_t level, uint32_t y, uint32_t h) const
    {
        if (clear_level && level == 1)
            return {0, 0, 0, 0};
        const level_colour& c = Colour(level, y / 4, (h + 3) / 4);
        return {c.r, c.g, c.b, HasAlpha() ? Alpha(level) : uint8_t(255)};
    }
    std::vector<uint8_t> File() const
    {
        std::vector<uint8_t> f = Dds(width, height, Count(), fourcc, {});
        uint32_t w = width, h = height;
        for (uint32_t level = 0; level < Count(); ++level) {
            const uint32_t rows = (h + 3) / 4;
            for (uint32_t row = 0; row < rows; ++row) {
                for (uint32_t column = 0; column < (w + 3) / 4; ++column) {
                    const uint8_t a = Alpha(level);
                    if (fourcc[3] == '3')
                        f.insert(f.end(), 8, uint8_t((a / 17) | (a / 17) << 4));
                    if (fourcc[3] == '5')
                        f.insert(f.end(), {a, a, 0, 0, 0, 0, 0, 0});
                    const uint16_t c = Colour(level, row, rows).c565;
                    if (clear_level && level == 1) {
                        f.insert(f.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // three colours, index 3
                    } else {
                        // c0 above c1 (black): four colours, every texel index 0.
                        f.insert(f.end(), {uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0});
                    }
                }
            }
            w = std::max<uint32_t>(w / 2, 1);
            h = std::max<uint32_t>(h / 2, 1);
        }
        return f;
    }
};

// Level `w` x `h` of a written texture as RGBA, read by the independent
// test decoders (raw levels: `raw_bytes` a pixel); `used` its bytes. Empty
// when the data ends before it.
std::vector<uint8_t> WrittenLevel(int32_t type, const std::vector<uint8_t>& data, size_t at, uint32_t w, uint32_t h,
                                  size_t raw_bytes, size_t& used)
{
    const size_t blocks = size_t{(w + 3) / 4} * ((h + 3) / 4);
    std::vector<uint8_t> rgba;
    const auto bc = [&](bcntest::Kind kind) {
        used = blocks * bcntest::BlockBytesOf(kind);
        if (at + used > data.size() || !bcntest::DecodeLevel(kind, data.data() + at, used, w, h, rgba))
            rgba.clear();
    };
    const auto etc2 = [&](bool alpha) {
        used = blocks * (alpha ? 16 : 8);
        if (at + used <= data.size())
            rgba =
                etc2test::DecodeLevel(std::vector<uint8_t>(data.begin() + at, data.begin() + at + used), w, h, alpha);
    };
    if (type == type_rgb_s3tc_dxt1) {
        bc(bcntest::Kind::kBC1);
    } else if (type == type_rgba_s3tc_dxt1) {
        bc(bcntest::Kind::kBC1Alpha);
    } else if (type == type_rgba_s3tc_dxt5) {
        bc(bcntest::Kind::kBC3);
    } else if (type == type_rgb_etc2 || type == type_rgba_etc2) {
        etc2(type == type_rgba_etc2);
    } else {
        used = size_t{w} * h * raw_bytes;
        if (at + used > data.size())
            return rgba;
        for (size_t p = 0; p < size_t{w} * h; ++p) {
            const uint8_t* s = data.data() + at + p * raw_bytes;
            rgba.insert(rgba.end(), {s[0], s[1], s[2], raw_bytes == 4 ? s[3] : uint8_t(255)});
        }
    }
    return rgba;
}

}  // namespace

// A DDS decoded to be compressed again (a height not in whole blocks at
// some level, or an ETC2 type) keeps its own levels: each is decoded,
// turned and compressed of its own, as the levels of a chain written back
// block for block are, whatever "mipmaps" says; none is built from level 0.
// Every format the reader takes, and levels smaller than a block.
TEST(TextureConvert, DdsDecodedLevelsAreTheirOwnTurned)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_dds_own_levels");
    const struct {
        const char* name;
        dds_levels dds;
        const char* type;
        bool compressed;
        bool mipmaps;
        bool by_pixels;     // the height splits blocks at some level
        bool remove_alpha;  // dds_remove_alpha: the colour halves alone
    } rows[] = {
        {"dxt1_32x24", {"DXT1", 32, 24, false}, "ttx_dxt", true, true, true, false},  // 8x6 splits; 4x3, 2x1, 1x1
        {"dxt1_32x24_raw", {"DXT1", 32, 24, false}, "ttx_dxt", false, false, true, false},
        {"dxt3_32x24", {"DXT3", 32, 24, false}, "ttx_dxt", true, true, true, false},
        {"dxt5_32x24", {"DXT5", 32, 24, false}, "ttx_dxt", true, true, true, false},
        {"dxt5_32x24_no_alpha", {"DXT5", 32, 24, false}, "ttx_dxt", true, true, true, true},
        {"dxt1_clear_32x24", {"DXT1", 32, 24, true}, "ttx_dxt", true, true, true, false},
        {"dxt5_8x5", {"DXT5", 8, 5, false}, "ttx_dxt", true, true, true, false},  // 4x2, 2x1, 1x1
        {"dxt1_8x5_raw", {"DXT1", 8, 5, false}, "ttx_dxt", false, true, true, false},
        {"dxt1_16x16_etc2", {"DXT1", 16, 16, false}, "ttx_etc2", true, true, false, false},
        {"dxt5_32x24_etc2", {"DXT5", 32, 24, false}, "ttx_etc2", true, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string src = dir + "/" + row.name + ".dds";
        const std::string out = dir + "/" + row.name + ".ttx";
        ASSERT_TRUE(qzimage_test::WriteFile(src, row.dds.File()));
        qz_config_texture_settings s;
        s.type = qzstring8u(row.type);
        s.compressed = row.compressed;
        s.mipmaps = row.mipmaps;
        s.dds_remove_alpha = row.remove_alpha;
        const outcome o = Convert(src, out, s, true);
        ASSERT_TRUE(o.result) << o.log;
        EXPECT_EQ(o.errors, 0u);
        EXPECT_EQ(o.log.find("(flipped as pixels: height not in whole blocks!)  ") != std::string::npos, row.by_pixels)
            << o.log;
        const ttx_read r = ReadTtxFile(out);
        ASSERT_TRUE(r.ok);
        size_t pixels = 0;
        for (uint32_t w = row.dds.width, h = row.dds.height, i = 0; i < row.dds.Count();
             ++i, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
            pixels += size_t{w} * h;
        const size_t raw_bytes = row.compressed ? 0 : r.data.size() / pixels;
        size_t at = 0;
        uint32_t w = row.dds.width, h = row.dds.height;
        for (uint32_t level = 0; level < row.dds.Count(); ++level) {
            SCOPED_TRACE("level " + std::to_string(level) + ": " + std::to_string(w) + "x" + std::to_string(h));
            size_t used = 0;
            const std::vector<uint8_t> rgba = WrittenLevel(r.type, r.data, at, w, h, raw_bytes, used);
            ASSERT_EQ(rgba.size(), size_t{w} * h * 4) << GetTextureTypeName(r.type) << " " << r.data.size();
            // Turned: the texture's row y is the file's row h - 1 - y.
            int off = 0;
            for (uint32_t y = 0; y < h; ++y) {
                const std::array<uint8_t, 4> want = row.dds.Pixel(level, h - 1 - y, h);
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t* got = rgba.data() + (size_t{y} * w + x) * 4;
                    const int channels = r.type == type_rgb_s3tc_dxt1 || r.type == type_rgb_etc2 ? 3 : 4;
                    for (int c = 0; c < channels; ++c)
                        off += std::abs(int(got[c]) - int(want[c])) > 40;
                }
            }
            EXPECT_EQ(off, 0) << "first texel " << int(rgba[0]) << "," << int(rgba[1]) << "," << int(rgba[2]) << ","
                              << int(rgba[3]);
            at += used;
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
        }
        EXPECT_EQ(at, r.data.size()) << "the file's levels and no other";
    }
    fs::remove_all(dir);
}
