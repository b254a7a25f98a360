// The geometry road of "default" folders: loading sources, separating and
// matching premade collision geometries, and the conversion's steps, lines
// and counters.
#include "converter/qzgeometry_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "geometry/qzxgl_file.h"
#include "geometry/qzxgl_validate.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;
using namespace qzgeotest;

namespace {

// Builds a list of geometries with nothing set but their names, which is all FindPremadeCollision
// reads. The rows below show it returning an index into this list, or -1.
vecn_owned<qzxglgeometry> Collisions(std::initializer_list<const char*> names)
{
    vecn_owned<qzxglgeometry> list;
    for (const char* name : names)
        list.Emplace()->name = qzstring8u(name);
    return list;
}

TEST(PremadeCollision, ExactMatchesComeBeforePrefixMatches)
{
    // One lookup: the geometry name, the collision names in list order, whether stem matches are
    // allowed, and the index expected.
    struct row {
        const char* geometry;
        std::initializer_list<const char*> collisions;
        bool by_prefix;
        int64_t expected;
    };
    // The rows bear out this stem rule: a collision name longer than 16 characters keeps its first
    // length minus 16, so hangar__collision (17) keeps "h" and rock_orig__collision (20) keeps
    // "rock". An exact match is the geometry name with "__collision" appended. With by_prefix
    // false, only exact matches count.
    const row rows[] = {
        // An exact name anywhere in the list wins over an earlier stem: the
        // stem of hangar__collision is "h", which "house" begins with.
        {"house", {"hangar__collision", "house__collision"}, true, 1},
        {"hangar", {"hangar__collision", "house__collision"}, true, 0},
        {"hut", {"hangar__collision", "house__collision"}, true, 0},
        // "_orig" names the geometry exactly too, and serves longer names by
        // its stem.
        {"rock", {"stone__collision", "rock_orig__collision"}, true, 1},
        {"rockface", {"rock_orig__collision"}, true, 0},
        {"rockface", {"rock_orig__collision"}, false, -1},
        {"rock_part", {"rock_orig__collision"}, true, 0},
        // A name of exactly 16 characters has an empty stem: it serves only
        // its own geometry.
        {"tower", {"tower__collision"}, true, 0},
        {"bridge", {"tower__collision"}, true, -1},
        // Shorter than 16: the whole name is the stem.
        {"wall", {"wall__collision"}, true, 0},
        {"wall__collision_b", {"wall__collision"}, true, 0},
        {"wallpaper", {"wall__collision"}, true, -1},
        // building__collision (19): stem "bui".
        {"tank", {"building__collision"}, true, -1},
        {"builder", {"building__collision"}, true, 0},
        // Names compare byte for byte.
        {"House", {"house__collision"}, false, -1},
        {"house", {}, true, -1},
        {"", {"__collision"}, true, 0},
    };
    // Each row gets a fresh list, and the streamed name and flag identify a failing row.
    for (const row& r : rows) {
        const vecn_owned<qzxglgeometry> list = Collisions(r.collisions);
        EXPECT_EQ(FindPremadeCollision(qzstring8u(r.geometry), list, r.by_prefix), r.expected)
            << r.geometry << " by_prefix=" << r.by_prefix;
    }
}

TEST(PremadeCollision, SeparationMovesTheLastGeometryIntoEachGap)
{
    // The names put into the scene in order, the names left in the scene in their final order, and
    // the names taken out in the order they left.
    struct row {
        std::vector<const char*> names;
        std::vector<const char*> kept;
        std::vector<const char*> separated;
    };
    // First row traced: B__collision at index 1 leaves and D, the last geometry, fills index 1,
    // giving A, D, C. The third row shows that the geometry moved into a gap is examined too:
    // c__collision fills b__collision's place and is then taken out itself.
    const row rows[] = {
        {{"A", "B__collision", "C", "D"}, {"A", "D", "C"}, {"B__collision"}},
        {{"x__collision", "y__collision", "z"}, {"z"}, {"x__collision", "y__collision"}},
        {{"a", "b__collision", "c__collision"}, {"a"}, {"b__collision", "c__collision"}},
        // Shorter than the suffix plus nothing, or a suffix in another case:
        // drawn geometries.
        {{"_collision", "x__COLLISION", "__collision"}, {"_collision", "x__COLLISION"}, {"__collision"}},
    };
    for (const row& r : rows) {
        qzxglscene scene;
        for (size_t i = 0; i < r.names.size(); ++i)
            AddGeometry(scene, int32_t(i), r.names[i]);
        vecn_owned<qzxglgeometry> collisions;
        // The return value is the number of geometries moved into collisions.
        EXPECT_EQ(ExtractCollisionGeometries(scene, collisions), r.separated.size());
        std::vector<std::string> kept, separated;
        for (qzxglgeometry* g : scene.geometry_list)
            kept.push_back(Str(g->name));
        for (qzxglgeometry* g : collisions)
            separated.push_back(Str(g->name));
        EXPECT_EQ(kept, std::vector<std::string>(r.kept.begin(), r.kept.end())) << r.names[0];
        EXPECT_EQ(separated, std::vector<std::string>(r.separated.begin(), r.separated.end())) << r.names[0];
    }
}

class SourceLoad : public ::testing::Test {
 protected:
    // Each test gets its own temporary folder and a fresh log file, so the log searches below see
    // only that test's lines.
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("geometry_source") + "/";
        log_ = qztest::UseFreshLogFile("geometry_source_log");
    }
    // Removes the temporary folder with every file the test wrote into it.
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + rel; }
    qzpath P(const std::string& rel) const { return qzpath((dir_ + rel).c_str()); }
    std::string Log() const { return qztest::ReadText(log_); }
    // Loads through the fixture's context, so errors and log lines land in context_. The keys
    // default to empty, which the rows show is enough for every source except an enciphered one.
    bool Load(const std::string& rel, qzxglscene& scene, const qzfile_document_keys& keys = {})
    {
        return LoadSourceGeometry(context_.context, P(rel), scene, keys);
    }

    std::string dir_, log_;
    test_context context_;
};

