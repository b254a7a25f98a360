#include "geometry/qzxgl_validate.h"

#include <string>

#include "base/qzlog_tags.h"

namespace {

// The largest vertex count: 0xFFFFFFFF is the strip restart index.
constexpr uint64_t kMaxVertexCount = 0xFFFFFFFEu;
constexpr uint32_t kStripRestart = 0xFFFFFFFFu;
constexpr int32_t kMaxComponents = 4;
constexpr int32_t kCoordComponents = 3;

}  // namespace

bool IsPatchEmpty(const qzxglpatch& patch)
{
    return patch.vertices.IsEmpty() && patch.index_list.IsEmpty() && patch.strip_index_list.IsEmpty();
}

const char* ValidatePatch(const qzxglpatch& patch)
{
    if (IsPatchEmpty(patch))
        return nullptr;
    if (patch.vf_size < 1)
        return "vertex size below 1";
    const uint64_t vertex_count = patch.vertices.Count() / static_cast<uint64_t>(patch.vf_size);
    if (vertex_count > kMaxVertexCount)
        return "too many vertices";
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        const int32_t offset = patch.vertex_attrib_offset[i];
        const int32_t size = patch.vertex_attrib_size[i];
        if (offset < 0 || size < 1)
            continue;
        if (size > kMaxComponents)
            return "attribute with more than 4 components";
        if (static_cast<int64_t>(offset) + size > patch.vf_size)
            return "attribute beyond the vertex size";
    }
    if (patch.vertex_attrib_offset[kAttributeCoord] < 0 || patch.vertex_attrib_size[kAttributeCoord] < kCoordComponents)
        return "no position of 3 components";
    if (!patch.index_list.IsEmpty()) {
        const uint64_t used = 3 * static_cast<uint64_t>(patch.num_faces);
        if (patch.index_list.Count() < used)
            return "index list shorter than 3 per face";
        const uint32_t* indices = patch.index_list.Data();
        for (uint64_t i = 0; i < used; ++i) {
            if (indices[i] >= vertex_count)
                return "index beyond the vertex count";
        }
    }
    for (uint32_t index : patch.strip_index_list) {
        if (index >= vertex_count && index != kStripRestart)
            return "strip index beyond the vertex count";
    }
    return nullptr;
}

const char* ValidateCollisionMesh(const qzxglmesh& mesh)
{
    if (mesh.face_indices_list.Count() % 3 != 0)
        return "index count not a multiple of 3";
    const uint64_t points = mesh.point_list.Count();
    for (uint32_t index : mesh.face_indices_list) {
        if (index >= points)
            return "index beyond the point count";
    }
    return nullptr;
}

uint32_t DropInvalidPatches(const qzconversion_context& context, qzxglscene& scene, const qzpath& path)
{
    uint32_t dropped = 0;
    const qzxglgeometry* first_geometry = nullptr;
    std::string first_rule;
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        // Patch numbers name the positions in the file, before any removal.
        uint64_t kept = 0;
        const uint64_t count = geometry->patch_list.Count();
        for (uint64_t i = 0; i < count; ++i) {
            qzxglpatch& patch = geometry->patch_list[kept];
            const char* rule = ValidatePatch(patch);
            if (rule == nullptr) {
                ++kept;
                continue;
            }
            if (dropped++ == 0) {
                first_geometry = geometry;
                first_rule = "patch " + std::to_string(i) + ": " + rule;
            }
            geometry->patch_list.RemoveAt(kept);
        }
        if (const char* rule = ValidateCollisionMesh(geometry->mesh_collision)) {
            if (dropped++ == 0) {
                first_geometry = geometry;
                first_rule = std::string("collision mesh: ") + rule;
            }
            geometry->mesh_collision = qzxglmesh();
        }
    }
    if (dropped != 0) {
        ReportError(context, kTagModel,
                    qzhashedname("(invalid geometry data in '%s': %u parts left out; first: geometry '%s', %s)\n"),
                    qzlogargs().AddPath(path).AddUInt(dropped).AddString(first_geometry->name).AddText(first_rule));
    }
    return dropped;
}
