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
    return ValidatePatchLayout({patch.vf_size, patch.vertices.Count(), patch.vertex_attrib_size,
                                patch.vertex_attrib_offset, patch.num_faces, patch.index_list.Data(),
                                patch.index_list.Count(), patch.strip_index_list.Data(),
                                patch.strip_index_list.Count()});
}

const char* ValidatePatchLayout(const qzpatch_layout_view& patch)
{
    if (patch.vertex_values == 0 && patch.index_count == 0 && patch.strip_index_count == 0)
        return nullptr;
    if (patch.vf_size < 1)
        return "vertex size below 1";
    const uint64_t vertex_count = patch.vertex_values / static_cast<uint64_t>(patch.vf_size);
    if (vertex_count > kMaxVertexCount)
        return "too many vertices";
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        const int32_t offset = patch.attrib_offset[i];
        const int32_t size = patch.attrib_size[i];
        if (offset < 0 || size == 0)
            continue;
        // A placed attribute with a negative size would have the layout
        // steps walk backwards out of the vertex.
        if (size < 0)
            return "attribute with a negative size";
        if (size > kMaxComponents)
            return "attribute with more than 4 components";
        if (static_cast<int64_t>(offset) + size > patch.vf_size)
            return "attribute beyond the vertex size";
    }
    if (patch.attrib_offset[kAttributeCoord] < 0 || patch.attrib_size[kAttributeCoord] < kCoordComponents)
        return "no position of 3 components";
    if (patch.index_count != 0) {
        const uint64_t used = 3 * static_cast<uint64_t>(patch.num_faces);
        if (patch.index_count < used)
            return "index list shorter than 3 per face";
        for (uint64_t i = 0; i < used; ++i) {
            if (patch.indices[i] >= vertex_count)
                return "index beyond the vertex count";
        }
    }
    for (uint64_t i = 0; i < patch.strip_index_count; ++i) {
        const uint32_t index = patch.strip_indices[i];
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
    if (dropped != 0)
        ReportDroppedParts(context, path, dropped, first_geometry->name, first_rule);
    return dropped;
}

void ReportDroppedParts(const qzconversion_context& context, const qzpath& path, uint32_t dropped,
                        const qzstring8u& first_geometry, const std::string& first_rule)
{
    ReportError(context, kTagModel,
                qzhashedname("(invalid geometry data in '%s': %u parts left out; first: geometry '%s', %s)\n"),
                qzlogargs().AddPath(path).AddUInt(dropped).AddString(first_geometry).AddText(first_rule));
}