TEST_F(SourceLoad, ExchangeFilesAndNodeDocumentsLoad)
{
    // The three source kinds: an exchange file (.tgi), a binary node document (.tgb), and the same
    // kind of document enciphered with keys (.tgc).
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 2, true);
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("a.tgi"), exchange));
    qzroadtest::WriteBytes(S("b.tgb"), qznodetest::ToBinary(qzroadtest::NodeDocument("box")));
    const qzfile_document_keys keys = qznodetest::TestKeys();
    qzroadtest::WriteBytes(S("c.tgc"),
                           qznodetest::Encipher(qznodetest::ToBinary(qzroadtest::NodeDocument("lid")), keys));

    qzxglscene a, b, c;
    ASSERT_TRUE(Load("a.tgi", a));
    // Loading keeps both geometries FillGroundScene wrote, the collision one included. Separating
    // collision geometries happens during conversion, not during loading.
    ASSERT_EQ(a.geometry_list.Count(), 2u);
    EXPECT_EQ(Str(a.geometry_list[0]->name), "ground");
    EXPECT_EQ(a.geometry_list[0]->patch_list.Count(), 2u);
    EXPECT_EQ(a.material_list.Count(), 2u);
    ASSERT_TRUE(Load("b.tgb", b));
    ASSERT_EQ(b.geometry_list.Count(), 1u);
    EXPECT_EQ(Str(b.geometry_list[0]->name), "box");
    // The enciphered document loads only when given the keys it was enciphered with.
    ASSERT_TRUE(Load("c.tgc", c, keys));
    ASSERT_EQ(c.geometry_list.Count(), 1u);
    EXPECT_EQ(Str(c.geometry_list[0]->name), "lid");
    EXPECT_EQ(context_.Errors(), 0u);
}

