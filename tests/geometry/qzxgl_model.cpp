// The geometry model's records: defaults, property order in files, the
// uniform list's inline room, and the collision mesh exchange.
#include "geometry/qzxgl_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "property/qz2file.h"
#include "tests/geometry/geometry_support.h"

using namespace qzgeotest;

namespace {

// Feeds the text form to qz2file as if it were read from a file; the path only names the source,
// and the descriptor pair tells the loader to fill `scene` in place.
bool LoadText(const std::string& text, qzxglscene& scene)
{
    vecn<uint8_t> bytes;
    for (char c : text)
        bytes.Push(static_cast<uint8_t>(c));
    qz2file file;
    return file.LoadFromMemory(bytes, qzpath("t.qzb"), {&qzxglscene::GetTypeDescriptor(), &scene}, qzstring8u());
}

template <typename T>
std::unique_ptr<T> Create()
{
    // CreateInstance returns a raw pointer built from the type descriptor, the way a loader makes
    // records; the unique_ptr takes ownership, and the cast needs T to match its own descriptor.
    return std::unique_ptr<T>(static_cast<T*>(T::GetTypeDescriptor().CreateInstance(nullptr)));
}

void ExpectDefaultLayout(const qzxglpatch& p)
{
    // A freshly made patch must show no faces, material id -1, and for every vertex attribute a
    // size of 0 with offset -1.
    EXPECT_EQ(p.num_faces, 0u);
    EXPECT_EQ(p.material_id, -1);
    EXPECT_EQ(p.vf_size, 0);
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        EXPECT_EQ(p.vertex_attrib_size[i], 0) << i;
        EXPECT_EQ(p.vertex_attrib_offset[i], -1) << i;
    }
    // No material pointer, zero stride, and each format element at the same fixed value, compared
    // as raw numbers only.
    EXPECT_EQ(p.material, nullptr);
    EXPECT_EQ(p.vertex_format.stride, 0u);
    for (uint32_t e : p.vertex_format.elements)
        EXPECT_EQ(e, 0x00030500u);
}

TEST(XglModel, CreatedRecordsHoldTheirDefaults)
{
    // Records made through their descriptors, not their constructors, must carry these defaults,
    // since a loaded file fills only the properties it holds.
    ExpectDefaultLayout(*Create<qzxglpatch>());

    const auto g = Create<qzxglgeometry>();
    EXPECT_EQ(g->id, -1);
    EXPECT_EQ(g->matrix, qzmatrix4d());
    // A radius of -1 and a box with min at the largest double and max at its negative are the
    // starting bounds.
    EXPECT_EQ(g->bounding_sphere.radius, -1.0);
    EXPECT_EQ(g->bounding_box.min.x, 1.7976931348623157e308);
    EXPECT_EQ(g->bounding_box.max.z, -1.7976931348623157e308);
    EXPECT_TRUE(g->mesh_collision.point_list.IsEmpty());

    const auto r = Create<qzxglgeometry_reference>();
    EXPECT_EQ(r->ref_id, 0);
    EXPECT_EQ(r->geometry, nullptr);
    EXPECT_EQ(r->matrix, qzmatrix4d());

    const auto f = Create<qzxface>();
    // Each face index starts at the all-ones 32-bit value.
    EXPECT_EQ(f->face[0], 0xFFFFFFFFu);
    EXPECT_EQ(f->face[1], 0xFFFFFFFFu);
    EXPECT_EQ(f->face[2], 0xFFFFFFFFu);

    const auto m = Create<qzxglmaterial>();
    EXPECT_EQ(m->uvscale_diffuse, 1.0);
    EXPECT_EQ(m->uvscale_luminance, 1.0);

    const auto e = Create<qzxglscene_info_entry>();
    EXPECT_EQ(e->bs_radius, 0.0);

    const auto s = Create<qzxglscene>();
    EXPECT_TRUE(s->geometry_list.IsEmpty() && s->material_list.IsEmpty() && s->reference_geometry_list.IsEmpty() &&
                s->virtual_geometry_list.IsEmpty());
}

