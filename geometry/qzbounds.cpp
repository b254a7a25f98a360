// Bounding volumes and vertex transforms of a geometry.
#include "geometry/qzbounds.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzxgl_model.h"
#include "geometry/qzxgl_validate.h"

namespace {

// A pivot must lie this far (relative to the squared radius) outside the
// current sphere to be taken: 100000 float64 epsilons.
constexpr double kPivotTolerance = 2.220446049250313e-11;
// A support point whose new direction is this small against the radius is
// affinely dependent on the others and refused (epsilon squared).
constexpr double kDependentTolerance = 4.930380657631324e-32;
// Matrices this close to the identity leave a geometry untouched.
constexpr double kIdentityTolerance = 1e-7;
// Transformed normals this short cannot be normalised.
constexpr float kShortestNormal = 1.1920929e-7f;

double Dot(const qzvector3d& a, const qzvector3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

qzvector3d Sub(const qzvector3d& a, const qzvector3d& b)
{
    return qzvector3d(a.x - b.x, a.y - b.y, a.z - b.z);
}

bool IsUsable(const qzxglpatch& patch)
{
    return !IsPatchEmpty(patch) && ValidatePatch(patch) == nullptr;
}

// max >= min on every axis; a NaN anywhere fails.
bool IsBoxValid(const qzbox3d& box)
{
    return box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z;
}

// The matrix that carries normals: the inverse transpose of the upper 3x3,
// that is its cofactors over its determinant. A singular matrix keeps the
// cofactors alone (the directions that survive it).
void NormalMatrix(const qzmatrix4d& matrix, float out[9])
{
    double cof[9];
    const double det = matrix.GetCofactors3d(cof);
    for (int k = 0; k < 9; ++k)
        out[k] = static_cast<float>(det != 0.0 ? cof[k] / det : cof[k]);
}

// A matrix of negative determinant mirrors space: a triangle it moves faces
// the other way unless its corners are taken in the other order.
bool Mirrors(const qzmatrix4d& matrix)
{
    double cof[9];
    return matrix.GetCofactors3d(cof) < 0.0;
}

// Takes the corners of each whole triangle in the other order.
void ReverseTriangles(uint32_t* indices, uint64_t triangles)
{
    for (uint64_t t = 0; t < triangles; ++t)
        std::swap(indices[3 * t + 1], indices[3 * t + 2]);
}

constexpr uint32_t kStripRestart = 0xFFFFFFFFu;

// Turns every strip of the list the other way round (a strip ends at a
// restart index). Read backwards, a strip of odd length winds each of its
// triangles the other way; one of even length would keep its winding so,
// and gains its first index once more in front instead: every triangle then
// moves to the other parity, and the one in front is degenerate.
void ReverseStrips(vecn<uint32_t>& strips)
{
    const uint64_t count = strips.Count();
    std::vector<uint32_t> turned;
    turned.reserve(count + count / 3 + 1);
    uint64_t begin = 0;
    while (begin <= count) {
        uint64_t end = begin;
        while (end < count && strips[end] != kStripRestart)
            ++end;
        const uint64_t length = end - begin;
        if (length < 3) {
            turned.insert(turned.end(), strips.Data() + begin, strips.Data() + end);
        } else if (length % 2 == 1) {
            for (uint64_t i = end; i > begin; --i)
                turned.push_back(strips[i - 1]);
        } else {
            turned.push_back(strips[begin]);
            turned.insert(turned.end(), strips.Data() + begin, strips.Data() + end);
        }
        if (end < count)
            turned.push_back(kStripRestart);
        begin = end + 1;
    }
    if (turned.size() == count) {
        std::copy(turned.begin(), turned.end(), strips.Data());
        return;
    }
    vecn<uint32_t> grown;
    grown.Reserve(turned.size());
    for (uint32_t index : turned)
        grown.Push(index);
    strips = std::move(grown);
}

}  // namespace

// ---- Smallest enclosing sphere ----

qzsphere_solver::qzsphere_solver(const qzvector3d* points, uint64_t count) : points_(points), count_(count)
{
    support_end_ = list_.begin();
    if (count_ != 0)
        PivotMb();
}

double qzsphere_solver::Excess(const qzvector3d& p) const
{
    const qzvector3d d = Sub(p, current_centre_);
    return Dot(d, d) - current_sqr_radius_;
}

bool qzsphere_solver::Push(const qzvector3d& p)
{
    if (m_ == 0) {
        q0_ = p;
        c_[0] = p;
        sqr_r_[0] = 0.0;
    } else {
        qzvector3d& v = v_[m_];
        v = Sub(p, q0_);
        for (int i = 1; i < m_; ++i)
            a_[m_][i] = (2.0 / z_[i]) * Dot(v_[i], v);
        for (int i = 1; i < m_; ++i) {
            v.x -= a_[m_][i] * v_[i].x;
            v.y -= a_[m_][i] * v_[i].y;
            v.z -= a_[m_][i] * v_[i].z;
        }
        z_[m_] = 2.0 * Dot(v, v);
        if (z_[m_] < kDependentTolerance * current_sqr_radius_)
            return false;
        const qzvector3d d = Sub(p, c_[m_ - 1]);
        const double e = Dot(d, d) - sqr_r_[m_ - 1];
        f_[m_] = e / z_[m_];
        const qzvector3d& c = c_[m_ - 1];
        c_[m_] = qzvector3d(c.x + f_[m_] * v.x, c.y + f_[m_] * v.y, c.z + f_[m_] * v.z);
        sqr_r_[m_] = sqr_r_[m_ - 1] + e * f_[m_] / 2.0;
    }
    current_centre_ = c_[m_];
    current_sqr_radius_ = sqr_r_[m_];
    ++m_;
    return true;
}

void qzsphere_solver::MtfMb(entry end)
{
    support_end_ = list_.begin();
    if (m_ == kDimension + 1)
        return;
    for (entry i = list_.begin(); i != end;) {
        const entry j = i++;
        if (Excess(points_[*j]) > 0.0 && Push(points_[*j])) {
            MtfMb(j);
            Pop();
            if (support_end_ == j)
                ++support_end_;
            list_.splice(list_.begin(), list_, j);
        }
    }
}

void qzsphere_solver::PivotMb()
{
    int passes_without_progress = 0;
    do {
        const double old_sqr_radius = current_sqr_radius_;
        uint64_t pivot = 0;
        double max_excess = 0.0;
        for (uint64_t k = 0; k < count_; ++k) {
            const double e = Excess(points_[k]);
            if (e > max_excess) {
                max_excess = e;
                pivot = k;
            }
        }
        bool in_support = false;
        for (entry i = list_.begin(); i != support_end_; ++i) {
            if (*i == pivot) {
                in_support = true;
                break;
            }
        }
        if ((old_sqr_radius < 0.0 || max_excess > old_sqr_radius * kPivotTolerance) && !in_support &&
            Push(points_[pivot])) {
            MtfMb(support_end_);
            Pop();
            list_.push_front(pivot);
            // At most d + 1 support points: the one pushed out of them
            // leaves the support.
            int distance = 0;
            for (entry i = list_.begin(); i != support_end_ && distance <= kDimension + 2; ++i)
                ++distance;
            if (distance == kDimension + 2)
                --support_end_;
        }
        passes_without_progress = current_sqr_radius_ > old_sqr_radius ? 0 : passes_without_progress + 1;
    } while (passes_without_progress < 2);
}

// ---- Patches ----

void qzxglpatch::AppendPositions(vecn<qzvector3d>& points) const
{
    if (!IsUsable(*this))
        return;
    const uint64_t count = GetVertexCount();
    if (count == 0)  // a strip of restarts alone: no storage to point into
        return;
    const uint64_t stride = static_cast<uint64_t>(vf_size);
    const float* f = vertices.Data() + vertex_attrib_offset[kAttributeCoord];
    points.ReserveAtLeast(points.Count() + count);
    for (uint64_t v = 0; v < count; ++v, f += stride)
        points.Push(qzvector3d(f[0], f[1], f[2]));
}

void qzxglpatch::TransformVertices(const qzmatrix4d& matrix)
{
    if (!IsUsable(*this))
        return;
    const uint64_t count = GetVertexCount();
    float m[16];
    for (int k = 0; k < 16; ++k)
        m[k] = static_cast<float>(matrix.m[k]);
    const uint64_t stride = static_cast<uint64_t>(vf_size);
    const int32_t coord = vertex_attrib_offset[kAttributeCoord];
    const int32_t normal = vertex_attrib_offset[kAttributeNormal];
    const bool has_normal = normal >= 0 && vertex_attrib_size[kAttributeNormal] >= 3;
    float n[9];
    NormalMatrix(matrix, n);
    float* data = vertices.Data();
    for (uint64_t v = 0; v < count; ++v) {
        float* p = data + v * stride + coord;
        const float x = p[0], y = p[1], z = p[2];
        p[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
        p[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
        p[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
        if (!has_normal)
            continue;
        float* q = data + v * stride + normal;
        const float nx = q[0], ny = q[1], nz = q[2];
        const float tx = n[0] * nx + n[3] * ny + n[6] * nz;
        const float ty = n[1] * nx + n[4] * ny + n[7] * nz;
        const float tz = n[2] * nx + n[5] * ny + n[8] * nz;
        const float length = std::sqrt(tx * tx + ty * ty + tz * tz);
        if (length > kShortestNormal) {
            q[0] = tx / length;
            q[1] = ty / length;
            q[2] = tz / length;
        } else {
            q[0] = 0.0f;
            q[1] = 0.0f;
            q[2] = 1.0f;
        }
    }
    if (Mirrors(matrix)) {
        ReverseTriangles(index_list.Data(), index_list.IsEmpty() ? 0 : num_faces);
        if (!strip_index_list.IsEmpty())
            ReverseStrips(strip_index_list);
    }
}

// ---- Geometries ----

qzsphere3d qzxglgeometry::GetBoundingSphere()
{
    if (bounding_sphere.radius > 0.0)
        return bounding_sphere;
    uint64_t total = 0;
    for (const qzxglpatch& patch : patch_list) {
        if (IsUsable(patch))
            total += patch.GetVertexCount();
    }
    vecn<qzvector3d> points;
    points.Reserve(total);
    for (const qzxglpatch& patch : patch_list)
        patch.AppendPositions(points);
    if (points.IsEmpty()) {
        LogMessage(true, kTagModel, qzhashedname("(unable to compute bounding sphere for '%s')\n"),
                   qzlogargs().AddString(name));
        return bounding_sphere;
    }
    const qzsphere_solver solver(points.Data(), points.Count());
    bounding_sphere.centre = solver.GetCentre();
    bounding_sphere.radius = std::sqrt(solver.GetSquaredRadius());
    return bounding_sphere;
}

qzbox3d qzxglgeometry::GetBoundingBox()
{
    if (IsBoxValid(bounding_box))
        return bounding_box;
    bounding_box = qzbox3d();
    for (const qzxglpatch& patch : patch_list) {
        if (!IsUsable(patch))
            continue;
        const uint64_t count = patch.GetVertexCount();
        if (count == 0)
            continue;
        const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
        const float* f = patch.vertices.Data() + patch.vertex_attrib_offset[kAttributeCoord];
        for (uint64_t v = 0; v < count; ++v, f += stride) {
            const double p[3] = {f[0], f[1], f[2]};
            double* lo[3] = {&bounding_box.min.x, &bounding_box.min.y, &bounding_box.min.z};
            double* hi[3] = {&bounding_box.max.x, &bounding_box.max.y, &bounding_box.max.z};
            for (int c = 0; c < 3; ++c) {
                if (p[c] < *lo[c])
                    *lo[c] = p[c];
                if (p[c] > *hi[c])
                    *hi[c] = p[c];
            }
        }
    }
    return bounding_box;
}

void qzxglgeometry::TransformVertices(const qzmatrix4d& matrix)
{
    if (matrix.IsIdentity(kIdentityTolerance))
        return;
    bounding_sphere = qzsphere3d();
    bounding_box = qzbox3d();
    if (!mesh_collision.point_list.IsEmpty() && !mesh_collision.face_indices_list.IsEmpty()) {
        const double* m = matrix.m;
        for (qzvector3f& p : mesh_collision.point_list) {
            const double x = p.x, y = p.y, z = p.z;
            p.x = static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]);
            p.y = static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]);
            p.z = static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]);
        }
        if (Mirrors(matrix))
            ReverseTriangles(mesh_collision.face_indices_list.Data(), mesh_collision.face_indices_list.Count() / 3);
        mesh_collision.bounding_sphere = qzsphere3d();
        mesh_collision.bounding_box = qzbox3d();
    }
    for (qzxglpatch& patch : patch_list)
        patch.TransformVertices(matrix);
}