TEST_F(SourceLoad, UnloadableSourcesAreOneCountedLine)
{
    // Only virtual geometries: loaded.
    qzxglscene_impexp virtual_only;
    virtual_only.virtual_geometry_list.Emplace().name = qzstring("anchor");
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("virtual.tgi"), virtual_only));
    qzxglscene scene;
    // A scene whose only geometry is virtual still counts as loaded.
    EXPECT_TRUE(Load("virtual.tgi", scene));
    EXPECT_EQ(scene.virtual_geometry_list.Count(), 1u);
    EXPECT_EQ(context_.Errors(), 0u);

    qzxglscene_impexp empty;
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("empty.tgi"), empty));
    qztest::WriteFileText(S("text.tgi"), "no property file");
    // The "tgi" test is exact: an upper-case extension goes to the node
    // document reader, which cannot read an exchange file.
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("upper.TGI"), virtual_only));
    qztest::WriteFileText(S("broken.tgb"), "no document");
    // An enciphered document without keys.
    qzroadtest::WriteBytes(S("locked.tgc"), qznodetest::Encipher(qznodetest::ToBinary(qzroadtest::NodeDocument("x")),
                                                                 qznodetest::TestKeys()));
    // Each failing source must add exactly one error and one log line with the running error
    // count, so errors holds the count after the previous name.
    uint32_t errors = 0;
    for (const char* name : {"empty.tgi", "text.tgi", "upper.TGI", "broken.tgb", "locked.tgc", "absent.tgb"}) {
        qzxglscene failed;
        EXPECT_FALSE(Load(name, failed)) << name;
        EXPECT_EQ(context_.Errors(), errors + 1) << name;
        errors = context_.Errors();
        // The errors= value in the line is the total after this failure: 1 for empty.tgi, up to 6
        // for absent.tgb.
        EXPECT_NE(Log().find("(loading '" + S(name) + "' failed. errors=" + std::to_string(errors) + ")\n"),
                  std::string::npos)
            << name << "\n"
            << Log();
    }
}

class GeometryConvert : public SourceLoad {
 protected:
    // Converts through the fixture's context. The options' write_text flag and settings steer the
    // steps checked below.
    bool Convert(const std::string& source, const std::string& destination, const qzgeometry_convert_options& options)
    {
        return ConvertGeometryFile(context_.context, P(source), P(destination), options);
    }
    void LoadBack(const std::string& rel, qzxglscene& scene)
    {
        // A separate test_context, so reading the output back adds nothing to the errors and
        // counters of context_ that the tests check.
        test_context quiet;
        ASSERT_EQ(LoadGeometryFile(quiet.context, P(rel), scene), kGeometryLoaded) << rel;
    }
    void SaveExchange(const std::string& rel, qzxglscene_impexp& scene)
    {
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(S(rel), scene));
    }
};

TEST_F(GeometryConvert, CollisionGeometriesLeaveTheSceneAndServeByName)
{
    qzxglscene_impexp exchange;
    qzroadtest::AddMaterial(exchange, "paint", "lit");
    // Five geometries, each with one 2 x 2 grid patch; two of them carry the collision suffix.
    for (const char* name : {"A", "B__collision", "C", "D", "D__collision"})
        qzroadtest::AddGeometry(exchange, name, 0).patch_list.Push(qzroadtest::GridPatch(2, 0, false));
    SaveExchange("abcd.tgi", exchange);
    qzgeometry_convert_options options;
    options.settings.create_mesh_max_points = true;
    options.settings.max_points = 100;
    const uint32_t copied = context_.counters.copied_files.load();
    ASSERT_TRUE(Convert("abcd.tgi", "abcd.qzb", options));
    // A converted geometry file is counted once in copied_files, and the geometries counter stays
    // at 0.
    EXPECT_EQ(context_.counters.copied_files.load(), copied + 1);
    EXPECT_EQ(context_.counters.geometries.load(), 0u);
    EXPECT_EQ(context_.Errors(), 0u);
    // geom=3 is the five geometries less the two collision ones. B__collision is shorter than 16
    // characters, so its whole name is its stem; no geometry name begins with it, so it serves
    // none.
    EXPECT_NE(Log().find("  geometry '" + S("abcd.qzb") + "':  geom=3  materials=1\n"), std::string::npos) << Log();
    // D__collision is a 2 x 2 grid: 9 points, 8 triangles.
    EXPECT_NE(Log().find("'D' -> using premade collmesh 'D__collision' (p=9  f=8)\n"), std::string::npos) << Log();
    // A gets no premade mesh, so its mesh is built from its own patch, like C's.
    EXPECT_EQ(Log().find("'A' -> using premade"), std::string::npos);

    qzxglscene scene;
    LoadBack("abcd.qzb", scene);
    ASSERT_EQ(scene.geometry_list.Count(), 3u);
    // B__collision's place went to the last geometry, D, before D__collision
    // left in turn.
    EXPECT_EQ(Str(scene.geometry_list[0]->name), "A");
    EXPECT_EQ(Str(scene.geometry_list[1]->name), "D");
    EXPECT_EQ(Str(scene.geometry_list[2]->name), "C");
    for (qzxglgeometry* g : scene.geometry_list) {
        // Whether premade or built, each mesh is the 9-point grid; 24 indices are 8 triangles of
        // 3.
        EXPECT_EQ(g->mesh_collision.point_list.Count(), 9u) << Str(g->name);
        EXPECT_EQ(g->mesh_collision.face_indices_list.Count(), 24u) << Str(g->name);
        ASSERT_EQ(g->patch_list.Count(), 1u);
        // Welded: the soup's 24 corners became the grid's 9 vertices.
        EXPECT_EQ(g->patch_list[0].GetVertexCount(), 9u) << Str(g->name);
    }
}

