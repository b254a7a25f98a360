/*
 * Checks imported geometry before any step walks it and strips what fails. ModelPatchLayout turns
 * a model patch into a layout view; ValidatePatchLayout applies the structural rules to that view,
 * and ValidateLoadedPatch adds an exact face count and finite positions on top. DropInvalidPatches
 * goes through a scene in a fixed order: geometries with non-finite matrices and the references
 * that point at them, then placements with non-finite matrices, then each geometry's patches and
 * collision mesh. Every removal is noted in one qzdropped_parts, which logs a single counted line
 * at the end.
 */
#include "geometry/qzxgl_validate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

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
    return ValidatePatchLayout(ModelPatchLayout(patch));
}

const char* ValidatePatchLayout(const qzpatch_layout_view& patch)
{
    // A patch with no values, no indices and no strip counts as empty and passes, so stored empty
    // patches are kept.
    if (patch.vertex_values == 0 && patch.index_count == 0 && patch.strip_index_count == 0)
        return nullptr;
    if (patch.vf_size < 1)
        return "vertex size below 1";
    // Integer division drops leftover values that do not fill a vertex: 10 values with vf_size 3
    // give 3 vertices.
    const uint64_t vertex_count = patch.vertex_values / static_cast<uint64_t>(patch.vf_size);
    if (vertex_count > kMaxVertexCount)
        return "too many vertices";
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        const int32_t offset = patch.attrib_offset[i];
        const int32_t size = patch.attrib_size[i];
        // An offset below 0 or a size of 0 marks the attribute as absent, so it is skipped.
        if (offset < 0 || size == 0)
            continue;
        // A placed attribute with a negative size would have the layout
        // steps walk backwards out of the vertex.
        if (size < 0)
            return "attribute with a negative size";
        if (size > kMaxComponents)
            return "attribute with more than 4 components";
        // The sum is taken in int64 so that an offset near the int32 limit cannot wrap and pass
        // the check.
        if (static_cast<int64_t>(offset) + size > patch.vf_size)
            return "attribute beyond the vertex size";
    }
    // The loop above has already kept the coord attribute inside the vertex, so this line only
    // needs to require it to be present with 3 or more components.
    if (patch.attrib_offset[kAttributeCoord] < 0 || patch.attrib_size[kAttributeCoord] < kCoordComponents)
        return "no position of 3 components";
    if (patch.index_count != 0) {
        // The product is taken in uint64 because 3 * num_faces can exceed uint32.
        const uint64_t used = 3 * static_cast<uint64_t>(patch.num_faces);
        if (patch.index_count < used)
            return "index list shorter than 3 per face";
        for (uint64_t i = 0; i < used; ++i) {
            // Only indices that belong to faces are checked here; extra entries are rejected by
            // ValidateLoadedPatch.
            if (patch.indices[i] >= vertex_count)
                return "index beyond the vertex count";
        }
    }
    for (uint64_t i = 0; i < patch.strip_index_count; ++i) {
        const uint32_t index = patch.strip_indices[i];
        // The restart value 0xFFFFFFFF is above every allowed vertex index, so it has to be let
        // through explicitly.
        if (index >= vertex_count && index != kStripRestart)
            return "strip index beyond the vertex count";
    }
    return nullptr;
}

qzpatch_layout_view ModelPatchLayout(const qzxglpatch& patch)
{
    // values64 is left null, so ValidateLoadedPatch reads the float32 vertex values set just
    // below.
    qzpatch_layout_view view{patch.vf_size,
                             patch.vertices.Count(),
                             patch.vertex_attrib_size,
                             patch.vertex_attrib_offset,
                             patch.num_faces,
                             patch.index_list.Data(),
                             patch.index_list.Count(),
                             patch.strip_index_list.Data(),
                             patch.strip_index_list.Count()};
    view.values32 = patch.vertices.Data();
    return view;
}

