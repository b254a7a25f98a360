// Vertex transforms that mirror space keep every triangle facing the side
// its normals show: triangle lists, strips of either length, strips with
// restarts, and collision meshes; transforms that do not mirror keep their
// indices as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "geometry/qzbounds.h"
#include "geometry/qzxgl_model.h"
#include "tests/geometry/patch_support.h"
#include "tests/geometry/winding_support.h"

namespace {

using qzwindtest::CollisionFacing;
using qzwindtest::DrawnFacing;
using qzwindtest::DrawnTriangles;

// A row of `columns` x 2 points in the plane z = 0, normals +z, vertex
// size 6 (coord, normal).
qzxglpatch RowPatch(uint32_t columns)
{
    qzxglpatch patch;
    patch.vf_size = 6;
    patch.vertex_attrib_offset[kAttributeCoord] = 0;
    patch.vertex_attrib_size[kAttributeCoord] = 3;
    patch.vertex_attrib_offset[kAttributeNormal] = 3;
    patch.vertex_attrib_size[kAttributeNormal] = 3;
    for (uint32_t x = 0; x < columns; ++x) {
        for (uint32_t y = 0; y < 2; ++y) {
            for (float value : {float(x), float(y), 0.0f, 0.0f, 0.0f, 1.0f})
                patch.vertices.Push(value);
        }
    }
    return patch;
}

// The row as a triangle list wound counter-clockwise seen from +z.
qzxglpatch ListPatch(uint32_t columns)
{
    qzxglpatch patch = RowPatch(columns);
    for (uint32_t x = 0; x + 1 < columns; ++x) {
        const uint32_t a = 2 * x;  // (x, 0); a + 1 is (x, 1)
        for (uint32_t i : {a, a + 2, a + 3, a, a + 3, a + 1})
            patch.index_list.Push(i);
        patch.num_faces += 2;
    }
    return patch;
}

// The row as strips: (x, 0), (x, 1) alternating draws a strip wound
// clockwise seen from +z, so it starts at (x, 1) instead. `lengths` cuts
// it into strips of so many indices, each of them restarted; the strip
// indices carry on where the last one ended.
qzxglpatch StripPatch(std::initializer_list<uint32_t> lengths)
{
    uint32_t total = 0;
    for (uint32_t n : lengths)
        total += n;
    qzxglpatch patch = RowPatch(total);
    uint32_t column = 0;
    bool first = true;
    for (uint32_t n : lengths) {
        if (!first)
            patch.strip_index_list.Push(0xFFFFFFFFu);
        first = false;
        for (uint32_t i = 0; i < n; ++i)
            patch.strip_index_list.Push(2 * (column + i / 2) + (i % 2 == 0 ? 1 : 0));
        column += n / 2 + 1;
    }
    return patch;
}

qzxglgeometry GeometryOf(qzxglpatch patch)
{
    qzxglgeometry geometry;
    geometry.name = qzstring8u("g");
    geometry.patch_list.Push(std::move(patch));
    return geometry;
}

// The eight corners of the unit cube and its twelve triangles wound
// outwards.
qzxglmesh CubeMesh()
{
    qzxglmesh mesh;
    for (uint32_t i = 0; i < 8; ++i)
        mesh.point_list.Push(qzvector3f(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    for (uint32_t i :
         {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5})
        mesh.face_indices_list.Push(i);
    return mesh;
}

const qzmatrix4d kMirrorX(-1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
const qzmatrix4d kMirrorTurned(0, 1, 0, 5, 1, 0, 0, -3, 0, 0, 2, 7, 0, 0, 0, 1);  // x and y swapped, z stretched
const qzmatrix4d kTurned(0, -1, 0, 5, 1, 0, 0, -3, 0, 0, 2, 7, 0, 0, 0, 1);       // a quarter turn, z stretched

TEST(MirroredTransform, EveryTriangleKeepsFacingItsNormals)
{
    const struct {
        const char* label;
        qzxglpatch patch;
        uint32_t triangles;
    } rows[] = {
        {"triangle list", ListPatch(5), 8},
        {"strip of odd length", StripPatch({7}), 5},
        {"strip of even length", StripPatch({8}), 6},
        {"strips of both lengths, restarted", StripPatch({6, 5, 4}), 4 + 3 + 2},
        {"strip too short to draw, then one of three", StripPatch({2, 3}), 1},
    };
    for (const auto& r : rows) {
        for (const qzmatrix4d& matrix : {kMirrorX, kMirrorTurned, kTurned}) {
            SCOPED_TRACE(r.label);
            qzxglgeometry geometry = GeometryOf(r.patch);
            ASSERT_EQ(DrawnFacing(geometry).with, r.triangles);
            ASSERT_EQ(DrawnFacing(geometry).against, 0u);
            geometry.mesh_collision = CubeMesh();
            ASSERT_EQ(CollisionFacing(geometry.mesh_collision).with, 12u);

            geometry.TransformVertices(matrix);
            EXPECT_EQ(DrawnFacing(geometry).with, r.triangles);
            EXPECT_EQ(DrawnFacing(geometry).against, 0u);
            EXPECT_EQ(CollisionFacing(geometry.mesh_collision).with, 12u);
            EXPECT_EQ(CollisionFacing(geometry.mesh_collision).against, 0u);
        }
    }
}

TEST(MirroredTransform, TheSameTrianglesAreDrawnInTheOtherOrder)
{
    // The corners stay the same vertices: only their order changes, and an
    // even strip gains one index in front.
    for (const qzxglpatch& patch : {ListPatch(4), StripPatch({7}), StripPatch({6, 5})}) {
        qzxglgeometry geometry = GeometryOf(patch);
        const std::vector<qzwindtest::triangle> before = DrawnTriangles(geometry.patch_list[0]);
        geometry.TransformVertices(kMirrorX);
        const std::vector<qzwindtest::triangle> after = DrawnTriangles(geometry.patch_list[0]);
        ASSERT_EQ(after.size(), before.size());
        for (const qzwindtest::triangle& t : before) {
            bool found = false;
            for (const qzwindtest::triangle& u : after) {
                // (a, b, c) in the other order is (a, c, b) or one of its turns.
                found = found || (u.a == t.a && u.b == t.c && u.c == t.b) || (u.a == t.c && u.b == t.b && u.c == t.a) ||
                        (u.a == t.b && u.b == t.a && u.c == t.c);
            }
            EXPECT_TRUE(found) << t.a << " " << t.b << " " << t.c;
        }
    }
    qzxglgeometry odd = GeometryOf(StripPatch({5}));
    const std::vector<uint32_t> strip = qzpatchtest::ToVector(odd.patch_list[0].strip_index_list);
    odd.TransformVertices(kMirrorX);
    EXPECT_EQ(qzpatchtest::ToVector(odd.patch_list[0].strip_index_list),
              std::vector<uint32_t>(strip.rbegin(), strip.rend()));
    qzxglgeometry even = GeometryOf(StripPatch({4}));
    std::vector<uint32_t> led = qzpatchtest::ToVector(even.patch_list[0].strip_index_list);
    led.insert(led.begin(), led.front());
    even.TransformVertices(kMirrorX);
    EXPECT_EQ(qzpatchtest::ToVector(even.patch_list[0].strip_index_list), led);
}

TEST(MirroredTransform, TransformsThatDoNotMirrorKeepTheirIndices)
{
    for (const qzxglpatch& patch : {ListPatch(4), StripPatch({7}), StripPatch({6, 5})}) {
        qzxglgeometry geometry = GeometryOf(patch);
        geometry.mesh_collision = CubeMesh();
        geometry.TransformVertices(kTurned);
        EXPECT_EQ(qzpatchtest::ToVector(geometry.patch_list[0].index_list), qzpatchtest::ToVector(patch.index_list));
        EXPECT_EQ(qzpatchtest::ToVector(geometry.patch_list[0].strip_index_list),
                  qzpatchtest::ToVector(patch.strip_index_list));
        EXPECT_EQ(qzpatchtest::ToVector(geometry.mesh_collision.face_indices_list),
                  qzpatchtest::ToVector(CubeMesh().face_indices_list));
    }
}

}  // namespace
