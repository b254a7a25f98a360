// Collision meshes of place geometry: premade geometries, the rules of each
// object type, the quality and xref reductions and their lines.
#include "converter/qzplace_collision.h"

#include "converter/qzgeometry_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/property/support.h"
#include "tests/support/runtime_logfile.h"

namespace {

// A flat grid of columns x rows points, two triangles a cell.
qzxglpatch GridPatch(uint32_t columns, uint32_t rows)
{
    // Each vertex is three floats holding only a coordinate, so the vertex stride and the
    // coordinate size are both 3 and the coordinate starts at offset 0.
    qzxglpatch patch;
    patch.vf_size = 3;
    patch.vertex_attrib_offset[kAttributeCoord] = 0;
    patch.vertex_attrib_size[kAttributeCoord] = 3;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            patch.vertices.Push(static_cast<float>(x));
            patch.vertices.Push(static_cast<float>(y));
            // The height varies from 0 to 0.4 so the grid is not a plane: (x*7 + y*3) % 5 gives 2
            // at (1, 0), so z = 0.2 there, and 0 at (1, 1).
            patch.vertices.Push(static_cast<float>((x * 7 + y * 3) % 5) * 0.1f);
        }
    }
    for (uint32_t y = 0; y + 1 < rows; ++y) {
        for (uint32_t x = 0; x + 1 < columns; ++x) {
            const uint32_t a = y * columns + x;
            // The cell with top-left index a splits into triangles (a, a+1, a+columns) and (a+1,
            // a+columns+1, a+columns), so a 9 x 9 grid has 81 points and 8 * 8 * 2 = 128 faces,
            // and a 3 x 3 grid has 9 points and 8 faces.
            for (uint32_t i : {a, a + 1, a + columns, a + 1, a + columns + 1, a + columns})
                patch.index_list.Push(i);
            patch.num_faces += 2;
        }
    }
    return patch;
}

// Appends a named geometry holding one grid patch; the returned pointer points into the scene's
// geometry list.
qzxglgeometry* AddGrid(qzxglscene& scene, const char* name, uint32_t columns, uint32_t rows)
{
    qzxglgeometry* geometry = scene.geometry_list.Emplace();
    geometry->name = qzstring8u(name);
    geometry->patch_list.Push(GridPatch(columns, rows));
    return geometry;
}

// Counts the points of the collision mesh built for the geometry, not the points of its patches.
uint64_t PointsOf(const qzxglgeometry* geometry)
{
    return geometry->mesh_collision.point_list.Count();
}

std::string Name(const qzxglgeometry* geometry)
{
    return std::string(geometry->name.View());
}

TEST(PlaceCollision, ReductionTargets)
{
    // These values pin the bounds used below: 81 points give at most 45, as in the 9 x 9 quality
    // case, and 10000 give 200, as in the 100 x 100 case.
    EXPECT_EQ(QualityCollisionTarget(81), 45u);
    EXPECT_EQ(QualityCollisionTarget(10000), 200u);
    EXPECT_EQ(QualityCollisionTarget(1000), 158u);
    // The xref target keeps 70 points as they are and cuts 100 to 80, matching the small and large
    // grids of XrefReduction; zero stays zero.
    EXPECT_EQ(XrefCollisionTarget(70), 70u);
    EXPECT_EQ(XrefCollisionTarget(100), 80u);
    EXPECT_EQ(XrefCollisionTarget(0), 0u);
}

