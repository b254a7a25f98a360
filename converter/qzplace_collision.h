#pragma once
// The collision meshes of place geometry. A geometry's collision mesh comes
// from a premade geometry of the same file named after it with the suffix
// "__collision" (or "_orig__collision"), or is built from its drawn
// triangles and, depending on the object type and the pair's collision
// quality, reduced by edge collapse.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "converter/qzplace_membership.h"
#include "geometry/qzxgl_model.h"
#include "property/qzvecn_owned.h"

// The premade collision geometries are separated with
// ExtractCollisionGeometries and served by UsePremadeCollisionMesh
// (qzgeometry_convert.h).

struct qzplace_collision_settings {
    qzplace_object_type object_type = kPlaceObject;
    bool ground_collision = false;        // the membership's flag: grounds get none
    float collision_mesh_quality = 1.0f;  // the pair's geometry setting
    uint32_t verbose_mode = 0;
    qzpath source;            // a "_rwy" source keeps its full meshes
    qztask_runner run_tasks;  // the geometries side by side (ForEachGeometry); empty: one after another
};

// Clears (ClearCollisionMesh) and then makes the collision mesh of every geometry of the scene by
// the rules of its object type. A premade mesh is placed by its geometry's own matrix and carried
// into the frame of the geometry it serves, as that geometry's matrix stands now (after the
// preparation moved and re-centred its vertices).
void MakePlaceCollisionMeshes(qzxglscene& scene, const vecn_owned<qzxglgeometry>& collision,
                              const qzplace_collision_settings& settings);

// The reduction targets: by quality min(sqrt(n) * 5, 200); for xref files n
// up to 70 points, else sqrt(n) * 8 (both truncated).
uint32_t QualityCollisionTarget(uint64_t points);
uint32_t XrefCollisionTarget(uint64_t points);
