#pragma once
// Lights, airport lights and plants that authors place in a place's
// geometry as named placements without a mesh ("markers"): each is taken
// out of the scene and, when a cultivation is given, becomes one of its
// records at the marker's longitude, latitude and altitude.
//
// Marker names:
//   light_[red_|yellow_|green_|blue_|orange_][cRRGGBB_][intensityN][_flashD]..._dummy_virtual
//   airport_light_<type>[__<configuration>][__gid<n>]__dummy_virtual
//   plant_type_<group>[_t<species>][_s<height in cm>][_virtual]
#include "converter/qzplace_membership.h"
#include "geometry/qzxgl_model.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzscenery_place.h"

// Turns the markers of `scene` into records of `target` (null: they are
// only dropped); lights and airport lights only for object type 2. Other
// placements stay, in their order. Nothing happens for a place without
// objects: the first object's position is the origin of the local
// coordinates.
void ExtractPlaceMarkers(const qzsimulator_scenery_place& place, qzplace_object_type object_type, qzxglscene& scene,
                         cultivation* target);
