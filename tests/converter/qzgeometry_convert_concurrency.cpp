// Eight folders of geometry sources and runtime files converted at once,
// each file a job of the run's pool as in a run (its compressions claiming
// the pool's idle threads): every counter must come out exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzwork_pool.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

TEST(GeometryRoadConcurrency, EightFoldersOfGeometryCountExactly)
{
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

}  // namespace
