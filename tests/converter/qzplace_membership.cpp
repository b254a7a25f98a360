// Which object of a place a geometry file is: the first object whose
// geometry name occurs in the path, its type, the ground-collision flag and
// the animated objects' extra folder.
#include "converter/qzplace_membership.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/conversion_context.h"
#include "tests/support/runtime_logfile.h"

namespace {

struct object_spec {
    const char* geometry;
    const char* type;
    int32_t autoheight_override;
};

qzsimulator_scenery_place MakePlace(std::vector<object_spec> objects, std::vector<const char*> animated,
                                    bool autoheight)
{
    qzsimulator_scenery_place place;
    place.autoheight = autoheight;
    for (const object_spec& spec : objects) {
        qzsimulator_scenery_object& object = place.objects.Emplace();
        object.geometry = qzstring8u(spec.geometry);
        object.type = qzstring8u(spec.type);
        object.autoheight_override = spec.autoheight_override;
    }
    for (const char* name : animated)
        place.objects_animated.Emplace().geometry = qzstring8u(name);
    return place;
}

TEST(PlaceMembership, ObjectTypesFromTheFirstMatchingObject)
{
    const struct {
        const char* source;
        bool autoheight;
        std::vector<object_spec> objects;
        qzplace_object_type type;
        bool ground_collision;
        const char* type_line;  // "" for none
    } cases[] = {
        // The first object in list order whose name occurs in the path wins.
        {"/p/in/hangar_door.tgi",
         false,
         {{"hangar", "ground_mesh", -1}, {"hangar_door", "decal", -1}},
         kPlaceObjectGroundMesh,
         false,
         "    type = 'ground_mesh'\n"},
        {"/p/in/hangar_door.tgi",
         false,
         {{"hangar_door", "decal", -1}, {"hangar", "ground", -1}},
         kPlaceObjectDecal,
         false,
         "    type = 'decal'\n"},
        // Names match case-insensitively; type texts do not.
        {"/p/in/tower.tgi", false, {{"Tower", "Ground", -1}}, kPlaceObject, false, ""},
        {"/p/in/shed.tgi", false, {{"shed", "building", 1}}, kPlaceObject, true, ""},
        {"/p/in/shed.tgi",
         false,
         {{"", "ground", 1}, {"shed", "object", 0}},
         kPlaceObject,
         false,
         "    type = 'object'\n"},
        {"/p/in/tank.tgi",
         false,
         {{"tank", "object_transparent_atc", -1}},
         kPlaceObjectTransparentAtc,
         false,
         "    type = 'object_transparent_atc'\n"},
        // A place on the ground: no ground collision.
        {"/p/in/field.tgi", true, {{"field", "ground", -1}}, kPlaceObjectGround, true, "    type = 'ground'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string log = qztest::UseFreshLogFile("place_membership");
        qztest::counted_context counted;
        const qzsimulator_scenery_place place = MakePlace(c.objects, {}, c.autoheight);
        vecn<qzstring8u> known;
        qzplace_membership membership;
        ASSERT_TRUE(FindPlaceMembership(counted.context, place, qzpath(c.source), known, membership));
        EXPECT_EQ(membership.object_type, c.type);
        EXPECT_EQ(membership.ground_collision, c.ground_collision);
        EXPECT_EQ(counted.counters.errors.load(), 0u);
        EXPECT_EQ(known.Count(), 0u);
        const std::string text = qztest::ReadText(log);
        if (*c.type_line)
            EXPECT_NE(text.find(c.type_line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("type ="), std::string::npos) << text;
    }
}

TEST(PlaceMembership, AnimatedObjectsAddTheirFolderAndOthersAreSkipped)
{
    const std::string log = qztest::UseFreshLogFile("place_membership_animated");
    qztest::counted_context counted;
    const qzsimulator_scenery_place place = MakePlace({{"hall", "ground", 1}}, {"", "windsock"}, true);
    vecn<qzstring8u> known;
    known.Push(qzstring8u("wall"));
    qzplace_membership membership;
    ASSERT_TRUE(FindPlaceMembership(counted.context, place, qzpath("/p/in/anim/WindSock_02.tgi"), known, membership));
    EXPECT_EQ(membership.object_type, kPlaceObject);
    EXPECT_FALSE(membership.ground_collision);
    ASSERT_EQ(known.Count(), 2u);
    EXPECT_EQ(std::string(known[1].View()), "/p/in/anim/");
    EXPECT_NE(qztest::ReadText(log).find("additional folder = /p/in/anim/\n"), std::string::npos);

    const std::string missing_log = qztest::UseFreshLogFile("place_membership_missing");
    EXPECT_FALSE(FindPlaceMembership(counted.context, place, qzpath("/p/in/fence.tgi"), known, membership));
    EXPECT_EQ(counted.counters.errors.load(), 1u);
    EXPECT_EQ(known.Count(), 2u);
    const std::string text = qztest::ReadText(missing_log);
    const std::string line = "ERROR:  (file '/p/in/fence.tgi' is NOT in tsc file. skipping file. errors=1)\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The message's second newline leaves an empty line.
    const std::string next = text.substr(text.find(line) + line.size());
    EXPECT_EQ(next.substr(next.find(':') + 1).find_first_not_of(' '), next.find('\n') - next.find(':') - 1) << text;
}

TEST(PlaceMembership, TypeRowsDecideTheSteps)
{
    EXPECT_TRUE(GetPlaceObjectTypeRow(kPlaceObjectGround).ground_materials);
    EXPECT_FALSE(GetPlaceObjectTypeRow(kPlaceObjectGround).patch_checks);
    EXPECT_EQ(GetPlaceObjectTypeRow(kPlaceObjectGroundMesh).weights_from_color, 2);
    EXPECT_TRUE(GetPlaceObjectTypeRow(kPlaceObjectDecal).decal_texcoords);
    EXPECT_EQ(GetPlaceObjectTypeRow(kPlaceObjectDecal).collision, qzplace_collision::kNone);
    EXPECT_TRUE(GetPlaceObjectTypeRow(kPlaceObject).lights);
    EXPECT_FALSE(GetPlaceObjectTypeRow(kPlaceObjectXref).plants);
    EXPECT_EQ(GetPlaceObjectTypeRow(static_cast<qzplace_object_type>(9)).type, kPlaceObject);
}

}  // namespace