// The text form shows every stored property in file order.
TEST(XglModel, TextFileHoldsPropertiesInFileOrder)
{
    qzxglscene scene;
    // The triangle patch holds three vertices of three floats each, as the expected text shows.
    qzxglgeometry* g = AddGeometry(scene, 3, "g");
    g->tag = qzstring8u("t");
    g->patch_list.Push(TrianglePatch());
    g->patch_list[0].material_id = 0;
    g->mesh_collision.point_list.Push(qzvector3f(1, 2, 3));
    qzxglmaterial& m = scene.material_list.Emplace();
    m.name = qzstring8u("m");
    m.shader_hint = qzstring8u("s");
    qz_shader_fixed_uniform& u = m.uniform_list.Emplace();
    u.uniform_name = qzstring8u("u");
    u.value_list.Push(0.5f);
    // Emplace takes name, matrix, target geometry pointer, ref_id and ref_name; only ref_id and
    // ref_name reach the text, not the pointer.
    scene.reference_geometry_list.Emplace(qzstring8u("r"), qzmatrix4d(), g, 3, qzstring8u("g"));
    qzxglgeometry_virtual& v = scene.virtual_geometry_list.Emplace();
    v.name = qzstring8u("v");
    v.tag = qzstring8u("vt");

    // Materials come before geometries, and mesh_collision comes before patch_list; bounding
    // volumes and material pointers do not appear at all. Number lists end with a trailing space,
    // and each vector is in parentheses.
    const std::string expected = R"(<[file][][]
    <[qzxglscene][][]
        <[list_qzxglmaterial][material_list][]
            <[qzxglmaterial][element][0]
                <[string8u][name][m]>
                <[string8u][shader_hint][s]>
                <[list_qz_qztexture_index_pair][texture_list][]
                >
                <[list_qz_shader_fixed_uniform][uniform_list][]
                    <[qz_shader_fixed_uniform][element][0]
                        <[string8u][uniform_name][u]>
                        <[list_float32][value_list][0.5 ]>
                    >
                >
            >
        >
        <[pointer_list_qzxglgeometry][geometry_list][]
            <[qzxglgeometry][element][0]
                <[int32][id][3]>
                <[string8u][name][g]>
                <[string8u][tag][t]>
                <[matrix4_float64][matrix][1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]>
                <[qzxglmesh][mesh_collision][]
                    <[list_vector3_float32][point_list][(1 2 3) ]>
                    <[list_uint32][face_indices_list][]>
                >
                <[list_qzxglpatch][patch_list][]
                    <[qzxglpatch][element][0]
                        <[uint32][num_faces][1]>
                        <[int32][material_id][0]>
                        <[int32][vf_size][3]>
                        <[array_int32][vertex_attrib_size][3 0 0 0 0 0 0 0 ]>
                        <[array_int32][vertex_attrib_offset][0 -1 -1 -1 -1 -1 -1 -1 ]>
                        <[list_float32][vertices][0 1 2 100 101 102 200 201 202 ]>
                        <[list_uint32][index_list][0 1 2 ]>
                        <[list_uint32][strip_index_list][]>
                    >
                >
            >
        >
        <[list_qzxglgeometry_reference][reference_geometry_list][]
            <[qzxglgeometry_reference][element][0]
                <[string8u][name][r]>
                <[matrix4_float64][matrix][1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]>
                <[int32][ref_id][3]>
                <[string8u][ref_name][g]>
            >
        >
        <[list_qzxglgeometry_virtual][virtual_geometry_list][]
            <[qzxglgeometry_virtual][element][0]
                <[string8u][name][v]>
                <[string8u][tag][vt]>
                <[matrix4_float64][matrix][1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]>
            >
        >
    >
>
)";
    // The whole text is compared at once, so any change in property order fails here.
    EXPECT_EQ(TextOf(scene), expected);
}

// Absent properties keep the defaults: a geometry without "id" keeps -1, a
// reference without "ref_id" has 0, and a patch without layout stays empty.
TEST(XglModel, MissingPropertiesKeepDefaults)
{
    qzxglscene scene;
    // The patch gives only num_faces and the reference only its name, so every layout field, the
    // geometry id and ref_id must come from the defaults.
    ASSERT_TRUE(LoadText("<[file][][]\n<[qzxglscene][][]\n"
                         "<[pointer_list_qzxglgeometry][geometry_list][]\n<[qzxglgeometry][element][0]\n"
                         "<[string8u][name][a]>\n<[list_qzxglpatch][patch_list][]\n"
                         "<[qzxglpatch][element][0]\n<[uint32][num_faces][0]>\n>\n>\n>\n>\n"
                         "<[list_qzxglgeometry_reference][reference_geometry_list][]\n"
                         "<[qzxglgeometry_reference][element][0]\n<[string8u][name][r]>\n>\n>\n>\n>\n",
                         scene));
    ASSERT_EQ(scene.geometry_list.Count(), 1u);
    EXPECT_EQ(scene.geometry_list[0]->id, -1);
    EXPECT_EQ(Str(scene.geometry_list[0]->name), "a");
    ASSERT_EQ(scene.geometry_list[0]->patch_list.Count(), 1u);
    ExpectDefaultLayout(scene.geometry_list[0]->patch_list[0]);
    ASSERT_EQ(scene.reference_geometry_list.Count(), 1u);
    EXPECT_EQ(scene.reference_geometry_list[0].ref_id, 0);
}

