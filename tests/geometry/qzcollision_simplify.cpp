// Collision mesh simplification: edge cases, and the fast form against the
// plain transcription (linear scan, shifting lists, linear output search)
// kept here as the oracle.
#include "geometry/qzcollision_simplify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/qzcollision_mesh.h"
#include "tests/geometry/collision_simplify_oracle.h"
#include "tests/geometry/patch_support.h"

using namespace qzpatchtest;

namespace {

// Tests simplification of collision meshes by vertex collapse. MeshOf, GridPoints and GridFaces
// build the input meshes. PointBits compares outputs by exact bits, and DrawnTriangles compares
// them by drawn position triples regardless of order or numbering. Hand-built meshes pin the
// collapse costs: 0.1 on a flat unit grid, 0.4 for a fan vertex collapsing onto its centre,
// kFlipCost when a face would turn over, and kIsolatedCost for a point in no face. A table of edge
// cases checks collapse counts, log texts, points and faces. RandomMesh builds grids, welded
// boxes, fans and triangle soups, and SimplifyCollisionMesh must match SimplifyLiterally bit for
// bit on 300 seeds at three budgets each.
qzxglmesh MeshOf(const std::vector<qzvector3f>& points, const std::vector<uint32_t>& faces)
{
    qzxglmesh mesh;
    for (const qzvector3f& p : points)
        mesh.point_list.Push(p);
    for (uint32_t i : faces)
        mesh.face_indices_list.Push(i);
    return mesh;
}

// Exact bit patterns, so the two forms must agree down to the sign of zero.
std::vector<uint32_t> PointBits(const qzxglmesh& mesh)
{
    std::vector<uint32_t> out;
    for (const qzvector3f& p : mesh.point_list) {
        out.push_back(FloatBits(p.x));
        out.push_back(FloatBits(p.y));
        out.push_back(FloatBits(p.z));
    }
    return out;
}

// Triangles as position triples rotated to their smallest corner, sorted.
std::vector<std::array<float, 9>> DrawnTriangles(const qzxglmesh& mesh)
{
    std::vector<std::array<float, 9>> out;
    for (uint64_t i = 0; i + 3 <= mesh.face_indices_list.Count(); i += 3) {
        std::array<std::array<float, 3>, 3> t;
        for (int c = 0; c < 3; ++c) {
            const qzvector3f& p = mesh.point_list[mesh.face_indices_list[i + c]];
            t[c] = {p.x, p.y, p.z};
        }
        // Rotating to the smallest corner, compared as (x, y, z) triples, keeps the winding. A
        // face and its reverse therefore stay distinct, while the same face under renumbered
        // points compares equal.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        std::array<float, 9> flat;
        for (int c = 0; c < 9; ++c)
            flat[c] = t[c / 3][c % 3];
        out.push_back(flat);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Row-major: point (x, y) is at index y*w + x, the numbering GridFaces assumes.
std::vector<qzvector3f> GridPoints(uint32_t w, uint32_t h, float spacing)
{
    std::vector<qzvector3f> points;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            points.emplace_back(static_cast<float>(x) * spacing, static_cast<float>(y) * spacing, 0.0f);
    }
    return points;
}

// Two triangles per cell, (a,b,d) and (a,d,c), both counter-clockwise seen from +z; for w=4, cell
// (0,0) is a=0, b=1, c=4, d=5. If w or h is below 2, no faces are made.
std::vector<uint32_t> GridFaces(uint32_t w, uint32_t h)
{
    std::vector<uint32_t> faces;
    for (uint32_t y = 0; y + 1 < h; ++y) {
        for (uint32_t x = 0; x + 1 < w; ++x) {
            const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
            for (uint32_t i : {a, b, d, a, d, c})
                faces.push_back(i);
        }
    }
    return faces;
}

TEST(CollisionSimplify, CostsOfTheBuildingBlocks)
{
    // A unit grid: flat, every face normal (0, 0, 1), twice a face's area 1.
    const qzcollapse_mesh flat(MeshOf(GridPoints(4, 4, 1.0f), GridFaces(4, 4)));
    for (uint32_t u = 0; u < flat.vertices.Count(); ++u) {
        for (uint32_t v : flat.vertices[u].neighbors) {
            // On the flat grid each collapse costs 0.1, unless moving u onto v would turn a face
            // over, in which case it costs kFlipCost.
            const double cost = flat.EvaluateCollapse(u, v);
            EXPECT_TRUE(cost == 0.1 || cost == kFlipCost) << u << " onto " << v << ": " << cost;
        }
        EXPECT_EQ(flat.vertices[u].cost, 0.1) << u;  // every vertex has a collapse that flips nothing
    }
    // A fan of three around a centre inside them: a rim vertex moving onto
    // another rim vertex turns the third face over; onto the centre it does not.
    const qzcollapse_mesh fan(MeshOf({{0, 0, 0}, {2, 0, 0}, {-1, 2, 0}, {-1, -2, 0}}, {0, 1, 2, 0, 2, 3, 0, 3, 1}));
    // Rim vertex 1 at (2,0,0) moved onto rim vertex 2 or 3 turns the remaining face over.
    EXPECT_EQ(fan.EvaluateCollapse(1, 2), kFlipCost);
    EXPECT_EQ(fan.EvaluateCollapse(1, 3), kFlipCost);
    EXPECT_EQ(fan.EvaluateCollapse(1, 0), 0.1 * 4.0);  // sides (0,1,2) and (0,3,1), twice their area 4
    // The recorded target is the centre, the one collapse here that turns no face over.
    EXPECT_EQ(fan.vertices[1].target, 0u);
    // An isolated point.
    const qzcollapse_mesh lone(MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}}, {0, 1, 2}));
    // Point 3 is in no face, so it gets kIsolatedCost and no target.
    EXPECT_EQ(lone.vertices[3].cost, kIsolatedCost);
    EXPECT_EQ(lone.vertices[3].target, kNoCollapseVertex);
}

