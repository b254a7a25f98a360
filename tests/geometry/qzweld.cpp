// Welding the vertices of a patch, against the plain rule kept here as the
// oracle.
#include "geometry/qzweld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "tests/geometry/geometry_support.h"
#include "tests/geometry/patch_support.h"

using namespace qzgeotest;
using namespace qzpatchtest;

namespace {

// Layout of the table's patches: coord 0-2, normal 3-5, texcoord0 6-7, color
// 8-11, weights 12-13, and float 14 that no attribute covers.
constexpr int32_t kFullSize = 15;

// Default floats for one vertex, in the layout above: position (1, 2, 3), normal (0, 0, 1),
// texcoord0 (0.5, 0.25), color (0.1, 0.2, 0.3, 1), weights (0.5, 0.5) and 7 in the uncovered
// float. Each test starts from these values and changes only the floats it studies.
struct full_vertex {
    float f[kFullSize] = {1, 2, 3, 0, 0, 1, 0.5f, 0.25f, 0.1f, 0.2f, 0.3f, 1, 0.5f, 0.5f, 7};
};

// Builds a patch of kFullSize floats per vertex with five attributes at the offsets of the layout,
// then appends the given vertices in order, so vertex i occupies floats 15 * i to 15 * i + 14.
qzxglpatch FullPatch(const std::vector<full_vertex>& vertices)
{
    qzxglpatch patch = MakePatch(kFullSize,
                                 {{kAttributeCoord, 0, 3},
                                  {kAttributeNormal, 3, 3},
                                  {kAttributeTexcoord0, 6, 2},
                                  {kAttributeColor, 8, 4},
                                  {kAttributeWeights, 12, 2}},
                                 0);
    for (const full_vertex& v : vertices)
        patch.vertices.Append(v.f, kFullSize);
    return patch;
}

// The plain rule: each vertex compared, in kept order, with the kept
// vertices of its own cell; the first equal one wins.
void WeldLiterally(qzxglpatch& patch)
{
    // With no index list there are no faces to rebuild, so the patch stays exactly as it is.
    // StripOnly in PatchesWithoutListOrFailingTheCheckStayAsTheyAre expects the same of
    // WeldPatchVertices.
    if (patch.index_list.IsEmpty())
        return;
    // Comparison and hashing work on the unpacked per-attribute components, not on the raw floats
    // of the patch.
    vecn<qzweld_vertex> all = UnpackWeldVertices(patch);
    vecn<qzweld_vertex> kept;
    // Different cells can share a hash, which is why a candidate must also pass same_cell before
    // it can join.
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;  // hash -> kept indices
    std::vector<int32_t> map(all.Count());
    // Two vertices can join only when all three position components fall in the same WeldCell. For
    // example, x = 0.09999 and x = 0.10001 are only 0.00002 apart, but they fall in cells 0 and 1,
    // so they never weld.
    auto same_cell = [](const qzweld_vertex& a, const qzweld_vertex& b) {
        for (int c = 0; c < 3; ++c) {
            if (WeldCell(a.attribute[kAttributeCoord][c]) != WeldCell(b.attribute[kAttributeCoord][c]))
                return false;
        }
        return true;
    };
    // Vertices are visited in input order, so the first vertex of each group is the one kept. Kept
    // indices also rise in order of first appearance.
    for (uint64_t i = 0; i < all.Count(); ++i) {
        // This is the index the vertex takes if nothing kept equals it. It equals kept.Count()
        // because kept grows by exactly one for each new vertex.
        all[i].index = static_cast<int32_t>(kept.Count());
        // operator[] creates an empty list the first time a hash is seen.
        std::vector<int32_t>& cell = cells[HashWeldVertex(all[i])];
        int32_t joined = -1;
        // The cell list is scanned in insertion order, so when several kept vertices match, the
        // earliest one wins.
        for (int32_t w : cell) {
            if (same_cell(all[i], kept[w]) && WeldVerticesEqual(all[i], kept[w])) {
                joined = w;
                break;
            }
        }
        if (joined >= 0) {
            map[i] = joined;
            continue;
        }
        map[i] = all[i].index;
        cell.push_back(all[i].index);
        kept.Push(all[i]);
    }
    // Only the first 3 * num_faces indices are read, so any tail beyond them is dropped. A
    // triangle is skipped when two of its corners map to the same kept vertex; this includes
    // triangles that were already degenerate.
    vecn<uint32_t> faces;
    for (uint64_t f = 0; f < patch.num_faces; ++f) {
        const int32_t a = map[patch.index_list[3 * f]];
        const int32_t b = map[patch.index_list[3 * f + 1]];
        const int32_t c = map[patch.index_list[3 * f + 2]];
        if (a == b || b == c || a == c)
            continue;
        faces.Push(a);
        faces.Push(b);
        faces.Push(c);
    }
    // Writes the kept vertices back with the patch's own vertex size and attribute layout. The
    // tests expect floats that no attribute covers to come back as 0.
    PackWeldVertices(kept, patch.vf_size, patch.vertex_attrib_size, patch.vertex_attrib_offset, patch.vertices);
    patch.index_list.Clear();
    patch.index_list.Append(faces);
    patch.num_faces = static_cast<uint32_t>(faces.Count() / 3);
    // The strip list is replaced by a new empty vector, which also gives up its capacity.
    // CollapsedTrianglesAreDroppedAndStripsReleased checks the capacity.
    patch.strip_index_list = vecn<uint32_t>();
}

// The hash depends only on the three position cells. Rows 3 and 4 (±0.00004) fall in cell 0 on
// every axis, so they share one hash, and the values written into coordinate component 3 and the
// normal leave it unchanged.
TEST(Weld, HashOfTheCellMatchesGoldenValues)
{
    struct row {
        double x, y, z;
        uint64_t hash;
    } rows[] = {
        {1, 2, 3, 0xcc9f6d024a0dd5aeull},
        {0.15f, -0.25f, 1, 0x35281f70959958c2ull},  // cell (1, -2, 10)
        {0.00004f, 0, 0, 0x244961a7447a1e8cull},
        {-0.00004f, 0, 0, 0x244961a7447a1e8cull},
    };
    for (const row& r : rows) {
        qzweld_vertex v;
        v.attribute[kAttributeCoord][0] = r.x;
        v.attribute[kAttributeCoord][1] = r.y;
        v.attribute[kAttributeCoord][2] = r.z;
        v.attribute[kAttributeCoord][3] = 99;  // not hashed
        v.attribute[kAttributeNormal][0] = 5;  // not hashed
        EXPECT_EQ(HashWeldVertex(v), r.hash) << r.x << " " << r.y << " " << r.z;
    }
}

TEST(Weld, CellTruncatesTowardZeroAndClamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows show the cell is value * 10 truncated toward zero and clamped to int32. For
    // example, 0.1 gives 1 but 0.099999 gives 0; -0.25 gives -2, not -3; 214748364.6 gives
    // 2147483646, while 214748364.7 reaches INT32_MAX. NaN gives 0.
    struct row {
        double value;
        int32_t cell;
    } rows[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.099999, 0},
        {-0.099999, 0},
        {0.1, 1},
        {-0.25, -2},
        {0.15f, 1},
        {nan, 0},
        {1e30, INT32_MAX},
        {-1e30, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {214748364.7, INT32_MAX},
        {-214748364.8, INT32_MIN},
        {214748364.6, 2147483646},
    };
    for (const row& r : rows)
        EXPECT_EQ(WeldCell(r.value), r.cell) << r.value;
}

TEST(Weld, EdgeCasesOfTheTolerances)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows bracket each tolerance. Position welds at 0.00005 apart but not at 0.00011, the
    // normal at 0.019 but not 0.021, color at 0.0009 but not 0.0011, and weights at 0.0004 but not
    // 0.0006. Texcoords weld only when equal, with -0 and +0 counted as equal. A float outside
    // every attribute is ignored.
    struct row {
        const char* name;
        std::function<void(full_vertex&)> change;  // applied to vertex 1, a copy of vertex 0
        bool welds;
    } rows[] = {
        {"identical", [](full_vertex&) {}, true},
        {"x 1.0 and 1.00005", [](full_vertex& v) { v.f[0] = 1.00005f; }, true},
        {"x 1.0 and 1.00011", [](full_vertex& v) { v.f[0] = 1.00011f; }, false},
        {"texcoord0.u 0.5 and 0.5000001", [](full_vertex& v) { v.f[6] = 0.5000001f; }, false},
        {"texcoord -0 and +0 (vertex 0 has +0)", [](full_vertex& v) { v.f[7] = -0.0f; }, true},
        {"normal 0.019 apart", [](full_vertex& v) { v.f[4] = 0.019f; }, true},
        {"normal 0.021 apart", [](full_vertex& v) { v.f[4] = 0.021f; }, false},
        {"color 0.0009 apart", [](full_vertex& v) { v.f[9] += 0.0009f; }, true},
        {"color 0.0011 apart", [](full_vertex& v) { v.f[9] += 0.0011f; }, false},
        {"weights 0.0004 apart", [](full_vertex& v) { v.f[13] += 0.0004f; }, true},
        {"weights 0.0006 apart", [](full_vertex& v) { v.f[13] += 0.0006f; }, false},
        {"uncovered float differs", [](full_vertex& v) { v.f[14] = 1234; }, true},
        {"NaN in the normal of both", [nan](full_vertex& v) { v.f[5] = nan; }, false},
    };
    for (const row& r : rows) {
        full_vertex v0, v1, v2, v3;
        // texcoord0.v is set to +0 in both vertices, so the -0 row compares -0 with +0 instead of
        // with the default 0.25.
        v0.f[7] = 0.0f;
        v1.f[7] = 0.0f;
        r.change(v1);
        // This row needs NaN in both vertices, and the test expects them to stay apart even so.
        if (std::string(r.name) == "NaN in the normal of both")
            v0.f[5] = nan;
        // Vertices 2 and 3 sit at x = 5 and x = 9, well away from 0 and 1 and from each other, so
        // both triangles survive whether or not 1 welds into 0.
        v2.f[0] = 5;
        v3.f[0] = 9;
        qzxglpatch patch = FullPatch({v0, v1, v2, v3});
        // If 1 welds into 0, compaction maps 2 to 1 and 3 to 2, giving {0, 1, 2, 0, 2, 1}.
        // Otherwise the indices stay {0, 2, 3, 1, 3, 2}.
        SetFaces(patch, {0, 2, 3, 1, 3, 2});
        qzxglpatch oracle = patch;
        WeldPatchVertices(patch);
        WeldLiterally(oracle);
        EXPECT_TRUE(SameBits(patch.vertices, oracle.vertices)) << r.name;
        if (r.welds) {
            EXPECT_EQ(patch.GetVertexCount(), 3u) << r.name;
            EXPECT_EQ(ToVector(patch.index_list), (std::vector<uint32_t>{0, 1, 2, 0, 2, 1})) << r.name;
            EXPECT_EQ(patch.vertices[1], v0.f[1]) << r.name;  // the first of the group
        } else {
            EXPECT_EQ(patch.GetVertexCount(), 4u) << r.name;
            EXPECT_EQ(ToVector(patch.index_list), (std::vector<uint32_t>{0, 2, 3, 1, 3, 2})) << r.name;
        }
        EXPECT_EQ(patch.num_faces, 2u) << r.name;
        // The float started at 7 and ends at 0 even in rows where nothing welds, so every vertex
        // is rewritten through the attribute layout.
        EXPECT_EQ(patch.vertices[14], 0.0f) << r.name;  // uncovered float
    }
}

