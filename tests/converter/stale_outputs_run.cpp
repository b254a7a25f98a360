// Reruns through the built program: an output must match its sources now,
// or a counted line must name it. An alpha file edited alone makes its
// texture again; a source that can no longer be read, or a runtime file
// whose root record is damaged, is counted and its earlier output kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "converter/qzconverter_state.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "property/qzsyssound.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzpoi.h"
#include "scenery/qzscenery_place.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/support/unprivileged.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

std::string BytesOfStaleRunFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A time well after every other of the tree, so that an edit reads as
// newer than the outputs of the run before it without waiting for the
// clock.
void SetStaleRunTimeAfter(const std::string& path, const std::string& reference)
{
    fs::last_write_time(path, fs::last_write_time(reference) + std::chrono::seconds(10));
}

// A small runtime file of each kind the re-saving roads read, in the form
// the program writes them.
void WriteStaleRunGeometry(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    qzxglscene scene;
    scene.material_list.Emplace().name = qzstring8u("stone");
    qzgeotest::AddGeometry(scene, 0, "wall")->patch_list.Push(qzgeotest::TrianglePatch(6)).material_id = 0;
    ASSERT_TRUE(SaveGeometryFile(qzpath(path.c_str()), scene, 1, false));
}

void WriteStaleRunSound(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    qzsoundeffect_data sound;
    sound.format = qzstring8u("mono16");
    sound.frequency = 22050;
    for (uint8_t i = 0; i < 64; ++i)
        sound.data.Push(static_cast<uint8_t>(i * 5));
    ASSERT_TRUE(qzsyssound::SaveSoundEffect(qzpath(path.c_str()), sound));
}

void WriteStaleRunAnimation(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    qzxgl_animation animation;
    animation.duration = 2;
    animation.sequence_list.Emplace().geometry_name = qzstring8u("door");
    ASSERT_TRUE(SaveAnimationFile(animation, qzpath(path.c_str()), qzpath()));
}

void WriteStaleRunExchange(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    qzxglscene_impexp scene;
    qzroadtest::FillGroundScene(scene, 2, false);
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(path, scene));
}

class StaleOutputsRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("stale_outputs_run"); }
    void TearDown() override
    {
        // Files made unreadable must go too.
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_)) {
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(dir_);
    }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // One "default" pair reading in/ into out/o/ (subfolders included),
    // images by one settings entry.
    void WriteConfig(const std::string& file_types) const
    {
        qztest::WriteFileText(S("content_converter_config.qzc"),
                              "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                              "<[uint32][verbose_mode][2]>\n"
                              "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                              "<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n"
                              "<[string8][type][default]>\n<[list_string8][file_types][" +
                                  file_types +
                                  "]>\n"
                                  "<[list_qz_config_texture_settings][texture_settings][]\n"
                                  "<[qz_config_texture_settings][element][0]\n"
                                  "<[list_string8][regex][\".*\\.(png|tga)\"]>\n<[string8u][type][ttx_dxt]>\n>\n>\n"
                                  ">\n>\n>\n>\n");
    }

    std::string Run() const
    {
        const qztest::converter_result run = qztest::RunConverter(dir_, {});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return qztest::MessageText(run.output);
    }

    // The run as user nobody when the suite runs as root (root reads every
    // file).
    std::string RunUnprivileged() const
    {
        const qztest::converter_result run = qztest::RunConverterUnprivileged(dir_, {});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return qztest::MessageText(run.output);
    }

    std::string dir_;
};

