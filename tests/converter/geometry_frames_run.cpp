// Where converted geometry lies and which way it faces, on every road that
// takes a premade collision mesh or bakes a matrix: a premade with a matrix
// of its own lies on its model in the world, a mirroring matrix baked into
// the vertices leaves every triangle facing its normals; and geometry whose
// positions or matrix are not finite is left out, counted, on every road
// that reads geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "converter/qzgeometry_convert.h"
#include "converter/qzplace_geometry.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/winding_support.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace {

namespace fs = std::filesystem;

// A box of edge 2 * `half` round (cx, 0, 0): four vertices a side with the
// side's outward normal, two triangles a side wound outwards; vertex size 8
// (coord, normal, texture coordinate 0).
qzxglpatch_impexp BoxPatch(double half, double cx)
{
    qzxglpatch_impexp patch = qzroadtest::PatchOfCoordNormalTexcoord();
    const double centre[3] = {cx, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {1, -1}) {
            // u x v = the outward normal.
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            if (sign < 0)
                std::swap(u, v);
            const uint32_t first = static_cast<uint32_t>(patch.vertex_list.Count() / 8);
            const int corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& corner : corners) {
                double p[3] = {centre[0], centre[1], centre[2]};
                double n[3] = {0, 0, 0};
                p[axis] += sign * half;
                p[u] += corner[0] * half;
                p[v] += corner[1] * half;
                n[axis] = sign;
                for (double value : {p[0], p[1], p[2], n[0], n[1], n[2], 0.5 + 0.5 * corner[0], 0.5 + 0.5 * corner[1]})
                    patch.vertex_list.Push(value);
            }
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                patch.index_list.Push(first + i);
            patch.num_faces += 2;
            patch.face_attrib_list.Push(0);
            patch.face_attrib_list.Push(0);
        }
    }
    patch.num_vertices = static_cast<uint32_t>(patch.vertex_list.Count() / 8);
    return patch;
}