TEST_F(GeometryConvert, PremadeMeshWinsOverTheBuiltOne)
{
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 6, true);  // ground and a one-quad ground__collision
    SaveExchange("ground.tgi", exchange);
    qzgeometry_convert_options options;
    options.settings.create_mesh_max_points = true;
    // A max_points of 1000 would let a built mesh keep all of the ground's points, so a 4-point
    // result can only be the premade quad.
    options.settings.max_points = 1000;
    ASSERT_TRUE(Convert("ground.tgi", "ground.qzb", options));
    EXPECT_NE(Log().find("'ground' -> using premade collmesh 'ground__collision' (p=4  f=2)\n"), std::string::npos)
        << Log();
    qzxglscene scene;
    LoadBack("ground.qzb", scene);
    ASSERT_EQ(scene.geometry_list.Count(), 1u);
    EXPECT_EQ(scene.geometry_list[0]->mesh_collision.point_list.Count(), 4u);
    // Six indices: the quad's 2 triangles.
    EXPECT_EQ(scene.geometry_list[0]->mesh_collision.face_indices_list.Count(), 6u);

    // Without a premade geometry and without create_mesh_max_points: no mesh.
    qzxglscene_impexp bare;
    qzroadtest::FillGroundScene(bare, 2, false);
    SaveExchange("bare.tgi", bare);
    // Default options with no collision geometry in the scene, so nothing supplies a mesh.
    ASSERT_TRUE(Convert("bare.tgi", "bare.qzb", qzgeometry_convert_options{}));
    qzxglscene plain;
    LoadBack("bare.qzb", plain);
    EXPECT_EQ(plain.geometry_list[0]->mesh_collision.point_list.Count(), 0u);
}

TEST_F(GeometryConvert, BuiltMeshesAreReducedOnlyAboveMaxPoints)
{
    // A flat 9 x 9 grid: its mesh has 100 points and 162 triangles.
    qzxglscene_impexp exchange;
    qzroadtest::AddMaterial(exchange, "paint", "lit");
    qzroadtest::AddGeometry(exchange, "field", 1).patch_list.Push(qzroadtest::GridPatch(9, 0, false));
    SaveExchange("field.tgi", exchange);
    // The max_points given, and the most points the mesh may keep.
    struct row {
        uint32_t max_points;
        uint32_t at_most;
    };
    // At 100 or more, the mesh stays as built. At 99 and 40, it must fit the limit. At 2, 1 and 0,
    // it only has to stay valid and within its original 100 points, yet the else branch still
    // requires it to lose triangles.
    for (const row r :
         {row{100, 100}, row{1000, 100}, row{99, 99}, row{40, 40}, row{2, 100}, row{1, 100}, row{0, 100}}) {
        qzgeometry_convert_options options;
        options.settings.create_mesh_max_points = true;
        options.settings.max_points = r.max_points;
        ASSERT_TRUE(Convert("field.tgi", "field.qzb", options)) << r.max_points;
        qzxglscene scene;
        LoadBack("field.qzb", scene);
        const qzxglmesh& mesh = scene.geometry_list[0]->mesh_collision;
        EXPECT_LE(mesh.point_list.Count(), r.at_most) << r.max_points;
        // ValidateCollisionMesh returns nullptr for a valid mesh, so every reduced mesh must still
        // be valid.
        EXPECT_EQ(ValidateCollisionMesh(mesh), nullptr) << r.max_points;
        if (r.max_points >= 100) {
            EXPECT_EQ(mesh.point_list.Count(), 100u);
            // Three indices per triangle: 486 for 162 triangles.
            EXPECT_EQ(mesh.face_indices_list.Count(), 3u * 162u);
        } else {
            EXPECT_LT(mesh.face_indices_list.Count(), 3u * 162u) << r.max_points;
        }
    }
}

