// Bounding sphere and box of a geometry, and moving its vertices by a matrix.
#include "geometry/qzbounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/qzxgl_model.h"
#include "tests/geometry/geometry_support.h"
#include "tests/geometry/patch_support.h"

using namespace qzgeotest;
using namespace qzpatchtest;

namespace {

// A patch of coord (0-2) and normal (3-5) with the given positions; every
// normal (0, 0, 1).
qzxglpatch PointPatch(const std::vector<qzvector3f>& points)
{
    // MakePatch is asked for no vertices, so the patch holds only the appended points; no faces
    // are set.
    qzxglpatch patch = MakePatch(6, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}}, 0);
    for (const qzvector3f& p : points) {
        const float v[6] = {p.x, p.y, p.z, 0, 0, 1};
        patch.vertices.Append(v, 6);
    }
    return patch;
}

qzxglgeometry GeometryOf(std::vector<qzxglpatch> patches)
{
    qzxglgeometry g;
    g.name = qzstring8u("hangar");
    for (qzxglpatch& p : patches)
        g.patch_list.Push(p);
    return g;
}

double Distance(const qzvector3d& a, const qzvector3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

TEST(Bounds, SphereOfSmallPointSets)
{
    // Half the cube's diagonal: each corner lies sqrt(3)/2 from (0.5, 0.5, 0.5).
    const double half_sqrt3 = std::sqrt(3.0) / 2;
    struct row {
        const char* name;
        std::vector<qzvector3f> points;
        qzvector3d centre;
        double radius;
    } rows[] = {
        {"one point", {{1, 2, 3}}, {1, 2, 3}, 0.0},
        {"two points", {{0, 0, 0}, {2, 0, 0}}, {1, 0, 0}, 1.0},
        {"cube corners",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
         {0.5, 0.5, 0.5},
         half_sqrt3},
        {"inner points do not count", {{-1, 0, 0}, {0, 0.5f, 0}, {1, 0, 0}, {0, 0, 0.25f}}, {0, 0, 0}, 1.0},
        {"repeated point", {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}, {4, 4, 4}, 0.0},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {2, 2, 2}}, {1.5, 1.5, 1.5}, 1.5 * std::sqrt(3.0)},
    };
    // Each row is one patch of points, matched to 1e-12. For the collinear row the sphere spans
    // the end points (0, 0, 0) and (3, 3, 3), giving centre 1.5 on each axis and radius half of 3
    // * sqrt(3).
    for (const row& r : rows) {
        qzxglgeometry g = GeometryOf({PointPatch(r.points)});
        const qzsphere3d s = g.GetBoundingSphere();
        EXPECT_NEAR(s.centre.x, r.centre.x, 1e-12) << r.name;
        EXPECT_NEAR(s.centre.y, r.centre.y, 1e-12) << r.name;
        EXPECT_NEAR(s.centre.z, r.centre.z, 1e-12) << r.name;
        EXPECT_NEAR(s.radius, r.radius, 1e-12) << r.name;
    }
}

TEST(Bounds, SphereIsCachedOnlyWhenItsRadiusIsPositive)
{
    // Radius 0 is "not computed": the next query follows the moved point.
    qzxglgeometry single = GeometryOf({PointPatch({{1, 2, 3}})});
    EXPECT_EQ(single.GetBoundingSphere().radius, 0.0);
    // vertices[0] is the x of the only point, so the fresh query centres on (5, 2, 3).
    single.patch_list[0].vertices[0] = 5.0f;
    EXPECT_EQ(single.GetBoundingSphere().centre, qzvector3d(5, 2, 3));

    qzxglgeometry pair = GeometryOf({PointPatch({{0, 0, 0}}), PointPatch({{0, 0, 4}})});
    const qzsphere3d first = pair.GetBoundingSphere();
    // Two points 4 apart give radius 2, which is cached: moving a point afterwards leaves the
    // answer equal to the first.
    EXPECT_EQ(first.radius, 2.0);
    pair.patch_list[0].vertices[0] = 100.0f;
    EXPECT_EQ(pair.GetBoundingSphere(), first);
}

TEST(Bounds, NoVertexLogsForTheSphereAndGivesTheEmptyBox)
{
    const std::string log = qztest::UseFreshLogFile("bounds_empty");
    qzxglpatch broken = PointPatch({{1, 1, 1}});
    broken.vf_size = 0;  // fails the check: passed over
    // Restarts alone pass the check with no vertex storage behind them.
    qzxglpatch restarts = MakePatch(4, {{kAttributeCoord, 1, 3}}, 0);
    restarts.strip_index_list.Push(0xFFFFFFFFu);
    qzxglgeometry g = GeometryOf({qzxglpatch(), broken, restarts});
    // The transform runs over the empty, broken and restart-only patches first; the queries after
    // it still find no vertex.
    g.TransformVertices(qzmatrix4d(2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));
    const qzsphere3d s = g.GetBoundingSphere();
    // -1 marks a sphere with no vertex behind it; the box is the default-constructed one.
    EXPECT_EQ(s.radius, -1.0);
    EXPECT_EQ(g.GetBoundingBox(), qzbox3d());
    EXPECT_EQ(ErrorLines(log), "(unable to compute bounding sphere for 'hangar')\n");
}

