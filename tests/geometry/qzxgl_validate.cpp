// The patch check every geometric step relies on, and dropping what fails
// it from a loaded scene.
#include "geometry/qzxgl_validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "tests/geometry/geometry_support.h"
#include "tests/support/runtime_logfile.h"

using namespace qzgeotest;

namespace {

// A triangle patch changed by `change`, and the rule a check names for it.
struct patch_rule_row {
    // Label streamed into every failure message, so a failing row can be found in the table.
    const char* name;
    // Applied to a fresh TrianglePatch() and never to the result of an earlier row.
    std::function<void(qzxglpatch&)> change;
    const char* rule;  // null: valid
};

// Each row rebuilds its patch from TrianglePatch(), so changes never add up across rows. A null
// expected rule asks for a null result. Any other expected rule is compared as text with
// EXPECT_STREQ, not as a pointer.
void ExpectPatchRules(std::initializer_list<patch_rule_row> rows,
                      const std::function<const char*(const qzxglpatch&)>& check)
{
    for (const patch_rule_row& r : rows) {
        qzxglpatch p = TrianglePatch();
        r.change(p);
        const char* rule = check(p);
        // The streamed rule only appears in a failure message, which gtest builds when the check
        // did return a rule.
        if (r.rule == nullptr)
            EXPECT_EQ(rule, nullptr) << r.name << ": " << rule;
        else
            EXPECT_STREQ(rule, r.rule) << r.name;
    }
}

// Each row names the first rule ValidatePatch reports for one change to a fresh triangle, or
// expects null where the change leaves the patch acceptable.
TEST(XglValidate, EachRuleOfThePatchCheck)
{
    ExpectPatchRules(
        {
            {"valid triangle", [](qzxglpatch&) {}, nullptr},
            {"empty patch with a layout", [](qzxglpatch& p) { p = qzxglpatch(); }, nullptr},
            {"empty patch with faces counted",
             [](qzxglpatch& p) {
                 // Replacing the whole patch clears the layout, vertices and indices. Setting
                 // num_faces alone on top of that still passes both checks.
                 p = qzxglpatch();
                 p.num_faces = 7;
             },
             nullptr},
            {"vf_size 0 with vertex floats", [](qzxglpatch& p) { p.vf_size = 0; }, "vertex size below 1"},
            {"negative vf_size", [](qzxglpatch& p) { p.vf_size = -3; }, "vertex size below 1"},
            {"size 5", [](qzxglpatch& p) { p.vertex_attrib_size[kAttributeCoord] = 5; },
             "attribute with more than 4 components"},
            {"offset + size > vf_size",
             [](qzxglpatch& p) {
                 // TrianglePatch has a vertex size of 3, so offset 2 plus size 2 ends at float 4,
                 // one past the vertex.
                 p.vertex_attrib_offset[kAttributeTexcoord0] = 2;
                 p.vertex_attrib_size[kAttributeTexcoord0] = 2;
             },
             "attribute beyond the vertex size"},
            {"huge offset",
             [](qzxglpatch& p) {
                 // INT32_MAX plus 3 lies outside int32, yet the row still expects the same rule as
                 // an ordinary overrun.
                 p.vertex_attrib_offset[kAttributeNormal] = INT32_MAX;
                 p.vertex_attrib_size[kAttributeNormal] = 3;
             },
             "attribute beyond the vertex size"},
            {"absent attribute with a wild size",
             [](qzxglpatch& p) {
                 // An offset of -1 marks the attribute as absent, so its size is not looked at,
                 // even 99.
                 p.vertex_attrib_offset[kAttributeNormal] = -1;
                 p.vertex_attrib_size[kAttributeNormal] = 99;
             },
             nullptr},
            // Placed, but with a negative size: the layout steps would walk
            // backwards out of the vertex (size 0 stays an absent attribute).
            {"placed colour of size -1",
             [](qzxglpatch& p) {
                 p.vertex_attrib_offset[kAttributeColor] = 0;
                 p.vertex_attrib_size[kAttributeColor] = -1;
             },
             "attribute with a negative size"},
            {"placed normal of size INT32_MIN",
             [](qzxglpatch& p) {
                 p.vertex_attrib_offset[kAttributeNormal] = 2;
                 p.vertex_attrib_size[kAttributeNormal] = INT32_MIN;
             },
             "attribute with a negative size"},
            {"placed attribute of size 0",
             [](qzxglpatch& p) {
                 // With size 0 the attribute counts as absent even though its offset is 3.
                 p.vertex_attrib_offset[kAttributeWeights] = 3;
                 p.vertex_attrib_size[kAttributeWeights] = 0;
             },
             nullptr},
            {"absent attribute with a negative size",
             [](qzxglpatch& p) {
                 p.vertex_attrib_offset[kAttributeNormal] = -1;
                 p.vertex_attrib_size[kAttributeNormal] = -4;
             },
             nullptr},
            {"coord of 2", [](qzxglpatch& p) { p.vertex_attrib_size[kAttributeCoord] = 2; },
             "no position of 3 components"},
            {"no coord", [](qzxglpatch& p) { p.vertex_attrib_offset[kAttributeCoord] = -1; },
             "no position of 3 components"},
            {"index = vertex count", [](qzxglpatch& p) { p.index_list[1] = 3; }, "index beyond the vertex count"},
            {"index list < 3 x num_faces", [](qzxglpatch& p) { p.num_faces = 2; },
             "index list shorter than 3 per face"},
            {"num_faces 0xFFFFFFFF with a list", [](qzxglpatch& p) { p.num_faces = 0xFFFFFFFF; },
             "index list shorter than 3 per face"},
            {"indices past 3 x num_faces are not looked at", [](qzxglpatch& p) { p.index_list.Push(77); }, nullptr},
            {"strips without a list",
             [](qzxglpatch& p) {
                 // The strip list includes the value 0xFFFFFFFF, and the check does not report it
                 // as an index beyond the vertex count.
                 p.index_list.Clear();
                 for (uint32_t i : {0u, 1u, 2u, 0xFFFFFFFFu, 2u})
                     p.strip_index_list.Push(i);
             },
             nullptr},
            {"strip index past the end", [](qzxglpatch& p) { p.strip_index_list.Push(3); },
             "strip index beyond the vertex count"},
            {"indices without vertices", [](qzxglpatch& p) { p.vertices.Clear(); }, "index beyond the vertex count"},
        },
        [](const qzxglpatch& p) { return ValidatePatch(p); });
}

// What a loader asks beyond the steps' check: no indices past the faces
// counted, which the steps would leave out without a word.
TEST(XglValidate, LoadedPatchesHoldNoIndicesPastTheirFaces)
{
    // Same table helper, but each patch goes through ModelPatchLayout before ValidateLoadedPatch.
    // Unlike ValidatePatch, this check also rejects indices left over past 3 × num_faces.
    ExpectPatchRules(
        {
            {"valid triangle", [](qzxglpatch&) {}, nullptr},
            {"0 faces over 3 indices", [](qzxglpatch& p) { p.num_faces = 0; }, "index list longer than 3 per face"},
            {"one index past the face", [](qzxglpatch& p) { p.index_list.Push(0); },
             "index list longer than 3 per face"},
            {"a second triangle not counted",
             [](qzxglpatch& p) {
                 // Three more indices while num_faces stays 1 make 6 indices for 1 face, which is
                 // too long for a loaded patch.
                 for (uint32_t i : {2u, 1u, 0u})
                     p.index_list.Push(i);
             },
             "index list longer than 3 per face"},
            {"the other way round", [](qzxglpatch& p) { p.num_faces = 2; }, "index list shorter than 3 per face"},
            {"strips without a list, faces counted",
             [](qzxglpatch& p) {
                 // With only strips, num_faces is not compared against the strip length.
                 p.index_list.Clear();
                 for (uint32_t i : {0u, 1u, 2u})
                     p.strip_index_list.Push(i);
             },
             nullptr},
            {"empty patch with faces counted",
             [](qzxglpatch& p) {
                 p = qzxglpatch();
                 p.num_faces = 7;
             },
             nullptr},
        },
        [](const qzxglpatch& p) { return ValidateLoadedPatch(ModelPatchLayout(p)); });
}

TEST(XglValidate, CollisionMeshRules)
{
    // An empty mesh, with no points and no indices, is accepted.
    qzxglmesh mesh;
    EXPECT_EQ(ValidateCollisionMesh(mesh), nullptr);
    for (int i = 0; i < 3; ++i)
        mesh.point_list.Push(qzvector3f());
    for (uint32_t i : {0u, 1u, 2u})
        mesh.face_indices_list.Push(i);
    EXPECT_EQ(ValidateCollisionMesh(mesh), nullptr);
    // Four indices are not a whole number of triangles.
    mesh.face_indices_list.Push(0);
    EXPECT_STREQ(ValidateCollisionMesh(mesh), "index count not a multiple of 3");
    mesh.face_indices_list.Push(1);
    // Six indices make two whole triangles, but index 3 is out of range for 3 points.
    mesh.face_indices_list.Push(3);
    EXPECT_STREQ(ValidateCollisionMesh(mesh), "index beyond the point count");
}

// Checks that one scene pass drops every invalid part, keeps the empty patch, and writes exactly
// one log error line.
TEST(XglValidate, DropInvalidPatchesLogsOnceAndKeepsTheRest)
{
    const std::string log = qztest::UseFreshLogFile("xgl_drop");
    qzxglscene scene;
    qzxglgeometry* a = AddGeometry(scene, 1, "alpha");
    a->patch_list.Push(TrianglePatch());
    a->patch_list.Push(qzxglpatch());  // empty: kept, not counted
    a->patch_list.Push(TrianglePatch());
    // Index 9 with 3 vertices makes patch 2 of 'alpha' the first invalid part, and the log line
    // names it.
    a->patch_list[2].index_list[0] = 9;
    a->patch_list.Push(TrianglePatch(4));
    // A null geometry entry in the list is passed over without counting or failing.
    scene.geometry_list.Push(nullptr);
    qzxglgeometry* b = AddGeometry(scene, 2, "beta");
    b->patch_list.Push(TrianglePatch());
    // A vertex size of 0 makes beta's only patch invalid.
    b->patch_list[0].vf_size = 0;
    b->mesh_collision.point_list.Push(qzvector3f());
    // One point with one index is not a multiple of 3, so the collision mesh is also invalid and
    // is emptied.
    b->mesh_collision.face_indices_list.Push(0);

    test_context t;
    // Three parts are counted: alpha's patch 2, beta's patch 0 and beta's collision mesh.
    EXPECT_EQ(DropInvalidPatches(t.context, scene, qzpath("in/x.qzb")), 3u);
    EXPECT_EQ(t.Errors(), 1u);
    ASSERT_EQ(a->patch_list.Count(), 3u);
    EXPECT_TRUE(IsPatchEmpty(a->patch_list[1]));
    EXPECT_EQ(a->patch_list[2].vertices.Count(), 12u);  // the 4-vertex patch moved down
    EXPECT_TRUE(b->patch_list.IsEmpty());
    EXPECT_TRUE(b->mesh_collision.point_list.IsEmpty());
    EXPECT_TRUE(b->mesh_collision.face_indices_list.IsEmpty());
    EXPECT_EQ(ErrorLines(log), "(invalid geometry data in 'in/x.qzb': 3 parts left out; "
                               "first: geometry 'alpha', patch 2: index beyond the vertex count)\n");

    // A clean scene: nothing logged, nothing counted.
    EXPECT_EQ(DropInvalidPatches(t.context, scene, qzpath("in/x.qzb")), 0u);
    // The second pass finds nothing to drop, so the error count stays 1.
    EXPECT_EQ(t.Errors(), 1u);
}

}  // namespace