TEST_F(GeometryConvert, FlipAndTransformChangeOnlyWhatTheyName)
{
    qzxglscene_impexp exchange;
    qzroadtest::AddMaterial(exchange, "paint", "lit");
    qzxglgeometry_impexp& moved = qzroadtest::AddGeometry(exchange, "moved", 1);
    moved.patch_list.Push(qzroadtest::GridPatch(2, 0, true));
    // A quarter turn about z, then (10, 0, 0).
    const double turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    // The matrix is stored in columns of four, with its translation at m[12]. A vertex at (1, 0,
    // 0) lands at (10 - 0, 1, 0) = (10, 1, 0), which is what the coordinate checks below expect.
    for (int i = 0; i < 16; ++i)
        moved.matrix.m[i] = turn[i];
    qzxglgeometry_impexp& still = qzroadtest::AddGeometry(exchange, "still", 2);
    qzxglpatch_impexp one = qzroadtest::GridPatch(2, 0, true);
    one.vertex_attrib_size[4] = 1;  // texture coordinate 0 of one component
    still.patch_list.Push(std::move(one));
    SaveExchange("two.tgi", exchange);

    // plain leaves every setting at its default. changed turns over the v of texture coordinate 0
    // and bakes each matrix into its vertices.
    qzgeometry_convert_options plain;
    qzgeometry_convert_options changed;
    changed.settings.flip_texcoord0_y = true;
    changed.settings.transform_identity = true;
    ASSERT_TRUE(Convert("two.tgi", "plain.qzb", plain));
    ASSERT_TRUE(Convert("two.tgi", "changed.qzb", changed));
    qzxglscene a, b;
    LoadBack("plain.qzb", a);
    LoadBack("changed.qzb", b);
    ASSERT_EQ(a.geometry_list.Count(), 2u);
    ASSERT_EQ(b.geometry_list.Count(), 2u);

    // moved: identity matrix, the same world positions, v turned over.
    const qzxglpatch& pa = a.geometry_list[0]->patch_list[0];
    const qzxglpatch& pb = b.geometry_list[0]->patch_list[0];
    // A tolerance of 0.0, so the baked matrix must be exactly the identity.
    EXPECT_TRUE(b.geometry_list[0]->matrix.IsIdentity(0.0));
    EXPECT_FALSE(a.geometry_list[0]->matrix.IsIdentity(0.0));
    ASSERT_EQ(pa.GetVertexCount(), pb.GetVertexCount());
    // Vertex count and order are kept, so vertex v of one output is compared with vertex v of the
    // other.
    for (uint32_t v = 0; v < pa.GetVertexCount(); ++v) {
        const qzvector3f p = pa.GetCoord(v);
        const qzvector3f q = pb.GetCoord(v);
        EXPECT_NEAR(q.x, 10 - p.y, 1e-5) << v;
        EXPECT_NEAR(q.y, p.x, 1e-5) << v;
        EXPECT_NEAR(q.z, p.z, 1e-5) << v;
        // Each vertex here is 8 floats, and 6 and 7 are the u and v of texture coordinate 0; only
        // v is turned over, as 1 - v.
        EXPECT_EQ(pb.vertices[v * 8 + 6], pa.vertices[v * 8 + 6]) << v;
        EXPECT_EQ(pb.vertices[v * 8 + 7], 1.0f - pa.vertices[v * 8 + 7]) << v;
    }
    // still: identity before and after, every float as it was.
    const qzxglpatch& sa = a.geometry_list[1]->patch_list[0];
    const qzxglpatch& sb = b.geometry_list[1]->patch_list[0];
    // still has a one-component texture coordinate and an identity matrix, so both outputs must
    // hold the same floats.
    ASSERT_EQ(sa.vertices.Count(), sb.vertices.Count());
    for (uint64_t i = 0; i < sa.vertices.Count(); ++i)
        EXPECT_EQ(sa.vertices[i], sb.vertices[i]) << i;
}