TEST(Weld, PositionsWeldWithinACellOnly)
{
    struct row {
        float x0, x1;
        bool welds;
    } rows[] = {
        {-0.00004f, 0.00004f, true},    // one cell (-0.1, 0.1)
        {0.09999f, 0.10001f, false},    // 0.00002 apart, cells 0 and 1
        {-0.10001f, -0.09999f, false},  // cells -1 and 0
        {0.15f, 0.15009f, true},
    };
    for (const row& r : rows) {
        // Vertex 1 becomes a copy of vertex 0 except for x, so only the x values decide the row.
        qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 3);
        patch.vertices[0] = r.x0;
        patch.vertices[3] = r.x1;
        patch.vertices[4] = patch.vertices[1];
        patch.vertices[5] = patch.vertices[2];
        // The one face uses both vertices. When they weld, the face collapses and is dropped,
        // leaving 2 vertices and 0 faces.
        SetFaces(patch, {0, 2, 1});
        WeldPatchVertices(patch);
        EXPECT_EQ(patch.GetVertexCount(), r.welds ? 2u : 3u) << r.x0 << " " << r.x1;
        EXPECT_EQ(patch.num_faces, r.welds ? 0u : 1u);
    }
}

TEST(Weld, CollapsedTrianglesAreDroppedAndStripsReleased)
{
    // Vertices 0-7 apart, vertex 5 a near copy of 4.
    qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 8);
    patch.vertices[15] = patch.vertices[12] + 0.00005f;
    patch.vertices[16] = patch.vertices[13];
    patch.vertices[17] = patch.vertices[14];
    // After vertex 5 joins vertex 4, the faces work out as follows. Face {4, 4, 7} was already
    // degenerate and is dropped. Face {4, 5, 6} collapses and is dropped. Face {0, 1, 2} stays.
    // Face {5, 6, 7} is renumbered to {4, 5, 6}, because 5 maps to 4, 6 to 5 and 7 to 6. The
    // result is 7 vertices and 2 faces.
    SetFaces(patch, {4, 4, 7, 4, 5, 6, 0, 1, 2, 5, 6, 7});
    patch.index_list.Push(3);  // a tail past 3 * num_faces is not a face
    patch.strip_index_list.Push(0);
    patch.strip_index_list.Push(1);
    patch.strip_index_list.Push(2);
    WeldPatchVertices(patch);
    EXPECT_EQ(patch.GetVertexCount(), 7u);
    EXPECT_EQ(patch.num_faces, 2u);
    EXPECT_EQ(ToVector(patch.index_list), (std::vector<uint32_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(patch.strip_index_list.Count(), 0u);
    EXPECT_EQ(patch.strip_index_list.Capacity(), 0u);
}

TEST(Weld, DistinctPatchKeepsItsVerticesAndTriangles)
{
    // vf_size 5: coord 0-2 and texcoord0 at 3; float 4 is uncovered.
    qzxglpatch patch = MakePatch(5, {{kAttributeCoord, 0, 3}, {kAttributeTexcoord0, 3, 1}}, 4);
    SetFaces(patch, {0, 1, 2, 2, 1, 3});
    // The stray float makes 21 floats. Only 4 whole vertices of 5 floats, 20 floats in all, come
    // back.
    patch.vertices.Push(42.0f);  // a partial vertex: not a vertex, dropped
    const qzxglpatch before = patch;
    WeldPatchVertices(patch);
    ASSERT_EQ(patch.vertices.Count(), 20u);
    for (uint64_t i = 0; i < 20; ++i)
        EXPECT_EQ(patch.vertices[i], i % 5 == 4 ? 0.0f : before.vertices[i]) << i;
    EXPECT_EQ(ToVector(patch.index_list), ToVector(before.index_list));
    EXPECT_EQ(patch.num_faces, 2u);
}

TEST(Weld, PatchesWithoutListOrFailingTheCheckStayAsTheyAre)
{
    qzxglpatch strip_only = MakePatch(3, {{kAttributeCoord, 0, 3}}, 3);
    for (uint32_t i : {0u, 0u, 1u, 2u})
        strip_only.strip_index_list.Push(i);
    strip_only.num_faces = 5;  // a count with no list behind it
    qzxglpatch broken = TrianglePatch(3);
    // Index 3 points past the three vertices, so the patch fails the index check and is left
    // unchanged.
    broken.index_list[2] = 3;
    for (qzxglpatch* p : {&strip_only, &broken}) {
        const qzxglpatch before = *p;
        WeldPatchVertices(*p);
        EXPECT_TRUE(SameBits(p->vertices, before.vertices));
        EXPECT_EQ(ToVector(p->index_list), ToVector(before.index_list));
        EXPECT_EQ(ToVector(p->strip_index_list), ToVector(before.strip_index_list));
        EXPECT_EQ(p->num_faces, before.num_faces);
    }
}

TEST(Weld, UnpackAndPackRoundTripPresentComponents)
{
    qzxglpatch patch = MakePatch(6, {{kAttributeCoord, 0, 3}, {kAttributeColor, 3, 2}}, 2);
    // The expected values below show that vertex i, float j of MakePatch holds 100 * i + j.
    // Components beyond an attribute's size, and attributes the patch lacks, unpack as 0.
    const vecn<qzweld_vertex> unpacked = UnpackWeldVertices(patch);
    ASSERT_EQ(unpacked.Count(), 2u);
    EXPECT_EQ(unpacked[1].attribute[kAttributeCoord][2], 102.0);
    EXPECT_EQ(unpacked[1].attribute[kAttributeColor][1], 104.0);
    EXPECT_EQ(unpacked[1].attribute[kAttributeColor][2], 0.0);   // beyond the size
    EXPECT_EQ(unpacked[1].attribute[kAttributeNormal][0], 0.0);  // absent
    vecn<float> floats;
    floats.Push(1.0f);
    // floats already holds 1.0, yet the expected result starts with 0, so packing replaces the
    // contents rather than appending. Floats 5 and 11 belong to no attribute and come back as 0.
    PackWeldVertices(unpacked, 6, patch.vertex_attrib_size, patch.vertex_attrib_offset, floats);
    const std::vector<float> expected = {0, 1, 2, 3, 4, 0, 100, 101, 102, 103, 104, 0};
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.end()), expected);
}

