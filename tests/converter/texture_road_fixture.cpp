// The texture road of the built program on one fixture tree that holds every
// texture type with colour, alpha, grey, 16-bit, normal, bump and gloss
// sources, the name rules (alpha parts, previews, colour and specular
// alpha files), the ".dds", ".ttx" and ".ttc" sources and the failures of
// the road. The run pins a digest of every file it writes, every console
// line and the summary: the converter is run one folder at a time and every
// folder holds one converted image, so nothing depends on thread timing.
//
// The expected bytes live in tests/converter/golden/; a run
// with QZ_UPDATE_GOLDEN=1 in the environment writes that file anew (and
// fails, so that an update is never silent).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/support/digest.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/texture_compress.h"

namespace fs = std::filesystem;

namespace {

using qzimage_test::Pattern;
using qzimage_test::raster;

// Every type the configuration accepts, written out here rather than taken
// from the program so that a change of the program's list shows.
constexpr const char* kTypes[] = {
    "ttx_dxt",          "ttc_dxt",          "ttx_bu",           "ttx_bu_astc6x6", "ttx_astc4x4",  "ttx_astc5x4",
    "ttx_astc5x5",      "ttx_astc6x6",      "ttx_astc8x8",      "ttx_bc7",        "ttx_bu_uastc", "ttx_bu_xuastc4x4",
    "ttx_bu_xuastc5x5", "ttx_bu_xuastc6x6", "ttx_bu_xuastc8x8", "ttc_bu",         "ttx_etc2",     "ttc_etc2"};

std::string GoldenPath(const std::string& name)
{
    return qztest::SourceDir() + "/tests/converter/golden/" + name;
}

// A raster whose alpha is opaque everywhere (the PNG rule drops it).
raster OpaqueRgba(uint32_t side)
{
    raster r = Pattern(side, side, 4, 8);
    for (size_t i = 3; i < r.pixels.size(); i += 4)
        r.pixels[i] = 255;
    return r;
}

// A DXT1 or DXT5 ".dds" file of a 16x16 picture, `levels` levels, with
// blocks of a fixed pattern.
std::vector<uint8_t> MakeDds(bool dxt5, uint32_t levels)
{
    std::vector<uint8_t> f(128, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    std::copy_n("DDS ", 4, f.begin());
    put(4, 124);
    put(12, 16);
    put(16, 16);
    put(28, levels);
    put(80, 4);
    std::copy_n(dxt5 ? "DXT5" : "DXT1", 4, f.begin() + 84);
    const uint32_t block = dxt5 ? 16 : 8;
    uint32_t side = 16;
    for (uint32_t l = 0; l < levels; ++l) {
        const uint32_t blocks = ((side + 3) / 4) * ((side + 3) / 4);
        for (uint32_t b = 0; b < blocks * block; ++b)
            f.push_back(uint8_t(b * 29 + l * 7 + 3));
        side = side > 1 ? side / 2 : 1;
    }
    return f;
}

// The levels of a 16x16 DXT1 texture down to 1x1 (128 + 32 + 8 + 8 + 8
// bytes), of a fixed pattern.
constexpr uint32_t kChainSide = 16;
constexpr int32_t kChainLevels = 5;
constexpr size_t kChainBytes = 184;
constexpr size_t kDxt1Block = 8;
constexpr size_t kDxt1Level0 = 128;

std::vector<uint8_t> Dxt1Chain(size_t bytes = kChainBytes)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 37 + 11);
    return data;
}

// One way to damage a texture's fields; the defaults describe the whole
// chain above.
struct texture_fields {
    const char* type_name = "type_rgb_s3tc_dxt1";
    int32_t width = kChainSide;
    int32_t height = kChainSide;
    int32_t levels = kChainLevels;
    size_t bytes = kChainBytes;
};