TEST_F(GeometryConvert, BakedMatricesMovePremadeCollisionMeshesAlong)
{
    // g and g__collision are one unit quad each, both moved by (10, 0, 0).
    qzxglscene_impexp exchange;
    qzroadtest::AddMaterial(exchange, "paint", "lit");
    for (const char* name : {"g", "g__collision"}) {
        qzxglgeometry_impexp& g = qzroadtest::AddGeometry(exchange, name, 1);
        g.patch_list.Push(qzroadtest::GridPatch(1, 0, false));
        // m[12] is the x translation, which moves both geometries by 10.
        g.matrix.m[12] = 10;
    }
    SaveExchange("moved.tgi", exchange);
    struct row {
        bool transform_identity;
        float low, high;  // x of the vertices and of the collision points
        double matrix_x;
    };
    // With transform_identity true, vertices and premade collision points both end at x 10 to 11
    // with a zero translation. With it false, both stay at 0 to 1 and the matrix keeps its 10.
    // Either way the collision mesh shares the space of its geometry's vertices.
    for (const row r : {row{true, 10, 11, 0}, row{false, 0, 1, 10}}) {
        qzgeometry_convert_options options;
        options.settings.transform_identity = r.transform_identity;
        ASSERT_TRUE(Convert("moved.tgi", "moved.qzb", options));
        qzxglscene scene;
        LoadBack("moved.qzb", scene);
        ASSERT_EQ(scene.geometry_list.Count(), 1u);
        const qzxglgeometry& g = *scene.geometry_list[0];
        EXPECT_EQ(g.matrix.m[12], r.matrix_x) << r.transform_identity;
        const qzxglpatch& patch = g.patch_list[0];
        for (uint32_t v = 0; v < patch.GetVertexCount(); ++v) {
            EXPECT_GE(patch.GetCoord(v).x, r.low) << r.transform_identity;
            EXPECT_LE(patch.GetCoord(v).x, r.high) << r.transform_identity;
        }
        // A unit quad gives the premade mesh 4 points.
        ASSERT_EQ(g.mesh_collision.point_list.Count(), 4u) << r.transform_identity;
        // low and high start outside any coordinate here, so the first point sets both.
        float low = 1e9f, high = -1e9f;
        for (const qzvector3f& p : g.mesh_collision.point_list) {
            low = std::min(low, p.x);
            high = std::max(high, p.x);
        }
        EXPECT_EQ(low, r.low) << r.transform_identity;
        EXPECT_EQ(high, r.high) << r.transform_identity;
    }
}

