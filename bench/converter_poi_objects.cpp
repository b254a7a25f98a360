// Sources of bench/poi_objects.sh: one "poi" place folder whose definition
// lists many objects naming the same small geometry.
//   bench_converter_poi_objects DIR N
//     writes DIR/trees.tsc ("lonlat", no ICAO code) with N objects of type
//     "object", all naming the geometry "tree" and spread over a few
//     hundred metres, DIR/tree.tgi (a textured grid of 8 triangles with a
//     light marker) and its image DIR/tree_bark.bmp (a name only).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/converter/poi_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR OBJECTS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::filesystem::create_directories(folder);
    qzsimulator_scenery_place place;
    place.sname = qzstring("trees");
    place.coordinate_system = qzstring8u("lonlat");
    for (uint32_t i = 0; i < count; ++i)
        place.objects.Push(
            qzpoitest::PlaceObject("object", "tree", 7.1234 + 1e-5 * (i % 400), 46.8391 + 1e-5 * (i / 400)));
    bool ok = qz2file::SaveText(qzpath((folder + "/trees.tsc").c_str()),
                                {&qzsimulator_scenery_place::GetTypeDescriptor(), &place});
    ok = ok && qzpoitest::WritePartScene(folder + "/tree.tgi", "tree", "tree_bark", 2, "light_red__dummy_virtual");
    // Only its name counts: the runs give no texture settings, so no image
    // is converted.
    qztest::WriteFileText(folder + "/tree_bark.bmp", "BM");
    return ok ? 0 : 1;
}
