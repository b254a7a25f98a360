// The geometry road on generated sources of our own. Two uses:
//   bench_converter_geometry_split --write-sources DIR
//       writes DIR/f0 .. f7, each with four ".tgi" files (a displaced
//       200 x 200 quad grid in two patches with normals and texture
//       coordinates; every second file with a premade collision geometry),
//       for bench/geometry_run.sh;
//   bench_converter_geometry_split
//       converts one such file (create_mesh_max_points, max_points 500)
//       and prints the seconds of each step and the peak memory.
// Prints figures only; judges nothing.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/qzreport.h"
#include "bench/geometry_grid.h"
#include "converter/qzgeometry_convert.h"
#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"

namespace {

constexpr uint32_t kGrid = 200;

bool WriteSource(const std::string& path, bool premade)
{
    qzxglscene_impexp scene;
    for (const char* name : {"grass", "rock"}) {
        qzxglmaterial_impexp* m = scene.material_list.Emplace();
        m->name = qzstring(name);
        m->shader_hint = qzstring("lit");
    }
    qzxglgeometry_impexp& ground = scene.geometry_list.Emplace();
    ground.name = qzstring("ground");
    ground.id = 1;
    ground.patch_list.Push(qzbenchgrid::GridRows(kGrid, 0, kGrid / 2, 0));
    ground.patch_list.Push(qzbenchgrid::GridRows(kGrid, kGrid / 2, kGrid, 1));
    if (premade) {
        qzxglgeometry_impexp& hull = scene.geometry_list.Emplace();
        hull.name = qzstring("ground__collision");
        hull.id = 2;
        hull.patch_list.Push(qzbenchgrid::GridRows(kGrid, 0, 8, 0));
    }
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-sources") == 0) {
        for (int f = 0; f < 8; ++f) {
            const std::string folder = std::string(argv[2]) + "/f" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < 4; ++i) {
                if (!WriteSource(folder + "/ground_" + std::to_string(i) + ".tgi", i % 2 == 0))
                    return 1;
            }
        }
        return 0;
    }

    const std::string dir = std::filesystem::temp_directory_path() / "geometry_split_bench";
    std::filesystem::create_directories(dir);
    const std::string source = dir + "/ground.tgi";
    if (!WriteSource(source, false))
        return 1;
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    qzgeometry_convert_options options;
    options.settings.create_mesh_max_points = true;
    options.settings.max_points = 500;
    qzgeometry_step_times times;
    const bool converted =
        ConvertGeometryFile(context, qzpath(source.c_str()), qzpath((dir + "/ground.qzb").c_str()), options, &times);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("one file, 200 x 200 quads in two patches, built collision mesh reduced to 500 points%s\n",
                converted ? "" : " (FAILED)");
    std::printf("  load       %.3f s\n  weld       %.3f s\n  strips     %.3f s\n  collision  %.3f s\n"
                "  save       %.3f s\n  total      %.3f s\n  peak memory %.1f MB\n",
                times.load, times.weld, times.strips, times.collision, times.save,
                times.load + times.weld + times.strips + times.collision + times.save, usage.ru_maxrss / 1024.0);
    std::filesystem::remove_all(dir);
    return converted ? 0 : 1;
}
