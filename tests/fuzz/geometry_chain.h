#pragma once
// The steps a converted scene goes through after its import, run by the
// geometry fuzz targets on whatever the import made of their bytes: per
// patch welding and strip optimisation (a patch that keeps a strip drops its
// triangle list), the move into identity placement, the collision mesh
// simplified to 16 points and the bounds, then the ".qzb" file saved and
// loaded back.
#include <string>

#include "base/qzreport.h"
#include "geometry/qzbounds.h"
#include "geometry/qzcollision_mesh.h"
#include "geometry/qzcollision_simplify.h"
#include "geometry/qzstrips.h"
#include "geometry/qzweld.h"
#include "geometry/qzxgl_file.h"
#include "geometry/qzxgl_validate.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace qzfuzz {

// Small enough that most fuzzed meshes get simplified.
inline constexpr uint32_t kFuzzPointBudget = 16;

inline void RunGeometryChain(const qzconversion_context& context, qzxglscene& scene)
{
    // Every later step trusts the patch rules.
    DropInvalidPatches(context, scene, qzpath("fuzz"));
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        for (qzxglpatch& patch : geometry->patch_list) {
            WeldPatchVertices(patch);
            OptimizePatchStrips(patch, geometry->name, true);
            if (!patch.strip_index_list.IsEmpty())
                patch.index_list.Clear();
        }
        geometry->TransformVertices(geometry->matrix);
        geometry->matrix = qzmatrix4d();
        qzxglmesh mesh = geometry->CreateMeshFromPatches();
        geometry->SetCollisionMesh(mesh);
        qzxglmesh simplified = SimplifyCollisionMesh(geometry->mesh_collision, kFuzzPointBudget);
        geometry->SetCollisionMesh(simplified);
        geometry->GetBoundingBox();
        geometry->GetBoundingSphere();
    }
    const std::string path = WriteScratchFile(nullptr, 0, ".qzb");
    if (path.empty())
        return;
    const qzpath qzb(path.c_str());
    // The plain binary form: the reload is what is under test, not the
    // compressor, which would slow every run down.
    if (!SaveGeometryFile(qzb, scene, 0, false))
        return;
    qzxglscene reloaded;
    LoadGeometryFile(context, qzb, reloaded);
}

}  // namespace qzfuzz