qzmatrix4d Translation(double x)
{
    return qzmatrix4d(1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

qzmatrix4d MirrorX(double x)
{
    return qzmatrix4d(-1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

qzvector3d World(const qzmatrix4d& matrix, const qzvector3f& p)
{
    const double* m = matrix.m;
    return qzvector3d(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                      m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// The roads: a "default" folder with the matrices kept or baked, an "xref"
// folder, and a "poi" place whose object is of the given type.
struct road {
    const char* label;
    bool place;
    bool xref;
    const char* type;  // the place object's type
    bool transform_identity;
    bool collides;  // decals get no collision mesh
};

const road kRoads[] = {
    {"default", false, false, "", false, true},
    {"default, matrices baked", false, false, "", true, true},
    {"xref", true, true, "", false, true},
    {"poi object", true, false, "object", false, true},
    {"poi ground", true, false, "ground", false, true},
    {"poi ground_mesh", true, false, "ground_mesh", false, true},
    {"poi decal", true, false, "decal", false, false},
};

class GeometryFrames : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("geometry_frames");
        log_ = qztest::UseFreshLogFile("geometry_frames_log");
        fs::create_directories(dir_ + "/in");
        fs::create_directories(dir_ + "/out");
        qztest::WriteFileText(dir_ + "/in/rock.png", "x");
        files_.Push(qzstring8u("rock.tgi"));
        files_.Push(qzstring8u("rock.png"));
        pair_.input_folder = qzstring((dir_ + "/in/").c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // rock.tgi: the geometry "rock", a box of edge 4 round the origin and a
    // flat grid beside it (drawn as a strip), placed by `drawn`, and
    // "rock__collision", a box of edge 3 round (premade_x, 0, 0), placed by
    // `premade`.
    void WriteRock(const qzmatrix4d& drawn, const qzmatrix4d& premade, double premade_x)
    {
        qzxglscene_impexp scene;
        qzroadtest::AddMaterial(scene, "rock", "lit");
        qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring("rock");
        qzxglgeometry_impexp& rock = qzroadtest::AddGeometry(scene, "rock", 1);
        rock.matrix = drawn;
        rock.patch_list.Push(BoxPatch(2, 0));
        rock.patch_list.Push(qzroadtest::GridPatch(6, 0, false, 3));
        qzxglgeometry_impexp& hull = qzroadtest::AddGeometry(scene, "rock__collision", 2);
        hull.matrix = premade;
        hull.patch_list.Push(BoxPatch(1.5, premade_x));
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir_ + "/in/rock.tgi", scene));
    }

    // Converts rock.tgi on the road and loads the ".qzb" back.
    bool Convert(const road& r, qzxglscene& saved, qztest::counted_context& counted)
    {
        const qzpath source((dir_ + "/in/rock.tgi").c_str());
        const qzpath destination((dir_ + "/out/rock.qzb").c_str());
        fs::remove(dir_ + "/out/rock.qzb");
        if (!r.place) {
            qzgeometry_convert_options options;
            options.settings.transform_identity = r.transform_identity;
            if (!ConvertGeometryFile(counted.context, source, destination, options))
                return false;
        } else {
            qzsimulator_scenery_place place;
            place.autoheight = false;
            if (!r.xref) {
                qzsimulator_scenery_object& object = place.objects.Emplace();
                object.geometry = qzstring8u("rock");
                object.type = qzstring8u(r.type);
            }
            vecn<qzstring> not_used;
            qzplace_geometry_job job;
            job.source = source;
            job.destination = destination;
            job.files = &files_;
            job.pair = &pair_;
            job.place = &place;
            job.is_xref = r.xref;
            job.not_used = &not_used;
            if (!ConvertPlaceGeometryFile(counted.context, job))
                return false;
        }
        qztest::counted_context quiet;
        return LoadGeometryFile(quiet.context, destination, saved) == kGeometryLoaded;
    }

    static const qzxglgeometry* Rock(const qzxglscene& scene)
    {
        for (const qzxglgeometry* g : scene.geometry_list) {
            if (g != nullptr && g->name.View() == "rock")
                return g;
        }
        return nullptr;
    }

    // Every collision point of the rock lies, in the world, within the
    // world box of the rock's drawn box (the first patch; `low` and `high`
    // are its x range) and fills it but for half a unit on each side.
    static void ExpectCollisionOnModel(const qzxglgeometry& rock, double low, double high)
    {
        ASSERT_EQ(rock.mesh_collision.point_list.Count(), 8u);
        double seen_low = 1e300, seen_high = -1e300;
        for (const qzvector3f& p : rock.mesh_collision.point_list) {
            const qzvector3d w = World(rock.matrix, p);
            seen_low = std::min(seen_low, w.x);
            seen_high = std::max(seen_high, w.x);
            EXPECT_NEAR(std::fabs(w.y), 1.5, 1e-4);
            EXPECT_NEAR(std::fabs(w.z), 1.5, 1e-4);
        }
        EXPECT_NEAR(seen_low, low + 0.5, 1e-4) << "collision x from " << seen_low << " to " << seen_high;
        EXPECT_NEAR(seen_high, high - 0.5, 1e-4) << "collision x from " << seen_low << " to " << seen_high;
    }

    std::string dir_, log_;
    vecn<qzstring8u> files_;
    qz_config_folderpair pair_;
};

TEST_F(GeometryFrames, APremadeWithAMatrixOfItsOwnLiesOnItsModel)
{
    // The rock round x = 50 in the world; its premade a box of edge 3 at
    // local x = 30, moved by 20 (or mirrored and moved by 80), round x = 50
    // as well.
    const struct {
        const char* label;
        qzmatrix4d premade;
    } cases[] = {
        {"moved", Translation(20)},
        {"mirrored", MirrorX(80)},
    };
    for (const auto& c : cases) {
        WriteRock(Translation(50), c.premade, 30);
        for (const road& r : kRoads) {
            if (!r.collides)
                continue;
            SCOPED_TRACE(std::string(c.label) + ", " + r.label);
            qztest::counted_context counted;
            qzxglscene saved;
            ASSERT_TRUE(Convert(r, saved, counted)) << qztest::ReadText(log_);
            EXPECT_EQ(counted.counters.errors.load(), 0u) << qztest::ReadText(log_);
            const qzxglgeometry* rock = Rock(saved);
            ASSERT_NE(rock, nullptr);
            ExpectCollisionOnModel(*rock, 48, 52);
            // The collision box faces out of itself, mirrored or not.
            const qzwindtest::facing faces = qzwindtest::CollisionFacing(rock->mesh_collision);
            EXPECT_EQ(faces.with, 12u);
            EXPECT_EQ(faces.against, 0u);
        }
    }
}

TEST_F(GeometryFrames, APremadeSharingItsGeometrysMatrixKeepsItsPoints)
{
    WriteRock(Translation(50), Translation(50), 0.25);
    qztest::counted_context counted;
    qzxglscene saved;
    ASSERT_TRUE(Convert(kRoads[0], saved, counted));
    const qzxglgeometry* rock = Rock(saved);
    ASSERT_NE(rock, nullptr);
    ASSERT_EQ(rock->mesh_collision.point_list.Count(), 8u);
    for (const qzvector3f& p : rock->mesh_collision.point_list) {
        EXPECT_EQ(std::fabs(p.x - 0.25f), 1.5f);
        EXPECT_EQ(std::fabs(p.y), 1.5f);
    }
}

TEST_F(GeometryFrames, AMirroredGeometryFacesItsNormalsOnEveryRoad)
{
    // Mirrored in x and moved by (1, 0, 0), the premade sharing the matrix.
    WriteRock(MirrorX(1), MirrorX(1), 0);
    for (const road& r : kRoads) {
        SCOPED_TRACE(r.label);
        qztest::counted_context counted;
        qzxglscene saved;
        ASSERT_TRUE(Convert(r, saved, counted)) << qztest::ReadText(log_);
        EXPECT_EQ(counted.counters.errors.load(), 0u) << qztest::ReadText(log_);
        const qzxglgeometry* rock = Rock(saved);
        ASSERT_NE(rock, nullptr);
        // 12 box triangles and 72 of the grid, one way or the other.
        const qzwindtest::facing drawn = qzwindtest::DrawnFacing(*rock);
        EXPECT_EQ(drawn.with, 12u + 72u);
        EXPECT_EQ(drawn.against, 0u);
        if (!r.collides)
            continue;
        ExpectCollisionOnModel(*rock, -1, 3);
        const qzwindtest::facing faces = qzwindtest::CollisionFacing(rock->mesh_collision);
        EXPECT_EQ(faces.with, 12u);
        EXPECT_EQ(faces.against, 0u);
    }
}

// ---- Values that are not finite ----

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

bool IsFiniteScene(const qzxglscene& scene)
{
    for (const qzxglgeometry* g : scene.geometry_list) {
        for (double e : g->matrix.m) {
            if (!std::isfinite(e))
                return false;
        }
        for (const qzxglpatch& patch : g->patch_list) {
            for (uint32_t v = 0; v < patch.GetVertexCount(); ++v) {
                const qzvector3f p = patch.GetCoord(v);
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    return false;
            }
        }
        for (const qzvector3f& p : g->mesh_collision.point_list) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return false;
        }
    }
    for (const qzxglgeometry_virtual& placement : scene.virtual_geometry_list) {
        for (double e : placement.matrix.m) {
            if (!std::isfinite(e))
                return false;
        }
    }
    return true;
}

std::vector<std::string> Names(const qzxglscene& scene)
{
    std::vector<std::string> names;
    for (const qzxglgeometry* g : scene.geometry_list)
        names.push_back(std::string(g->name.View()) + ":" + std::to_string(g->patch_list.Count()));
    for (const qzxglgeometry_virtual& placement : scene.virtual_geometry_list)
        names.push_back(std::string(placement.name.View()));
    return names;
}

// Where a value that is not finite sits.
enum class spot { kPosition, kMatrix, kPlacement };

struct nonfinite_case {
    const char* label;
    double value;
    spot where;
    const char* rule;                // the first part named in the line
    std::vector<std::string> saved;  // the geometries (name:patches) and placements kept
};

const std::vector<nonfinite_case>& NonfiniteCases()
{
    static const std::vector<nonfinite_case> cases = {
        {"nan position",
         kNan,
         spot::kPosition,
         "geometry 'bad', patch 1: position not finite",
         {"good:1", "bad:1", "lamp"}},
        {"inf position",
         kInf,
         spot::kPosition,
         "geometry 'bad', patch 1: position not finite",
         {"good:1", "bad:1", "lamp"}},
        {"-inf position",
         -kInf,
         spot::kPosition,
         "geometry 'bad', patch 1: position not finite",
         {"good:1", "bad:1", "lamp"}},
        {"nan in the matrix", kNan, spot::kMatrix, "geometry 'bad', matrix not finite", {"good:1", "lamp"}},
        {"inf in the matrix", kInf, spot::kMatrix, "geometry 'bad', matrix not finite", {"good:1", "lamp"}},
        {"-inf in the matrix", -kInf, spot::kMatrix, "geometry 'bad', matrix not finite", {"good:1", "lamp"}},
        {"nan in a placement's matrix",
         kNan,
         spot::kPlacement,
         "geometry 'lamp', matrix not finite",
         {"good:1", "bad:2"}},
    };
    return cases;
}

// Geometries "good" (one quad) and "bad" (a quad, then a second quad that
// may hold the value), and the placement "lamp".
void FillNonfinite(qzxglscene_impexp& scene, const nonfinite_case& c)
{
    qzroadtest::AddMaterial(scene, "paint", "lit");
    qzroadtest::AddGeometry(scene, "good", 1).patch_list.Push(qzroadtest::GridPatch(1, 0, false));
    qzxglgeometry_impexp& bad = qzroadtest::AddGeometry(scene, "bad", 2);
    bad.patch_list.Push(qzroadtest::GridPatch(1, 0, false));
    bad.patch_list.Push(qzroadtest::GridPatch(1, 0, false));
    qzxglgeometry_virtual_impexp& lamp = scene.virtual_geometry_list.Emplace();
    lamp.name = qzstring("lamp");
    switch (c.where) {
        case spot::kPosition:
            bad.patch_list[1].vertex_list[8 * 4 + 1] = c.value;  // y of the fifth vertex
            break;
        case spot::kMatrix:
            bad.matrix.m[13] = c.value;
            break;
        case spot::kPlacement:
            lamp.matrix.m[5] = c.value;
            break;
    }
}

class NonfiniteGeometry : public GeometryFrames {
 protected:
    std::string Line(const std::string& file, const char* rule) const
    {
        return "(invalid geometry data in '" + dir_ + "/in/" + file + "': 1 parts left out; first: " + rule + ")\n";
    }
};

TEST_F(NonfiniteGeometry, ExchangeFilesLeaveItOutCounted)
{
    for (const nonfinite_case& c : NonfiniteCases()) {
        SCOPED_TRACE(c.label);
        log_ = qztest::UseFreshLogFile("geometry_nonfinite_log");
        qzxglscene_impexp exchange;
        FillNonfinite(exchange, c);
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir_ + "/in/n.tgi", exchange));
        qztest::counted_context counted;
        ASSERT_TRUE(ConvertGeometryFile(counted.context, qzpath((dir_ + "/in/n.tgi").c_str()),
                                        qzpath((dir_ + "/out/n.qzb").c_str()), qzgeometry_convert_options()));
        EXPECT_EQ(counted.counters.errors.load(), 1u);
        const std::string log = qztest::ReadText(log_);
        EXPECT_NE(log.find(Line("n.tgi", c.rule)), std::string::npos) << log;
        qztest::counted_context quiet;
        qzxglscene saved;
        ASSERT_EQ(LoadGeometryFile(quiet.context, qzpath((dir_ + "/out/n.qzb").c_str()), saved), kGeometryLoaded);
        EXPECT_TRUE(IsFiniteScene(saved));
        EXPECT_EQ(Names(saved), c.saved);
        EXPECT_EQ(quiet.counters.errors.load(), 0u);
    }
}

TEST_F(NonfiniteGeometry, BeyondTheFloatRangeIsNotFiniteEither)
{
    nonfinite_case c = NonfiniteCases()[0];
    c.value = 1e39;
    qzxglscene_impexp exchange;
    FillNonfinite(exchange, c);
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir_ + "/in/far.tgi", exchange));
    qztest::counted_context counted;
    qzxglscene scene;
    ASSERT_TRUE(LoadSourceGeometry(counted.context, qzpath((dir_ + "/in/far.tgi").c_str()), scene, {}));
    EXPECT_EQ(counted.counters.errors.load(), 1u);
    EXPECT_TRUE(IsFiniteScene(scene));
    EXPECT_EQ(Names(scene), c.saved);
}