TEST(PlaceCollision, ByQuality)
{
    // In the cases, 9 x 9 at quality 0.5 is reduced to at most 45 points and 100 x 100 to at most
    // 200, while 8 x 10 keeps all 80 points with no line. The 20 x 25 grid from the apron_RWY
    // source keeps all 500 points and logs its 19 * 24 * 2 = 912 faces. Quality 0 gives no mesh,
    // and quality 1 keeps all 81 points, logging the full precision line only at verbose level 2.
    const struct {
        float quality;
        uint32_t columns, rows;
        const char* source;
        uint32_t verbose;
        uint64_t max_points;  // the collision mesh's points at most (0: none)
        bool reduced;         // fewer points than the mesh
        const char* line;     // "" for no line
    } cases[] = {
        {0.5f, 9, 9, "/p/hall.tgi", 0, 45, true, "'g' -> collision faces="},
        {0.5f, 100, 100, "/p/hall.tgi", 0, 200, true, "'g' -> collision faces="},
        {0.5f, 8, 10, "/p/hall.tgi", 0, 80, false, ""},
        {0.5f, 20, 25, "/p/apron_RWY.tgi", 0, 500, false, "'g' -> keep orig mesh 912\n"},
        {0.0f, 9, 9, "/p/hall.tgi", 0, 0, false, ""},
        {1.0f, 9, 9, "/p/hall.tgi", 2, 81, false, "    'g' -> full precision collision mesh\n"},
        {1.0f, 9, 9, "/p/hall.tgi", 1, 81, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + " " + std::to_string(c.columns * c.rows) + " " + c.source);
        // A fresh log per case keeps an earlier case's output from satisfying, or failing, this
        // case's text checks.
        const std::string log = qztest::UseFreshLogFile("place_collision_quality");
        qzxglscene scene;
        qzxglgeometry* geometry = AddGrid(scene, "g", c.columns, c.rows);
        qzplace_collision_settings settings;
        settings.collision_mesh_quality = c.quality;
        settings.verbose_mode = c.verbose;
        settings.source = qzpath(c.source);
        // An empty premade list, so every mesh must come from the grid itself.
        const vecn_owned<qzxglgeometry> none;
        MakePlaceCollisionMeshes(scene, none, settings);
        const uint64_t points = PointsOf(geometry);
        if (c.max_points == 0) {
            EXPECT_EQ(points, 0u);
        } else if (c.reduced) {
            EXPECT_LE(points, c.max_points);
            // A reduced mesh must still keep more than three points.
            EXPECT_GT(points, 3u);
        } else {
            EXPECT_EQ(points, c.max_points);
        }
        const std::string text = qztest::ReadText(log);
        // An empty line string means the case expects no line for g at all.
        if (*c.line) {
            std::string line = c.line;
            if (c.reduced)
                line += std::to_string(geometry->mesh_collision.face_indices_list.Count() / 3) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        } else {
            EXPECT_EQ(text.find("'g' ->"), std::string::npos) << text;
        }
    }
}

