// Merging scenes (id shifts, material ids, placements, relinking) and
// resolving geometry references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/qzxgl_model.h"
#include "tests/geometry/geometry_support.h"

using namespace qzgeotest;

namespace {

// A scene B: one geometry of id `id` with patches of material ids -1, 0, 1,
// a reference to it and two materials.
void FillOther(qzxglscene& b, int32_t id)
{
    // The patch ids cover a negative id and both valid indices into B's two materials.
    qzxglgeometry* g = AddGeometry(b, id, "b");
    for (int32_t material : {-1, 0, 1}) {
        g->patch_list.Push(TrianglePatch());
        g->patch_list.Back().material_id = material;
    }
    // The reference points at g and carries its id, so a merge must shift ref_id along with the
    // geometry's id.
    b.reference_geometry_list.Emplace(qzstring8u("rb"), qzmatrix4d(), g, id, qzstring8u("b"));
    b.material_list.Emplace().name = qzstring8u("b0");
    b.material_list.Emplace().name = qzstring8u("b1");
}

TEST(XglScene, MergeShiftsIdsPastTheHighest)
{
    // Each row gives A's highest geometry id, B's geometry id and the id expected after merging.
    struct row {
        int32_t highest;  // of scene A
        int32_t other_id;
        int32_t expected_id;
    } rows[] = {
        {0, 0, 1002},
        {5, 0, 1012},
        {999, 0, 2000},
        {1500, 0, 3002},
        {7, 3, 1019},
        // Near the top of int32 the sum is kept modulo 2^32.
        {INT32_MAX - 5, 0,
         static_cast<int32_t>(int64_t{INT32_MAX} - 5 + 1001 + (int64_t{INT32_MAX} - 5 + 1001) % 1000)},
        {INT32_MAX, INT32_MAX,
         static_cast<int32_t>(int64_t{INT32_MAX} * 2 + 1001 + (int64_t{INT32_MAX} + 1001) % 1000)},
    };
    // Expected ids follow other_id + highest + 1001 + (highest + 1001) % 1000: for highest 7 and
    // other_id 3, 7 + 1001 = 1008, plus 8 is 1016, plus 3 is 1019. A's geometry at -4 never sets
    // the highest.
    for (const row& r : rows) {
        qzxglscene a;
        AddGeometry(a, -4, "low");
        AddGeometry(a, r.highest, "a");
        a.material_list.Emplace().name = qzstring8u("a0");
        qzxglscene b;
        FillOther(b, r.other_id);

        a.Merge(b);
        ASSERT_EQ(a.geometry_list.Count(), 3u);
        EXPECT_EQ(a.geometry_list[2]->id, r.expected_id) << r.highest;
        ASSERT_EQ(a.reference_geometry_list.Count(), 1u);
        EXPECT_EQ(a.reference_geometry_list[0].ref_id, r.expected_id) << r.highest;
        // The reference's pointer must follow B's geometry into A's list.
        EXPECT_EQ(a.reference_geometry_list[0].geometry, a.geometry_list[2]);
    }
}

TEST(XglScene, MergeIntoAnEmptySceneKeepsIdsAndTakesTheLists)
{
    qzxglscene a;
    qzxglscene b;
    FillOther(b, 12);
    // Pointers are kept to show the merge moves the same objects rather than copying them.
    qzxglgeometry* g = b.geometry_list[0];
    const qzxglmaterial* first_material = b.material_list.Data();

    a.Merge(b);
    ASSERT_EQ(a.geometry_list.Count(), 1u);
    EXPECT_EQ(a.geometry_list[0], g);
    EXPECT_EQ(g->id, 12);
    // Into an empty scene nothing shifts: the geometry id and the patch material ids stay as B had
    // them.
    EXPECT_EQ(g->patch_list[0].material_id, -1);
    EXPECT_EQ(g->patch_list[1].material_id, 0);
    EXPECT_EQ(g->patch_list[2].material_id, 1);
    EXPECT_EQ(a.material_list.Data(), first_material);  // taken over, not copied
    // Material pointers are set from the ids against A's list after the merge; -1 gives null.
    EXPECT_EQ(g->patch_list[0].material, nullptr);
    EXPECT_EQ(g->patch_list[1].material, &a.material_list[0]);
    EXPECT_EQ(g->patch_list[2].material, &a.material_list[1]);
    EXPECT_EQ(a.reference_geometry_list[0].ref_id, 12);

    EXPECT_TRUE(b.geometry_list.IsEmpty());
    EXPECT_TRUE(b.material_list.IsEmpty());
    EXPECT_TRUE(b.reference_geometry_list.IsEmpty());
}

// Copies allocate exactly: the geometry array a merge leaves holds the
// merged count, whatever room the other scene had reserved.
TEST(XglScene, MergeLeavesTheGeometryArrayAtTheExactCount)
{
    // Each row gives the counts and reserved room of A and B, the capacity expected afterwards,
    // and whether A should end up with B's own block.
    struct row {
        const char* what;
        uint64_t a_count;
        uint64_t a_reserved;
        uint64_t b_count;
        uint64_t b_reserved;
        uint64_t expected_capacity;
        bool takes_b_block;
    } rows[] = {
        {"empty A, B loaded with room to spare", 0, 0, 3, 1024, 3, false},
        {"empty A with a block, B with room to spare", 0, 16, 2, 1024, 2, false},
        {"empty A, B without spare room", 0, 0, 2, 2, 2, true},
        {"empty A, empty B with a block", 0, 0, 0, 1024, 0, false},
        {"both empty, no blocks", 0, 0, 0, 0, 0, false},
        {"A short of room grows to the sum", 2, 2, 3, 1024, 5, false},
        {"A with room keeps its block", 2, 40, 3, 1024, 40, false},
    };
    // Traced: an empty A with B holding 3 of 1024 ends at a fresh block of exactly 3; only when B
    // has no spare room, 2 of 2, does A take B's block as it is; A at 2 of 2 grows to exactly 5,
    // while A with room for 40 keeps it.
    for (const row& r : rows) {
        qzxglscene a;
        a.geometry_list.Reserve(r.a_reserved);
        for (uint64_t i = 0; i < r.a_count; ++i)
            AddGeometry(a, static_cast<int32_t>(i), "a");
        qzxglscene b;
        b.geometry_list.Reserve(r.b_reserved);
        std::vector<qzxglgeometry*> moved;
        for (uint64_t i = 0; i < r.b_count; ++i)
            moved.push_back(AddGeometry(b, static_cast<int32_t>(i), "b"));
        // B's block address is noted before the merge to tell taking it over from copying it.
        qzxglgeometry* const* b_block = b.geometry_list.begin();

        a.Merge(b);
        ASSERT_EQ(a.geometry_list.Count(), r.a_count + r.b_count) << r.what;
        EXPECT_EQ(a.geometry_list.Capacity(), r.expected_capacity) << r.what;
        if (r.expected_capacity == 0) {
            // Nothing to hold means no block at all, even when B had reserved one.
            EXPECT_EQ(a.geometry_list.begin(), nullptr) << r.what;
        }
        if (r.takes_b_block) {
            EXPECT_EQ(a.geometry_list.begin(), b_block) << r.what;
        }
        for (size_t i = 0; i < moved.size(); ++i)
            EXPECT_EQ(a.geometry_list[r.a_count + i], moved[i]) << r.what;
        EXPECT_TRUE(b.geometry_list.IsEmpty()) << r.what;
    }
}

TEST(XglScene, MergeShiftsMaterialIdsAndRelinksEveryPatch)
{
    qzxglscene a;
    qzxglgeometry* ga = AddGeometry(a, 1, "a");
    ga->patch_list.Push(TrianglePatch());
    // Id 2 names A's third material, whose address must be refreshed once the list grows.
    ga->patch_list[0].material_id = 2;
    for (const char* name : {"a0", "a1", "a2"})
        a.material_list.Emplace().name = qzstring8u(name);
    a.virtual_geometry_list.Emplace().name = qzstring8u("va");

    qzxglscene b;
    FillOther(b, 0);
    // A null entry from B must be carried over as it is.
    b.geometry_list.Push(nullptr);
    b.virtual_geometry_list.Emplace().name = qzstring8u("vb");
    b.geometry_list[0]->patch_list.Back().material_id = 7;  // names no material of B

    a.Merge(b);
    ASSERT_EQ(a.material_list.Count(), 5u);
    EXPECT_EQ(Str(a.material_list[3].name), "b0");
    EXPECT_EQ(Str(a.material_list[4].name), "b1");
    const qzxglgeometry* gb = a.geometry_list[1];
    EXPECT_EQ(gb->patch_list[0].material_id, -1);  // negative ids stay
    // B's ids are shifted by A's material count of 3: 0 becomes 3, and 7 becomes 10.
    EXPECT_EQ(gb->patch_list[1].material_id, 3);
    EXPECT_EQ(gb->patch_list[2].material_id, 10);
    EXPECT_EQ(gb->patch_list[0].material, nullptr);
    EXPECT_EQ(gb->patch_list[1].material, &a.material_list[3]);
    EXPECT_EQ(gb->patch_list[2].material, nullptr);  // outside the list
    // A's own patches point into the grown list.
    EXPECT_EQ(ga->patch_list[0].material, &a.material_list[2]);
    // B's null geometry is kept and lands last.
    EXPECT_EQ(a.geometry_list.Count(), 3u);
    EXPECT_EQ(a.geometry_list[2], nullptr);
    ASSERT_EQ(a.virtual_geometry_list.Count(), 2u);
    EXPECT_EQ(Str(a.virtual_geometry_list[1].name), "vb");
    // Virtual geometries are appended after A's own and taken out of B.
    EXPECT_TRUE(b.virtual_geometry_list.IsEmpty());
}

TEST(XglScene, UnresolvedReferencesLeaveByTheLastMovingIn)
{
    struct row {
        // Each row lists the ref_ids of references r0, r1 and so on, and the names expected to
        // remain in order; only ids 1 and 2 match a geometry.
        std::vector<int32_t> ref_ids;
        std::vector<std::string> left;
    } rows[] = {
        {{1, 9, 2}, {"r0", "r2"}},
        {{9}, {}},
        {{9, 1, 2, 8}, {"r2", "r1"}},
        {{1, 2}, {"r0", "r1"}},
    };
    // Traced for 9, 1, 2, 8: r0 fails, so the last reference, r3, moves into its place; r3 fails
    // too, so r2 moves in, leaving r2, r1.
    for (const row& r : rows) {
        qzxglscene s;
        AddGeometry(s, 1, "one");
        // The null entry between the two geometries must be skipped while matching ids.
        s.geometry_list.Push(nullptr);
        AddGeometry(s, 2, "two");
        for (size_t i = 0; i < r.ref_ids.size(); ++i) {
            const char name[3] = {'r', static_cast<char>('0' + i), 0};
            // Each reference starts without a geometry pointer, so resolving must set it from
            // ref_id.
            s.reference_geometry_list.Emplace(qzstring8u(name), qzmatrix4d(), nullptr, r.ref_ids[i], qzstring8u());
        }
        s.ResolveReferences();
        std::vector<std::string> left;
        for (const qzxglgeometry_reference& ref : s.reference_geometry_list) {
            left.push_back(Str(ref.name));
            // Every reference that remains must point at the geometry whose id equals its ref_id.
            ASSERT_NE(ref.geometry, nullptr);
            EXPECT_EQ(ref.geometry->id, ref.ref_id);
        }
        EXPECT_EQ(left, r.left);
    }
}

}  // namespace
