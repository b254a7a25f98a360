// The collision mesh of a geometry's patches.
#include "geometry/qzcollision_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "geometry/qzstrips.h"
#include "tests/geometry/geometry_support.h"
#include "tests/geometry/patch_support.h"

using namespace qzgeotest;
using namespace qzpatchtest;

namespace {

// Tests building a collision mesh from a geometry's patches. BuildPatch turns a patch_row into a
// patch with four floats per vertex. CreateMeshFromPatches takes each patch's triangles, from an
// index list or a strip, and welds them into shared points and face indices. Results are compared
// as raw float bits, so 0, -0 and NaN are told apart. The table test gives each row a fresh log
// and checks points, faces, a bounding sphere radius of -1 and the exact error lines. Further
// tests pin the position hash and show that a file's face count sizes nothing, that
// WeldMeshTriangles leaves out bad triangles, and that optimised strips decode back to the patch
// triangles.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One patch to build: its corner positions plus a plain triangle index list, a strip index list,
// or neither.
struct patch_row {
    std::vector<qzvector3f> positions;
    std::vector<uint32_t> list;
    std::vector<uint32_t> strip;
};

// Each position becomes four floats, x, y, z and a 9 in the padding slot, so the coordinate
// attribute at offset 0 with size 3 reads only the first three. num_faces is the list length over
// three, e.g. 9 indices give 3 faces; a strip-only patch keeps 0.
qzxglpatch BuildPatch(const patch_row& row)
{
    qzxglpatch patch = MakePatch(4, {{kAttributeCoord, 0, 3}}, 0);  // float 3 is padding
    for (const qzvector3f& p : row.positions) {
        const float v[4] = {p.x, p.y, p.z, 9};
        patch.vertices.Append(v, 4);
    }
    for (uint32_t i : row.list)
        patch.index_list.Push(i);
    patch.num_faces = static_cast<uint32_t>(row.list.size() / 3);
    for (uint32_t i : row.strip)
        patch.strip_index_list.Push(i);
    return patch;
}

// Flattens coordinates into their bit patterns, so the comparison separates -0 from 0 and counts
// two NaNs of one pattern as equal, which float equality would not.
std::vector<uint32_t> Bits(const vecn<qzvector3f>& points)
{
    std::vector<uint32_t> out;
    for (const qzvector3f& p : points) {
        out.push_back(FloatBits(p.x));
        out.push_back(FloatBits(p.y));
        out.push_back(FloatBits(p.z));
    }
    return out;
}

// Overload for a row's expected points: copying them into a vecn sends both sides through the same
// flattening.
std::vector<uint32_t> Bits(const std::vector<qzvector3f>& points)
{
    vecn<qzvector3f> list;
    for (const qzvector3f& p : points)
        list.Push(p);
    return Bits(list);
}

// Golden values pin the hash. The last check shows that -0 and 0 hash alike, which lets them weld
// in the mesh test.
TEST(CollisionMesh, HashOfAPositionMatchesGoldenValues)
{
    EXPECT_EQ(HashPosition3f(qzvector3f(1, 2, 3)), 0x140721dfe7349fd1ull);
    EXPECT_EQ(HashPosition3f(qzvector3f(0, 0, 0)), 0x244961a7447a1e8cull);
    EXPECT_EQ(HashPosition3f(qzvector3f(-0.0f, 0, -0.0f)), 0x244961a7447a1e8cull);
}

TEST(CollisionMesh, MeshOfPatches)
{
    const qzvector3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), xy(1, 1, 0), z(0, 0, 1), far(5, 5, 5);
    // Expected points are listed in order of first use by a kept face, and the faces index into
    // that list.
    struct row {
        const char* name;
        std::vector<patch_row> patches;
        std::vector<qzvector3f> points;
        std::vector<uint32_t> faces;
        const char* error;  // the error line, or null
    } rows[] = {
        {"two patches share an edge",
         {{{o, x, y}, {0, 1, 2}, {}}, {{x, y, xy}, {0, 2, 1}, {}}},
         {o, x, y, xy},
         {0, 1, 2, 1, 3, 2},
         nullptr},
        {"a repetition with the same winding is dropped",
         {{{o, x, xy, y}, {0, 1, 2, 0, 2, 3, 1, 2, 0}, {}}},
         {o, x, xy, y},
         {0, 1, 2, 0, 2, 3},
         nullptr},
        {"the reverse is kept",
         {{{o, x, xy, y}, {0, 1, 2, 0, 2, 3, 1, 2, 0, 2, 1, 0}, {}}},
         {o, x, xy, y},
         {0, 1, 2, 0, 2, 3, 2, 1, 0},
         nullptr},
        {"strip", {{{o, x, y, xy}, {}, {0, 1, 2, 3}}}, {o, x, y, xy}, {0, 1, 2, 3, 2, 1}, nullptr},
        {"strip with a restart",
         {{{o, x, y, xy, z, far}, {}, {0, 1, 2, 0xFFFFFFFFu, 3, 4, 5}}},
         {o, x, y, xy, z, far},
         {0, 1, 2, 3, 4, 5},
         nullptr},
        {"degenerate first window toggles", {{{o, x, y}, {}, {0, 0, 1, 2}}}, {y, x, o}, {0, 1, 2}, nullptr},
        {"corners at one position: dropped, points stay",
         {{{o, x, x, y}, {0, 1, 2, 0, 1, 3}, {}}},
         {o, x, y},
         {0, 1, 2},
         nullptr},
        {"0 and -0 are one point",
         {{{o, x, y, qzvector3f(-0.0f, 0, 0), z}, {0, 1, 2, 3, 1, 4}, {}}},
         {o, x, y, z},
         {0, 1, 2, 0, 1, 3},
         nullptr},
        {"NaN positions never merge",
         {{{qzvector3f(kNaN, 0, 0), x, y, z}, {0, 1, 2, 0, 2, 3}, {}}},
         {qzvector3f(kNaN, 0, 0), x, y, qzvector3f(kNaN, 0, 0), z},
         {0, 1, 2, 3, 2, 4},
         nullptr},
        {"one patch without lists",
         {{{o, x, y}, {}, {}}},
         {},
         {},
         "(error creating mesh from patch list for 'mast')\n"},
        {"a good and an emptied patch",
         {{{o, x, y}, {0, 1, 2}, {}}, {{o, x, y}, {}, {}}},
         {o, x, y},
         {0, 1, 2},
         nullptr},
        {"a failing patch is passed over",
         {{{o, x, y}, {0, 1, 7}, {}}, {{far, x, y}, {0, 1, 2}, {}}},
         {far, x, y},
         {0, 1, 2},
         nullptr},
        {"no patch", {}, {}, {}, nullptr},
        {"an empty patch alone", {{{}, {}, {}}}, {}, {}, "(error creating mesh from patch list for 'mast')\n"},
    };
    // Strip rows trace the winding rule. Strip 0,1,2,3 gives (0,1,2), then window (1,2,3) reversed
    // to (3,2,1). In the degenerate row the dropped window (0,0,1) still counts toward the
    // alternation, so (0,1,2) comes out reversed as y, x, o, and the points take that order.
    for (const row& r : rows) {
        // A fresh log per row means ErrorLines sees only this row's messages.
        const std::string log = qztest::UseFreshLogFile("collision_mesh");
        qzxglgeometry g;
        g.name = qzstring8u("mast");
        for (const patch_row& p : r.patches)
            g.patch_list.Push(BuildPatch(p));
        // Welding crosses patches, so the shared edge x-y in the first row yields four points, not
        // six. A patch that fails, such as index 7 over three vertices, is passed over, and the
        // next patch's points start at 0.
        const qzxglmesh mesh = g.CreateMeshFromPatches();
        EXPECT_EQ(Bits(mesh.point_list), Bits(r.points)) << r.name;
        EXPECT_EQ(ToVector(mesh.face_indices_list), r.faces) << r.name;
        EXPECT_EQ(mesh.bounding_sphere.radius, -1.0) << r.name;
        EXPECT_EQ(ErrorLines(log), r.error == nullptr ? "" : r.error) << r.name;
    }
}