TEST(Bounds, BoxIsRecomputedWhenNotValid)
{
    qzxglgeometry g = GeometryOf({PointPatch({{1, -2, 3}, {-4, 5, 0.5f}}), PointPatch({{0, 0, 9}})});
    const qzbox3d box = g.GetBoundingBox();
    // Over both patches: x from 1, -4, 0 gives -4 and 1; y from -2, 5, 0 gives -2 and 5; z from 3,
    // 0.5, 9 gives 0.5 and 9.
    EXPECT_EQ(box.min, qzvector3d(-4, -2, 0.5));
    EXPECT_EQ(box.max, qzvector3d(1, 5, 9));
    // A valid box is kept; a NaN makes it invalid.
    g.patch_list[1].vertices[2] = 20.0f;
    // The cached box still reports 9 although the point now has z 20.
    EXPECT_EQ(g.GetBoundingBox().max.z, 9.0);
    g.bounding_box.max.x = std::numeric_limits<double>::quiet_NaN();
    // With a NaN in the cache the box is recomputed and reads the moved z.
    EXPECT_EQ(g.GetBoundingBox().max, qzvector3d(1, 5, 20));
}

TEST(Bounds, RandomCloudsLieInsideTheirSphere)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        // Counts run from 1 to 700: seed 1 gives 1 + 37 = 38 points, seed 19 gives 1 + 703 % 700 =
        // 4.
        const uint32_t count = 1 + seed * 37 % 700;
        std::vector<qzvector3d> points;
        for (uint32_t i = 0; i < count; ++i) {
            qzvector3d p;
            switch (seed % 4) {
                case 0:  // cube
                    p = qzvector3d(unit(rng), unit(rng), unit(rng));
                    break;
                case 1: {  // on a sphere: many points on the boundary
                    p = qzvector3d(normal(rng), normal(rng), normal(rng));
                    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                    // Points on the sphere of radius 1000 about (5, 0, 0), so many lie exactly on
                    // the bounding surface.
                    p = qzvector3d(p.x / l * 1000 + 5, p.y / l * 1000, p.z / l * 1000);
                    break;
                }
                case 2:  // a flat disc, far from the origin
                    // A disc about 50 across in x and y, shifted by 1e5 in x, so the spread is
                    // small next to the coordinates.
                    p = qzvector3d(unit(rng) * 50 + 1e5, unit(rng) * 50, 7);
                    break;
                default:  // a few clustered points
                    // floor of a value in [-3, 3) gives the integers -3 to 2, so the cloud repeats
                    // a few points many times.
                    p = qzvector3d(std::floor(unit(rng) * 3), std::floor(unit(rng) * 3), 0);
                    break;
            }
            points.push_back(p);
        }
        const qzsphere_solver solver(points.data(), points.size());
        const double radius = std::sqrt(solver.GetSquaredRadius());
        double farthest = 0;
        for (const qzvector3d& p : points) {
            const double d = Distance(p, solver.GetCentre());
            // The absolute 1e-12 covers a radius of 0, where a relative tolerance alone would
            // allow nothing.
            EXPECT_LE(d, radius * (1 + 1e-9) + 1e-12) << "seed " << seed;
            farthest = std::max(farthest, d);
        }
        EXPECT_NEAR(farthest, radius, radius * 1e-9 + 1e-12) << "seed " << seed;  // it touches
    }
}

TEST(Bounds, IdentityWithinToleranceChangesNothing)
{
    // The shifts lie on either side of 1e-7, where the test expects the transform to stop counting
    // as identity.
    for (const double delta : {5e-8, 2e-7}) {
        qzxglgeometry g = GeometryOf({PointPatch({{1, 2, 3}, {4, 5, 6}})});
        g.mesh_collision.point_list.Push(qzvector3f(1, 1, 1));
        g.mesh_collision.face_indices_list.Push(0);
        g.GetBoundingSphere();
        g.GetBoundingBox();
        // A positive collision radius shows whether the transform resets it to -1.
        g.mesh_collision.bounding_sphere.radius = 3;
        const qzxglgeometry before = g;
        qzmatrix4d m;
        m.m[12] = delta;
        g.TransformVertices(m);
        const bool moved = delta > 1e-7;
        // Below the tolerance nothing changes, caches included; above it vertices and mesh points
        // move and every cache is dropped.
        EXPECT_EQ(SameBits(g.patch_list[0].vertices, before.patch_list[0].vertices), !moved) << delta;
        EXPECT_EQ(g.mesh_collision.point_list[0] == before.mesh_collision.point_list[0], !moved) << delta;
        EXPECT_EQ(g.bounding_sphere.radius, moved ? -1.0 : before.bounding_sphere.radius) << delta;
        EXPECT_EQ(g.bounding_box == before.bounding_box, !moved) << delta;
        EXPECT_EQ(g.mesh_collision.bounding_sphere.radius, moved ? -1.0 : 3.0) << delta;
    }
}

