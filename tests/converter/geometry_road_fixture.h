#pragma once
// Geometry sources of our own for the tests of the geometry road: exchange
// scenes (".tgi") of triangle-soup grids with normals and texture
// coordinates, and node documents (".tgb", "tgc") built with the node-test
// writers.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"
#include "tests/geometry/nodedoc_support.h"

namespace qzroadtest {

// A grid of n x n quads as a triangle soup (every triangle has its own three
// vertices, so welding has work), vertex size 8: coord 0-2, normal 3-5,
// texture coordinate 0 at 6-7. Heights follow a gentle wave when
// `displaced`; x and y start at (x0, 0) with unit spacing.
// An empty patch whose vertices are coord 0-2, normal 3-5 and texture
// coordinate 0 at 6-7.
inline qzxglpatch_impexp PatchOfCoordNormalTexcoord()
{
    qzxglpatch_impexp patch;
    patch.vertex_format_size = 8;
    patch.vertex_attrib_size[0] = 3;
    patch.vertex_attrib_size[1] = 3;
    patch.vertex_attrib_offset[1] = 3;
    patch.vertex_attrib_size[4] = 2;
    patch.vertex_attrib_offset[4] = 6;
    return patch;
}

inline qzxglpatch_impexp GridPatch(uint32_t n, int32_t material_id, bool displaced, double x0 = 0)
{
    qzxglpatch_impexp patch = PatchOfCoordNormalTexcoord();
    patch.material_id = material_id;
    auto height = [&](uint32_t x, uint32_t y) {
        return displaced ? 0.25 * std::sin(0.3 * x) * std::cos(0.2 * y) : 0.0;
    };
    auto corner = [&](uint32_t x, uint32_t y) {
        const double values[8] = {x0 + x, double(y), height(x, y), 0, 0, 1, double(x) / n, double(y) / n};
        for (double v : values)
            patch.vertex_list.Push(v);
        patch.index_list.Push(static_cast<uint32_t>(patch.index_list.Count()));
    };
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            corner(x, y), corner(x + 1, y), corner(x + 1, y + 1);
            corner(x, y), corner(x + 1, y + 1), corner(x, y + 1);
        }
    }
    patch.num_faces = 2 * n * n;
    patch.num_vertices = 6 * n * n;
    for (uint32_t f = 0; f < patch.num_faces; ++f)
        patch.face_attrib_list.Push(0);
    return patch;
}

inline qzxglgeometry_impexp& AddGeometry(qzxglscene_impexp& scene, const char* name, int32_t id)
{
    qzxglgeometry_impexp& g = scene.geometry_list.Emplace();
    g.name = qzstring(name);
    g.id = id;
    return g;
}

inline void AddMaterial(qzxglscene_impexp& scene, const char* name, const char* shader)
{
    qzxglmaterial_impexp* m = scene.material_list.Emplace();
    m->name = qzstring(name);
    m->shader_hint = qzstring(shader);
}

// A scene of a displaced `n` x `n` ground in two patches (two materials)
// and, with `collision`, a premade collision geometry "ground__collision"
// of one coarse quad.
inline void FillGroundScene(qzxglscene_impexp& scene, uint32_t n, bool collision)
{
    AddMaterial(scene, "grass", "lit");
    AddMaterial(scene, "rock", "lit");
    qzxglgeometry_impexp& ground = AddGeometry(scene, "ground", 1);
    ground.patch_list.Push(GridPatch(n, 0, true));
    ground.patch_list.Push(GridPatch(n, 1, true, n));
    if (collision) {
        qzxglgeometry_impexp& hull = AddGeometry(scene, "ground__collision", 2);
        hull.patch_list.Push(GridPatch(1, 0, false));
    }
}

inline bool SaveExchangeFile(const std::string& path, qzxglscene_impexp& scene)
{
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

// A node document of one geometry `name` (a 2 x 1 quad strip of two
// triangles in one patch) and its material.
inline qznodetest::Node NodeDocument(const std::string& name)
{
    using namespace qznodetest;
    Node root{"file", "scene", {}, "", {}};
    root.children.push_back(Int("version", 3));
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Node patch = Group("patch", {Int("nverts", 4), Int("nfaces", 2), Int("vf_size", 3), Int("vf_coordsize", 3),
                                 Int("vf_coordoffset", 0), Int("materialid", 0),
                                 List("vecnfloat32", "vertices", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}),
                                 List("vecnuint32", "indices", {0, 1, 2, 0, 2, 3})});
    root.children.push_back(
        Str("geometry", name, {Int("id", 1), Node{"qzmatrix4d", "matrix", identity, "", {}}, patch}));
    root.children.push_back(Str("material", "paint", {Int("id", 0), Str("shader", "lit")}));
    return root;
}

inline void WriteBytes(const std::string& path, const qznodetest::Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace qzroadtest
