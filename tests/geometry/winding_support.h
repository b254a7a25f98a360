#pragma once
// The facing of drawn and collision triangles, for the tests of mirroring
// transforms: which side a triangle's corner order shows against the
// normals its corners carry, or against the middle of a convex body.
#include <cstdint>
#include <vector>

#include "geometry/qzxgl_model.h"

namespace qzwindtest {

struct triangle {
    uint32_t a, b, c;
};

// The triangles a patch draws: the first num_faces of its index list, or
// its strips when it has no list (the strip's odd triangles taken in the
// other order, a restart index beginning a new strip; degenerate triangles
// left out).
inline std::vector<triangle> DrawnTriangles(const qzxglpatch& patch)
{
    std::vector<triangle> out;
    if (!patch.index_list.IsEmpty()) {
        for (uint32_t f = 0; f < patch.num_faces; ++f)
            out.push_back({patch.index_list[3 * f], patch.index_list[3 * f + 1], patch.index_list[3 * f + 2]});
        return out;
    }
    uint64_t begin = 0;
    const uint64_t count = patch.strip_index_list.Count();
    for (uint64_t i = 0; i < count; ++i) {
        if (patch.strip_index_list[i] == 0xFFFFFFFFu) {
            begin = i + 1;
            continue;
        }
        if (i < begin + 2)
            continue;
        const uint32_t p = patch.strip_index_list[i - 2], q = patch.strip_index_list[i - 1],
                       r = patch.strip_index_list[i];
        if (p == q || q == r || p == r)
            continue;
        if ((i - 2 - begin) % 2 == 0)
            out.push_back({p, q, r});
        else
            out.push_back({q, p, r});
    }
    return out;
}

inline qzvector3d Cross(const qzvector3d& u, const qzvector3d& v)
{
    return qzvector3d(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

inline double Dot(const qzvector3d& u, const qzvector3d& v)
{
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

inline qzvector3d Sub(const qzvector3f& p, const qzvector3f& q)
{
    return qzvector3d(double(p.x) - q.x, double(p.y) - q.y, double(p.z) - q.z);
}

// The normal the corner order (a, b, c) shows, by the right-hand rule.
inline qzvector3d WoundNormal(const qzvector3f& a, const qzvector3f& b, const qzvector3f& c)
{
    return Cross(Sub(b, a), Sub(c, a));
}

struct facing {
    uint32_t with = 0;     // triangles that wind with the normals of their corners
    uint32_t against = 0;  // and against them
};

// Every drawn triangle of the geometry against the sum of its corners'
// normals (the patches must have normals).
inline facing DrawnFacing(const qzxglgeometry& geometry)
{
    facing result;
    for (const qzxglpatch& patch : geometry.patch_list) {
        for (const triangle& t : DrawnTriangles(patch)) {
            qzvector3d normal(0, 0, 0);
            for (uint32_t v : {t.a, t.b, t.c}) {
                const float* n = &patch.vertices[uint64_t(v) * patch.vf_size + patch.vertex_attrib_offset[1]];
                normal = qzvector3d(normal.x + n[0], normal.y + n[1], normal.z + n[2]);
            }
            const double side = Dot(WoundNormal(patch.GetCoord(t.a), patch.GetCoord(t.b), patch.GetCoord(t.c)), normal);
            ++(side > 0 ? result.with : result.against);
        }
    }
    return result;
}

// Every triangle of a collision mesh around a convex body against the
// direction from the middle of its points to the triangle.
inline facing CollisionFacing(const qzxglmesh& mesh)
{
    facing result;
    const uint64_t points = mesh.point_list.Count();
    if (points == 0)
        return result;
    qzvector3d middle(0, 0, 0);
    for (const qzvector3f& p : mesh.point_list)
        middle = qzvector3d(middle.x + p.x / points, middle.y + p.y / points, middle.z + p.z / points);
    for (uint64_t f = 0; f + 2 < mesh.face_indices_list.Count(); f += 3) {
        const qzvector3f& a = mesh.point_list[mesh.face_indices_list[f]];
        const qzvector3f& b = mesh.point_list[mesh.face_indices_list[f + 1]];
        const qzvector3f& c = mesh.point_list[mesh.face_indices_list[f + 2]];
        const qzvector3d out((double(a.x) + b.x + c.x) / 3 - middle.x, (double(a.y) + b.y + c.y) / 3 - middle.y,
                             (double(a.z) + b.z + c.z) / 3 - middle.z);
        ++(Dot(WoundNormal(a, b, c), out) > 0 ? result.with : result.against);
    }
    return result;
}

}  // namespace qzwindtest