// One uniform lives inside the material, two move to a heap block; moving
// the material keeps them either way.
TEST(XglModel, UniformsSurviveMovingTheMaterial)
{
    // One uniform fits the list's inline room, two do not, so the loop moves both storage forms.
    for (int uniforms : {1, 2}) {
        qzxglmaterial source;
        source.name = qzstring8u("mat");
        for (int k = 0; k < uniforms; ++k) {
            qz_shader_fixed_uniform& u = source.uniform_list.Emplace();
            u.uniform_name = qzstring8u(k == 0 ? "first" : "second");
            for (int i = 0; i < 5; ++i)
                u.value_list.Push(static_cast<float>(10 * k + i));
        }
        // Checks the storage form before moving, so each pass really covers its case.
        EXPECT_EQ(source.uniform_list.IsInline(), uniforms == 1) << uniforms;
        source.uvscale_normal = 4.0;

        // The move must leave the source's uniform list and name empty and carry the plain uvscale
        // value across.
        qzxglmaterial moved(std::move(source));
        EXPECT_TRUE(source.uniform_list.IsEmpty());
        EXPECT_TRUE(source.name.IsEmpty());
        EXPECT_EQ(Str(moved.name), "mat");
        EXPECT_EQ(moved.uvscale_normal, 4.0);
        ASSERT_EQ(moved.uniform_list.Count(), static_cast<uint64_t>(uniforms));
        // The storage form survives the move: one uniform is still inline, two are still on the
        // heap.
        EXPECT_EQ(moved.uniform_list.IsInline(), uniforms == 1);
        for (int k = 0; k < uniforms; ++k) {
            const qz_shader_fixed_uniform& u = moved.uniform_list[k];
            EXPECT_EQ(Str(u.uniform_name), k == 0 ? "first" : "second");
            ASSERT_EQ(u.value_list.Count(), 5u);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(u.value_list[i], static_cast<float>(10 * k + i));
        }
    }
}

TEST(XglModel, SetCollisionMeshExchangesTheLists)
{
    qzxglgeometry g;
    // The geometry starts with a one-point, one-face collision mesh that should come back to the
    // caller.
    g.mesh_collision.point_list.Push(qzvector3f(9, 9, 9));
    g.mesh_collision.face_indices_list.Push(7);
    qzxglmesh mesh;
    for (int i = 0; i < 3; ++i) {
        mesh.point_list.Push(qzvector3f(static_cast<float>(i), 0, 0));
        mesh.face_indices_list.Push(static_cast<uint32_t>(i));
    }
    // Bounding values are set only on the mesh passed in, to show they end up on the geometry.
    mesh.bounding_sphere.radius = 2.5;
    mesh.bounding_box.min = qzvector3d(0, 0, 0);

    // The lists are exchanged with the argument rather than copied, so `mesh` changes too.
    g.SetCollisionMesh(mesh);
    ASSERT_EQ(g.mesh_collision.point_list.Count(), 3u);
    EXPECT_EQ(g.mesh_collision.point_list[2], qzvector3f(2, 0, 0));
    EXPECT_EQ(g.mesh_collision.face_indices_list.Count(), 3u);
    EXPECT_EQ(g.mesh_collision.bounding_sphere.radius, 2.5);
    EXPECT_EQ(g.mesh_collision.bounding_box.min, qzvector3d(0, 0, 0));
    // The caller gets the former lists back.
    ASSERT_EQ(mesh.point_list.Count(), 1u);
    EXPECT_EQ(mesh.point_list[0], qzvector3f(9, 9, 9));
    ASSERT_EQ(mesh.face_indices_list.Count(), 1u);
    EXPECT_EQ(mesh.face_indices_list[0], 7u);
}

// A scene whose geometry list holds a null entry is destroyed without
// touching it (the sanitizer runs show any misstep).
TEST(XglModel, DestroyingASceneSkipsNullGeometries)
{
    auto scene = std::make_unique<qzxglscene>();
    AddGeometry(*scene, 1, "a");
    // The null entry sits between two geometries, so each pass over the list must step over it
    // rather than stop there.
    scene->geometry_list.Push(nullptr);
    AddGeometry(*scene, 2, "b");
    // Relinking and reference resolution walk the list too, so they meet the null entry before
    // destruction does.
    scene->RelinkMaterials();
    scene->ResolveReferences();
    // Destroys the scene here; the test passes by reaching the end.
    scene.reset();
    SUCCEED();
}

}  // namespace