// The fields as a ".ttx" file's content, compressed as the converter writes it.
bool WriteTtxContent(const std::string& path, const texture_fields& f)
{
    std::vector<uint8_t> chain = Dxt1Chain(f.bytes);
    vecn<uint8_t> data;
    data.Append(chain.data(), chain.size());
    qztexturevalue value(type_rgb_s3tc_dxt1, f.width, f.height, 1, 1, true, data, f.levels, 16.0f,
                         qzpath(path.c_str()));
    value.type_name = qzstring8u(f.type_name);
    return SaveTextureValue(value, qzpath(path.c_str()), 1);
}

// The fields as a "ttc" file of DXT blocks, LZHAM-compressed as the
// converter writes it.
bool WriteTtcBlocks(const std::string& path, const texture_fields& f)
{
    namespace tc = qztexture_compress;
    tc::ttc_header header{};
    tc::SetHeaderWord(header.data(), tc::kTtcWordMagic, tc::kTtcMagic);
    tc::SetHeaderWord(header.data(), tc::kTtcWordHeaderSize, tc::kTtcHeaderSize);
    tc::SetHeaderWord(header.data(), tc::kTtcWordWidth, uint32_t(f.width));
    tc::SetHeaderWord(header.data(), tc::kTtcWordHeight, uint32_t(f.height));
    tc::SetHeaderWord(header.data(), tc::kTtcWordLevels, uint32_t(f.levels));
    tc::SetHeaderWord(header.data(), tc::kTtcWordFormat, tc::kTtcFormatBase + (kOutputTtcBc - kOutputTtcRaw));
    std::vector<uint8_t> chain = Dxt1Chain(f.bytes);
    vecn<uint8_t> payload;
    payload.Append(chain.data(), chain.size());
    return tc::WriteTtcFile(qzpath(path.c_str()), header, payload, 1);
}

class TextureRoad : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("texture_road"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

    void Png(const std::string& rel, const raster& image)
    {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        ASSERT_TRUE(qzimage_test::WritePng(Path(rel), image)) << rel;
    }
    void Bytes(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        ASSERT_TRUE(qzimage_test::WriteFile(Path(rel), bytes)) << rel;
    }

    qz_config_texture_settings& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                        std::initializer_list<const char*> file_types, const char* type,
                                        const char* pattern = ".*")
    {
        qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
        p.input_folder = qzstring(Path(input).c_str());
        p.output_folder = qzstring(output.c_str());
        for (const char* t : file_types)
            p.file_types.Push(qzstring(t));
        qz_config_texture_settings& s = p.texture_settings.Push(qz_config_texture_settings{});
        s.regex.Push(qzstring(pattern));
        s.type = qzstring8u(type);
        return s;
    }

    // The console text with the run's folder named "<dir>", the time stamps
    // of the lines cut off and the thread pool's line of the machine's
    // cores made the same everywhere.
    std::string Normalised(const std::string& output) const
    {
        std::string text;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos && colon == 12 && line.size() >= 16)
                line = line.substr(16);
            // The pool's line names the machine's cores; a message logged
            // without its own newline can stand in front of it.
            if (const size_t pool = line.find("num threads="); pool != std::string::npos)
                line = line.substr(0, pool) + "num threads=<cores>";
            for (size_t at = line.find(dir_); at != std::string::npos; at = line.find(dir_))
                line.replace(at, dir_.size(), "<dir>");
            text += line + "\n";
        }
        return text;
    }

    std::string OutputDigests() const
    {
        std::vector<std::string> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(Path("out"))) {
            if (e.is_regular_file())
                files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        std::string text;
        for (const std::string& f : files)
            text += f.substr(dir_.size() + 1) + " " + qztest::FileDigest(f) + "\n";
        return text;
    }

    void RunAndCompare(const std::vector<const char*>& types, uint32_t verbose_mode, const std::string& golden);

    std::string dir_;
};

