#pragma once
// The one check that guards every geometric step. Files and importers hand
// over patches whose counts, offsets and indices nobody has checked; every
// operation that walks vertices or indices first asks ValidatePatch and
// leaves a patch it rejects untouched, and loaders drop such patches right
// away with DropInvalidPatches.
#include <cstdint>
#include <string>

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
};
// ValidatePatch's rules on a view (the empty-patch test included).
const char* ValidatePatchLayout(const qzpatch_layout_view& patch);

// The one counted line for parts left out of the file at `path`: "(invalid
// geometry data in '<path>': <n> parts left out; first: geometry '<name>',
// <rule>)" under "qzxgl".
void ReportDroppedParts(const qzconversion_context& context, const qzpath& path, uint32_t dropped,
                        const qzstring8u& first_geometry, const std::string& first_rule);

// Null when the collision mesh's index count is a multiple of 3 and every
// index is below its point count; otherwise the broken rule.
const char* ValidateCollisionMesh(const qzxglmesh& mesh);

// Removes every invalid patch (the others keep their order) and empties
// every invalid collision mesh of the scene's geometries (null entries
// skipped). When anything was left out, logs once, as a counted error under
// "qzxgl": "(invalid geometry data in '<path>': <n> parts left out; first:
// geometry '<name>', <rule>)". Returns the number of parts left out.
uint32_t DropInvalidPatches(const qzconversion_context& context, qzxglscene& scene, const qzpath& path);
