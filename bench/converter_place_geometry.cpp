// Place geometry conversion on a generated place of our own: 16 objects,
// each a ".tgi" of one displaced 100 x 100 quad grid as a triangle soup
// (20000 triangles, welded by the conversion) with a textured material. Converting one file of a place first loads every
// object of the place for the texture checks, so a place of n objects costs
// n * (n + 1) loads when all of them are converted.
//
// Two runs: one object's file, and all 16 one after another. Each reports
// the seconds per file and the share of the check phase (the loads of the
// whole place) in it. Prints figures only; judges nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/qzlog.h"
#include "base/qzreport.h"
#include "converter/qzplace_geometry.h"
#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"
#include "tests/converter/geometry_road_fixture.h"

namespace {

constexpr uint32_t kObjects = 16;
constexpr uint32_t kGrid = 100;  // quads a side: 2 * 100 * 100 triangles

std::string ObjectName(uint32_t i)
{
    char name[16];
    std::snprintf(name, sizeof(name), "hall_%02u", i);
    return name;
}

bool WriteObject(const std::string& path, uint32_t i)
{
    qzxglscene_impexp scene;
    qzxglmaterial_impexp* material = scene.material_list.Emplace();
    material->name = qzstring(ObjectName(i).c_str());
    material->shader_hint = qzstring("lit");
    qz_qztexture_index_pair_impexp& slot = material->texture_list.Emplace();
    slot.channel = qzstring("diffuse");
    slot.name = qzstring(ObjectName(i).c_str());
    qzxglgeometry_impexp& geometry = scene.geometry_list.Emplace();
    geometry.name = qzstring(ObjectName(i).c_str());
    geometry.id = 1;
    geometry.patch_list.Push(qzroadtest::GridPatch(kGrid, 0, true, 1000.0 * i));
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

// The place folder, written once: the objects, their image names (the
// texture checks only look at the folder's file names) and the place.
struct place_fixture {
    std::string folder;
    vecn<qzstring8u> files;
    qz_config_folderpair pair;
    qzsimulator_scenery_place place;
    bool ready = false;

    place_fixture()
    {
        folder = (std::filesystem::temp_directory_path() / "place_geometry_bench").string() + "/";
        std::filesystem::create_directories(folder + "out");
        LogSetFilePath(folder + "qz.log");
        for (uint32_t i = 0; i < kObjects; ++i) {
            if (!WriteObject(folder + ObjectName(i) + ".tgi", i))
                return;
            files.Push(qzstring8u((ObjectName(i) + ".tgi").c_str()));
            files.Push(qzstring8u((ObjectName(i) + ".png").c_str()));
            qzsimulator_scenery_object& object = place.objects.Emplace();
            object.type = qzstring8u("object");
            object.geometry = qzstring8u(ObjectName(i).c_str());
        }
        place.sname = qzstring("bench place");
        pair.input_folder = qzstring(folder.c_str());
        ready = true;
    }
};

place_fixture& Fixture()
{
    static place_fixture fixture;
    return fixture;
}

void ConvertObjects(benchmark::State& state, uint32_t count)
{
    place_fixture& fixture = Fixture();
    if (!fixture.ready) {
        state.SkipWithError("cannot write the place");
        return;
    }
    qzplace_step_times times;
    uint64_t files = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < count; ++i) {
            qzconversion_counters counters;
            qzconversion_context context;
            context.counters = &counters;
            vecn<qzstring> not_used;
            qzplace_geometry_job job;
            job.source = qzpath((fixture.folder + ObjectName(i) + ".tgi").c_str());
            job.destination = qzpath((fixture.folder + "out/" + ObjectName(i) + ".qzb").c_str());
            job.files = &fixture.files;
            job.pair = &fixture.pair;
            job.place = &fixture.place;
            job.not_used = &not_used;
            job.times = &times;
            if (!ConvertPlaceGeometryFile(context, job) || counters.errors.load() != 0) {
                state.SkipWithError("conversion failed");
                return;
            }
            ++files;
        }
    }
    const double total = times.check + times.convert;
    state.counters["s_per_file"] = files > 0 ? total / double(files) : 0.0;
    state.counters["check_share"] = total > 0 ? times.check / total : 0.0;
}

void BM_PlaceOneFile(benchmark::State& state)
{
    ConvertObjects(state, 1);
}

void BM_PlaceAllFiles(benchmark::State& state)
{
    ConvertObjects(state, kObjects);
}

BENCHMARK(BM_PlaceOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlaceAllFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