// Builds the fixture tree for `types` and a configuration over it, runs the
// program once and compares files and console with the golden file.
void TextureRoad::RunAndCompare(const std::vector<const char*>& types, uint32_t verbose_mode, const std::string& golden)
{
    // Every type: colour, alpha, grey and 16-bit sources, a normal map, a
    // bump map and a gloss map, each in a folder of its own.
    for (const char* type : types) {
        const std::string in = std::string("in/") + type + "/";
        Png(in + "rgb/img.png", Pattern(16, 16, 3, 8));
        Png(in + "rgba/img.png", Pattern(16, 16, 4, 8));
        // Grey and 16-bit sources take the DXT and ETC2 kits' own paths; the
        // other kits see them as they see any image.
        if (std::string_view(type).ends_with("_dxt") || std::string_view(type).ends_with("_etc2")) {
            Png(in + "grey/img.png", Pattern(16, 16, 1, 8));
            Png(in + "deep/img.png", Pattern(16, 16, 3, 16));
        }
        Png(in + "normal/rock_normal.png", Pattern(16, 16, 3, 8));
        Png(in + "bump/wall_bump.png", Pattern(16, 16, 1, 8));
        Png(in + "gloss/metal_gloss.png", Pattern(16, 16, 3, 8));
    }
    // The name rules and the failures, under the two DXT types.
    for (const char* type : {"ttx_dxt", "ttc_dxt"}) {
        const std::string in = std::string("in/rules_") + type + "/";
        Png(in + "alpha/wall_alpha.png", Pattern(16, 16, 1, 8));
        Png(in + "decal/decal_alpha.png", Pattern(16, 16, 1, 8));
        Png(in + "preview/preview_x.png", Pattern(16, 16, 3, 8));
        Png(in + "bumpy/wall_bumpy.png", Pattern(16, 16, 3, 8));
        Png(in + "white/img.png", OpaqueRgba(16));
        Png(in + "nonpow2/img.png", Pattern(12, 8, 3, 8));
        Png(in + "large/img.png", Pattern(64, 32, 3, 8));
        Bytes(in + "broken/img.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
        Bytes(in + "dds1/a.dds", MakeDds(false, 1));
        Bytes(in + "dds5/b.dds", MakeDds(true, 5));
        // The alpha files are found by name; they are not queued themselves,
        // so that each folder still converts one image.
        const std::string combine = std::string("in/combine_") + type + "/";
        Png(combine + "color/wall_color.png", Pattern(16, 16, 3, 8));
        Png(combine + "color/wall_color_alpha.png", Pattern(16, 16, 1, 8));
        Png(combine + "specular/x_specular.png", Pattern(16, 16, 3, 8));
        Png(combine + "specular/x_specular_alpha.png", Pattern(16, 16, 1, 8));
    }
    // Resaved textures: the outputs of the earlier pairs are the inputs of
    // these, so the output folders are made before the run.
    fs::create_directories(Path("out/ttx_dxt/rgb"));
    fs::create_directories(Path("out/ttc_dxt"));
    fs::create_directories(Path("out/ttc_bu"));
    fs::create_directories(Path("out/ttc_etc2"));
    Png("in/grey_white/img.png", Pattern(16, 16, 1, 8));

    qz_config c;
    c.base_output_folder = qzstring(Path("out/").c_str());
    c.single_threaded = true;
    c.verbose_mode = verbose_mode;
    for (const char* type : types)
        AddPair(c, std::string("in/") + type + "/", std::string(type) + "/", {"png"}, type);
    for (const char* type : {"ttx_dxt", "ttc_dxt"}) {
        qz_config_texture_settings& s =
            AddPair(c, std::string("in/rules_") + type + "/", std::string("rules_") + type + "/", {"png", "dds"}, type);
        s.max_size = 32;
        AddPair(c, std::string("in/combine_") + type + "/", std::string("combine_") + type + "/", {"png"}, type,
                ".*_(color|specular)\\.png");
    }
    AddPair(c, "in/grey_white/", "grey_white/", {"png"}, "ttx_dxt").expand_alpha_to_white_rgba_alpha = true;
    AddPair(c, "out/ttx_dxt/", "again_ttx/", {"ttx"}, "ttx_dxt");
    AddPair(c, "out/ttx_dxt/rgb/", "again_ttx_as_ttc/", {"ttx"}, "ttc_dxt");
    AddPair(c, "out/ttc_dxt/", "again_ttc/", {"ttc"}, "ttc_dxt");
    AddPair(c, "out/ttc_bu/", "again_ttc_bu/", {"ttc"}, "ttc_bu");
    AddPair(c, "out/ttc_etc2/", "again_ttc_etc2/", {"ttc"}, "ttc_etc2");
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));

    const qztest::converter_result r = qztest::RunConverter(dir_, {});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string actual = "== files\n" + OutputDigests() + "== console\n" + Normalised(r.output);

    const std::string path = GoldenPath(golden);
    if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        FAIL() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