TEST(CollisionSimplify, EdgeCases)
{
    const std::vector<qzvector3f> tetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<uint32_t> tetra_faces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    // max_points is the budget, collapses the count SimplifyCollisionMesh reports, and log the
    // expected message texts.
    struct row {
        const char* name;
        qzxglmesh mesh;
        uint32_t max_points;
        uint32_t collapses;
        std::vector<std::string> log;
        std::vector<qzvector3f> points;  // of the result
        std::vector<uint32_t> faces;
    } rows[] = {
        {"an isolated point goes first",
         MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}}, {0, 1, 2}),
         3,
         1,
         {},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {0, 1, 2}},
        {"equal lowest costs: the earlier vertex",
         MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 3, 4, 5}),
         5,
         1,
         {},
         {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
         {0, 1, 2}},
        {"budget at the point count: rebuilt only",
         MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {9, 9, 9}}, {0, 1, 2, 1, 3, 2, 2, 1, 0}),
         5,
         0,
         {},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
         {0, 1, 2, 2, 1, 0, 1, 3, 2}},
        // The origin's corner goes first (lowest curvature), onto its first
        // neighbour (0, 1, 0); two faces remain over the same three points.
        {"closed tetrahedron, one collapse",
         MeshOf(tetra, tetra_faces),
         3,
         1,
         {},
         {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
         {0, 1, 2, 1, 0, 2}},
        {"costs at the ceiling stop the loop",
         MeshOf({{0, 0, 0}, {2000, 0, 0}, {0, 2000, 0}}, {0, 1, 2}),
         1,
         0,
         {"WARNING:  no collapse vertex found!  num_verts=3  max_verts=1"},
         {{0, 0, 0}, {2000, 0, 0}, {0, 2000, 0}},
         {0, 1, 2}},
        {"broken triangles are left out",
         MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 0, 1, 0, 1, 3, 2, 1}),
         3,
         0,
         {},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {0, 1, 2}},
    };
    // The output is always rebuilt. With a budget of 5 on five points nothing collapses, yet the
    // unused (9,9,9) is gone and the faces are reordered. In "equal lowest costs" one collapse
    // empties the first triangle, and its other two points leave with it, so three points remain
    // under a budget of five.
    for (const row& r : rows) {
        const std::string log = qztest::UseFreshLogFile("simplify_edge");
        qzsimplify_result result;
        // On the tetrahedron, a budget of 3 over four points needs exactly one collapse; two of
        // the four faces survive over the three remaining points.
        const qzxglmesh out = SimplifyCollisionMesh(r.mesh, r.max_points, &result);
        EXPECT_EQ(result.collapses, r.collapses) << r.name;
        // In "costs at the ceiling" the triangle's 2000-unit sides push every cost past the
        // ceiling. The loop stops with one warning and no collapse, and all three points stay.
        EXPECT_EQ(MessageTexts(log), r.log) << r.name;
        EXPECT_EQ(PointBits(out), PointBits(MeshOf(r.points, {}))) << r.name;
        EXPECT_EQ(ToVector(out.face_indices_list), r.faces) << r.name;
        EXPECT_EQ(out.bounding_sphere.radius, -1.0) << r.name;
    }
}

