#pragma once
// The collision mesh of a geometry: the drawable patches' triangles (lists
// or strips) over one list of unique positions, without repeated or
// degenerate triangles. The members qzxglgeometry::CreateMeshFromPatches and
// qzxglpatch::AppendTriangles (declared in qzxgl_model.h) are defined in
// qzcollision_mesh.cpp:
//
// - CreateMeshFromPatches: every patch that passes ValidatePatch and has
//   vertices and a triangle list or a strip adds its positions and
//   triangles; other patches are passed over (welding and strip
//   optimisation routinely leave patches without triangles). When the
//   geometry has patches and none adds anything, it logs "(error creating
//   mesh from patch list for '<name>')" under "qzxgl" (not counted) and gives
//   the empty mesh; without patches it gives the empty mesh silently. The
//   result's sphere and box are not computed; the geometry is not changed.
// - AppendTriangles: the first 3 * num_faces indices of a non-empty
//   index_list, else the strip decoded (even windows (a, b, c), odd ones
//   (c, b, a); a window with the restart 0xFFFFFFFF resets the parity to
//   even; a window with two equal corners adds nothing but toggles the
//   parity), every index plus `offset`. Nothing for a patch that fails
//   ValidatePatch.
//
// Thread safety: these read one geometry and build new lists.
#include <cstdint>

#include "base/vecn.h"
#include "geometry/qzxgl_model.h"

// Hash of a position: the compound hash of the bit patterns of x, y and z,
// -0.0 taken as +0.0.
uint64_t HashPosition3f(const qzvector3f& position);

// Fills `mesh`'s point and face-index lists (expected empty) from
// `positions` and `triangles` (three indices each; a trailing partial
// triangle and triangles with an index at or above the position count are
// left out). In input order: a triangle with two equal indices is skipped;
// a repetition of an earlier triangle with the same winding (same indices,
// same cyclic order) is skipped; each corner takes the point of an exactly
// equal earlier position (0 equals -0; a NaN equals nothing) or appends its
// position as a new point; a triangle whose corners then share a point is
// dropped, its new points stay. Points are numbered by first use.
void WeldMeshTriangles(const vecn<qzvector3f>& positions, const vecn<uint32_t>& triangles, qzxglmesh& mesh);
