// ".qzb" geometry files: round trips in every form, loading and merging,
// dropping invalid parts, failures, and the ".qzi" scene summary.
#include "geometry/qzxgl_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/qzxgl_validate.h"
#include "property/qz2file.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"

using namespace qzgeotest;

namespace {

qzpath FilePath(const std::string& s)
{
    return qzpath(s.c_str());
}

// A scene using every stored property: two materials (slots, one and two
// uniforms), two geometries with patches, strips and a collision mesh,
// references r1 (to 7), r2 (to nothing), r3 (to 3), and a virtual placement.
void FillScene(qzxglscene& scene)
{
    for (int k = 0; k < 2; ++k) {
        qzxglmaterial& m = scene.material_list.Emplace();
        m.name = qzstring8u(k == 0 ? "stone" : "glass");
        m.shader_hint = qzstring8u("lit");
        qz_qztexture_index_pair& d = m.texture_list.Emplace(*FindTextureIndexEntry("diffuse"), qztexture());
        d.name = qzstring("wall");
        d.repeat_s = true;
        // Stone gets uvscaling 0.25 and glass 0.5. The loaded uvscale_diffuse values checked in
        // RoundTripInEveryForm come from these.
        d.uvscaling = 0.25f * static_cast<float>(k + 1);
        qz_qztexture_index_pair& n = m.texture_list.Emplace(*FindTextureIndexEntry("normal"), qztexture());
        n.name = qzstring("wall_normal");
        n.repeat_t = true;
        n.uvscaling = 4.0f;
        // Material k gets k + 1 uniforms of 5 values each. IsInline is checked to be true for the
        // first material and false for the second.
        for (int u = 0; u <= k; ++u) {
            qz_shader_fixed_uniform& uniform = m.uniform_list.Emplace();
            uniform.uniform_name = qzstring8u(u == 0 ? "tint" : "gloss");
            for (int i = 0; i < 5; ++i)
                uniform.value_list.Push(0.5f * static_cast<float>(i + u));
        }
    }
    const int32_t ids[] = {7, 3};
    for (int32_t id : ids) {
        qzxglgeometry* g = AddGeometry(scene, id, id == 7 ? "hull" : "door");
        g->tag = qzstring8u("tagged");
        g->matrix.m[12] = id;
        g->matrix.m[5] = -1.0;
        qzxglpatch p =
            MakePatch(8, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}, {kAttributeTexcoord0, 6, 2}}, 4);
        // The hull patch uses material 1 and the door patch material 0. The load turns these ids
        // into material pointers.
        p.material_id = id == 7 ? 1 : 0;
        p.num_faces = 2;
        for (uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u})
            p.index_list.Push(i);
        // 0xFFFFFFFF loads with no error, while a strip index of 4 is rejected in
        // InvalidPartsOfAFileAreLeftOut.
        for (uint32_t i : {0u, 1u, 2u, 3u, 0xFFFFFFFFu, 1u})
            p.strip_index_list.Push(i);
        g->patch_list.Push(std::move(p));
        g->patch_list.Push(qzxglpatch());  // empty: stored and kept as it is
        for (int i = 0; i < 3; ++i)
            g->mesh_collision.point_list.Push(qzvector3f(static_cast<float>(i), 1.5f, -2.0f));
        for (uint32_t i : {2u, 1u, 0u})
            g->mesh_collision.face_indices_list.Push(i);
    }
    scene.reference_geometry_list.Emplace(qzstring8u("r1"), qzmatrix4d(), nullptr, 7, qzstring8u("hull"));
    // Ref id 99 names no geometry, so the load drops r2.
    scene.reference_geometry_list.Emplace(qzstring8u("r2"), qzmatrix4d(), nullptr, 99, qzstring8u("gone"));
    scene.reference_geometry_list.Emplace(qzstring8u("r3"), qzmatrix4d(), nullptr, 3, qzstring8u("door"));
    qzxglgeometry_virtual& v = scene.virtual_geometry_list.Emplace();
    v.name = qzstring8u("light");
    v.tag = qzstring8u("lamp");
    v.matrix.m[14] = 2.0;
}

struct file_form {
    const char* name;
    uint8_t mode;
    bool as_text;
};
// mode is passed to SaveGeometryFile as its mode argument. as_text selects the text form instead.
const file_form kForms[] = {{"binary", 0, false}, {"compressed", 1, false}, {"deflate", 2, false}, {"text", 0, true}};

