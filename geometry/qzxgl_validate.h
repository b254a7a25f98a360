#pragma once
// The one check that guards every geometric step. Files and importers hand
// over patches whose counts, offsets and indices nobody has checked; every
// operation that walks vertices or indices first asks ValidatePatch and
// leaves a patch it rejects untouched, and loaders drop such patches right
// away with DropInvalidPatches.
#include <cstdint>
#include <string>
#include <utility>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "geometry/qzxgl_model.h"

// True for a patch with no vertex floats, no indices and no strip: stored
// files hold such patches; they are kept, passed over by every step and
// never counted as faults.
bool IsPatchEmpty(const qzxglpatch& patch);

// Null when the patch is empty or every rule holds; otherwise a short fixed
// text naming the first broken rule:
//   vf_size >= 1;
//   vertex count (floats / vf_size) <= 0xFFFFFFFE;
//   no attribute at an offset >= 0 has a negative size;
//   each present attribute (offset >= 0, size >= 1) has size <= 4 and
//   offset + size <= vf_size;
//   coord present with at least 3 components;
//   index_list empty, or at least 3 * num_faces entries whose first
//   3 * num_faces are below the vertex count;
//   strip indices below the vertex count or 0xFFFFFFFF (a strip restart).
// Pure; thread safe on a patch no one changes.
const char* ValidatePatch(const qzxglpatch& patch);

// The figures ValidatePatch judges, taken from a patch of any form (the
// model's float32 patches and the exchange import's float64 ones): the
// same rules hold for both.
struct qzpatch_layout_view {
    int32_t vf_size = 0;
    uint64_t vertex_values = 0;              // values in the vertex list
    const int32_t* attrib_size = nullptr;    // 8 entries
    const int32_t* attrib_offset = nullptr;  // 8 entries
    uint32_t num_faces = 0;
    const uint32_t* indices = nullptr;
    uint64_t index_count = 0;
    const uint32_t* strip_indices = nullptr;
    uint64_t strip_index_count = 0;
    // The vertex values, of one form or the other; read only by
    // ValidateLoadedPatch.
    const float* values32 = nullptr;
    const double* values64 = nullptr;
};
// ValidatePatch's rules on a view (the empty-patch test included).
const char* ValidatePatchLayout(const qzpatch_layout_view& patch);

// The view of a model patch, with its vertex values.
qzpatch_layout_view ModelPatchLayout(const qzxglpatch& patch);

// What a loader asks of every patch it keeps: ValidatePatchLayout's rules;
// then an index list of no more than 3 * num_faces entries ("index list
// longer than 3 per face": the indices past the faces would be dropped
// unseen, all of them for a patch of 0 faces); then every position finite
// once it is a float32, the form every output keeps ("position not finite":
// a NaN, an infinity, or a float64 beyond the float32 range).
const char* ValidateLoadedPatch(const qzpatch_layout_view& patch);

// Null when every element of the matrix is finite; otherwise "matrix not
// finite". A geometry or placement placed by such a matrix lies nowhere.
const char* ValidateMatrix(const qzmatrix4d& matrix);

// The parts a loader leaves out of one file, told in one counted line.
class qzdropped_parts {
 public:
    // Notes one part of the geometry (or placement) `name` left out for
    // `rule`; the first one noted is named in the line. `part` says what
    // `name` names ("geometry", or "material" for a material's slot).
    template <typename Name>
    void Note(const Name& name, std::string rule, const char* part = "geometry")
    {
        if (count_++ != 0)
            return;
        first_part_ = part;
        first_geometry_ = qzstring8u(name);
        first_rule_ = std::move(rule);
    }
    // ReportDroppedParts when anything was noted; the number noted.
    uint32_t Report(const qzconversion_context& context, const qzpath& path) const;

 private:
    uint32_t count_ = 0;
    const char* first_part_ = "geometry";
    qzstring8u first_geometry_;
    std::string first_rule_;
};

// A rule a loader found before the model's own for the element at a
// position in the file (a value of it that could not be read, say); empty
// when there is none.
inline std::string NoEarlierRule(uint64_t)
{
    return std::string();
}

// Removes every patch of the list that `earlier_rule` (by the patch's
// position in the file) or ValidateLoadedPatch rejects (the others keep
// their order), noting each under the geometry `name` as "patch <position
// in the file>: <rule>".
template <typename Patch, typename Layout, typename Name, typename EarlierRule = std::string (*)(uint64_t)>
void DropInvalidPatchList(vecn<Patch>& patches, const Layout& layout, const Name& name, qzdropped_parts& dropped,
                          const EarlierRule& earlier_rule = NoEarlierRule)
{
    uint64_t kept = 0;
    const uint64_t count = patches.Count();
    for (uint64_t i = 0; i < count; ++i) {
        std::string rule = earlier_rule(i);
        if (rule.empty()) {
            if (const char* model_rule = ValidateLoadedPatch(layout(patches[kept])))
                rule = model_rule;
        }
        if (rule.empty()) {
            ++kept;
            continue;
        }
        dropped.Note(name, "patch " + std::to_string(i) + ": " + rule);
        patches.RemoveAt(kept);
    }
}

// Removes every placement (reference or virtual geometry) of the list that
// `earlier_rule` (by its position in the file) rejects or whose matrix is
// not finite, noting each under its name.
template <typename Placement, typename EarlierRule = std::string (*)(uint64_t)>
void DropUnplacedPlacements(vecn<Placement>& placements, qzdropped_parts& dropped,
                            const EarlierRule& earlier_rule = NoEarlierRule)
{
    uint64_t kept = 0;
    const uint64_t count = placements.Count();
    for (uint64_t i = 0; i < count; ++i) {
        std::string rule = earlier_rule(i);
        if (rule.empty()) {
            if (const char* matrix_rule = ValidateMatrix(placements[kept].matrix))
                rule = matrix_rule;
        }
        if (!rule.empty()) {
            dropped.Note(placements[kept].name, std::move(rule));
            placements.RemoveAt(kept);
        } else {
            ++kept;
        }
    }
}

// The one counted line for parts left out of the file at `path`: "(invalid
// geometry data in '<path>': <n> parts left out; first: <part> '<name>',
// <rule>)" under "qzxgl", where <part> is "geometry" (a geometry, patch or
// placement) or "material" (a material's texture slot).
void ReportDroppedParts(const qzconversion_context& context, const qzpath& path, uint32_t dropped,
                        const char* first_part, const qzstring8u& first_geometry, const std::string& first_rule);

// Null when the collision mesh's index count is a multiple of 3, every
// index is below its point count and every point is finite; otherwise the
// broken rule.
const char* ValidateCollisionMesh(const qzxglmesh& mesh);

// Removes every geometry and placement whose matrix is not finite (with
// the references that place a geometry removed so), every invalid patch
// (ValidateLoadedPatch; the others keep their order) and empties every
// invalid collision mesh of the scene's geometries (null entries skipped).
// When anything was left out, logs once, as a counted error under "qzxgl":
// "(invalid geometry data in '<path>': <n> parts left out; first: geometry
// '<name>', <rule>)". Returns the number of parts left out.
uint32_t DropInvalidPatches(const qzconversion_context& context, qzxglscene& scene, const qzpath& path);
