#include "converter/qzplace_membership.h"

#include "base/qzlog_tags.h"

namespace {

using enum qzplace_collision;

// Code, type text, flatten, weights, decal texcoords, patch checks,
// collision, lights, plants, ground materials.
constexpr qzplace_object_type_row kObjectTypes[] = {
    {kPlaceObjectGround, "ground", true, 1, false, false, kGroundUnlessFlag, false, true, true},
    {kPlaceObjectGroundMesh, "ground_mesh", true, 2, false, true, kByQuality, false, true, false},
    {kPlaceObject, "object", false, 0, false, true, kByQuality, true, true, false},
    {kPlaceObjectDecal, "decal", true, 0, true, true, kNone, false, true, false},
    {kPlaceObjectTransparentAtc, "object_transparent_atc", false, 0, false, true, kNone, false, true, false},
    {kPlaceObjectXref, nullptr, false, 0, false, true, kXref, false, false, false},
};

// The order in which a type text is compared.
constexpr qzplace_object_type kTypeTextOrder[] = {kPlaceObjectGround, kPlaceObjectGroundMesh,
                                                  kPlaceObjectTransparentAtc, kPlaceObjectDecal, kPlaceObject};

bool NamesSource(const qzstring8u& geometry, const qzpath& source)
{
    return !geometry.IsEmpty() && source.FindNoCase(qzstring(geometry)) >= 0;
}

}  // namespace

const qzplace_object_type_row& GetPlaceObjectTypeRow(qzplace_object_type type)
{
    for (const qzplace_object_type_row& row : kObjectTypes) {
        if (row.type == type)
            return row;
    }
    return kObjectTypes[kPlaceObject];
}

bool FindPlaceMembership(const qzconversion_context& context, const qzsimulator_scenery_place& place,
                         const qzpath& source, vecn<qzstring8u>& known_texture_names, qzplace_membership& membership)
{
    membership = qzplace_membership{};
    for (const qzsimulator_scenery_object& object : place.objects) {
        if (!NamesSource(object.geometry, source))
            continue;
        for (qzplace_object_type type : kTypeTextOrder) {
            if (object.type.View() == GetPlaceObjectTypeRow(type).text) {
                membership.object_type = type;
                ReportInfo(kTagConverter, "    type = '%s'\n", qzlogargs().AddString(object.type));
                break;
            }
        }
        membership.ground_collision = object.autoheight_override > 0 || place.autoheight;
        return true;
    }
    for (const qzsimulator_scenery_object_animated& animated : place.objects_animated) {
        if (!NamesSource(animated.geometry, source))
            continue;
        const qzstring8u& folder = known_texture_names.Push(source.GetFolder().ToString8u());
        ReportInfo(kTagConverter, "additional folder = %s\n", qzlogargs().AddString(folder));
        return true;
    }
    ReportError(context, kTagConverter, "(file '%s' is NOT in tsc file. skipping file. errors=%u)\n\n",
                qzlogargs().AddPath(source));
    return false;
}
