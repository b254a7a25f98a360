// ".qzb" geometry files from arbitrary bytes: LoadGeometryFile into a scene
// that already holds geometries and materials never reads or writes outside
// its buffers; a failed load leaves the scene as it was; after a load every
// patch and collision mesh passes the patch check, every material pointer
// and resolved reference points into the scene, the layout operations run
// on every patch, and the scene saves to a file that loads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "geometry/qzxgl_file.h"
#include "geometry/qzxgl_validate.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void FillScene(qzxglscene& scene)
{
    for (int32_t id : {5, 2}) {
        qzxglgeometry* g = scene.geometry_list.Emplace();
        g->id = id;
        qzxglpatch& p = g->patch_list.Emplace();
        p.vf_size = 3;
        p.vertex_attrib_offset[kAttributeCoord] = 0;
        p.vertex_attrib_size[kAttributeCoord] = 3;
        for (int i = 0; i < 9; ++i)
            p.vertices.Push(static_cast<float>(i));
        p.num_faces = 1;
        for (uint32_t i : {0u, 1u, 2u})
            p.index_list.Push(i);
        p.material_id = id == 5 ? 0 : -1;
    }
    scene.material_list.Emplace().name = qzstring8u("held");
    scene.RelinkMaterials();
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckScene(qzxglscene& scene)
{
    const qzxglmaterial* first = scene.material_list.Data();
    const qzxglmaterial* end = first + scene.material_list.Count();
    for (qzxglgeometry* g : scene.geometry_list) {
        if (g == nullptr)
            continue;
        Check(ValidateCollisionMesh(g->mesh_collision) == nullptr);
        for (qzxglpatch& p : g->patch_list) {
            Check(ValidatePatch(p) == nullptr);
            Check(p.material == nullptr || (p.material >= first && p.material < end));
            const uint64_t vertices = p.GetVertexCount();
            for (uint64_t i = 0; i < p.index_list.Count() && i < 3 * uint64_t{p.num_faces}; ++i)
                (void)p.GetCoord(p.index_list[i]);
            for (uint64_t v = 0; v < vertices && v < 64; ++v) {
                (void)p.GetColor(static_cast<uint32_t>(v));
                p.SetWeights(static_cast<uint32_t>(v), qzvector4f(1, 2, 3, 4));
            }
            (void)p.GetVertexFormat();
            (void)p.RemoveColor();
            (void)p.AddAttribute(kAttributeTexcoord1, 2);
            Check(ValidatePatch(p) == nullptr);
        }
    }
    for (const qzxglgeometry_reference& r : scene.reference_geometry_list) {
        bool found = r.geometry == nullptr;
        for (const qzxglgeometry* g : scene.geometry_list)
            found = found || g == r.geometry;
        Check(found);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = qzfuzz::WriteScratchFile(data, size, ".qzb");
    if (input.empty())
        return 0;
    qzconversion_counters counters;
    const qzconversion_context context{&counters, 0, nullptr};
    qzxglscene scene;
    FillScene(scene);
    const int32_t result = LoadGeometryFile(context, qzpath(input.c_str()), scene);
    if (result != kGeometryLoaded) {
        Check(scene.geometry_list.Count() == 2 && scene.material_list.Count() == 1);
        Check(scene.geometry_list[0]->id == 5 &&
              scene.geometry_list[0]->patch_list[0].material == &scene.material_list[0]);
        return 0;
    }
    CheckScene(scene);

    const std::string output = input + ".out";
    Check(SaveGeometryFile(qzpath(output.c_str()), scene, 0, false));
    qzxglscene again;
    Check(LoadGeometryFile(context, qzpath(output.c_str()), again) == kGeometryLoaded);
    Check(again.geometry_list.Count() == scene.geometry_list.Count());
    Check(again.material_list.Count() == scene.material_list.Count());
    std::remove(output.c_str());
    return 0;
}