TEST_F(TextureRoad, EveryTypeWritesThePinnedFilesAndLines)
{
    RunAndCompare(std::vector<const char*>(std::begin(kTypes), std::end(kTypes)), 0, "texture_road.txt");
}

// The verbose lines of every road, on the DXT, Basis and ETC2 kinds.
TEST_F(TextureRoad, VerboseRunWritesThePinnedFilesAndLines)
{
    RunAndCompare({"ttx_dxt", "ttc_dxt", "ttx_bu", "ttc_bu", "ttx_astc6x6", "ttc_etc2"}, 2, "texture_road_verbose.txt");
}

// The driver tests the file the conversion writes: renamed maps and names
// that only look like map names are converted once.
TEST_F(TextureRoad, SecondRunConvertsNothing)
{
    for (const char* name :
         {"wall_bumpy.png", "wall_bump.png", "rock_normal.png", "Rock2_Normal.PNG", "metal_gloss.png", "plain.png"})
        Png(std::string("in/") + name, Pattern(16, 16, 3, 8));
    qz_config c;
    c.base_output_folder = qzstring(Path("out/").c_str());
    AddPair(c, "in/", "o/", {"png", "PNG"}, "ttc_dxt");
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));

    const qztest::converter_result first = qztest::RunConverter(dir_, {});
    ASSERT_EQ(first.exit_code, 0);
    EXPECT_NE(first.output.find("  6 textures copied\n"), std::string::npos) << first.output;
    for (const char* written : {"wall_bumpy.ttc", "wall_normal.ttx", "rock_normal.ttx", "rock2_normal.ttx",
                                "metal_reflection.ttc", "plain.ttc"})
        EXPECT_TRUE(fs::exists(Path(std::string("out/o/") + written))) << written;

    const qztest::converter_result second = qztest::RunConverter(dir_, {});
    ASSERT_EQ(second.exit_code, 0);
    EXPECT_NE(second.output.find("  0 textures copied\n"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("image files in parallel"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("  0 errors\n"), std::string::npos) << second.output;
}

// Textures whose type name the read does not know, whose data falls short
// of their first level, or whose level count passes the full chain of their
// size, are neither written nor counted: each gives its reason, the road's
// invalid-file line and the driver's counted line. The same fields whole,
// and a chain that holds fewer levels than it counts, are re-saved byte for
// byte.
TEST_F(TextureRoad, DamagedTexturesAreNeitherWrittenNorCounted)
{
    const struct {
        const char* name;
        texture_fields fields;
        bool name_only;      // a type name, which only ".ttx" content has
        const char* reason;  // the line naming the fault, after the path
    } cases[] = {
        {"noname", {.type_name = ""}, true, ""},
        {"wide",
         {.width = 2147483647, .levels = 1, .bytes = 2704},
         false,
         "' data is too short: 2704 bytes where size=2147483647x16 levels=1 needs 17179869184)\n"},
        {"tall", {.height = 64}, false, "' data is too short: 184 bytes where size=16x64 levels=1 needs 512)\n"},
        {"deep",
         {.levels = kChainLevels + 1},
         false,
         "' data is too short: 184 bytes where size=16x16 levels=6 needs 192)\n"},
        {"short",
         {.bytes = kDxt1Level0 - kDxt1Block},
         false,
         "' data is too short: 120 bytes where size=16x16 levels=1 needs 128)\n"},
    };
    fs::create_directories(Path("in/ttx"));
    fs::create_directories(Path("in/ttc"));
    struct damaged_file {
        std::string rel;
        std::string reason;
        std::string invalid;
    };
    std::vector<damaged_file> damaged;
    for (const auto& c : cases) {
        const std::string name = c.name;
        // ".ttx" files, and ".ttx" content under the ".ttc" name.
        for (const std::string& rel : {"in/ttx/" + name + ".ttx", "in/ttc/" + name + "_ttx.ttc"}) {
            ASSERT_TRUE(WriteTtxContent(Path(rel), c.fields)) << rel;
            const std::string reason = c.name_only ? "(unknown typename '' for texture '" + Path(rel) + "')\n"
                                                   : "(texture '" + Path(rel) + c.reason;
            damaged.push_back({rel, reason, "(texture '" + Path(rel) + "' is invalid. errors="});
        }
        if (!c.name_only) {
            const std::string rel = "in/ttc/" + name + ".ttc";
            ASSERT_TRUE(WriteTtcBlocks(Path(rel), c.fields)) << rel;
            damaged.push_back(
                {rel, "(texture '" + Path(rel) + c.reason, "(ttc file '" + Path(rel) + "' is invalid. errors="});
        }
    }
    ASSERT_TRUE(WriteTtxContent(Path("in/ttx/good.ttx"), {}));
    ASSERT_TRUE(WriteTtxContent(Path("in/ttc/good_ttx.ttc"), {}));
    ASSERT_TRUE(WriteTtcBlocks(Path("in/ttc/good.ttc"), {}));
    // The first three levels of the chain under its full count, as the
    // textures made from ".dds" files of a partial chain hold them.
    ASSERT_TRUE(WriteTtxContent(Path("in/ttx/partial.ttx"), {.bytes = kDxt1Level0 + 32 + 8}));

    qz_config c;
    c.base_output_folder = qzstring(Path("out/").c_str());
    AddPair(c, "in/ttx/", "ttx/", {"ttx"}, "ttx_dxt");
    AddPair(c, "in/ttc/", "ttc/", {"ttc"}, "ttc_dxt");
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    const qztest::converter_result r = qztest::RunConverter(dir_, {});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_TRUE(qztest::Has(r.output, "  4 textures copied\n")) << r.output;
    EXPECT_TRUE(qztest::Has(r.output, "  " + std::to_string(2 * damaged.size()) + " errors\n")) << r.output;
    for (const damaged_file& d : damaged) {
        SCOPED_TRACE(d.rel);
        EXPECT_TRUE(qztest::Has(r.output, d.reason));
        EXPECT_TRUE(qztest::Has(r.output, d.invalid));
        EXPECT_TRUE(qztest::Has(r.output, "(cannot convert image file '" + Path(d.rel) + "'. errors="));
        EXPECT_FALSE(fs::exists(Path("out/" + d.rel.substr(3))));
    }
    for (const char* rel : {"ttx/good.ttx", "ttx/partial.ttx", "ttc/good_ttx.ttc", "ttc/good.ttc"}) {
        std::vector<uint8_t> in, out;
        ASSERT_TRUE(qztest::ReadBytes(Path(std::string("in/") + rel), in)) << rel;
        ASSERT_TRUE(qztest::ReadBytes(Path(std::string("out/") + rel), out)) << rel;
        EXPECT_EQ(in, out) << rel;
    }
}

}  // namespace