// An image joined with its alpha file is made of both: an edit of the alpha
// file alone makes the texture again, and it then holds what a fresh run
// makes of the two files.
TEST_F(StaleOutputsRun, AnAlphaFileEditedAloneMakesItsTextureAgain)
{
    using qzimage_test::Pattern;
    using qzimage_test::WritePng;
    const struct {
        const char* image;
        const char* alpha;
        const char* texture;
    } rows[] = {
        {"in/a_color.png", "in/a_color_alpha.png", "out/o/a_color.ttx"},
        {"in/b_specular.png", "in/b_specular_alpha.png", "out/o/b_specular.ttx"},
    };
    fs::create_directories(S("in"));
    for (const auto& r : rows) {
        ASSERT_TRUE(WritePng(S(r.image), Pattern(8, 8, 3, 8)));
        ASSERT_TRUE(WritePng(S(r.alpha), Pattern(8, 8, 1, 8)));
    }
    WriteConfig("png");
    ASSERT_TRUE(Has(Run(), "  0 errors\n"));

    std::vector<std::string> first;
    for (const auto& r : rows) {
        first.push_back(BytesOfStaleRunFile(S(r.texture)));
        qzimage_test::raster alpha = Pattern(8, 8, 1, 8);
        for (uint8_t& v : alpha.pixels)
            v = static_cast<uint8_t>(255 - v);
        ASSERT_TRUE(WritePng(S(r.alpha), alpha));
        SetStaleRunTimeAfter(S(r.alpha), S(r.texture));
    }
    const std::string second = Run();
    EXPECT_TRUE(Has(second, "  0 errors\n")) << second;
    std::vector<std::string> made;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_FALSE(Has(second, "(file './" + std::string(rows[i].texture) + "' is up to date)")) << second;
        made.push_back(BytesOfStaleRunFile(S(rows[i].texture)));
        EXPECT_NE(made[i], first[i]) << rows[i].texture;
    }

    fs::remove_all(S("out"));
    ASSERT_TRUE(Has(Run(), "  0 errors\n"));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(BytesOfStaleRunFile(S(rows[i].texture)), made[i]) << rows[i].texture;
}

// An alpha file deleted since its texture was made leaves no newer file,
// but the texture is no longer what its sources make: a colour image's is
// made again without it (as a fresh run makes it, and then it is up to
// date), and a specular map, which needs it, fails with its counted line on
// every run, as on a fresh one.
TEST_F(StaleOutputsRun, AnAlphaFileDeletedMakesItsTextureAgainOrFails)
{
    using qzimage_test::Pattern;
    fs::create_directories(S("in"));
    ASSERT_TRUE(qzimage_test::WritePng(S("in/a_color.png"), Pattern(8, 8, 3, 8)));
    ASSERT_TRUE(qzimage_test::WritePng(S("in/a_color_alpha.png"), Pattern(8, 8, 1, 8)));
    ASSERT_TRUE(qzimage_test::WritePng(S("in/b_specular.png"), Pattern(8, 8, 3, 8)));
    ASSERT_TRUE(qzimage_test::WritePng(S("in/b_specular_alpha.png"), Pattern(8, 8, 1, 8)));
    WriteConfig("png");
    ASSERT_TRUE(Has(Run(), "  0 errors\n"));
    const std::string joined = BytesOfStaleRunFile(S("out/o/a_color.ttx"));
    const std::string specular = BytesOfStaleRunFile(S("out/o/b_specular.ttx"));
    fs::remove(S("in/a_color_alpha.png"));
    fs::remove(S("in/b_specular_alpha.png"));

    const std::string failed = "(cannot convert image file 'in/b_specular.png'. errors=";
    const std::string second = Run();
    EXPECT_FALSE(Has(second, "(file './out/o/a_color.ttx' is up to date)")) << second;
    EXPECT_TRUE(Has(second, failed)) << second;
    const std::string alone = BytesOfStaleRunFile(S("out/o/a_color.ttx"));
    EXPECT_TRUE(alone != joined);
    EXPECT_EQ(BytesOfStaleRunFile(S("out/o/b_specular.ttx")), specular);

    const std::string third = Run();
    EXPECT_TRUE(Has(third, "(file './out/o/a_color.ttx' is up to date)")) << third;
    EXPECT_TRUE(Has(third, failed)) << third;

    fs::remove_all(S("out"));
    const std::string fresh = Run();
    EXPECT_TRUE(Has(fresh, failed)) << fresh;
    EXPECT_EQ(BytesOfStaleRunFile(S("out/o/a_color.ttx")), alone);
}

