/*
 * Maps legacy object type names to current ones, reads a place's coordinate system as a number,
 * builds the simple place a scenery list holds, and loads a ".tsc" file. ConvertToSimple copies
 * the header fields and the first cultivation file name. It then pushes each object and rewrites
 * the copy's type through ReplaceLegacyType.
 */
#include "scenery/qzscenery_place.h"

#include <string_view>

#include "property/qz2file.h"

namespace {

struct qzlegacy_object_type {
    std::string_view legacy;
    std::string_view successor;
};

// Object types that older places use, and the names the simulator knows
// them by now.
constexpr qzlegacy_object_type kLegacyObjectTypes[] = {
    {"object_binary_alpha_cull", "object_transparent_bac"},
    {"object_transparent_ba_cull", "object_transparent_bac"},
    {"object_binary_alpha", "object_transparent_banc"},
    {"object_transparent_ba_nocull", "object_transparent_banc"},
};

void ReplaceLegacyType(qzstring8u& type)
{
    for (const qzlegacy_object_type& entry : kLegacyObjectTypes) {
        // The comparison is exact and the first matching entry wins; a type not in the table is
        // left as it is.
        if (type.View() == entry.legacy) {
            type = qzstring8u(entry.successor);
            return;
        }
    }
}

}  // namespace

int32_t qzsimulator_scenery_place::GetCoordinateSystemCode() const
{
    const std::string_view name = coordinate_system.View();
    if (name == "swiss")
        return 0;
    // A flat system shares the code of longitude and latitude.
    if (name == "lonlat" || name == "flat")
        return 2;
    return 1;
}

qzsimulator_scenery_place_simple qzsimulator_scenery_place::ConvertToSimple() const
{
    qzsimulator_scenery_place_simple simple;
    simple.name = sname;
    simple.coordinate_system = coordinate_system;
    simple.autoheight = autoheight;
    simple.geometry = geometry;
    if (!cultivation_files.IsEmpty())
        simple.cultivation = qzstring8u(cultivation_files[0].filename);
    // Reserves only when the objects exceed the room the list already has, so small lists stay in
    // their inline storage.
    if (objects.Count() > simple.objects.Capacity())
        simple.objects.Reserve(objects.Count());
    for (const qzsimulator_scenery_object& object : objects)
        ReplaceLegacyType(simple.objects.Push(object).type);
    return simple;
}

bool LoadSceneryPlace(const qzpath& path, qzsimulator_scenery_place& place)
{
    qz2file file;
    file.root_type_required = true;
    return file.LoadFile(path, {&qzsimulator_scenery_place::GetTypeDescriptor(), &place}, qzstring8u());
}
