// Which object of a place a geometry file is: the first object whose
// geometry name occurs in the path, its type, the ground-collision flag and
// the animated objects' extra folder.
#include "converter/qzplace_membership.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/geometry/geometry_support.h"
#include "tests/support/conversion_context.h"
#include "tests/support/runtime_logfile.h"

namespace {

// One object of the place: its geometry name, its type text and its autoheight override. The cases
// use -1, 0 and 1. On a place without autoheight, an override of 1 gives ground collision in these
// cases, while 0 and -1 do not.
struct object_row {
    const char* geometry;
    const char* type;
    int32_t autoheight_override;
};

// Builds a place from the rows in list order, which the tests rely on because the first match
// wins. Animated entries get only a geometry name.
qzsimulator_scenery_place MakePlace(std::vector<object_row> objects, std::vector<const char*> animated, bool autoheight)
{
    qzsimulator_scenery_place place;
    place.autoheight = autoheight;
    for (const object_row& row : objects) {
        qzsimulator_scenery_object& object = place.objects.Emplace();
        object.geometry = qzstring8u(row.geometry);
        object.type = qzstring8u(row.type);
        object.autoheight_override = row.autoheight_override;
    }
    for (const char* name : animated)
        place.objects_animated.Emplace().geometry = qzstring8u(name);
    return place;
}

// Type texts are matched exactly. 'ground_mesh', 'decal', 'object' and 'object_transparent_atc'
// are recognised and logged as a type line. 'Ground' and 'building' fall back to kPlaceObject and
// log no type line. An object with an empty geometry name is passed over, as the first object of
// the second shed row shows.
TEST(PlaceMembership, ObjectTypesFromTheFirstMatchingObject)
{
    const struct {
        const char* source;
        bool autoheight;
        std::vector<object_row> objects;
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
        // A fresh log per case, so the type-line search sees only this case's output.
        const std::string log = qztest::UseFreshLogFile("place_membership");
        qztest::counted_context counted;
        const qzsimulator_scenery_place place = MakePlace(c.objects, {}, c.autoheight);
        vecn<qzstring8u> known;
        qzplace_membership membership;
        // Nothing is added to known for these non-animated objects, so it must stay empty.
        ASSERT_TRUE(FindPlaceMembership(counted.context, place, qzpath(c.source), known, membership));
        EXPECT_EQ(membership.object_type, c.type);
        EXPECT_EQ(membership.ground_collision, c.ground_collision);
        EXPECT_EQ(counted.counters.errors.load(), 0u);
        EXPECT_EQ(known.Count(), 0u);
        const std::string text = qztest::ReadText(log);
        // An empty expected line means that no 'type =' line may be logged at all.
        if (*c.type_line)
            EXPECT_NE(text.find(c.type_line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("type ="), std::string::npos) << text;
    }
}

// WindSock_02.tgi matches the animated 'windsock' without regard to case. Its folder, with a
// trailing slash, is appended after the 'wall' already in known. The file gets kPlaceObject
// without ground collision, even though its place has autoheight and hall has override 1.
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

    // A path in which no object name occurs returns false, counts one error and leaves known as it
    // was.
    const std::string missing_log = qztest::UseFreshLogFile("place_membership_missing");
    EXPECT_FALSE(FindPlaceMembership(counted.context, place, qzpath("/p/in/fence.tgi"), known, membership));
    EXPECT_EQ(counted.counters.errors.load(), 1u);
    EXPECT_EQ(known.Count(), 2u);
    const std::string text = qztest::ReadText(missing_log);
    const std::string line = "ERROR:  (file '/p/in/fence.tgi' is NOT in tsc file. skipping file. errors=1)\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The message's second newline leaves an empty line.
    const std::string next = text.substr(text.find(line) + line.size());
    // Skips to just past the first colon after the error line and requires the first non-space
    // character there to be that line's newline. The next line is then a prefix with nothing after
    // it.
    EXPECT_EQ(next.substr(next.find(':') + 1).find_first_not_of(' '), next.find('\n') - next.find(':') - 1) << text;
}

// Each object type has a row of flags that decides which conversion steps run for it. A value
// outside the enumeration, 9 here, gets the kPlaceObject row.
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

namespace {

using qzgeotest::MakePatch;

// A triangle with corners (10, 20, 0), (30, 60, 5), (20, 30, 2) and a
// colour of four components per corner.
qzxglpatch ColouredTriangle(const qzvector4f& color)
{
    // Three vertices of seven floats each: position at 0..2 and colour at 3..6.
    qzxglpatch patch = MakePatch(7, {{kAttributeCoord, 0, 3}, {kAttributeColor, 3, 4}}, 3);
    const float corners[3][3] = {{10, 20, 0}, {30, 60, 5}, {20, 30, 2}};
    for (uint32_t v = 0; v < 3; ++v) {
        float* vertex = &patch.vertices[v * 7];
        for (int k = 0; k < 3; ++k)
            vertex[k] = corners[v][k];
        // The comma expressions store the four colour components after the position.
        vertex[3] = color.x, vertex[4] = color.y, vertex[5] = color.z, vertex[6] = color.w;
    }
    // One face whose indices are the three vertices in order.
    patch.num_faces = 1;
    for (uint32_t i : {0u, 1u, 2u})
        patch.index_list.Push(i);
    return patch;
}

// Applies a column-major matrix: m[0..2], m[4..6] and m[8..10] are the images of the x, y and z
// axes, and m[12..14] is the translation. This lets positions before and after preparation be
// compared in world space.
qzvector3d World(const qzmatrix4d& m, const qzvector3f& p)
{
    return qzvector3d(m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
                      m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
                      m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]);
}

// Ground preparation must move the geometry's origin without moving any corner in the world. The
// rotated run sets the first two columns so that local x runs along world y and local y along
// world -x.
TEST(PlaceMembership, GroundGeometryIsRecentredWithItsWorldPositionsKept)
{
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated" : "plain");
        qzxglscene scene;
        qzxglgeometry* geometry = qzgeotest::AddGeometry(scene, 1, "field");
        geometry->patch_list.Push(ColouredTriangle(qzvector4f{0.2f, 0.4f, 0.6f, 0.25f}));
        geometry->matrix.m[12] = 100, geometry->matrix.m[13] = 200, geometry->matrix.m[14] = 3;
        if (rotated) {
            geometry->matrix.m[0] = 0, geometry->matrix.m[1] = 1;
            geometry->matrix.m[4] = -1, geometry->matrix.m[5] = 0;
        }
        const qzmatrix4d before = geometry->matrix;
        std::vector<qzvector3d> world;
        for (uint32_t v = 0; v < 3; ++v)
            world.push_back(World(before, geometry->patch_list[0].GetCoord(v)));

        PreparePlaceGeometry(scene, kPlaceObjectGround);
        // Both runs expect the same new translation (120, 240, 3), whatever the rotation. It is
        // the old (100, 200, 3) plus (20, 40), the middle of the local x and y ranges. The
        // rotation goes into the coordinates instead, as the first corner's numbers below show.
        EXPECT_EQ(geometry->matrix, qzmatrix4d(qzmatrix3d(), qzvector3d(120, 240, 3)));
        const qzxglpatch& patch = geometry->patch_list[0];
        const qzvector3f first = patch.GetCoord(0);
        // Rotated, the corner (10, 20) lies at world (100 - 20, 200 + 10) = (80, 210), and
        // subtracting (120, 240) gives (-40, -30). Plain, it lies at (110, 220) and becomes (-10,
        // -20).
        EXPECT_NEAR(first.x, rotated ? -40 : -10, 1e-4);
        EXPECT_NEAR(first.y, rotated ? -30 : -20, 1e-4);
        for (uint32_t v = 0; v < 3; ++v) {
            const qzvector3d after = World(geometry->matrix, patch.GetCoord(v));
            EXPECT_NEAR(after.x, world[v].x, 1e-4);
            EXPECT_NEAR(after.y, world[v].y, 1e-4);
            EXPECT_NEAR(after.z, world[v].z, 1e-4);
        }
        // Colours became one weight, 1 - alpha.
        EXPECT_FALSE(patch.HasAttribute(kAttributeColor));
        ASSERT_TRUE(patch.HasAttribute(kAttributeWeights));
        EXPECT_EQ(patch.vertex_attrib_size[kAttributeWeights], 1);
        EXPECT_EQ(patch.vf_size, 4);
        // With alpha 0.25, the first vertex's weight is 0.75, stored right after its three
        // coordinates in the four-float layout.
        EXPECT_EQ(patch.vertices[3], 0.75f);
    }
}