TEST_F(NonfiniteGeometry, NodeDocumentsAndGeometryFilesLeaveItOutCounted)
{
    for (const nonfinite_case& c : NonfiniteCases()) {
        SCOPED_TRACE(c.label);
        log_ = qztest::UseFreshLogFile("geometry_nonfinite_log");
        // A node document of one geometry "box".
        qznodetest::Node document = qzroadtest::NodeDocument("box");
        qznodetest::Node& box = document.children[1];
        switch (c.where) {
            case spot::kPosition:
                box.children[2].children[6].numbers[4] = c.value;
                break;
            case spot::kMatrix:
            case spot::kPlacement:
                box.children[1].numbers[13] = c.value;
                break;
        }
        qzroadtest::WriteBytes(dir_ + "/in/n.tgb", qznodetest::ToBinary(document));
        qztest::counted_context counted;
        qzxglscene scene;
        ASSERT_TRUE(LoadSourceGeometry(counted.context, qzpath((dir_ + "/in/n.tgb").c_str()), scene, {}));
        EXPECT_EQ(counted.counters.errors.load(), 1u);
        const char* rule = c.where == spot::kPosition ? "geometry 'box', patch 0: position not finite"
                                                      : "geometry 'box', matrix not finite";
        const std::string log = qztest::ReadText(log_);
        EXPECT_NE(log.find(Line("n.tgb", rule)), std::string::npos) << log;
        EXPECT_TRUE(IsFiniteScene(scene));
        EXPECT_EQ(Names(scene),
                  c.where == spot::kPosition ? std::vector<std::string>{"box:0"} : std::vector<std::string>{});

        // The same value in a geometry file written as it is.
        qzxglscene stored;
        qzxglscene_impexp exchange;
        FillNonfinite(exchange, c);
        exchange.ConvertToScene(stored);
        const qzpath file((dir_ + "/in/n.qzb").c_str());
        ASSERT_TRUE(SaveGeometryFile(file, stored, 1, false));
        qztest::counted_context loading;
        qzxglscene loaded;
        ASSERT_EQ(LoadGeometryFile(loading.context, file, loaded), kGeometryLoaded);
        EXPECT_EQ(loading.counters.errors.load(), 1u);
        EXPECT_NE(qztest::ReadText(log_).find(Line("n.qzb", c.rule)), std::string::npos);
        EXPECT_TRUE(IsFiniteScene(loaded));
        EXPECT_EQ(Names(loaded), c.saved);
    }
}

TEST_F(NonfiniteGeometry, PlaceGeometryLeavesItOutCounted)
{
    for (const nonfinite_case& c : NonfiniteCases()) {
        SCOPED_TRACE(c.label);
        log_ = qztest::UseFreshLogFile("geometry_nonfinite_log");
        qzxglscene_impexp exchange;
        FillNonfinite(exchange, c);
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir_ + "/in/rock.tgi", exchange));
        qztest::counted_context counted;
        qzxglscene saved;
        ASSERT_TRUE(Convert(kRoads[2], saved, counted));
        // Once when the file is checked, once when it is converted.
        EXPECT_GE(counted.counters.errors.load(), 1u);
        EXPECT_NE(qztest::ReadText(log_).find(std::string("1 parts left out; first: ") + c.rule), std::string::npos);
        EXPECT_TRUE(IsFiniteScene(saved));
    }
}

}  // namespace
