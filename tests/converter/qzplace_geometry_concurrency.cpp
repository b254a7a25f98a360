// Place geometry files converted on several threads at once, as folder jobs
// do: ground files register their ground-key textures in the shared
// registry, every file reports its unused image to one shared sink, and the
// counters are shared. Each thread's outputs must come out as one thread
// alone writes them, and the registry as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/qzplace_geometry.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/property/support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "texture/qztexture_registry.h"

namespace {

std::mutex sink_lock;
std::vector<std::string> sink_names;

void CollectUnused(const qzstring& name)
{
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_names.push_back(qzproptest::Narrow(name));
}

// One place folder: a ground file whose material uses a ground key, and an
// image no geometry uses.
struct ground_place {
    std::string dir;
    vecn<qzstring8u> files;
    qz_config_folderpair pair;
    qzsimulator_scenery_place place;

    explicit ground_place(int index)
    {
        dir = qztest::MakeTempDir("place_geometry_threads_" + std::to_string(index));
        qzxglscene_impexp scene;
        qzroadtest::AddMaterial(scene, "field", "lit");
        qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring("grass__typedry__variation02");
        qzroadtest::AddGeometry(scene, "field", 1).patch_list.Push(qzroadtest::GridPatch(6, 0, true));
        EXPECT_TRUE(qzroadtest::SaveExchangeFile(dir + "/field.tgi", scene));
        files.Push(qzstring8u("field.tgi"));
        files.Push(qzstring8u("spare.png"));
        pair.input_folder = qzstring((dir + "/").c_str());
        qzsimulator_scenery_object& object = place.objects.Emplace();
        object.type = qzstring8u("ground");
        object.geometry = qzstring8u("field");
        std::filesystem::create_directories(dir + "/out");
    }
};

TEST(PlaceGeometryConcurrency, GroundFilesOnManyThreads)
{
    qztest::UseFreshLogFile("place_geometry_threads");
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::vector<std::unique_ptr<ground_place>> places;
    for (int t = 0; t < kThreads; ++t)
        places.push_back(std::make_unique<ground_place>(t));
    sink_names.clear();
    const uint64_t registered = GetTextureRegistryCount();
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    context.add_unused_texture = &CollectUnused;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ground_place& place = *places[static_cast<size_t>(t)];
            for (int round = 0; round < kRounds; ++round) {
                vecn<qzstring> not_used;
                qzplace_geometry_job job;
                job.source = qzpath((place.dir + "/field.tgi").c_str());
                job.destination = qzpath((place.dir + "/out/field.qzb").c_str());
                job.files = &place.files;
                job.pair = &place.pair;
                job.place = &place.place;
                job.not_used = &not_used;
                EXPECT_TRUE(ConvertPlaceGeometryFile(context, job));
                EXPECT_EQ(not_used.Count(), 1u);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(counters.geometries.load(), uint32_t(kThreads * kRounds));
    EXPECT_EQ(sink_names.size(), size_t(kThreads * kRounds));
    for (const std::string& name : sink_names)
        EXPECT_EQ(name, "spare");
    EXPECT_EQ(GetTextureRegistryCount(), registered);
    for (const std::unique_ptr<ground_place>& place : places) {
        qzxglscene saved;
        ASSERT_EQ(LoadGeometryFile(context, qzpath((place->dir + "/out/field.qzb").c_str()), saved), 1);
        ASSERT_EQ(saved.material_list.Count(), 1u);
        // The ground key became the plain texture and a colour uniform.
        EXPECT_EQ(qzproptest::Narrow(saved.material_list[0].texture_list[0].GetName()), "grass");
        EXPECT_EQ(saved.material_list[0].uniform_list.Count(), 1u);
    }
}

}  // namespace
