// Eight folders of geometry sources and runtime files converted at once,
// each file a job of the run's pool as in a run (its compressions claiming
// the pool's idle threads): every counter must come out exact. And one file
// of many geometries whose meshes are built side by side: its bytes and its
// log lines must be those of one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzwork_pool.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "converter/qzgeometry_convert.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/cpu_count.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

TEST(GeometryRoadConcurrency, EightFoldersOfGeometryCountExactly)
{
    // Folders side by side, however few CPUs this machine has.
    const qztest::ScopedHardwareThreads threads(8);
    const std::string dir = qztest::MakeTempDir("geometry_road_concurrency");
    LogSetFilePath(dir + "/qz.log");
    constexpr int kFolders = 8;
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = dir + "/in/f" + std::to_string(f) + "/";
        fs::create_directories(folder);
        for (int i = 0; i < 2; ++i) {
            qzxglscene_impexp exchange;
            qzroadtest::FillGroundScene(exchange, 3 + f % 3, i == 0);
            ASSERT_TRUE(qzroadtest::SaveExchangeFile(folder + "g" + std::to_string(i) + ".tgi", exchange));
        }
        qzroadtest::WriteBytes(folder + "n.tgb", qznodetest::ToBinary(qzroadtest::NodeDocument("box")));
        qzxglscene scene;
        qzxglgeometry* g = scene.geometry_list.Emplace();
        g->name = qzstring8u("wall");
        qzxglpatch& patch = g->patch_list.Emplace();
        patch.vf_size = 3;
        patch.vertex_attrib_size[kAttributeCoord] = 3;
        patch.vertex_attrib_offset[kAttributeCoord] = 0;
        for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
            patch.vertices.Push(v);
        for (uint32_t i : {0u, 1u, 2u})
            patch.index_list.Push(i);
        patch.num_faces = 1;
        ASSERT_TRUE(SaveGeometryFile(qzpath((folder + "r.qzb").c_str()), scene, 0, false));
        qzxgl_animation animation;
        animation.duration = f;
        ASSERT_TRUE(SaveAnimationFile(animation, qzpath((folder + "a.qza").c_str()), qzpath()));
    }
    qz_config config;
    config.base_output_folder = qzstring((dir + "/out/").c_str());
    qz_config_folderpair& pair = config.folder_pairs.Push(qz_config_folderpair{});
    pair.input_folder = qzstring((dir + "/in/").c_str());
    pair.output_folder = qzstring("o/");
    pair.geometry_settings.create_mesh_max_points = true;
    pair.geometry_settings.max_points = 10;
    for (const char* t : {"tgi", "tgb", "qzb", "qza"})
        pair.file_types.Push(qzstring(t));
    fs::create_directories(dir + "/out");

    const uint32_t errors = converter_counters.errors.load();
    const uint32_t copied = converter_counters.copied_files.load();
    const uint32_t geometries = converter_counters.geometries.load();
    {
        qzwork_pool pool(8);
        SetRunPool(&pool);
        qzcompress::SetHelperPool(&pool);
        ConvertFolderPair(config, pair);
        qzcompress::SetHelperPool(nullptr);
        SetRunPool(nullptr);
    }

    EXPECT_EQ(converter_counters.errors.load() - errors, 0u);
    EXPECT_EQ(converter_counters.copied_files.load() - copied, 3u * kFolders);    // converted sources
    EXPECT_EQ(converter_counters.geometries.load() - geometries, 1u * kFolders);  // re-saved files
    for (int f = 0; f < kFolders; ++f) {
        const std::string out = dir + "/out/o/f" + std::to_string(f) + "/";
        for (const char* name : {"g0.qzb", "g1.qzb", "n.qzb", "r.qzb", "a.qza"})
            EXPECT_TRUE(fs::exists(out + name)) << out << name;
    }
    fs::remove_all(dir);
}

struct converted_file {
    std::vector<uint8_t> bytes;
    std::string log;
};

// Converts the source with `threads` pool threads (0: on the calling thread
// alone), as a job of the pool like a run does.
converted_file ConvertWith(const std::string& dir, const std::string& source, uint32_t threads, int round)
{
    const std::string log = dir + "/qz_" + std::to_string(threads) + "_" + std::to_string(round) + ".log";
    // One name for every run, so that the lines compare.
    const std::string destination = dir + "/many.qzb";
    LogSetFilePath(log);
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    context.verbose_mode = 2;  // the strips' lines too
    qzgeometry_convert_options options;
    options.settings.create_mesh_max_points = true;
    options.settings.max_points = 30;
    options.write_text = true;
    bool converted = false;
    auto convert = [&] {
        converted = ConvertGeometryFile(context, qzpath(source.c_str()), qzpath(destination.c_str()), options);
    };
    if (threads == 0) {
        convert();
    } else {
        qzwork_pool pool(threads);
        context.run_tasks = pool.Runner();
        pool.RunJobs(
            1, [](uint32_t) { return uint64_t(1); }, [&](uint32_t) { convert(); });
    }
    EXPECT_TRUE(converted);
    EXPECT_EQ(counters.errors.load(), 0u);
    converted_file out;
    EXPECT_TRUE(qztest::ReadBytes(destination, out.bytes));
    std::vector<uint8_t> text;
    EXPECT_TRUE(qztest::ReadBytes(destination + ".txt", text));
    out.bytes.insert(out.bytes.end(), text.begin(), text.end());
    out.log = qztest::MaskTimes(qztest::ReadText(log));
    return out;
}

TEST(GeometryRoadConcurrency, GeometriesSideBySideGiveTheBytesAndLinesOfOneThread)
{
    const std::string dir = qztest::MakeTempDir("geometry_sides_concurrency");
    qzxglscene_impexp exchange;
    qzroadtest::AddMaterial(exchange, "paint", "lit");
    // Sizes differ so that the geometries finish out of order; one has a
    // premade mesh, the others are built and reduced to 30 points.
    const struct {
        const char* name;
        uint32_t size;
    } geometries[] = {{"g0", 9}, {"g1", 4}, {"g2", 12}, {"g3", 6}, {"g4", 10}, {"g5", 3}, {"g6", 8}};
    int32_t id = 0;
    for (const auto& g : geometries)
        qzroadtest::AddGeometry(exchange, g.name, id++).patch_list.Push(qzroadtest::GridPatch(g.size, 0, true));
    qzroadtest::AddGeometry(exchange, "g3__collision", 99).patch_list.Push(qzroadtest::GridPatch(2, 0, false));
    const std::string source = dir + "/many.tgi";
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(source, exchange));

    const converted_file one = ConvertWith(dir, source, 0, 0);
    ASSERT_FALSE(one.bytes.empty());
    EXPECT_NE(one.log.find("'g3' -> using premade collmesh 'g3__collision' (p=9  f=8)\n"), std::string::npos)
        << one.log;
    EXPECT_NE(one.log.find("geometry 'g0' -> (strip v2"), std::string::npos) << one.log;
    for (int round = 0; round < 4; ++round) {
        const converted_file several = ConvertWith(dir, source, 4, round);
        EXPECT_EQ(several.bytes, one.bytes) << round;
        EXPECT_EQ(several.log, one.log) << round;
    }
    fs::remove_all(dir);
}

}  // namespace