// Clusters of near copies around sub-cell and cell edges: the search must
// find exactly the vertex the plain rule finds.
TEST(Weld, ClustersWeldExactlyLikeThePlainRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Even seeds add texcoord0, so the exact texcoord rule and the -0/+0 case are exercised on
    // half the runs.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const bool with_texcoords = seed % 2 == 0;
        qzxglpatch patch =
            with_texcoords
                ? MakePatch(9, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}, {kAttributeTexcoord0, 6, 2}}, 0)
                : MakePatch(6, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}}, 0);
        const uint32_t vf = static_cast<uint32_t>(patch.vf_size);
        const uint32_t clusters = 60;
        for (uint32_t c = 0; c < clusters; ++c) {
            // Cluster centres on sub-cell (0.0004) and cell (0.1) edges.
            float centre[3];
            for (float& x : centre) {
                // k runs from -1000 to 999, so centres reach about ±100 on cell edges or ±0.4 on
                // sub-cell edges.
                const int k = static_cast<int>(unit(rng) * 2000) - 1000;
                x = (unit(rng) < 0.5f ? 0.1f : 0.0004f) * static_cast<float>(k);
            }
            // Each cluster gets 1 to 40 members, because unit(rng) * 40 truncates to a value from
            // 0 to 39.
            const uint32_t members = 1 + static_cast<uint32_t>(unit(rng) * 40);
            for (uint32_t m = 0; m < members; ++m) {
                float v[9] = {};
                for (int a = 0; a < 3; ++a)
                    v[a] = centre[a] + (unit(rng) - 0.5f) * 0.0003f;
                v[5] = 1.0f;
                // The normal x jitter of ±0.015 falls on both sides of the 0.02 normal tolerance
                // between members, so some pairs fail on the normal alone.
                v[3] = (unit(rng) - 0.5f) * 0.03f;
                if (with_texcoords) {
                    const float choices[] = {0.0f, -0.0f, 0.5f};
                    // unit(rng) * 2.999 truncates to 0, 1 or 2, picking +0, -0 or 0.5.
                    v[6] = choices[static_cast<int>(unit(rng) * 2.999f)];
                    v[7] = 0.25f;
                }
                // About 1% of members each get a NaN y, an x of 1e30 (its cell clamps to
                // INT32_MAX) or a z of -infinity.
                const float pick = unit(rng);
                if (pick < 0.01f)
                    v[1] = nan;
                else if (pick < 0.02f)
                    v[0] = 1e30f;
                else if (pick < 0.03f)
                    v[2] = -std::numeric_limits<float>::infinity();
                patch.vertices.Append(v, vf);
            }
        }
        const uint32_t count = static_cast<uint32_t>(patch.GetVertexCount());
        // Each face uses f as its middle corner, so every vertex is referenced. The other two
        // corners are drawn from 0 to count - 2, and many faces collapse once their corners weld.
        for (uint32_t f = 0; f < count; ++f) {
            patch.index_list.Push(static_cast<uint32_t>(unit(rng) * (count - 1)));
            patch.index_list.Push(f);
            patch.index_list.Push(static_cast<uint32_t>(unit(rng) * (count - 1)));
        }
        patch.num_faces = count;
        qzxglpatch oracle = patch;
        WeldPatchVertices(patch);
        WeldLiterally(oracle);
        ASSERT_TRUE(SameBits(patch.vertices, oracle.vertices)) << "seed " << seed;
        ASSERT_EQ(ToVector(patch.index_list), ToVector(oracle.index_list)) << "seed " << seed;
        EXPECT_EQ(patch.num_faces, oracle.num_faces);
        EXPECT_LT(patch.GetVertexCount(), count) << "seed " << seed;  // something welded
    }
}

}  // namespace