const char* ValidateLoadedPatch(const qzpatch_layout_view& patch)
{
    if (const char* rule = ValidatePatchLayout(patch))
        return rule;
    // The steps read the first 3 * num_faces indices only, so a file whose
    // face count falls short of its list (a count that did not read, 0 over
    // 36 indices) would lose those triangles without a word.
    if (patch.index_count > 3 * static_cast<uint64_t>(patch.num_faces))
        return "index list longer than 3 per face";
    // With no values to read, only the layout rules apply and the position check is skipped.
    if (patch.vertex_values == 0 || (patch.values32 == nullptr && patch.values64 == nullptr))
        return nullptr;
    const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
    const uint64_t coord = static_cast<uint64_t>(patch.attrib_offset[kAttributeCoord]);
    const uint64_t vertices = patch.vertex_values / stride;
    for (uint64_t v = 0; v < vertices; ++v) {
        for (uint64_t c = 0; c < kCoordComponents; ++c) {
            // Because coord + 3 <= vf_size, this index stays below vertices * stride. With vf_size
            // 8 and coord 0, vertex 2 reads values 16, 17 and 18.
            const uint64_t at = v * stride + coord + c;
            // NaN fails the comparison; float64 values beyond the float32
            // range become infinities when narrowed.
            const double value = patch.values32 != nullptr ? patch.values32[at] : patch.values64[at];
            // The test is written as a negation so that NaN, which fails every comparison, is
            // rejected along with infinities and values too large for float32.
            if (!(std::fabs(value) <= static_cast<double>(FLT_MAX)))
                return "position not finite";
        }
    }
    return nullptr;
}

const char* ValidateMatrix(const qzmatrix4d& matrix)
{
    for (double element : matrix.m) {
        if (!std::isfinite(element))
            return "matrix not finite";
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
    for (const qzvector3f& point : mesh.point_list) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
            return "point not finite";
    }
    return nullptr;
}

uint32_t qzdropped_parts::Report(const qzconversion_context& context, const qzpath& path) const
{
    // Logs only if something was noted; the count is returned in every case.
    if (count_ != 0)
        ReportDroppedParts(context, path, count_, first_part_, first_geometry_, first_rule_);
    return count_;
}

uint32_t DropInvalidPatches(const qzconversion_context& context, qzxglscene& scene, const qzpath& path)
{
    qzdropped_parts dropped;
    // A geometry its matrix places nowhere is left out whole, with the
    // references that place it; the others keep their order.
    std::vector<qzxglgeometry*> kept, unplaced;
    // Only collects the geometries to remove, so the list is left alone when every matrix is
    // finite.
    for (uint64_t i = 0; i < scene.geometry_list.Count(); ++i) {
        qzxglgeometry* geometry = scene.geometry_list[i];
        if (geometry == nullptr)
            continue;
        if (const char* rule = ValidateMatrix(geometry->matrix)) {
            dropped.Note(geometry->name, rule);
            unplaced.push_back(geometry);
        }
    }
    if (!unplaced.empty()) {
        for (uint64_t i = 0; i < scene.geometry_list.Count(); ++i)
            kept.push_back(scene.geometry_list.Release(i));
        scene.geometry_list.DeleteAll();
        for (qzxglgeometry* geometry : kept) {
            if (std::find(unplaced.begin(), unplaced.end(), geometry) == unplaced.end())
                scene.geometry_list.Push(geometry);
        }
        uint64_t r = 0;
        while (r < scene.reference_geometry_list.Count()) {
            const qzxglgeometry_reference& reference = scene.reference_geometry_list[r];
            if (reference.geometry != nullptr &&
                std::find(unplaced.begin(), unplaced.end(), reference.geometry) != unplaced.end()) {
                dropped.Note(reference.name, "placed geometry left out");
                scene.reference_geometry_list.RemoveAt(r);
            } else {
                ++r;
            }
        }
        for (qzxglgeometry* geometry : unplaced)
            delete geometry;
    }
    // These placements are then checked against their own matrices, separately from the geometries
    // they place.
    DropUnplacedPlacements(scene.reference_geometry_list, dropped);
    DropUnplacedPlacements(scene.virtual_geometry_list, dropped);
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        // Patches are judged by the stricter loader rules, and the ones that remain keep their
        // order.
        DropInvalidPatchList(geometry->patch_list, ModelPatchLayout, geometry->name, dropped);
        if (const char* rule = ValidateCollisionMesh(geometry->mesh_collision)) {
            dropped.Note(geometry->name, std::string("collision mesh: ") + rule);
            // A bad collision mesh is reset to an empty one, and its geometry is kept.
            geometry->mesh_collision = qzxglmesh();
        }
    }
    // The number returned counts every note: geometries, references, placements, patches and
    // collision meshes.
    return dropped.Report(context, path);
}

void ReportDroppedParts(const qzconversion_context& context, const qzpath& path, uint32_t dropped,
                        const char* first_part, const qzstring8u& first_geometry, const std::string& first_rule)
{
    ReportError(
        context, kTagModel, qzhashedname("(invalid geometry data in '%s': %u parts left out; first: %s '%s', %s)\n"),
        qzlogargs().AddPath(path).AddUInt(dropped).AddText(first_part).AddString(first_geometry).AddText(first_rule));
}