TEST(CollisionMesh, CountsFromAFileDoNotSizeAnything)
{
    // A strip-only patch may carry any face count; only the strip is used.
    qzxglpatch patch = BuildPatch({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}});
    // If this count sized a buffer it would need billions of entries; the result must still be the
    // single strip triangle.
    patch.num_faces = 0xFFFFFFFFu;
    qzxglgeometry g;
    g.patch_list.Push(patch);
    const qzxglmesh mesh = g.CreateMeshFromPatches();
    EXPECT_EQ(ToVector(mesh.face_indices_list), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(CollisionMesh, WeldLeavesOutBrokenTriangles)
{
    vecn<qzvector3f> positions;
    for (float i : {0.0f, 1.0f, 2.0f, 3.0f})
        positions.Push(qzvector3f(i, i * i, 0));
    vecn<uint32_t> triangles;
    for (uint32_t i : {0u, 1u, 2u, 1u, 2u, 4u, 3u, 2u, 1u, 0u, 3u})  // index 4 beyond; a partial tail
        triangles.Push(i);
    qzxglmesh mesh;
    WeldMeshTriangles(positions, triangles, mesh);
    // (1,2,4) names index 4, beyond the four positions, and the tail 0,3 is short of three; both
    // are left out. Only (0,1,2) and (3,2,1) remain, and all four distinct positions are kept.
    EXPECT_EQ(ToVector(mesh.face_indices_list), (std::vector<uint32_t>{0, 1, 2, 3, 2, 1}));
    EXPECT_EQ(mesh.point_list.Count(), 4u);
}

// Rotates each triangle to start at its smallest index, keeping its winding, then sorts. Two lists
// with the same triangles in any order and from any starting corner then compare equal, e.g.
// (5,2,9) becomes (2,9,5), never (2,5,9). A partial tail is ignored.
std::vector<std::array<uint32_t, 3>> RotatedSet(const vecn<uint32_t>& list)
{
    std::vector<std::array<uint32_t, 3>> out;
    for (uint64_t i = 0; i + 3 <= list.Count(); i += 3) {
        std::array<uint32_t, 3> t = {list[i], list[i + 1], list[i + 2]};
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CollisionMesh, OptimisedStripsDecodeToThePatchTriangles)
{
    // Grids of 3, 10 and 25 cells a side, each cell split into two triangles.
    for (const uint32_t size : {3u, 10u, 25u}) {
        qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 0);
        for (uint32_t yy = 0; yy <= size; ++yy) {
            for (uint32_t xx = 0; xx <= size; ++xx) {
                const float v[3] = {static_cast<float>(xx), static_cast<float>(yy), 0};
                patch.vertices.Append(v, 3);
            }
        }
        for (uint32_t yy = 0; yy < size; ++yy) {
            for (uint32_t xx = 0; xx < size; ++xx) {
                // a is a cell's lower-left vertex in rows of size+1, and c is the vertex above it;
                // for size 3, cell (0,0) gives a=0, b=1, c=4, d=5.
                const uint32_t a = yy * (size + 1) + xx, b = a + 1, c = a + size + 1, d = c + 1;
                for (uint32_t i : {a, b, d, a, d, c})
                    patch.index_list.Push(i);
            }
        }
        patch.num_faces = static_cast<uint32_t>(patch.index_list.Count() / 3);
        OptimizePatchStrips(patch, qzstring8u("grid"), false);
        ASSERT_FALSE(patch.strip_index_list.IsEmpty()) << size;
        vecn<uint32_t> from_strip;
        // With the index list emptied, whatever AppendTriangles yields can only have come from the
        // strip.
        qzxglpatch strip_only = patch;
        strip_only.index_list = vecn<uint32_t>();
        strip_only.AppendTriangles(from_strip, 0);
        EXPECT_EQ(RotatedSet(from_strip), RotatedSet(patch.index_list)) << size;
        // With an offset every index moves.
        vecn<uint32_t> shifted;
        strip_only.AppendTriangles(shifted, 1000);
        ASSERT_EQ(shifted.Count(), from_strip.Count());
        for (uint64_t i = 0; i < shifted.Count(); ++i)
            EXPECT_EQ(shifted[i], from_strip[i] + 1000);
    }
}

}  // namespace