TEST(XglFile, RoundTripInEveryForm)
{
    const std::string dir = qztest::MakeTempDir("xgl_roundtrip");
    qzxglscene original;
    FillScene(original);
    // What comes back: r2 names no geometry and leaves, r3 takes its place.
    qzxglscene expected;
    FillScene(expected);
    // r3 moves into r2's slot, matching a load that drops r2 and keeps the order of the rest.
    expected.reference_geometry_list[1] = expected.reference_geometry_list[2];
    expected.reference_geometry_list.RemoveLast();
    const std::string expected_text = TextOf(expected);

    for (const file_form& form : kForms) {
        const qzpath path = FilePath(dir + "/scene_" + form.name + ".qzb");
        ASSERT_TRUE(SaveGeometryFile(path, original, form.mode, form.as_text)) << form.name;
        test_context t;
        qzxglscene loaded;
        ASSERT_EQ(LoadGeometryFile(t.context, path, loaded), kGeometryLoaded) << form.name;
        EXPECT_EQ(t.Errors(), 0u) << form.name;
        EXPECT_EQ(TextOf(loaded), expected_text) << form.name;

        // Unstored fields: rebuilt where the load rebuilds them, else defaults.
        ASSERT_EQ(loaded.geometry_list.Count(), 2u);
        const qzxglgeometry* hull = loaded.geometry_list[0];
        // Bounds are not stored and are not recomputed on load, so the radius stays -1 and the box
        // stays empty.
        EXPECT_EQ(hull->bounding_sphere.radius, -1.0);
        EXPECT_TRUE(hull->bounding_box.IsEmpty());
        const qzxglpatch& p = hull->patch_list[0];
        // Patch material pointers are resolved from material_id into the loaded list. The empty
        // patch's id resolves to null.
        EXPECT_EQ(p.material, &loaded.material_list[1]);
        EXPECT_EQ(loaded.geometry_list[1]->patch_list[0].material, &loaded.material_list[0]);
        EXPECT_EQ(hull->patch_list[1].material, nullptr);
        EXPECT_EQ(p.vertex_format.stride, 0u);
        EXPECT_TRUE(p.name.IsEmpty());
        EXPECT_EQ(p.bounding_sphere.radius, -1.0);
        EXPECT_EQ(loaded.reference_geometry_list[0].geometry, loaded.geometry_list[0]);
        EXPECT_EQ(loaded.reference_geometry_list[1].geometry, loaded.geometry_list[1]);
        // The uvscale values come from the uvscaling of the matching texture. Glass has no
        // specular texture, so uvscale_specular keeps 1.0.
        EXPECT_EQ(loaded.material_list[0].uvscale_diffuse, 0.25);
        EXPECT_EQ(loaded.material_list[1].uvscale_diffuse, 0.5);
        EXPECT_EQ(loaded.material_list[1].uvscale_normal, 4.0);
        EXPECT_EQ(loaded.material_list[1].uvscale_specular, 1.0);
        EXPECT_TRUE(loaded.material_list[0].uniform_list.IsInline());
        EXPECT_FALSE(loaded.material_list[1].uniform_list.IsInline());
    }
}

TEST(XglFile, LoadingTheSameFileTwiceShiftsTheSecondCopy)
{
    const std::string dir = qztest::MakeTempDir("xgl_twice");
    qzxglscene original;
    FillScene(original);
    const qzpath path = FilePath(dir + "/twice.qzb");
    ASSERT_TRUE(SaveGeometryFile(path, original, 1, false));

    test_context t;
    qzxglscene scene;
    ASSERT_EQ(LoadGeometryFile(t.context, path, scene), kGeometryLoaded);
    // Into an empty scene: ids and material ids as the file holds them.
    EXPECT_EQ(scene.geometry_list[0]->id, 7);
    EXPECT_EQ(scene.geometry_list[0]->patch_list[0].material_id, 1);
    // The second load goes into a scene that already holds the first copy. Geometry ids, reference
    // ids and material ids of the second copy are shifted so they do not collide with the first.
    ASSERT_EQ(LoadGeometryFile(t.context, path, scene), kGeometryLoaded);
    ASSERT_EQ(scene.geometry_list.Count(), 4u);
    ASSERT_EQ(scene.material_list.Count(), 4u);
    // Highest id 7: the shift is (7 + 1001) + (1008 mod 1000) = 1016.
    EXPECT_EQ(scene.geometry_list[2]->id, 7 + 1016);
    EXPECT_EQ(scene.geometry_list[3]->id, 3 + 1016);
    // Material ids shift by 2, the number of materials already in the scene. The empty patch's -1
    // is not shifted.
    EXPECT_EQ(scene.geometry_list[2]->patch_list[0].material_id, 1 + 2);
    EXPECT_EQ(scene.geometry_list[3]->patch_list[0].material_id, 0 + 2);
    EXPECT_EQ(scene.geometry_list[2]->patch_list[1].material_id, -1);
    // The second copy points at material 3, the second glass. The first copy's pointer still
    // equals &material_list[1] after the list grows to 4.
    EXPECT_EQ(scene.geometry_list[2]->patch_list[0].material, &scene.material_list[3]);
    EXPECT_EQ(scene.geometry_list[0]->patch_list[0].material, &scene.material_list[1]);
    ASSERT_EQ(scene.reference_geometry_list.Count(), 4u);
    EXPECT_EQ(scene.reference_geometry_list[2].ref_id, 7 + 1016);
    EXPECT_EQ(scene.reference_geometry_list[3].ref_id, 3 + 1016);
    EXPECT_EQ(scene.reference_geometry_list[3].geometry, scene.geometry_list[3]);
    EXPECT_EQ(scene.virtual_geometry_list.Count(), 2u);
    EXPECT_EQ(t.Errors(), 0u);
}

