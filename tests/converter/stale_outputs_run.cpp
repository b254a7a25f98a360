// Reruns through the built program: an output must match its sources now,
// or a counted line must name it. A runtime file whose root record is
// damaged is counted and its earlier output kept.
#include <gtest/gtest.h>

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
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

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

class StaleOutputsRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("stale_outputs_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // One "default" pair reading in/ into out/o/, subfolders included.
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
                                  ">\n>\n>\n>\n");
    }

    std::string Run() const
    {
        const qztest::converter_result run = qztest::RunConverter(dir_, {});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return qztest::MessageText(run.output);
    }

    std::string dir_;
};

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