// With the budget at the point count nothing collapses, and the drawn triangles equal the input's
// whatever their order or numbering.
TEST(CollisionSimplify, BudgetAtThePointCountKeepsTheTriangles)
{
    const qzxglmesh grid = MeshOf(GridPoints(5, 4, 0.5f), GridFaces(5, 4));
    const qzxglmesh out = SimplifyCollisionMesh(grid, static_cast<uint32_t>(grid.point_list.Count()));
    EXPECT_EQ(DrawnTriangles(out), DrawnTriangles(grid));
}

// Random meshes of the shapes that stress ties and flips.
qzxglmesh RandomMesh(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<qzvector3f> points;
    std::vector<uint32_t> faces;
    // seed % 5 picks the shape, so consecutive seeds cycle through 0 flat grid, 1 noisy grid, 2
    // box, 3 fans, 4 soup.
    const uint32_t shape = seed % 5;
    if (shape <= 1) {  // flat (every cost ties) or noisy grid
        const uint32_t w = 3 + rng() % 15, h = 3 + rng() % 15;
        const float spacing = seed % 7 == 0 ? 900.0f : 1.0f;  // large: some costs pass the ceiling
        points = GridPoints(w, h, spacing);
        faces = GridFaces(w, h);
        if (shape == 1) {
            for (qzvector3f& p : points)
                p.z = unit(rng) * 0.4f * spacing;
        }
    } else if (shape == 2) {  // closed box: six k x k face grids welded together
        // Each of the six sides is a k by k grid on the plane where the axis coordinate is 0 or k.
        // Corners and edges repeat between sides, and WeldMeshTriangles merges them, closing the
        // box.
        const uint32_t k = 2 + rng() % 6;
        vecn<qzvector3f> soup;
        vecn<uint32_t> tris;
        for (int axis = 0; axis < 3; ++axis) {
            for (int side = 0; side < 2; ++side) {
                const uint32_t base = static_cast<uint32_t>(soup.Count());
                for (uint32_t j = 0; j <= k; ++j) {
                    for (uint32_t i = 0; i <= k; ++i) {
                        float c[3];
                        c[axis] = static_cast<float>(side * k);
                        c[(axis + 1) % 3] = static_cast<float>(i);
                        c[(axis + 2) % 3] = static_cast<float>(j);
                        soup.Push(qzvector3f(c[0], c[1], c[2]));
                    }
                }
                for (uint32_t j = 0; j < k; ++j) {
                    for (uint32_t i = 0; i < k; ++i) {
                        const uint32_t a = base + j * (k + 1) + i, b = a + 1, c = a + k + 1, d = c + 1;
                        const uint32_t t[6] = {a, b, d, a, d, c};
                        // For side 0 each triple is written reversed: q = 0,1,2 takes t[2], t[1],
                        // t[0] and q = 3,4,5 takes t[5], t[4], t[3]. The side at 0 thus winds
                        // opposite to the side at k.
                        for (int q = 0; q < 6; ++q)
                            tris.Push(side == 0 ? t[q / 3 * 3 + 2 - q % 3] : t[q]);  // outward winding
                    }
                }
            }
        }
        qzxglmesh welded;
        WeldMeshTriangles(soup, tris, welded);
        for (const qzvector3f& p : welded.point_list)
            points.push_back(p);
        faces = ToVector(welded.face_indices_list);
    } else if (shape == 3) {  // fans, some with a jagged rim
        const uint32_t fans = 1 + rng() % 4;
        for (uint32_t f = 0; f < fans; ++f) {
            const uint32_t centre = static_cast<uint32_t>(points.size());
            points.emplace_back(static_cast<float>(f) * 10, 0.0f, unit(rng));
            const uint32_t rim = 3 + rng() % 12;
            for (uint32_t i = 0; i < rim; ++i) {
                const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(rim);
                // Even seeds let the radius range from 1 to 3, giving a jagged rim; odd seeds keep
                // it within 0.1 of the unit circle.
                const float radius = 1.0f + unit(rng) * (seed % 2 == 0 ? 2.0f : 0.1f);
                points.emplace_back(static_cast<float>(f) * 10 + radius * std::cos(angle), radius * std::sin(angle),
                                    0.0f);
            }
            for (uint32_t i = 0; i < rim; ++i) {
                // The closing triangle, from the last rim vertex back to the first, is kept only
                // when a random draw is even, so some fans stay open.
                if (i + 1 < rim || rng() % 2 == 0)
                    faces.insert(faces.end(), {centre, centre + 1 + i, centre + 1 + (i + 1) % rim});
            }
        }
    } else {  // random triangles over a small cloud, isolated points included
        const uint32_t count = 10 + rng() % 60;
        for (uint32_t i = 0; i < count; ++i)
            points.emplace_back(unit(rng) * 4, unit(rng) * 4, unit(rng));
        const uint32_t triangles = rng() % (2 * count);
        for (uint32_t t = 0; t < triangles; ++t) {
            // Corners are drawn below count - 5, so the last five points never enter a face and
            // stay isolated. Triangles with a repeated corner are skipped.
            const uint32_t a = rng() % (count - 5), b = rng() % (count - 5), c = rng() % (count - 5);
            if (a != b && b != c && a != c)
                faces.insert(faces.end(), {a, b, c});
        }
    }
    // Shuffle the triangle order.
    std::vector<std::array<uint32_t, 3>> tris;
    for (size_t i = 0; i + 3 <= faces.size(); i += 3)
        tris.push_back({faces[i], faces[i + 1], faces[i + 2]});
    // Shuffling with the same seeded generator keeps each seed's mesh reproducible while breaking
    // the construction order.
    std::shuffle(tris.begin(), tris.end(), rng);
    faces.clear();
    for (const auto& t : tris)
        faces.insert(faces.end(), t.begin(), t.end());
    return MeshOf(points, faces);
}