TEST(XglFile, FailedLoadsLeaveTheSceneAlone)
{
    const std::string dir = qztest::MakeTempDir("xgl_fail");
    {
        std::ofstream(dir + "/empty.qzb", std::ios::binary);
        // An empty file counts as not found, while content that is not a property file counts as a
        // failed load.
        std::ofstream(dir + "/junk.qzb", std::ios::binary) << "this is no property file at all, not even close";
    }
    struct row {
        const char* file;
        int32_t result;
        const char* message;
    } rows[] = {
        {"empty.qzb", kGeometryNotFound, "(geometry '%s' not found)\n"},
        {"missing.qzb", kGeometryNotFound, "(geometry '%s' not found)\n"},
        {"junk.qzb", kGeometryLoadFailed, "(error loading geometry '%s')\n"},
    };
    for (const row& r : rows) {
        const std::string log = qztest::UseFreshLogFile("xgl_fail_log");
        const std::string path = dir + "/" + r.file;
        test_context t;
        qzxglscene scene;
        AddGeometry(scene, 4, "kept");
        EXPECT_EQ(LoadGeometryFile(t.context, FilePath(path), scene), r.result) << r.file;
        EXPECT_EQ(scene.geometry_list.Count(), 1u);
        // The context error count stays 0 in every row; only the log line records the failure.
        EXPECT_EQ(t.Errors(), 0u);  // the caller counts the failed file
        std::string message = r.message;
        // The logged message carries the full path in place of %s. It is compared with the end of
        // the error lines.
        message.replace(message.find("%s"), 2, path);
        const std::string lines = ErrorLines(log);
        ASSERT_GE(lines.size(), message.size()) << r.file;
        EXPECT_EQ(lines.substr(lines.size() - message.size()), message) << r.file;
    }
}

