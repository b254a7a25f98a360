#pragma once
// Welding the vertices of one patch: vertices that agree within fixed
// per-attribute tolerances become one, the triangles follow them, and the
// triangles that collapse are dropped.
//
// Two vertices can only weld when their positions fall into the same cell of
// a 0.1-unit grid (WeldCell of x, y and z); within a cell a vertex joins the
// earliest kept vertex (lowest new index) that WeldVerticesEqual accepts.
// The tolerances are not transitive, so "earliest" is what makes the result
// independent of how the search is organised.
//
// Thread safety: each call touches only the patch it is given.
#include <cstdint>

#include "base/vecn.h"
#include "geometry/qzxgl_model.h"

// One vertex unpacked to float64: four components for each of the eight
// attributes in attribute order. Components beyond an attribute's size, and
// all components of an absent attribute, are 0.
struct qzweld_vertex {
    int32_t index = 0;  // position in the kept list
    double attribute[kVertexAttributeCount][4] = {};
};

// The cell coordinate of one position component: value * 10 truncated toward
// zero. A NaN gives 0; values beyond the int32 range clamp to its ends.
int32_t WeldCell(double value);

// Hash of the cell of the vertex's first three coord components; only these
// enter the hash.
uint64_t HashWeldVertex(const qzweld_vertex& vertex);

// True when every component pair passes its attribute's strict test: coord
// |a - b| < 0.0001, normal < 0.02, color < 0.001, weights < 0.0005, texture
// coordinates exactly equal. A NaN never passes.
bool WeldVerticesEqual(const qzweld_vertex& a, const qzweld_vertex& b);

// Every vertex of the patch unpacked (vertex count = floats / vf_size),
// index 0. Empty for a patch that fails ValidatePatch.
vecn<qzweld_vertex> UnpackWeldVertices(const qzxglpatch& patch);

// Replaces `floats` with kept.Count() * vf_size zero floats and writes each
// kept vertex's present components, narrowed to float32, at kept index *
// vf_size + offset + component. Attributes that would reach outside the
// vertex are left out.
void PackWeldVertices(const vecn<qzweld_vertex>& kept, int32_t vf_size, const int32_t sizes[kVertexAttributeCount],
                      const int32_t offsets[kVertexAttributeCount], vecn<float>& floats);

// Welds the patch: vertices keep the values of the first vertex of their
// group and the order of first occurrence (unused vertices stay); the
// triangle list is renumbered and the triangles with two equal corners are
// dropped (num_faces follows); floats no attribute covers become 0; the
// strip list is released (no storage). A patch that fails ValidatePatch or
// has no triangle list is left as it is.
void WeldPatchVertices(qzxglpatch& patch);
