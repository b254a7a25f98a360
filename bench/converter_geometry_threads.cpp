// One geometry file of many geometries on one thread and on several: the
// geometries' welding, strips and collision meshes go side by side on the
// pool's idle threads. Three uses (bench/geometry_threads.sh runs them):
//   bench_converter_geometry_threads --write DIR
//       writes DIR/many.tgi: 8 geometries of a displaced 245 x 245 quad
//       grid (120,050 triangles each) with normals and texture coordinates;
//   bench_converter_geometry_threads --convert DIR THREADS
//       converts it (create_mesh_max_points, max_points 500) into
//       DIR/many.qzb, renamed DIR/out_THREADS.qzb after, with THREADS pool threads (0: the calling thread
//       alone, no pool), its log in DIR/log_THREADS.txt without time stamps,
//       and prints the wall time and the seconds of each step.
// Prints figures only; the script compares the outputs.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzreport.h"
#include "base/qzwork_pool.h"
#include "bench/geometry_grid.h"
#include "converter/qzgeometry_convert.h"
#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"

namespace {

constexpr uint32_t kGeometries = 8;
constexpr uint32_t kGrid = 245;  // 2 x 245 x 245 = 120,050 triangles

bool WriteSource(const std::string& path)
{
    qzxglscene_impexp scene;
    qzxglmaterial_impexp* m = scene.material_list.Emplace();
    m->name = qzstring("ground");
    m->shader_hint = qzstring("lit");
    for (uint32_t g = 0; g < kGeometries; ++g) {
        qzxglgeometry_impexp& geometry = scene.geometry_list.Emplace();
        geometry.name = qzstring(("part" + std::to_string(g)).c_str());
        geometry.id = static_cast<int32_t>(g + 1);
        geometry.patch_list.Push(qzbenchgrid::GridRows(kGrid, 0, kGrid, 0, 0.09 + 0.01 * g, g * 31));
    }
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The log without the time stamp in front of each line ("%12.2f").
void StripStamps(const std::string& from, const std::string& to)
{
    std::ifstream in(from);
    std::ofstream out(to);
    std::string line;
    while (std::getline(in, line))
        out << (line.size() > 12 ? line.substr(12) : line) << '\n';
}

int Convert(const std::string& dir, uint32_t threads)
{
    const std::string tag = std::to_string(threads);
    const std::string raw_log = dir + "/raw_log_" + tag + ".txt";
    LogSetFilePath(raw_log);
    std::remove(raw_log.c_str());
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    qzgeometry_convert_options options;
    options.settings.create_mesh_max_points = true;
    options.settings.max_points = 500;
    qzgeometry_step_times times;
    const qzpath source((dir + "/many.tgi").c_str());
    // One name for both runs, so that the logs compare; renamed after.
    const std::string written = dir + "/many.qzb";
    const qzpath destination(written.c_str());
    bool converted = false;
    const double start = Now();
    if (threads == 0) {
        converted = ConvertGeometryFile(context, source, destination, options, &times);
    } else {
        // As in a run: the file is a job of the pool, whose idle threads
        // also serve the compression.
        qzwork_pool pool(threads);
        qzcompress::SetHelperPool(&pool);
        context.run_tasks = pool.Runner();
        pool.RunJobs(
            1, [](uint32_t) { return uint64_t(1); },
            [&](uint32_t) { converted = ConvertGeometryFile(context, source, destination, options, &times); });
        qzcompress::SetHelperPool(nullptr);
    }
    const double wall = Now() - start;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    StripStamps(raw_log, dir + "/log_" + tag + ".txt");
    std::rename(written.c_str(), (dir + "/out_" + tag + ".qzb").c_str());
    std::printf("%u threads%s: wall %.2f s (processor %.2f s; load %.2f, weld+strips %.2f, collision %.2f, "
                "save %.2f), peak memory %.0f MB\n",
                threads, threads == 0 ? " (no pool)" : "", wall, cpu, times.load, times.weld + times.strips,
                times.collision, times.save, usage.ru_maxrss / 1024.0);
    return converted && counters.errors.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0)
        return WriteSource(std::string(argv[2]) + "/many.tgi") ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0)
        return Convert(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: %s --write DIR | --convert DIR THREADS\n", argv[0]);
    return 2;
}