TEST(PlaceCollision, XrefReduction)
{
    const std::string log = qztest::UseFreshLogFile("place_collision_xref");
    qzxglscene scene;
    qzxglgeometry* small = AddGrid(scene, "small", 7, 10);
    qzxglgeometry* large = AddGrid(scene, "large", 10, 10);
    qzplace_collision_settings settings;
    settings.object_type = kPlaceObjectXref;
    // In ByQuality a quality of 0 gives no mesh, so any points here show that the xref rule builds
    // meshes regardless of quality.
    settings.collision_mesh_quality = 0.0f;  // not looked at for xref files
    const vecn_owned<qzxglgeometry> none;
    MakePlaceCollisionMeshes(scene, none, settings);
    EXPECT_EQ(PointsOf(small), 70u);
    EXPECT_LE(PointsOf(large), 80u);
    const std::string text = qztest::ReadText(log);
    // 7 x 10 gives 70 points and 6 * 9 * 2 = 108 faces, which is within the xref target, so the
    // collision mesh equals the mesh.
    EXPECT_NE(text.find("'small' -> mesh (70,108) -> collmesh (p=70  f=108)\n"), std::string::npos) << text;
    // 10 x 10 gives 100 points and 162 faces; the reduced counts are read back from the built
    // mesh.
    const std::string line = "'large' -> mesh (100,162) -> collmesh (p=" + std::to_string(PointsOf(large)) +
                             "  f=" + std::to_string(large->mesh_collision.face_indices_list.Count() / 3) + ")\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(PlaceCollision, PremadeGeometries)
{
    // In the cases, rock uses a premade rock_orig or rock mesh for the ground, ground mesh, object
    // and xref types. rock_part matches rock_orig only for xref, and builder matches building
    // while tank does not. The kPlaceObjectDecal and kPlaceObjectTransparentAtc types never use a
    // premade mesh.
    const struct {
        qzplace_object_type type;
        const char* geometry;
        const char* premade;
        bool used;  // the premade mesh serves the geometry
    } cases[] = {
        {kPlaceObjectGround, "rock", "rock_orig__collision", true},
        {kPlaceObjectGroundMesh, "rock", "rock_orig__collision", true},
        {kPlaceObject, "rock", "rock_orig__collision", true},
        {kPlaceObject, "rock", "rock__collision", true},
        {kPlaceObjectXref, "rock", "rock_orig__collision", true},
        {kPlaceObject, "rock_part", "rock_orig__collision", false},
        {kPlaceObjectXref, "rock_part", "rock_orig__collision", true},
        {kPlaceObjectXref, "tank", "building__collision", false},
        {kPlaceObjectXref, "builder", "building__collision", true},
        {kPlaceObjectXref, "tank", "abcdefghijklmnop", false},  // empty stem
        {kPlaceObjectDecal, "rock", "rock__collision", false},
        {kPlaceObjectTransparentAtc, "rock", "rock__collision", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " " + c.premade + " " + std::to_string(c.type));
        const std::string log = qztest::UseFreshLogFile("place_collision_premade");
        qzxglscene scene;
        // The 3 x 3 premade goes first so that, when it is extracted, the 9 x 9 geometry moves
        // into index 0.
        AddGrid(scene, c.premade, 3, 3);
        AddGrid(scene, c.geometry, 9, 9);
        vecn_owned<qzxglgeometry> collision;
        const uint32_t moved = ExtractCollisionGeometries(scene, collision);
        // Only a name ending in __collision is moved out by the extraction; the empty-stem case
        // stays in the scene.
        const bool is_collision = std::string(c.premade).ends_with("__collision");
        EXPECT_EQ(moved, is_collision ? 1u : 0u);
        ASSERT_EQ(scene.geometry_list.Count(), is_collision ? 1u : 2u);
        qzxglgeometry* geometry = scene.geometry_list[is_collision ? 0 : 1];
        EXPECT_EQ(Name(geometry), c.geometry);
        // A premade that extraction left in place is moved by hand: it goes to the collision list,
        // and the geometry is released before DeleteAll and pushed back as the scene's only
        // geometry.
        if (!is_collision) {
            collision.Push(scene.geometry_list.Release(0));
            scene.geometry_list.Release(1);
            scene.geometry_list.DeleteAll();
            scene.geometry_list.Push(geometry);
        }
        qzplace_collision_settings settings;
        settings.object_type = c.type;
        settings.collision_mesh_quality = 0.0f;  // no mesh of its own for types 0-2
        MakePlaceCollisionMeshes(scene, collision, settings);
        const std::string text = qztest::ReadText(log);
        if (c.used) {
            // 9 points and 8 faces are the premade 3 x 3 grid, not the 81 points of the geometry's
            // own grid.
            EXPECT_EQ(PointsOf(geometry), 9u);
            std::string line = "'";
            line.append(c.geometry).append("' -> using premade collmesh '").append(c.premade).append("' (p=9  f=8)\n");
            EXPECT_NE(text.find(line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("premade"), std::string::npos) << text;
            // Xref geometries get their own reduced mesh whatever the quality, so only the other
            // types must end with none.
            if (c.type != kPlaceObjectXref) {
                EXPECT_EQ(PointsOf(geometry), 0u);
            }
        }
    }
}

TEST(PlaceCollision, SeparationKeepsTheOthersAndGroundsOnTheGroundGetNone)
{
    qzxglscene scene;
    for (const char* name : {"a__collision", "b", "c__collision", "__collision", "d", "collision"})
        AddGrid(scene, name, 3, 3);
    vecn_owned<qzxglgeometry> collision;
    // Three names end in __collision, including the bare __collision; the plain name collision,
    // without the underscores, stays.
    EXPECT_EQ(ExtractCollisionGeometries(scene, collision), 3u);
    ASSERT_EQ(scene.geometry_list.Count(), 3u);
    // The last geometry fills each freed place.
    EXPECT_EQ(Name(scene.geometry_list[0]), "collision");
    EXPECT_EQ(Name(scene.geometry_list[1]), "b");
    EXPECT_EQ(Name(scene.geometry_list[2]), "d");
    EXPECT_EQ(Name(collision[0]), "a__collision");

    // A premade mesh left over from the file is cleared first.
    scene.geometry_list[1]->mesh_collision.point_list.Push(qzvector3f{1, 2, 3});
    qzplace_collision_settings settings;
    settings.object_type = kPlaceObjectGround;
    // With ground collision set, every ground-type geometry ends with no points, including b with
    // its leftover point.
    settings.ground_collision = true;
    MakePlaceCollisionMeshes(scene, collision, settings);
    for (qzxglgeometry* geometry : scene.geometry_list)
        EXPECT_EQ(PointsOf(geometry), 0u);
    settings.ground_collision = false;
    MakePlaceCollisionMeshes(scene, collision, settings);
    // The 9 points are the 3 x 3 count, not 10, because b's leftover point was cleared before the
    // new mesh was made.
    EXPECT_EQ(PointsOf(scene.geometry_list[1]), 9u);
}

// A premade geometry whose points were placed in the world by its own
// matrix serves a geometry of another frame: its mesh is carried into that
// frame. A frame that flattens space, or a matrix that is not finite, has
// no such carry: the mesh stays as stored.
TEST(PlaceCollision, PremadeMeshesAreCarriedIntoTheirGeometrysFrame)
{
    // A NaN in the third case's premade matrix makes that matrix not finite.
    const double nan = std::nan("");
    // A quarter turn about z, x stretched by 2 and y squeezed by 0.5 first,
    // then (100, 200, 3).
    const qzmatrix4d skewed(qzmatrix3d{{0, 2, 0, -0.5, 0, 0, 0, 0, 1}}, qzvector3d(100, 200, 3));
    // Its last diagonal entry is zero, so the 3 x 3 part has determinant 0.
    const qzmatrix4d flat(qzmatrix3d{{1, 0, 0, 0, 1, 0, 0, 0, 0}}, qzvector3d(100, 200, 3));
    const qzmatrix4d unknown(qzmatrix3d{{nan, 0, 0, 0, 1, 0, 0, 0, 1}}, qzvector3d(100, 200, 3));
    const struct {
        const char* label;
        qzmatrix4d drawn;    // the geometry's frame
        qzmatrix4d premade;  // the premade's own matrix
        bool carried;        // else the premade's points as stored
    } cases[] = {
        {"skewed frame, premade in the world", skewed, qzmatrix4d(), true},
        {"flat frame", flat, qzmatrix4d(), false},
        {"premade matrix not finite", qzmatrix4d(), unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qzxglscene scene;
        qzxglgeometry* drawn = AddGrid(scene, "g", 3, 3);
        drawn->matrix = c.drawn;
        qzxglgeometry* premade = AddGrid(scene, "g__collision", 3, 3);
        // The premade's points: the drawn grid where the drawn matrix puts
        // it in the world.
        const double* m = c.drawn.m;
        std::vector<qzvector3f> stored;
        // Steps by the grid's three-float vertex and writes each point back in place, using m[0],
        // m[4], m[8] for x's weights and m[12..14] for the offset.
        for (uint64_t i = 0; i + 2 < premade->patch_list[0].vertices.Count(); i += 3) {
            float* p = &premade->patch_list[0].vertices[i];
            const double x = p[0], y = p[1], z = p[2];
            p[0] = static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]);
            p[1] = static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]);
            p[2] = static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]);
            stored.push_back(qzvector3f{p[0], p[1], p[2]});
        }
        premade->matrix = c.premade;
        vecn_owned<qzxglgeometry> collision;
        ASSERT_EQ(ExtractCollisionGeometries(scene, collision), 1u);
        qzplace_collision_settings settings;
        // Quality 0 keeps g from building its own mesh, so its 9 points can only come from the
        // premade.
        settings.collision_mesh_quality = 0.0f;
        MakePlaceCollisionMeshes(scene, collision, settings);

        ASSERT_EQ(PointsOf(drawn), 9u);
        const qzxglpatch& grid = drawn->patch_list[0];
        for (const qzvector3f& point : drawn->mesh_collision.point_list) {
            bool found = false;
            // Carried points must land back on the drawn grid's own coordinates within 1e-4, which
            // allows for float rounding across the transform and its undoing.
            if (c.carried) {
                for (uint32_t v = 0; v < grid.GetVertexCount() && !found; ++v) {
                    const qzvector3f q = grid.GetCoord(v);
                    found = std::fabs(point.x - q.x) < 1e-4 && std::fabs(point.y - q.y) < 1e-4 &&
                            std::fabs(point.z - q.z) < 1e-4;
                }
            } else {
                // Points that were not carried must equal a stored world point exactly.
                found = std::find(stored.begin(), stored.end(), point) != stored.end();
            }
            EXPECT_TRUE(found) << point.x << " " << point.y << " " << point.z;
        }
    }
}

}  // namespace
