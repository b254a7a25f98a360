/*
 * Checks the fixed-size math types: compile-time asserts fix their byte sizes and trivial
 * copyability, and three tests check default values, the column-major order of matrices given row
 * by row, identity tolerance and a box's centre.
 */
#include "base/qzmath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <type_traits>

namespace {

// The property files copy these values as raw bytes of these sizes.
static_assert(sizeof(qzvector2f) == 8 && sizeof(qzvector3f) == 12 && sizeof(qzvector4f) == 16);
static_assert(sizeof(qzvector2d) == 16 && sizeof(qzvector3d) == 24 && sizeof(qzvector4d) == 32);
static_assert(sizeof(qzmatrix3f) == 36 && sizeof(qzmatrix4f) == 64);
static_assert(sizeof(qzmatrix3d) == 72 && sizeof(qzmatrix4d) == 128 && sizeof(qzquaterniond) == 32);
// Only trivially copyable types may be copied byte for byte.
static_assert(std::is_trivially_copyable_v<qzmatrix4d> && std::is_trivially_copyable_v<qzbox3d>);

TEST(qzmath, Defaults)
{
    const qzmatrix4d m;
    // Only the diagonal, where 4c + r has r == c (indices 0, 5, 10, 15), holds 1.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(m.m[k], (k == 0 || k == 5 || k == 10 || k == 15) ? 1.0 : 0.0) << k;
    const qzquaterniond q;
    EXPECT_EQ(q.w, 1.0);  // the scalar part, stored first
    EXPECT_EQ(q.x + q.y + q.z, 0.0);
    const qzbox3d box;
    // An empty box starts inverted, with min above max.
    EXPECT_EQ(box.min.x, DBL_MAX);
    EXPECT_EQ(box.max.z, -DBL_MAX);
    EXPECT_TRUE(box.IsEmpty());
    const qzsphere3d sphere;
    EXPECT_EQ(sphere.radius, -1.0);
    EXPECT_FALSE(sphere.IsComputed());
    EXPECT_EQ(qzvector3d(), qzvector3d(0, 0, 0));
}

TEST(qzmath, MatrixLayoutIsColumnMajor)
{
    // Given row by row; element (row r, column c) lands at index 4c + r.
    const qzmatrix4d m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // For example, 5 is row 1, column 0, so it sits at index 1, and 2 is row 0, column 1, so it
    // sits at index 4.
    const double expected[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(m.m[k], expected[k]) << k;
    const qzmatrix3d r = m.GetMatrix3d();
    const double upper[9] = {1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(r.m[k], upper[k]) << k;

    // The translation fills indices 12 to 14 of the last column, with 1 at index 15.
    const qzmatrix4d t(r, qzvector3d(7, 8, 9));
    EXPECT_EQ(t.m[12], 7);
    EXPECT_EQ(t.m[13], 8);
    EXPECT_EQ(t.m[14], 9);
    EXPECT_EQ(t.m[15], 1);
    EXPECT_EQ(t.m[3] + t.m[7] + t.m[11], 0);
    EXPECT_EQ(t.GetMatrix3d(), r);
}

TEST(qzmath, IdentityToleranceAndBoxCentre)
{
    qzmatrix4d m;
    EXPECT_TRUE(m.IsIdentity(1e-7));
    // 1e-8 is within the 1e-7 tolerance, while 1e-6 is not.
    m.m[12] = 1e-8;
    EXPECT_TRUE(m.IsIdentity(1e-7));
    m.m[12] = 1e-6;
    EXPECT_FALSE(m.IsIdentity(1e-7));
    m.m[12] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(m.IsIdentity(1e-7));  // NaN is never the identity

    qzbox3d box;
    box.min = qzvector3d(-2, 0, 4);
    box.max = qzvector3d(2, 10, 6);
    EXPECT_FALSE(box.IsEmpty());
    // Each coordinate is the midpoint of min and max, for example (0 + 10) / 2 = 5.
    EXPECT_EQ(box.GetCenter(), qzvector3d(0, 5, 5));
}

}  // namespace
