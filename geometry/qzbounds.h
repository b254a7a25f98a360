#pragma once
// Bounding volumes of a geometry's drawable vertices and transforms of all
// its vertices. The geometry's member functions GetBoundingSphere,
// GetBoundingBox and TransformVertices, and the patch's TransformVertices and
// AppendPositions (declared in qzxgl_model.h), are defined in qzbounds.cpp:
//
// - GetBoundingSphere: the cached sphere while its radius is above 0;
//   otherwise the smallest sphere around every patch position, stored and
//   returned. Without any vertex it logs "(unable to compute bounding sphere
//   for '<name>')" under "qzxgl" (not counted) and returns the cache as it
//   is. A single point gives radius 0, so it is computed on every query.
// - GetBoundingBox: the cached box while max >= min on every axis (a NaN
//   fails); otherwise the box of every patch position. The empty box when
//   there is no vertex.
// - qzxglgeometry::TransformVertices: nothing for a matrix within 1e-7 of the
//   identity; otherwise both caches are reset, the collision mesh (when it
//   has points and face indices) is moved in float64 and its caches reset,
//   and every patch is transformed.
// - qzxglpatch::TransformVertices: positions by the matrix in float32;
//   normals (when present with at least 3 components) by the inverse
//   transpose of the upper 3x3 (the cofactors alone when it is singular),
//   renormalised, (0, 0, 1) when their length is not above 2^-23.
// - Both TransformVertices: a matrix whose upper 3x3 has a negative
//   determinant mirrors space, so the triangles keep facing the side their
//   normals show only in the other corner order: the corners of every
//   triangle of the index list and of the collision mesh are reversed (the
//   first kept, the other two swapped), and every strip of the strip list
//   is turned round (an odd strip read backwards; an even one with its first
//   index repeated in front, one degenerate triangle more).
//
// Patches that fail ValidatePatch are passed over by all of them.
#include <cstdint>
#include <list>

#include "base/qzmath.h"

// Smallest enclosing sphere of 3-D points: B. Gärtner, "Fast and Robust
// Smallest Enclosing Balls" (1999), move-to-front with pivoting, in
// float64. Expected linear in the point count.
class qzsphere_solver {
 public:
    // `points` (count >= 1) must outlive the solver; the sphere is computed
    // here.
    qzsphere_solver(const qzvector3d* points, uint64_t count);
    qzsphere_solver(const qzsphere_solver&) = delete;
    qzsphere_solver& operator=(const qzsphere_solver&) = delete;

    const qzvector3d& GetCentre() const { return current_centre_; }
    double GetSquaredRadius() const { return current_sqr_radius_; }

 private:
    static constexpr int kDimension = 3;
    using entry = std::list<uint64_t>::iterator;

    void PivotMb();
    void MtfMb(entry end);
    bool Push(const qzvector3d& p);
    void Pop() { --m_; }
    double Excess(const qzvector3d& p) const;

    const qzvector3d* points_;
    uint64_t count_;
    // L: point indices, the support points first (up to support_end_).
    std::list<uint64_t> list_;
    entry support_end_;

    int m_ = 0;
    qzvector3d q0_;
    qzvector3d c_[kDimension + 2];
    double sqr_r_[kDimension + 2] = {};
    qzvector3d v_[kDimension + 1];
    double a_[kDimension + 1][kDimension + 1] = {};
    double z_[kDimension + 2] = {};
    double f_[kDimension + 2] = {};
    qzvector3d current_centre_;
    double current_sqr_radius_ = -1.0;
};
