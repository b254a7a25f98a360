// Place geometry files converted on several threads at once, as folder jobs
// do: ground files register their ground-key textures in the shared
// registry, every file reports its unused image to one shared sink, and the
// counters are shared. Each thread's outputs must come out as one thread
// alone writes them, and the registry as it was. The collision meshes of an
// "xref" file's geometries are built side by side on a pool: the file and
// its lines must be those of one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/qzwork_pool.h"
#include "converter/qzplace_geometry.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/property/support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "texture/qztexture_registry.h"

namespace {

// One sink shared by all threads, guarded by sink_lock because CollectUnused is called from
// several of them at once.
std::mutex sink_lock;
std::vector<std::string> sink_names;

// Records only the image name; the path argument is ignored.
void CollectUnused(const qzstring& name, const qzpath&)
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
        // After conversion this name comes back as the plain texture "grass" with one uniform, as
        // the test checks on each saved file.
        slot.name = qzstring("grass__typedry__variation02");
        qzroadtest::AddGeometry(scene, "field", 1).patch_list.Push(qzroadtest::GridPatch(6, 0, true));
        EXPECT_TRUE(qzroadtest::SaveExchangeFile(dir + "/field.tgi", scene));
        files.Push(qzstring8u("field.tgi"));
        // spare.png is only listed in `files`, not written to disk. No geometry uses it, so each
        // conversion reports it once.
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
    // The registry count is taken before the threads start; it must be the same after all of them,
    // so no ground-key registration stays behind.
    const uint64_t registered = GetTextureRegistryCount();
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    context.add_unused_texture = &CollectUnused;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; everything else, including
        // the one shared context, is captured by reference.
        threads.emplace_back([&, t] {
            ground_place& place = *places[static_cast<size_t>(t)];
            for (int round = 0; round < kRounds; ++round) {
                // A fresh not_used per job keeps each thread's unused list apart; only the sink is
                // shared.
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

    // 4 threads times 3 rounds gives 12 conversions, each counting one geometry and sending one
    // "spare" to the sink.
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

// Files of one place folder converted on several threads at once, sharing
// the folder's lookups: each geometry is loaded for the check scenes by the
// first thread that needs it, and every file comes out as one thread alone
// writes it.
TEST(PlaceGeometryConcurrency, FilesOfOneFolderShareItsLookups)
{
    qztest::UseFreshLogFile("place_geometry_shared_lookups");
    constexpr int kThreads = 4;
    ground_place place(kThreads);
    // A copy of the single object is taken before pushing, because Push may reallocate and
    // invalidate references into objects.
    const qzsimulator_scenery_object field = place.place.objects[0];
    // Adds 30 copies, giving 31 objects that all name "field", so the shared folder lookups have
    // more than one object to go through.
    for (int i = 0; i < 30; ++i)
        place.place.objects.Push(field);
    qzplace_folder_cache cache;
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    // One file alone, loading everything for itself: what each must give.
    const auto convert = [&](const std::string& name, qzplace_folder_cache* shared) {
        vecn<qzstring> not_used;
        qzplace_geometry_job job;
        job.source = qzpath((place.dir + "/field.tgi").c_str());
        job.destination = qzpath((place.dir + "/out/" + name + ".qzb").c_str());
        job.files = &place.files;
        job.pair = &place.pair;
        job.place = &place.place;
        job.not_used = &not_used;
        job.folder_cache = shared;
        EXPECT_TRUE(ConvertPlaceGeometryFile(context, job)) << name;
        EXPECT_EQ(not_used.Count(), 1u) << name;
    };
    // Converting without the cache gives the reference output, and its error count is what each
    // run should add.
    convert("alone", nullptr);
    const uint32_t errors = counters.errors.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { convert("field_" + std::to_string(t), &cache); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counters.geometries.load(), uint32_t(kThreads + 1));
    // Five conversions in all, the one alone plus four threads, each adding the same number of
    // errors.
    EXPECT_EQ(counters.errors.load(), errors * (kThreads + 1));
    // The file bytes are compared as text; every threaded output must match the lone conversion
    // byte for byte.
    const std::string alone = qztest::ReadText(place.dir + "/out/alone.qzb");
    EXPECT_FALSE(alone.empty());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(qztest::ReadText(place.dir + "/out/field_" + std::to_string(t) + ".qzb"), alone) << t;
}

TEST(PlaceGeometryConcurrency, XrefMeshesSideBySideGiveTheBytesAndLinesOfOneThread)
{
    const std::string dir = qztest::MakeTempDir("place_geometry_sides");
    qzxglscene_impexp scene;
    qzroadtest::AddMaterial(scene, "rock", "lit");
    qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
    slot.channel = qzstring("diffuse");
    slot.name = qzstring("rock");
    qztest::WriteFileText(dir + "/rock.png", "x");
    const struct {
        const char* name;
        uint32_t size;
    } geometries[] = {{"a_orig", 11}, {"b", 5}, {"c_orig", 14}, {"d", 3}, {"e", 9}, {"f_orig", 7}};
    int32_t id = 0;
    for (const auto& g : geometries)
        qzroadtest::AddGeometry(scene, g.name, id++).patch_list.Push(qzroadtest::GridPatch(g.size, 0, true));
    // The premade for d_orig serves geometry "d". Its 1 x 1 grid gives p=4 f=2.
    qzroadtest::AddGeometry(scene, "d_orig__collision", 99).patch_list.Push(qzroadtest::GridPatch(1, 0, false));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir + "/parts.tgi", scene));
    vecn<qzstring8u> files;
    files.Push(qzstring8u("parts.tgi"));
    files.Push(qzstring8u("rock.png"));
    qz_config_folderpair pair;
    pair.input_folder = qzstring((dir + "/").c_str());
    qzsimulator_scenery_place place;

    int run = 0;
    // Each call logs to its own numbered file, so the lines compared are those of one conversion.
    // threads == 0 converts on the calling thread. Otherwise the conversion runs as the single job
    // of a pool of `threads` workers, and run_tasks hands the same pool to the conversion for the
    // meshes.
    auto convert = [&](uint32_t threads, std::vector<uint8_t>& bytes, std::string& lines) {
        const std::string log = dir + "/qz_" + std::to_string(run++) + ".log";
        LogSetFilePath(log);
        qzconversion_counters counters;
        qzconversion_context context;
        context.counters = &counters;
        qzplace_geometry_job job;
        job.source = qzpath((dir + "/parts.tgi").c_str());
        job.destination = qzpath((dir + "/parts.qzb").c_str());
        job.files = &files;
        job.pair = &pair;
        job.place = &place;
        job.is_xref = true;
        bool converted = false;
        if (threads == 0) {
            converted = ConvertPlaceGeometryFile(context, job);
        } else {
            qzwork_pool pool(threads);
            context.run_tasks = pool.Runner();
            pool.RunJobs(
                1, [](uint32_t) { return uint64_t(1); },
                [&](uint32_t) { converted = ConvertPlaceGeometryFile(context, job); });
        }
        EXPECT_TRUE(converted);
        EXPECT_EQ(counters.errors.load(), 0u);
        EXPECT_TRUE(qztest::ReadBytes(dir + "/parts.qzb", bytes));
        // MaskTimes removes timings from the log, which differ between runs, so only the content
        // of the lines is compared.
        lines = qztest::MaskTimes(qztest::ReadText(log));
    };
    std::vector<uint8_t> one_bytes;
    std::string one_lines;
    convert(0, one_bytes, one_lines);
    EXPECT_NE(one_lines.find("'d' -> using premade collmesh 'd_orig__collision' (p=4  f=2)\n"), std::string::npos)
        << one_lines;
    EXPECT_NE(one_lines.find("'c_orig' -> mesh (225,392) -> collmesh"), std::string::npos) << one_lines;
    // Four pool runs must each reproduce the single-thread bytes and log lines exactly, whatever
    // order the meshes finish in.
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> bytes;
        std::string lines;
        convert(4, bytes, lines);
        EXPECT_EQ(bytes, one_bytes) << round;
        EXPECT_EQ(lines, one_lines) << round;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