TEST(Bounds, TransformMovesPositionsMeshPointsAndNormals)
{
    const float r = 1.0f / std::sqrt(2.0f);
    struct row {
        const char* name;
        // The arguments read row by row with the fourth as the x shift: the translation row moves
        // (1, 2, 3) to (11, 2, 3).
        qzmatrix4d matrix;
        qzvector3f normal;
        qzvector3f position;  // of (1, 2, 3)
        qzvector3f moved_normal;
    } rows[] = {
        {"translation", qzmatrix4d(1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), {0, 0, 2}, {11, 2, 3}, {0, 0, 1}},
        {"scale x by 2",
         qzmatrix4d(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
         {r, r, 0},
         {2, 2, 3},
         {1 / std::sqrt(5.0f), 2 / std::sqrt(5.0f), 0}},
        {"scale z by 0, normal z",
         qzmatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
         {0, 0, 1},
         {1, 2, 0},
         {0, 0, 1}},
        {"scale z by 0, normal x",
         qzmatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1),
         {1, 0, 0},
         {1, 2, 0},
         {0, 0, 1}},
        {"quarter turn about z",
         qzmatrix4d(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
         {1, 0, 0},
         {-2, 1, 3},
         {0, 1, 0}},
        {"uniform scale 3",
         qzmatrix4d(3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1),
         {0, r, r},
         {3, 6, 9},
         {0, r, r}},
        {"mirror x", qzmatrix4d(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), {r, 0, r}, {-1, 2, 3}, {-r, 0, r}},
    };
    // Moved normals are renormalised: the translation turns (0, 0, 2) into (0, 0, 1), scaling x by
    // 2 takes (r, r, 0) along (1, 2, 0), hence 1 / sqrt(5) and 2 / sqrt(5), and the matrix
    // flattening z leaves either normal at (0, 0, 1).
    for (const row& t : rows) {
        qzxglpatch patch = PointPatch({{1, 2, 3}});
        patch.vertices[3] = t.normal.x;
        patch.vertices[4] = t.normal.y;
        patch.vertices[5] = t.normal.z;
        qzxglgeometry g = GeometryOf({patch});
        // A point with one face index, so the collision mesh counts as having faces and moves
        // along with the patch.
        g.mesh_collision.point_list.Push(qzvector3f(1, 2, 3));
        g.mesh_collision.face_indices_list.Push(0);
        g.TransformVertices(t.matrix);
        const vecn<float>& v = g.patch_list[0].vertices;
        EXPECT_EQ(qzvector3f(v[0], v[1], v[2]), t.position) << t.name;
        EXPECT_EQ(g.mesh_collision.point_list[0], t.position) << t.name;
        EXPECT_NEAR(v[3], t.moved_normal.x, 1e-6) << t.name;
        EXPECT_NEAR(v[4], t.moved_normal.y, 1e-6) << t.name;
        EXPECT_NEAR(v[5], t.moved_normal.z, 1e-6) << t.name;
    }
}

TEST(Bounds, TransformPassesOverWhatItMustNotTouch)
{
    const qzmatrix4d shift(1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    // A collision mesh with points but no faces, with its caches.
    qzxglgeometry g = GeometryOf({PointPatch({{1, 2, 3}})});
    // No face indices are pushed, so the mesh and its cached radius of 2 stay as they were.
    g.mesh_collision.point_list.Push(qzvector3f(1, 2, 3));
    g.mesh_collision.bounding_sphere.radius = 2;
    // A normal of two components is no normal; a patch failing the check and
    // a patch of points without faces.
    qzxglpatch two = PointPatch({{1, 2, 3}});
    two.vertex_attrib_size[kAttributeNormal] = 2;
    two.vertices[5] = 2.0f;
    qzxglpatch broken = PointPatch({{1, 2, 3}});
    // A coord size of 2 fails the check, so this patch keeps x = 1 while the others move to 11.
    broken.vertex_attrib_size[kAttributeCoord] = 2;
    g.patch_list.Push(two);
    g.patch_list.Push(broken);
    g.TransformVertices(shift);
    EXPECT_EQ(g.mesh_collision.point_list[0], qzvector3f(1, 2, 3));
    EXPECT_EQ(g.mesh_collision.bounding_sphere.radius, 2.0);
    EXPECT_EQ(g.patch_list[0].vertices[0], 11.0f);
    // A patch whose normal is unusable still has its position moved.
    EXPECT_EQ(g.patch_list[1].vertices[0], 11.0f);
    EXPECT_EQ(g.patch_list[1].vertices[5], 2.0f);  // untouched, not renormalised
    EXPECT_EQ(g.patch_list[2].vertices[0], 1.0f);
}

}  // namespace
