#pragma once
// Normal smoothing of exchange geometries: the corners of faces marked with
// attribute 1 give up their own normals and take the normal of a coincident
// corner of an unmarked face (attribute other than 1) that is most like
// their own, which joins the shading of the marked faces to the surface
// around them without averaging anything.
#include <cstdint>

#include "geometry/qzimpexp_types.h"

// Smooths the marked faces of `geometry` in place with the coincidence
// distance `distance` (strictly closer counts). For every corner of a marked
// face, in patch, face and corner order: the candidates are the unmarked
// corners (as they were before the call) closer than `distance`, listed as
// an ordered set on x would find them: those with x >= the corner's x
// ascending, then those below it descending (ties: collection order, then
// reversed). Without candidates the vertex stays; otherwise the first
// candidate normal whose dot product with the current normal exceeds the
// best so far (starting at 0.2) wins, the result is normalised ((0, 0, 1)
// when of zero length) and written to the vertex.
//
// Only patches that pass the model's patch rules, have indices and have a
// normal of at least 3 components take part; faces beyond the face
// attribute list count as unmarked; corners at a NaN or infinite position
// are never candidates. With `verbose`, logs at information level under
// "ostev-exporter" one line: "ProcessNormalSmoothing:  patches=%2u
// faces=%6u/%6u  geometry='%s'  normals smoothed = %u".
//
// The candidates come from a hash grid of cell edge 2 * distance, so a
// query costs the corners of 27 cells rather than a whole x-window.
void ProcessNormalSmoothing(qzxglgeometry_impexp& geometry, double distance, bool verbose);

// True when some patch of the geometry has a face attribute of 1.
bool HasMarkedFaces(const qzxglgeometry_impexp& geometry);

// True when the patch takes part in smoothing (see above).
bool TakesPartInSmoothing(const qzxglpatch_impexp& patch);