TEST_F(GeometryConvert, StripOnlyPatchIsNeitherWeldedNorOptimised)
{
    using namespace qznodetest;
    // A node document written by hand, so the patch carries strip indices and no triangle list.
    Node root{"file", "scene", {}, "", {}};
    root.children.push_back(Int("version", 3));
    // Vertices 0 and 3 are equal: welding would join them.
    Node patch = Group("patch", {Int("nverts", 4), Int("nfaces", 2), Int("vf_size", 3), Int("vf_coordsize", 3),
                                 Int("vf_coordoffset", 0), Int("materialid", 0),
                                 List("vecnfloat32", "vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}),
                                 List("vecnuint32", "stripindices", {0, 1, 2, 3})});
    root.children.push_back(Str("geometry", "strip", {Int("id", 1), patch}));
    root.children.push_back(Str("material", "paint", {Int("id", 0)}));
    qzroadtest::WriteBytes(S("strip.tgb"), ToBinary(root));
    ASSERT_TRUE(Convert("strip.tgb", "strip.qzb", qzgeometry_convert_options{}));
    qzxglscene scene;
    LoadBack("strip.qzb", scene);
    ASSERT_EQ(scene.geometry_list.Count(), 1u);
    const qzxglpatch& p = scene.geometry_list[0]->patch_list[0];
    // Four vertices, no triangle list and an unchanged strip show that the patch went through
    // without welding or reordering.
    EXPECT_EQ(p.GetVertexCount(), 4u);
    EXPECT_EQ(p.index_list.Count(), 0u);
    ASSERT_EQ(p.strip_index_list.Count(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(p.strip_index_list[i], i);
}

TEST_F(GeometryConvert, TextCopyAndFailedWrites)
{
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 3, false);
    SaveExchange("g.tgi", exchange);
    qzgeometry_convert_options options;
    options.write_text = true;
    // write_text writes a text copy named by appending .txt to the output, and that copy loads
    // back as a geometry file too.
    ASSERT_TRUE(Convert("g.tgi", "g.qzb", options));
    qzxglscene text;
    LoadBack("g.qzb.txt", text);
    EXPECT_EQ(text.geometry_list.Count(), 1u);
    EXPECT_TRUE(fs::exists(S("g.qzb")));

    // A folder where the file goes, then where its text copy goes.
    fs::create_directories(S("dir.qzb"));
    fs::create_directories(S("copy.qzb.txt"));
    const uint32_t copied = context_.counters.copied_files.load();
    // The failed write costs one error, leaves the folder in place and counts no copy.
    EXPECT_FALSE(Convert("g.tgi", "dir.qzb", options));
    EXPECT_EQ(context_.Errors(), 1u);
    EXPECT_NE(ErrorLines(log_).find("(cannot write file '" + S("dir.qzb") + "': is a directory. errors=1)\n"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(fs::is_directory(S("dir.qzb")));
    EXPECT_EQ(context_.counters.copied_files.load(), copied);
    // A text copy that cannot be written costs itself alone: the geometry
    // file is written, older than its source, so that the next run meets the
    // failure again.
    EXPECT_TRUE(Convert("g.tgi", "copy.qzb", options));
    EXPECT_EQ(context_.Errors(), 2u);
    EXPECT_NE(ErrorLines(log_).find("(cannot write file '" + S("copy.qzb.txt") + "': is a directory. errors=2)\n"),
              std::string::npos)
        << Log();
    ASSERT_TRUE(fs::exists(S("copy.qzb")));
    EXPECT_LT(fs::last_write_time(S("copy.qzb")), fs::last_write_time(S("g.tgi")));
    // The geometry file still counts as copied, once, although its text copy failed.
    EXPECT_EQ(context_.counters.copied_files.load(), copied + 1);
}

// The source saved again while it is converted: the written file is marked
// older than its source, so the next run converts it again; left alone, a
// conversion stands.
TEST_F(GeometryConvert, SourceReplacedWhileConvertedIsConvertedAgainNextRun)
{
    qzxglscene_impexp first, second;
    qzroadtest::FillGroundScene(first, 2, false);
    qzroadtest::FillGroundScene(second, 3, false);
    SaveExchange("g.tgi", first);
    SaveExchange("replacement.tgi", second);
    // ReplaceSource is called through before_output_write with hook_user, and rewrites g.tgi with
    // the replacement's text just before the output is written.
    qztest::source_replacement replacement{S("g.tgi"), qztest::ReadText(S("replacement.tgi"))};
    context_.context.before_output_write = qztest::ReplaceSource;
    context_.context.hook_user = &replacement;
    qzgeometry_convert_options options;
    options.write_text = true;
    ASSERT_TRUE(Convert("g.tgi", "g.qzb", options));
    EXPECT_EQ(replacement.calls, 1);
    ASSERT_TRUE(fs::exists(S("g.qzb")));
    // A write time of ToFileTime(0, 0) marks the output older than its source, so the next run
    // converts it again.
    EXPECT_EQ(qzsysfile::GetLastWriteTime(P("g.qzb")), qzplatform::ToFileTime(0, 0));
    EXPECT_NE(
        Log().find("  (file '" + S("g.tgi") + "' changed while it was converted: it is converted again next run)\n"),
        std::string::npos)
        << Log();
    EXPECT_EQ(context_.Errors(), 0u);

    context_.context.before_output_write = nullptr;
    // The log is removed so the search below sees only the second conversion's lines.
    fs::remove(log_);
    ASSERT_TRUE(Convert("g.tgi", "g.qzb", options));
    // With the source left alone, the conversion stands: the output gets a real write time and no
    // note is logged.
    EXPECT_NE(qzsysfile::GetLastWriteTime(P("g.qzb")), qzplatform::ToFileTime(0, 0));
    EXPECT_EQ(Log().find("changed while"), std::string::npos) << Log();
}

}  // namespace
