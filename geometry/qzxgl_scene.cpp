// Scene-wide operations of the model: merging one scene into another,
// relinking patch materials and resolving geometry references.
#include <utility>

#include "geometry/qzxgl_model.h"

namespace {

// Ids come from files: a sum that leaves int32 is kept modulo 2^32 (the
// conversion C++20 defines), so no overflow happens in int32.
int32_t ShiftId(int32_t id, int64_t shift)
{
    return static_cast<int32_t>(static_cast<int64_t>(id) + shift);
}

}  // namespace

void qzxglgeometry::SetCollisionMesh(qzxglmesh& mesh)
{
    mesh_collision.point_list.Swap(mesh.point_list);
    mesh_collision.face_indices_list.Swap(mesh.face_indices_list);
    mesh_collision.bounding_sphere = mesh.bounding_sphere;
    mesh_collision.bounding_box = mesh.bounding_box;
}

void qzxglscene::RelinkMaterials()
{
    const uint64_t count = material_list.Count();
    for (qzxglgeometry* geometry : geometry_list) {
        if (geometry == nullptr)
            continue;
        for (qzxglpatch& patch : geometry->patch_list) {
            const int32_t id = patch.material_id;
            patch.material = id >= 0 && static_cast<uint64_t>(id) < count ? &material_list[id] : nullptr;
        }
    }
}

void qzxglscene::ResolveReferences()
{
    uint64_t i = 0;
    while (i < reference_geometry_list.Count()) {
        qzxglgeometry_reference& reference = reference_geometry_list[i];
        reference.geometry = nullptr;
        for (qzxglgeometry* geometry : geometry_list) {
            if (geometry != nullptr && geometry->id == reference.ref_id) {
                reference.geometry = geometry;
                break;
            }
        }
        if (reference.geometry != nullptr) {
            ++i;
            continue;
        }
        const uint64_t last = reference_geometry_list.Count() - 1;
        if (i != last)
            reference = reference_geometry_list[last];
        reference_geometry_list.RemoveLast();
    }
}

void qzxglscene::Merge(qzxglscene& other)
{
    // 1. Other's material ids name materials behind this scene's.
    const int64_t material_shift = static_cast<int64_t>(material_list.Count());
    for (qzxglgeometry* geometry : other.geometry_list) {
        if (geometry == nullptr)
            continue;
        for (qzxglpatch& patch : geometry->patch_list) {
            if (patch.material_id >= 0)
                patch.material_id = ShiftId(patch.material_id, material_shift);
        }
    }

    // 2. Other's geometry ids move past every id of this scene.
    int64_t highest = -1;
    for (const qzxglgeometry* geometry : geometry_list) {
        if (geometry != nullptr && geometry->id > highest)
            highest = geometry->id;
    }
    if (highest >= 0) {
        const int64_t shift = (highest + 1001) + ((highest + 1001) % 1000);
        for (qzxglgeometry* geometry : other.geometry_list) {
            if (geometry != nullptr)
                geometry->id = ShiftId(geometry->id, shift);
        }
        for (qzxglgeometry_reference& reference : other.reference_geometry_list)
            reference.ref_id = ShiftId(reference.ref_id, shift);
    }

    // 3. Geometries move by pointer.
    if (!geometry_list.IsEmpty()) {
        geometry_list.Reserve(geometry_list.Count() + other.geometry_list.Count());
        for (uint64_t i = 0; i < other.geometry_list.Count(); ++i)
            geometry_list.Push(other.geometry_list.Release(i));
    } else if (other.geometry_list.Capacity() == other.geometry_list.Count()) {
        geometry_list = std::move(other.geometry_list);
    } else {
        // A loaded scene reserves far more than it holds: the spare room is
        // not carried into this scene, and an empty list takes no block.
        vecn_owned<qzxglgeometry> exact;
        exact.Reserve(other.geometry_list.Count());
        for (uint64_t i = 0; i < other.geometry_list.Count(); ++i)
            exact.Push(other.geometry_list.Release(i));
        geometry_list = std::move(exact);
    }

    // 4. Placements: copies appended (references keep their resolved
    // geometries, which now belong to this scene), or the lists exchanged.
    if (!virtual_geometry_list.IsEmpty())
        virtual_geometry_list.Append(other.virtual_geometry_list);
    else
        virtual_geometry_list.Swap(other.virtual_geometry_list);
    if (!reference_geometry_list.IsEmpty())
        reference_geometry_list.Append(other.reference_geometry_list);
    else
        reference_geometry_list.Swap(other.reference_geometry_list);

    // 5. Materials move.
    if (!material_list.IsEmpty()) {
        material_list.ReserveAtLeast(material_list.Count() + other.material_list.Count());
        for (qzxglmaterial& material : other.material_list)
            material_list.Push(std::move(material));
    } else {
        material_list.Swap(other.material_list);
    }

    // 6. Empty placement lists give their storage back.
    if (virtual_geometry_list.IsEmpty())
        virtual_geometry_list = vecn<qzxglgeometry_virtual>();
    if (reference_geometry_list.IsEmpty())
        reference_geometry_list = vecn<qzxglgeometry_reference>();

    // 7. Other keeps nothing (its geometry pointers were released above).
    other.geometry_list.DeleteAll();
    other.virtual_geometry_list.Clear();
    other.reference_geometry_list.Clear();
    other.material_list.Clear();

    // 8. Appending moved the materials: every pointer is set anew.
    RelinkMaterials();
}
