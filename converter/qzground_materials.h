#pragma once
// Ground geometry of a scenery place carries its terrain look in names: the
// airport surfaces in material names, the ground type, brightness and
// variation in texture names ("grass__typedry__brightness05"). These two
// steps turn such names into shader hints, key-less textures and a
// "base_color" uniform before the ground is saved.
//
// Both work on one scene that belongs to the calling thread; the only shared
// state is the texture registry, taken only around its own changes.
#include "geometry/qzxgl_model.h"

// For every material (name lower-cased 'A'-'Z', each test on its own, in
// this order): "__airport__runway" or "__airport__apron" in the name give
// the shader hint "terrain_rwy_t1g1r0d0d1"; "__airport__outside" gives
// "terrain_rwy_t1g0r0d0d0" and removes every texture slot.
void RenameAirportMaterials(qzxglscene& scene);

// For every material: the first slot whose texture name holds "__type" (not
// at its start; letters compared case-insensitively) followed later by
// "__brightness" or else by "__variation" gets a new registered texture
// named without the keys, and its key picks the ground colour; later slots
// are not read. The hint "terrain_rwy_t1g1r0d1d1" becomes
// "terrain_rwy_t1g1r0d0d1". Every material whose hint is not then
// "terrain_rwy_t1g0r0d0d0" gets a "base_color" uniform (red, green, blue, 1)
// appended, white without a key.
void ApplyGroundMaterials(qzxglscene& scene);

// The colour of brightness `brightness` (0 to 7; others are limited to it)
// for a ground type text; the type "blue" has its own channel bases.
qzvector3d GroundBrightnessColor(int64_t brightness, bool blue_type);

// The colour of variation `variation`: 1 to 5 from a table, any other the
// default green.
qzvector3d GroundVariationColor(int64_t variation);