TEST(CollisionSimplify, FastFormEqualsThePlainForm)
{
    uint32_t stopped = 0, collapsed = 0;
    const std::string log = qztest::UseFreshLogFile("simplify_oracle");
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const qzxglmesh mesh = RandomMesh(seed);
        const uint32_t count = static_cast<uint32_t>(mesh.point_list.Count());
        std::mt19937 rng(seed * 7919);
        // Budgets are 0, a random value from 0 to the point count, and three quarters of the
        // count; e.g. 40 points give 0, some r in 0..40, and 30.
        const uint32_t budgets[3] = {0, static_cast<uint32_t>(rng() % (count + 1)), count - count / 4};
        for (const uint32_t budget : budgets) {
            qzsimplify_result fast_result, plain_result;
            const qzxglmesh fast = SimplifyCollisionMesh(mesh, budget, &fast_result);
            // The plain form: linear scan, shifting lists and a linear output search.
            const qzxglmesh plain = qzpatchtest::SimplifyLiterally(mesh, budget, plain_result);
            ASSERT_EQ(PointBits(fast), PointBits(plain)) << "seed " << seed << " budget " << budget;
            ASSERT_EQ(ToVector(fast.face_indices_list), ToVector(plain.face_indices_list))
                << "seed " << seed << " budget " << budget;
            ASSERT_EQ(fast_result.collapses, plain_result.collapses) << "seed " << seed;
            // Both forms must also agree on whether the loop stopped early.
            ASSERT_EQ(fast_result.stopped, plain_result.stopped) << "seed " << seed;
            stopped += fast_result.stopped ? 1 : 0;
            collapsed += fast_result.collapses;
        }
    }
    // Each stop logged once by each form.
    const std::vector<std::string> lines = MessageTexts(log);
    // Both forms write to the one log, the fast form first for each budget, so every stop leaves a
    // pair of identical lines.
    EXPECT_EQ(lines.size(), 2u * stopped);
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        EXPECT_EQ(lines[i], lines[i + 1]);
    EXPECT_GT(stopped, 0u);  // the cases reach the warning
    // The collapse total over all 900 runs must pass 10000, so the comparison is not met by meshes
    // that barely change.
    EXPECT_GT(collapsed, 10000u);
}

}  // namespace
