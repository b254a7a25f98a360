// Eight place folders exported at once, one per thread, each with its
// geometry, markers, light configuration, sound, image and bundle: every
// counter must come out exact and every folder complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/qzlog.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "tests/converter/poi_fixture.h"
#include "tests/converter/poi_fixture_images.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// Results start at -1, so a thread that never stores its job's result cannot pass the check
// against 0.
TEST(PoiFolderConcurrency, EightPlacesOnEightThreadsCountExactly)
{
    const std::string dir = qztest::MakeTempDir("poi_folder_concurrency");
    LogSetFilePath(dir + "/qz.log");
    constexpr int kFolders = 8;
    qz_config config;
    config.base_output_folder = qzstring((dir + "/").c_str());
    config.base_output_folder_file_bundles = qzstring((dir + "/bundles/").c_str());
    config.write_text_format = true;
    qz_config_folderpair pair;
    pair.type = qzstring("poi");
    pair.input_folder = qzstring((dir + "/in/").c_str());
    pair.output_folder = qzstring("out/");
    for (const char* t : {"tsc", "png", "tgi", "wav", "qzc"})
        pair.file_types.Push(qzstring(t));
    // The single texture entry sets only the ".*" regex and turns mipmaps off; its type keeps the
    // default.
    pair.texture_settings.Emplace().regex.Push(qzstring(".*"));
    pair.texture_settings[0].mipmaps = false;

    std::vector<std::string> prefixes;
    for (int f = 0; f < kFolders; ++f) {
        qzpoitest::place_folder p;
        p.name = "place" + std::to_string(f);
        // Stepping the longitude by 1 gives each place its own output prefix and bundle name.
        p.longitude = 7.1234 + f;  // every place its own output folder and bundle
        ASSERT_TRUE(qzpoitest::WritePlaceFolder(dir + "/in/" + p.name, p, qzpoitest::WriteTestPng));
        // The digits start at 712 and step by 100, zero-padded to five: f = 0 gives "00712" and
        // prefix "e00712n4683_place0", and f = 7 gives "01412".
        std::string hundredths = std::to_string(712 + 100 * f);
        hundredths.insert(0, 5 - hundredths.size(), '0');
        prefixes.push_back("e" + hundredths + "n4683_" + p.name);
    }

    // These counters are shared by all threads, so after the join they must exceed the snapshots
    // by exactly the per-folder totals.
    const uint32_t errors = converter_counters.errors.load();
    const uint32_t textures = converter_counters.textures.load();
    const uint32_t sounds = converter_counters.sounds.load();
    const uint32_t geometries = converter_counters.geometries.load();
    std::vector<int> results(kFolders, -1);
    std::vector<std::thread> threads;
    for (int f = 0; f < kFolders; ++f) {
        // f is captured by value, so each thread writes only its own results slot; the other
        // captures are only read.
        threads.emplace_back([&, f] {
            const std::string folder = dir + "/in/place" + std::to_string(f) + "/";
            results[f] = RunFolderJob(config, pair, qzpath(folder.c_str()));
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(converter_counters.errors.load(), errors);
    EXPECT_EQ(converter_counters.textures.load(), textures + kFolders);
    EXPECT_EQ(converter_counters.sounds.load(), sounds + kFolders);
    // Each folder adds three geometries, one texture and one sound, and no folder may add an
    // error.
    EXPECT_EQ(converter_counters.geometries.load(), geometries + 3 * kFolders);
    for (int f = 0; f < kFolders; ++f) {
        EXPECT_EQ(results[f], 0) << f;
        const std::string out = dir + "/out/" + prefixes[f] + "/place" + std::to_string(f);
        // Every folder must have its merged geometry, cultivation file, scenery list, texture and
        // sound outputs, named after the place.
        for (const char* ext : {".qzb", ".toc", ".tsl", "_tex.ttx", ".tsb"})
            EXPECT_TRUE(fs::exists(out + ext)) << out << ext;
        EXPECT_TRUE(fs::exists(dir + "/bundles/" + prefixes[f] + ".tbf")) << prefixes[f];
    }
    fs::remove_all(dir);
}

}  // namespace