TEST(PlaceMembership, WeightsAndDecalCoordinatesByType)
{
    // ground_mesh: (1 - a, r).
    qzxglscene mesh;
    // Colour (0.5, 0, 0, 1) must give weights (1 - 1, 0.5) = (0, 0.5).
    qzgeotest::AddGeometry(mesh, 1, "m")->patch_list.Push(ColouredTriangle(qzvector4f{0.5f, 0, 0, 1}));
    PreparePlaceGeometry(mesh, kPlaceObjectGroundMesh);
    const qzxglpatch& weighted = mesh.geometry_list[0]->patch_list[0];
    ASSERT_EQ(weighted.vertex_attrib_size[kAttributeWeights], 2);
    const int32_t w = weighted.vertex_attrib_offset[kAttributeWeights];
    EXPECT_EQ(weighted.vertices[w], 0.0f);
    EXPECT_EQ(weighted.vertices[w + 1], 0.5f);
    EXPECT_FALSE(weighted.HasAttribute(kAttributeColor));

    // A patch with weights keeps them and its colours.
    qzxglscene kept;
    qzxglpatch with_weights = ColouredTriangle(qzvector4f{0.5f, 0, 0, 1});
    // Offset 6 and size 1 declare a weight attribute on the colour's alpha float. Because a weight
    // is present, ground preparation leaves the colour and the seven-float layout alone.
    with_weights.vertex_attrib_offset[kAttributeWeights] = 6;
    with_weights.vertex_attrib_size[kAttributeWeights] = 1;
    qzgeotest::AddGeometry(kept, 1, "k")->patch_list.Push(static_cast<qzxglpatch&&>(with_weights));
    PreparePlaceGeometry(kept, kPlaceObjectGround);
    EXPECT_TRUE(kept.geometry_list[0]->patch_list[0].HasAttribute(kAttributeColor));
    EXPECT_EQ(kept.geometry_list[0]->patch_list[0].vf_size, 7);

    // Decals: texture coordinates 1 from the new positions; present ones stay.
    qzxglscene decal;
    qzxglgeometry* g = qzgeotest::AddGeometry(decal, 1, "d");
    g->patch_list.Push(ColouredTriangle(qzvector4f{1, 1, 1, 1}));
    qzxglpatch has_uv = ColouredTriangle(qzvector4f{1, 1, 1, 1});
    has_uv.vertex_attrib_offset[kAttributeTexcoord1] = 3;
    has_uv.vertex_attrib_size[kAttributeTexcoord1] = 2;
    g->patch_list.Push(static_cast<qzxglpatch&&>(has_uv));
    // The first patch gets texture coordinates 1 equal to half its new x and y. The second already
    // has them at offset 3 and keeps its floats and layout.
    PreparePlaceGeometry(decal, kPlaceObjectDecal);
    const qzxglpatch& made = g->patch_list[0];
    const int32_t t = made.vertex_attrib_offset[kAttributeTexcoord1];
    ASSERT_EQ(made.vertex_attrib_size[kAttributeTexcoord1], 2);
    EXPECT_EQ(made.vertices[t], 0.5f * made.GetCoord(0).x);
    EXPECT_EQ(made.vertices[t + 1], 0.5f * made.GetCoord(0).y);
    EXPECT_TRUE(made.HasAttribute(kAttributeColor));
    EXPECT_EQ(g->patch_list[1].vertices[3], 1.0f);
    EXPECT_EQ(g->patch_list[1].vf_size, 7);

    // Objects are not prepared.
    qzxglscene object;
    qzxglgeometry* o = qzgeotest::AddGeometry(object, 1, "o");
    o->patch_list.Push(ColouredTriangle(qzvector4f{1, 1, 1, 1}));
    o->matrix.m[12] = 7;
    // A plain object keeps its translation of 7 and its corner at x = 10.
    PreparePlaceGeometry(object, kPlaceObject);
    EXPECT_EQ(o->matrix.m[12], 7);
    EXPECT_EQ(o->patch_list[0].GetCoord(0).x, 10.0f);
}

}  // namespace
