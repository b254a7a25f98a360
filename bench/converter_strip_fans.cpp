// Whole geometry conversions of ".tgi" files whose one patch has a vertex
// that every face shares: a disc (a fan of n triangles around its centre,
// indexed) at 10,000, 40,000 and 160,000 faces, and n copies of one
// triangle (a soup, every corner its own vertex, which the weld merges
// into three) at 80,000 and 1,600,000. Prints the seconds of each step,
// the seconds per 1000 faces and the load average; with linear steps the
// per-face figure stays flat as n grows. Prints figures only; judges
// nothing.
//
// Usage: bench_converter_strip_fans [largest copies count]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/qzreport.h"
#include "bench/geometry_grid.h"
#include "converter/qzgeometry_convert.h"
#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"

namespace {

using qzbenchgrid::EmptyPatch;

void PushVertex(qzxglpatch_impexp& patch, double x, double y)
{
    for (double v : {x, y, 0.0, 0.0, 0.0, 1.0, 0.5 + 0.5 * x, 0.5 + 0.5 * y})
        patch.vertex_list.Push(v);
    ++patch.num_vertices;
}

void PushFace(qzxglpatch_impexp& patch, uint32_t a, uint32_t b, uint32_t c)
{
    for (uint32_t i : {a, b, c})
        patch.index_list.Push(i);
    patch.face_attrib_list.Push(0);
    ++patch.num_faces;
}

qzxglpatch_impexp Disc(uint32_t faces)
{
    qzxglpatch_impexp patch = EmptyPatch();
    PushVertex(patch, 0, 0);
    for (uint32_t i = 0; i < faces; ++i) {
        const double angle = 6.283185307179586 * i / faces;
        PushVertex(patch, std::cos(angle), std::sin(angle));
    }
    for (uint32_t i = 0; i < faces; ++i)
        PushFace(patch, 0, 1 + i, 1 + (i + 1) % faces);
    return patch;
}

qzxglpatch_impexp Copies(uint32_t faces)
{
    qzxglpatch_impexp patch = EmptyPatch();
    for (uint32_t i = 0; i < faces; ++i) {
        PushVertex(patch, 0, 0);
        PushVertex(patch, 1, 0);
        PushVertex(patch, 0, 1);
        PushFace(patch, 3 * i, 3 * i + 1, 3 * i + 2);
    }
    return patch;
}

bool WriteSource(const std::string& path, qzxglpatch_impexp&& patch)
{
    qzxglscene_impexp scene;
    qzxglmaterial_impexp* material = scene.material_list.Emplace();
    material->name = qzstring("plain");
    material->shader_hint = qzstring("lit");
    qzxglgeometry_impexp& geometry = scene.geometry_list.Emplace();
    geometry.name = qzstring("shape");
    geometry.id = 1;
    geometry.patch_list.Push(static_cast<qzxglpatch_impexp&&>(patch));
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

bool Convert(const std::string& dir, const char* shape, uint32_t faces)
{
    const std::string source = dir + "/" + shape + "_" + std::to_string(faces) + ".tgi";
    if (!WriteSource(source, std::string(shape) == "disc" ? Disc(faces) : Copies(faces)))
        return false;
    qzconversion_counters counters;
    qzconversion_context context;
    context.counters = &counters;
    qzgeometry_convert_options options;
    qzgeometry_step_times times;
    const bool converted =
        ConvertGeometryFile(context, qzpath(source.c_str()), qzpath((dir + "/shape.qzb").c_str()), options, &times);
    const double total = times.load + times.weld + times.strips + times.collision + times.save;
    std::printf("%-6s %8u faces  load %6.3f  weld %6.3f  strips %7.3f  collision %6.3f  save %6.3f  total %7.3f s"
                "  (%.3f s per 1000 faces)%s\n",
                shape, faces, times.load, times.weld, times.strips, times.collision, times.save, total,
                1000.0 * total / faces, converted ? "" : "  FAILED");
    std::filesystem::remove(source);
    return converted;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t most_copies = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1600000;
    const std::string dir = std::filesystem::temp_directory_path() / "strip_fans_bench";
    std::filesystem::create_directories(dir);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    bool ok = true;
    for (uint32_t faces : {10000u, 40000u, 160000u})
        ok = Convert(dir, "disc", faces) && ok;
    for (uint32_t faces : {80000u, most_copies})
        ok = Convert(dir, "copies", faces) && ok;
    std::printf("load average after:  %s\n", LoadAverage().c_str());
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
