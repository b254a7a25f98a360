#pragma once
// Which object of a scenery place a geometry file is, and what that object's
// type asks of its conversion.
//
// A place definition lists objects (each naming its geometry file and a
// type text) and animated objects. The type text is read once, here, into a
// row of the object type table; every later step asks the row.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "geometry/qzxgl_model.h"
#include "scenery/qzscenery_place.h"

enum qzplace_object_type : int32_t {
    kPlaceObjectGround = 0,
    kPlaceObjectGroundMesh = 1,
    kPlaceObject = 2,
    kPlaceObjectDecal = 3,
    kPlaceObjectTransparentAtc = 4,
    kPlaceObjectXref = 5,  // every file of an "xref" folder; no type text
};

// How each object type is converted.
enum class qzplace_collision : uint8_t {
    kNone,              // never a collision mesh
    kGroundUnlessFlag,  // none with the ground-collision flag, else by quality
    kByQuality,         // premade, else by the collision quality
    kXref,              // premade (exact, then by prefix), else simplified
};

struct qzplace_object_type_row {
    qzplace_object_type type;
    const char* text;            // the type text of the place definition; null for xref
    bool flatten;                // re-centred on its bounding box, rotation applied
    uint8_t weights_from_color;  // weight components made from colours (0: none)
    bool decal_texcoords;        // texture coordinates 1 from positions
    bool patch_checks;
    qzplace_collision collision;
    bool lights;  // lights and airport lights from markers
    bool plants;
    bool ground_materials;  // airport hints, ground keys and colours
};

// The row of `type` (any value outside the table gives the row of type 2).
const qzplace_object_type_row& GetPlaceObjectTypeRow(qzplace_object_type type);

// What the membership test found about the file being converted.
struct qzplace_membership {
    qzplace_object_type object_type = kPlaceObject;
    bool ground_collision = false;  // the object stands on the ground: no ground collision mesh
};

// Finds the object of `place` whose geometry name occurs in `source` (letters
// folded 'A'-'Z'; an empty name never matches; the first in list order
// wins), sets the object type from its type text (logging "    type =
// '%s'") and the ground-collision flag. Without one, the first animated
// object that matches adds the source folder to `known_texture_names`
// (logging "additional folder = %s"). When nothing matches: one counted
// error "(file '%s' is NOT in tsc file. skipping file. errors=%u)" and
// false.
bool FindPlaceMembership(const qzconversion_context& context, const qzsimulator_scenery_place& place,
                         const qzpath& source, vecn<qzstring8u>& known_texture_names, qzplace_membership& membership);

// The vertex preparation of the object types that lie on the ground (row
// `flatten`): every geometry's rotation is applied to its vertices and its
// origin moved to the x/y centre of its bounding box, world positions
// unchanged. Decals get texture coordinates 1 = half their x and y where
// they had none; ground types turn colours into weights (1 - alpha, red)
// where they had no weights, and lose the colours.
void PreparePlaceGeometry(qzxglscene& scene, qzplace_object_type object_type);
