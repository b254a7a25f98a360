#pragma once
// The engine's vector, matrix, quaternion and bounding-volume values. Plain,
// trivially copyable records: arrays move them bytewise and the property
// files read and write them component by component in storage order.
// Matrices are column-major: element (row r, column c) is at index c*N + r,
// and a 4x4 transform keeps its translation in elements 12 to 14.
#include <cfloat>
#include <cmath>
#include <cstdint>

struct qzvector2f {
    float x = 0, y = 0;
    constexpr qzvector2f() = default;
    constexpr qzvector2f(float x_, float y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const qzvector2f&, const qzvector2f&) = default;
};

struct qzvector3f {
    float x = 0, y = 0, z = 0;
    constexpr qzvector3f() = default;
    constexpr qzvector3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    friend constexpr bool operator==(const qzvector3f&, const qzvector3f&) = default;
};

struct qzvector4f {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr qzvector4f() = default;
    constexpr qzvector4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    friend constexpr bool operator==(const qzvector4f&, const qzvector4f&) = default;
};

struct qzvector2d {
    double x = 0, y = 0;
    constexpr qzvector2d() = default;
    constexpr qzvector2d(double x_, double y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const qzvector2d&, const qzvector2d&) = default;
};

struct qzvector3d {
    double x = 0, y = 0, z = 0;
    constexpr qzvector3d() = default;
    constexpr qzvector3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    friend constexpr bool operator==(const qzvector3d&, const qzvector3d&) = default;
};

struct qzvector4d {
    double x = 0, y = 0, z = 0, w = 0;
    constexpr qzvector4d() = default;
    constexpr qzvector4d(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}
    friend constexpr bool operator==(const qzvector4d&, const qzvector4d&) = default;
};

// 3x3 float32 matrix, column-major; identity when constructed.
struct qzmatrix3f {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    friend constexpr bool operator==(const qzmatrix3f&, const qzmatrix3f&) = default;
};

// 4x4 float32 matrix, column-major; identity when constructed.
struct qzmatrix4f {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    friend constexpr bool operator==(const qzmatrix4f&, const qzmatrix4f&) = default;
};

// 3x3 float64 matrix, column-major; identity when constructed.
struct qzmatrix3d {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    friend constexpr bool operator==(const qzmatrix3d&, const qzmatrix3d&) = default;
};

// 4x4 float64 matrix, column-major; identity when constructed (1 at 0, 5, 10, 15).
struct qzmatrix4d {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    constexpr qzmatrix4d() = default;
    // Rotation (column-major 3x3) and translation: the rotation's columns fill
    // elements 0-2, 4-6 and 8-10, the translation 12-14, element 15 is 1.
    constexpr qzmatrix4d(const qzmatrix3d& r, const qzvector3d& t)
        : m{r.m[0], r.m[1], r.m[2], 0, r.m[3], r.m[4], r.m[5], 0, r.m[6], r.m[7], r.m[8], 0, t.x, t.y, t.z, 1}
    {}
    // Sixteen values given row by row, stored transposed (column-major).
    constexpr qzmatrix4d(double a00, double a01, double a02, double a03, double a10, double a11, double a12, double a13,
                         double a20, double a21, double a22, double a23, double a30, double a31, double a32, double a33)
        : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33}
    {}

    // The upper-left 3x3 part: elements 0-2, 4-6 and 8-10 in memory order.
    constexpr qzmatrix3d GetMatrix3d() const
    {
        qzmatrix3d r;
        r.m[0] = m[0];
        r.m[1] = m[1];
        r.m[2] = m[2];
        r.m[3] = m[4];
        r.m[4] = m[5];
        r.m[5] = m[6];
        r.m[6] = m[8];
        r.m[7] = m[9];
        r.m[8] = m[10];
        return r;
    }

    // The cofactors of the upper-left 3x3 part, cofactor[3 * c + r] for row
    // r and column c, and that part's determinant: its inverse is the
    // cofactors' transpose over the determinant, and the matrix that carries
    // normals (its inverse transpose) the cofactors over it.
    double GetCofactors3d(double cofactor[9]) const
    {
        const auto a = [this](int r, int c) { return m[4 * c + r]; };
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r) {
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                cofactor[3 * c + r] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
            }
        }
        return a(0, 0) * cofactor[0] + a(0, 1) * cofactor[3] + a(0, 2) * cofactor[6];
    }

    // True when every element differs from the identity's by at most tolerance.
    bool IsIdentity(double tolerance) const
    {
        for (int k = 0; k < 16; ++k) {
            const double identity = (k % 5 == 0) ? 1.0 : 0.0;
            if (!(std::fabs(m[k] - identity) <= tolerance))
                return false;
        }
        return true;
    }

    friend constexpr bool operator==(const qzmatrix4d&, const qzmatrix4d&) = default;
};

// Quaternion of four float64, the scalar part first; identity (1, 0, 0, 0).
struct qzquaterniond {
    double w = 1, x = 0, y = 0, z = 0;
    constexpr qzquaterniond() = default;
    constexpr qzquaterniond(double w_, double x_, double y_, double z_) : w(w_), x(x_), y(y_), z(z_) {}
    friend constexpr bool operator==(const qzquaterniond&, const qzquaterniond&) = default;
};

// Axis-aligned box. Constructed empty: every minimum at the largest finite
// double and every maximum at its negative, so the first point added sets both.
struct qzbox3d {
    qzvector3d min{DBL_MAX, DBL_MAX, DBL_MAX};
    qzvector3d max{-DBL_MAX, -DBL_MAX, -DBL_MAX};

    constexpr qzvector3d GetCenter() const
    {
        return qzvector3d((min.x + max.x) * 0.5, (min.y + max.y) * 0.5, (min.z + max.z) * 0.5);
    }
    // True while no point was added (a minimum lies above its maximum).
    constexpr bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    friend constexpr bool operator==(const qzbox3d&, const qzbox3d&) = default;
};

// Bounding sphere; a radius not above 0 means "not computed" (-1 when constructed).
struct qzsphere3d {
    qzvector3d centre;
    double radius = -1.0;
    constexpr bool IsComputed() const { return radius > 0.0; }
    friend constexpr bool operator==(const qzsphere3d&, const qzsphere3d&) = default;
};