// Damaged parts of a file are left out with one counted line; the rest of
// the file loads.
TEST(XglFile, InvalidPartsOfAFileAreLeftOut)
{
    const std::string dir = qztest::MakeTempDir("xgl_bad");
    struct row {
        const char* name;
        std::function<void(qzxglgeometry&)> damage;
        const char* rule;
        bool patch;  // else the collision mesh
    } rows[] = {
        {"vf0", [](qzxglgeometry& g) { g.patch_list[0].vf_size = 0; }, "patch 0: vertex size below 1", true},
        {"beyond",
         [](qzxglgeometry& g) {
             // Offset 7 plus 2 components needs floats 7 and 8, but vf_size is 8, so the last
             // float index is 7.
             g.patch_list[0].vertex_attrib_offset[kAttributeTexcoord0] = 7;
             g.patch_list[0].vertex_attrib_size[kAttributeTexcoord0] = 2;
         },
         "patch 0: attribute beyond the vertex size", true},
        {"size5", [](qzxglgeometry& g) { g.patch_list[0].vertex_attrib_size[kAttributeNormal] = 5; },
         "patch 0: attribute with more than 4 components", true},
        {"coord2", [](qzxglgeometry& g) { g.patch_list[0].vertex_attrib_size[kAttributeCoord] = 2; },
         "patch 0: no position of 3 components", true},
        {"index", [](qzxglgeometry& g) { g.patch_list[0].index_list[5] = 4; }, "patch 0: index beyond the vertex count",
         true},
        {"short", [](qzxglgeometry& g) { g.patch_list[0].num_faces = 3; },
         "patch 0: index list shorter than 3 per face", true},
        {"faces", [](qzxglgeometry& g) { g.patch_list[0].num_faces = 0xFFFFFFFF; },
         "patch 0: index list shorter than 3 per face", true},
        {"strip", [](qzxglgeometry& g) { g.patch_list[0].strip_index_list.Push(4); },
         "patch 0: strip index beyond the vertex count", true},
        {"collision", [](qzxglgeometry& g) { g.mesh_collision.face_indices_list[1] = 3; },
         "collision mesh: index beyond the point count", false},
    };
    // Only the door is damaged, and the file is saved in mode 1. Rows short and faces both report
    // the same rule. Short sets 3 faces against 6 indices, and faces asks for 0xFFFFFFFF faces.
    for (const row& r : rows) {
        qzxglscene original;
        FillScene(original);
        r.damage(*original.geometry_list[1]);
        const std::string path = dir + "/" + r.name + ".qzb";
        ASSERT_TRUE(SaveGeometryFile(FilePath(path), original, 1, false));

        const std::string log = qztest::UseFreshLogFile("xgl_bad_log");
        test_context t;
        qzxglscene scene;
        ASSERT_EQ(LoadGeometryFile(t.context, FilePath(path), scene), kGeometryLoaded) << r.name;
        EXPECT_EQ(t.Errors(), 1u) << r.name;
        EXPECT_EQ(ErrorLines(log), "(invalid geometry data in '" + path +
                                       "': 1 parts left out; first: geometry 'door', " + r.rule + ")\n");
        ASSERT_EQ(scene.geometry_list.Count(), 2u);
        const qzxglgeometry& hull = *scene.geometry_list[0];
        const qzxglgeometry& door = *scene.geometry_list[1];
        EXPECT_EQ(hull.patch_list.Count(), 2u) << r.name;
        EXPECT_EQ(hull.mesh_collision.face_indices_list.Count(), 3u) << r.name;
        // A bad patch is removed, leaving only the originally empty patch. A bad collision mesh is
        // emptied instead (0 points), and both patches stay.
        EXPECT_EQ(door.patch_list.Count(), r.patch ? 1u : 2u) << r.name;
        EXPECT_TRUE(IsPatchEmpty(door.patch_list[0]) == r.patch) << r.name;
        EXPECT_EQ(door.mesh_collision.point_list.Count(), r.patch ? 3u : 0u) << r.name;
        EXPECT_EQ(scene.reference_geometry_list.Count(), 2u) << r.name;
        EXPECT_EQ(scene.material_list.Count(), 2u) << r.name;
    }
}

TEST(XglFile, SceneSummaryOfTwoGeometries)
{
    const std::string dir = qztest::MakeTempDir("xgl_qzi");
    qzxglscene_info info;
    qzbox3d box;
    box.min = qzvector3d(-1, -2, -3);
    box.max = qzvector3d(1, 2, 3.5);
    qzsphere3d sphere;
    sphere.centre = qzvector3d(0, 0, 0.25);
    sphere.radius = 4.5;
    info.geometries.Emplace(qzstring8u("hull"), box, sphere);
    info.geometries.Emplace(qzstring8u("door"), qzbox3d(), qzsphere3d());
    // The .qzi file is written next to the given path with only the last extension replaced, so
    // ship.v2.qzb gives ship.v2.qzi and a filename of ship.v2.
    ASSERT_TRUE(SaveSceneInfo(FilePath(dir + "/ship.v2.qzb"), info));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/ship.v2.qzi", bytes));
    // The door entry shows a default box and sphere. The box minimum holds the largest double and
    // the maximum its negative, and the sphere radius is -1.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "<[file][][]\n"
              "    <[qzxglscene_info][][]\n"
              "        <[string8][filename][ship.v2]>\n"
              "        <[list_qzxglscene_info_entry][geometries][]\n"
              "            <[qzxglscene_info_entry][element][0]\n"
              "                <[string8u][name][hull]>\n"
              "                <[vector3_float64][bb_min][-1 -2 -3]>\n"
              "                <[vector3_float64][bb_max][1 2 3.5]>\n"
              "                <[vector3_float64][bs_center][0 0 0.25]>\n"
              "                <[float64][bs_radius][4.5]>\n"
              "            >\n"
              "            <[qzxglscene_info_entry][element][1]\n"
              "                <[string8u][name][door]>\n"
              "                <[vector3_float64][bb_min][1.79769313486232e+308 1.79769313486232e+308 "
              "1.79769313486232e+308]>\n"
              "                <[vector3_float64][bb_max][-1.79769313486232e+308 -1.79769313486232e+308 "
              "-1.79769313486232e+308]>\n"
              "                <[vector3_float64][bs_center][0 0 0]>\n"
              "                <[float64][bs_radius][-1]>\n"
              "            >\n"
              "        >\n"
              "    >\n"
              ">\n");
}

}  // namespace