// A source, or the alpha file of an image, that can no longer be read while
// its output of an earlier run is there: a link to nothing, or a file edited
// and then closed to the run (tried as an unprivileged user, also when the
// suite runs as root). Each gets a line that says why, then its road's
// counted line, and its output stays as it was; on no road is it up to date.
TEST_F(StaleOutputsRun, ASourceThatCannotBeReadIsCountedOnEveryRoad)
{
    const struct {
        const char* broken;  // the file that can no longer be read
        const char* output;
        std::string line;  // the road's counted line, up to its count
    } rows[] = {
        {"in/img/a.tga", "out/o/img/a.ttx", "(cannot convert image file 'in/img/a.tga'. errors="},
        {"in/alpha/c_color_alpha.png", "out/o/alpha/c_color.ttx",
         "(cannot convert image file 'in/alpha/c_color.tga'. errors="},
        {"in/wav/a.wav", "out/o/wav/a.tsb", "(cannot convert wav file 'in/wav/a.wav'. errors="},
        {"in/geo/a.tgi", "out/o/geo/a.qzb", "(cannot convert geometry file 'in/geo/a.tgi'. errors="},
        {"in/qzb/a.qzb", "out/o/qzb/a.qzb", "(qzb file 'in/qzb/a.qzb' is invalid. errors="},
        {"in/tsb/a.tsb", "out/o/tsb/a.tsb", "(sound file v1 'in/tsb/a.tsb' is invalid. errors="},
        {"in/qza/a.qza", "out/o/qza/a.qza", "(animation file 'in/qza/a.qza' is invalid. errors="},
        {"in/txt/a.txt", "out/o/txt/a.txt", "(cannot copy file 'in/txt/a.txt'. errors="},
    };
    const struct {
        const char* name;
        bool unprivileged;
        const char* reason;
    } ways[] = {{"link to nothing", false, "no such file or directory"}, {"unreadable", true, "permission denied"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        qztest::WriteFileText(S("in/img/a.tga"), qztest::MakeTga(4, 4));
        qztest::WriteFileText(S("in/alpha/c_color.tga"), qztest::MakeTga(4, 4));  // makes the folder
        ASSERT_TRUE(qzimage_test::WritePng(S("in/alpha/c_color_alpha.png"), qzimage_test::Pattern(4, 4, 1, 8)));
        qztest::WriteFileText(S("in/wav/a.wav"), qztest::MakeWav(64));
        WriteStaleRunExchange(S("in/geo/a.tgi"));
        WriteStaleRunGeometry(S("in/qzb/a.qzb"));
        WriteStaleRunSound(S("in/tsb/a.tsb"));
        WriteStaleRunAnimation(S("in/qza/a.qza"));
        qztest::WriteFileText(S("in/txt/a.txt"), "text");
        WriteConfig("tga png wav tgi qzb tsb qza txt");
        const std::string first = Run();
        ASSERT_TRUE(Has(first, "  0 errors\n")) << first;

        std::vector<std::string> outputs;
        for (const auto& r : rows) {
            outputs.push_back(BytesOfStaleRunFile(S(r.output)));
            if (way.unprivileged) {
                qztest::WriteFileText(S(r.broken), BytesOfStaleRunFile(S(r.broken)) + " ");
                SetStaleRunTimeAfter(S(r.broken), S(r.output));
                fs::permissions(S(r.broken), fs::perms::none);
            } else {
                fs::remove(S(r.broken));
                fs::create_symlink("nowhere", S(r.broken));
            }
        }
        const std::string second = way.unprivileged ? RunUnprivileged() : Run();
        for (size_t i = 0; i < std::size(rows); ++i) {
            EXPECT_TRUE(
                Has(second, "(file '" + std::string(rows[i].broken) + "' cannot be read: " + way.reason + ")\n"))
                << rows[i].broken << "\n"
                << second;
            EXPECT_TRUE(Has(second, rows[i].line)) << second;
            EXPECT_EQ(BytesOfStaleRunFile(S(rows[i].output)), outputs[i]) << rows[i].output;
        }
        EXPECT_FALSE(Has(second, "  0 errors\n")) << second;
    }
}

// A runtime file whose root record names another type (one byte of its first
// eight changed) is no empty document: the re-saving road refuses it with its
// counted line, and the output of an earlier run stays as it was.
TEST_F(StaleOutputsRun, ARuntimeFileWithADamagedRootIsRefusedAndItsOutputKept)
{
    const struct {
        const char* source;
        const char* output;
        const char* type;
        std::string line;
    } rows[] = {
        {"in/qza/a.qza", "out/o/qza/a.qza", "qzxgl_animation", "(animation file 'in/qza/a.qza' is invalid. errors="},
        {"in/qzb/a.qzb", "out/o/qzb/a.qzb", "qzxglscene", "(qzb file 'in/qzb/a.qzb' is invalid. errors="},
        {"in/tsb/a.tsb", "out/o/tsb/a.tsb", "qzsoundeffect_data", "(sound file v1 'in/tsb/a.tsb' is invalid. errors="},
    };
    WriteStaleRunAnimation(S("in/qza/a.qza"));
    WriteStaleRunGeometry(S("in/qzb/a.qzb"));
    WriteStaleRunSound(S("in/tsb/a.tsb"));
    WriteConfig("qza qzb tsb");
    const std::string first = Run();
    ASSERT_TRUE(Has(first, "  0 errors\n")) << first;

    for (int byte = 0; byte < 8; byte += 7) {
        std::vector<std::string> outputs;
        for (const auto& r : rows) {
            std::string damaged = BytesOfStaleRunFile(S(r.output));
            outputs.push_back(damaged);
            damaged[size_t(byte)] = static_cast<char>(damaged[size_t(byte)] ^ 0x5a);
            qztest::WriteFileText(S(r.source), damaged);
            SetStaleRunTimeAfter(S(r.source), S(r.output));
        }
        const std::string second = Run();
        for (size_t i = 0; i < std::size(rows); ++i) {
            EXPECT_TRUE(Has(second, "error loading file '" + std::string(rows[i].source) +
                                        "': its root record is not of type '" + rows[i].type + "'\n"))
                << byte << "\n"
                << second;
            EXPECT_TRUE(Has(second, rows[i].line)) << byte << "\n" << second;
            EXPECT_EQ(BytesOfStaleRunFile(S(rows[i].output)), outputs[i]) << byte << " " << rows[i].output;
        }
        EXPECT_FALSE(Has(second, "property not found in this context")) << second;
        EXPECT_TRUE(Has(second, "  0 geometries converted\n")) << second;
    }
}

// Every road that reads a document of one record type refuses a file of
// another record (a file of the wrong kind given that extension, a damaged
// type field) rather than take it for an empty document: an animation or
// geometry re-saved empty, a place without objects, a light configuration
// that removes the lights, a points-of-interest list that adds none.
TEST(DocumentRoots, EveryRoadsLoaderRefusesADocumentOfAnotherRecord)
{
    const std::string dir = qztest::MakeTempDir("document_roots");
    const std::string path = dir + "/other";
    qztest::WriteFileText(path + "/list.tpi", "<[file][][]\n<[qz_config][][]\n>\n>\n");
    const qzpath other((path + "/list.tpi").c_str());
    const qzconversion_context context = ConverterContext();
    const struct {
        const char* road;
        std::function<bool()> loads;
    } rows[] = {
        {"animation",
         [&] {
             qzxgl_animation animation;
             return LoadAnimationFile(animation, other, nullptr);
         }},
        {"geometry file",
         [&] {
             qzxglscene scene;
             return LoadGeometryFile(context, other, scene) > 0;
         }},
        {"place",
         [&] {
             qzsimulator_scenery_place place;
             return LoadSceneryPlace(other, place);
         }},
        {"light configuration",
         [&] {
             qzlights_config config;
             return LoadLightsConfig(other, config);
         }},
        {"points-of-interest list",
         [&] {
             qzsimulator_poi_infos merged;
             bool failed = false;
             AppendPoiLists(qzpath((path + "/").c_str()), merged, {}, [&](const qzpath&, qzpoi_list_failure why) {
                 failed = why == qzpoi_list_failure::kNotLoaded;
             });
             return !failed;
         }},
    };
    for (const auto& r : rows)
        EXPECT_FALSE(r.loads()) << r.road;
    fs::remove_all(dir);
}

}  // namespace
