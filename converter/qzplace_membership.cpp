/*
 * Holds the table of place object types and what each type asks of its conversion, and the two
 * steps that read it. FindPlaceMembership runs first: it matches the source file against the
 * place's objects and fixes the object type. PreparePlaceGeometry then uses that type's row to
 * flatten ground-lying geometry and fill in texture coordinates or weights. Every lookup goes
 * through GetPlaceObjectTypeRow, so the table's rows must stay in enum order.
 */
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

// A case-insensitive substring test, so a geometry name matches any source path that contains it;
// an empty name is rejected first.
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
    // Index 2 is the object row only because the rows are listed in enum value order; a type
    // absent from the table falls back to it.
    return kObjectTypes[kPlaceObject];
}

bool FindPlaceMembership(const qzconversion_context& context, const qzsimulator_scenery_place& place,
                         const qzpath& source, vecn<qzstring8u>& known_texture_names, qzplace_membership& membership)
{
    membership = qzplace_membership{};
    for (const qzsimulator_scenery_object& object : place.objects) {
        if (!NamesSource(object.geometry, source))
            continue;
        // Xref has no type text and is left out of this order. An unmatched text keeps the default
        // type 2 set by the reset at the start.
        for (qzplace_object_type type : kTypeTextOrder) {
            if (object.type.View() == GetPlaceObjectTypeRow(type).text) {
                membership.object_type = type;
                ReportInfo(kTagConverter, "    type = '%s'\n", qzlogargs().AddString(object.type));
                break;
            }
        }
        // True when the object's own override is positive or the whole place has autoheight.
        membership.ground_collision = object.autoheight_override > 0 || place.autoheight;
        return true;
    }
    for (const qzsimulator_scenery_object_animated& animated : place.objects_animated) {
        if (!NamesSource(animated.geometry, source))
            continue;
        // An animated match leaves the membership at its defaults: type 2, no ground collision.
        const qzstring8u& folder = known_texture_names.Push(source.GetFolder().ToString8u());
        ReportInfo(kTagConverter, "additional folder = %s\n", qzlogargs().AddString(folder));
        return true;
    }
    ReportError(context, kTagConverter, "(file '%s' is NOT in tsc file. skipping file. errors=%u)\n\n",
                qzlogargs().AddPath(source));
    return false;
}

void PreparePlaceGeometry(qzxglscene& scene, qzplace_object_type object_type)
{
    const qzplace_object_type_row& row = GetPlaceObjectTypeRow(object_type);
    if (!row.flatten)
        return;
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        // The centre comes from the box before the transform. Vertices become R·v − c and the
        // origin becomes T + c, so R·v + T is kept. Example: translation (100,50,3) and centre
        // (10,4) give origin (110,54,3).
        const qzmatrix3d rotation = geometry->matrix.GetMatrix3d();
        const qzvector3d translation(geometry->matrix.m[12], geometry->matrix.m[13], geometry->matrix.m[14]);
        const qzvector3d centre = geometry->GetBoundingBox().GetCenter();
        geometry->TransformVertices(qzmatrix4d(rotation, qzvector3d(-centre.x, -centre.y, 0.0)));
        geometry->matrix =
            qzmatrix4d(qzmatrix3d(), qzvector3d(translation.x + centre.x, translation.y + centre.y, translation.z));
        for (qzxglpatch& patch : geometry->patch_list) {
            const uint64_t vertices = patch.GetVertexCount();
            // Texture coordinates are taken from the flattened positions only where the attribute
            // could be added; for example, (4,−2) gives (2,−1).
            if (row.decal_texcoords && patch.AddAttribute(kAttributeTexcoord1, 2)) {
                for (uint64_t v = 0; v < vertices; ++v) {
                    const qzvector3f p = patch.GetCoord(static_cast<uint32_t>(v));
                    patch.SetTexcoord1(static_cast<uint32_t>(v), qzvector4f{0.5f * p.x, 0.5f * p.y, 0.0f, 0.0f});
                }
            }
            // Weights are made only for types with a nonzero count, and only when colours are
            // present and weights are not.
            if (row.weights_from_color == 0 || patch.HasAttribute(kAttributeWeights) ||
                !patch.HasAttribute(kAttributeColor))
                continue;
            if (!patch.AddAttribute(kAttributeWeights, row.weights_from_color))
                continue;
            for (uint64_t v = 0; v < vertices; ++v) {
                const qzvector4f color = patch.GetColor(static_cast<uint32_t>(v));
                // For example, colour (0.8, g, b, alpha 0.25) gives weights (0.75, 0.8).
                patch.SetWeights(static_cast<uint32_t>(v), qzvector4f{1.0f - color.w, color.x, 0.0f, 0.0f});
            }
            // Colours are dropped only once weights were added; every skipped case keeps them.
            patch.RemoveColor();
        }
    }
}
