// Normal smoothing: the behaviours one by one, the grid search against the
// literal ordered walk on random geometries, and the verbose line.
#include "geometry/qznormal_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/geometry/impexp_support.h"
#include "tests/geometry/normal_smoothing_oracle.h"
#include "tests/support/runtime_logfile.h"

using namespace qzimptest;

namespace {

using normals = std::vector<std::vector<double>>;

// The normals of every vertex of a patch.
normals NormalsOf(const qzxglpatch_impexp& patch)
{
    normals out;
    // Each vertex is six doubles, the position at 0..2 and the normal at 3..5; the integer
    // division drops any trailing partial vertex.
    for (uint64_t v = 0; v < patch.vertex_list.Count() / 6; ++v)
        out.push_back({patch.vertex_list[v * 6 + 3], patch.vertex_list[v * 6 + 4], patch.vertex_list[v * 6 + 5]});
    return out;
}

// The patches go into one geometry in this order, and expected[p] lists patch p's normals vertex
// by vertex.
struct smoothing_case {
    const char* name;
    std::vector<qzxglpatch_impexp> patches;
    std::vector<normals> expected;  // per patch
};

TEST(NormalSmoothing, Behaviours)
{
    // Half the 0.001 distance passed below, so corners at -e and +e are each 0.0005 from the
    // origin and both lie strictly within reach of a corner there.
    const double e = 0.0005;  // well inside the distance
    // Going by the case names, face attribute 1 marks a face whose normals may change, 0 makes an
    // unmarked candidate and 2 is never changed. In the first case, the marked corners (1,0,0) and
    // (0,1,0) meet unmarked corners whose normal (0,0,2) normalises to (0,0,1), while (1,1,0)
    // meets none and keeps (0.6,0,0.8).
    const std::vector<smoothing_case> cases = {
        {"marked face takes the unmarked neighbour's normal along the shared edge, normalised",
         {Patch({{1, 0, 0, 0.6, 0, 0.8}, {0, 1, 0, 0.6, 0, 0.8}, {1, 1, 0, 0.6, 0, 0.8}}, {0, 1, 2}, {1}),
          Patch({{0, 0, 0, 0, 0, 2}, {1, 0, 0, 0, 0, 2}, {0, 1, 0, 0, 0, 2}}, {0, 1, 2}, {0})},
         {{{0, 0, 1}, {0, 0, 1}, {0.6, 0, 0.8}}, {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}}}},
        {"a neighbour at 90 degrees (dot 0.2 or less) leaves the own normal, normalised",
         {Patch({{0, 0, 0, 0, 0, 2}, {5, 0, 0, 0, 0, 1}, {0, 5, 0, 0, 0, 1}}, {0, 1, 2}, {1}),
          Patch({{0, 0, 0, 1, 0, 0}, {9, 0, 0, 1, 0, 0}, {0, 9, 0, 1, 0, 0}}, {0, 1, 2}, {0})},
         {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}},
        {"no unmarked corner strictly within the distance: unchanged",
         {Patch({{0, 0, 0, 0, 0, 2}, {5, 0, 0, 0, 0, 2}, {0, 5, 0, 0, 0, 2}}, {0, 1, 2}, {1}),
          Patch({{0, 0.001, 0, 0, 0, 1}, {9, 0, 0, 0, 0, 1}, {0, 9, 0, 0, 0, 1}}, {0, 1, 2}, {0})},
         {{{0, 0, 2}, {0, 0, 2}, {0, 0, 2}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}}},
        {"equal similarity: the first in search order wins (x above before x below)",
         {Patch({{-e, 0, 0, 0.6, -0.8, 0}, {9, 0, 0, 1, 0, 0}, {0, 9, 0, 1, 0, 0}}, {0, 1, 2}, {0}),
          Patch({{e, 0, 0, 0.6, 0.8, 0}, {7, 0, 0, 1, 0, 0}, {0, 7, 0, 1, 0, 0}}, {0, 1, 2}, {0}),
          Patch({{0, 0, 0, 1, 0, 0}, {5, 5, 5, 1, 0, 0}, {5, 6, 5, 1, 0, 0}}, {0, 1, 2}, {1})},
         {{{0.6, -0.8, 0}, {1, 0, 0}, {1, 0, 0}},
          {{0.6, 0.8, 0}, {1, 0, 0}, {1, 0, 0}},
          {{0.6, 0.8, 0}, {1, 0, 0}, {1, 0, 0}}}},
        {"a best normal of zero length becomes (0, 0, 1)",
         {Patch({{0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {0, 5, 0, 0, 0, 0}}, {0, 1, 2}, {1}),
          Patch({{0, 0, 0, 1, 0, 0}, {9, 0, 0, 1, 0, 0}, {0, 9, 0, 1, 0, 0}}, {0, 1, 2}, {0})},
         {{{0, 0, 1}, {0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}}},
        {"a coincident unmarked corner collected earlier (same x, earlier patch) is found",
         {Patch({{3, 0, 0, 0, 1, 0}, {9, 0, 0, 0, 1, 0}, {0, 9, 0, 0, 1, 0}}, {0, 1, 2}, {0}),
          Patch({{3, 0, 0, 0, 0.8, 0.6}, {5, 5, 5, 0, 0, 1}, {5, 6, 5, 0, 0, 1}}, {0, 1, 2}, {1})},
         {{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 0, 1}}}},
        {"attribute 2 is never changed and serves as a candidate",
         {Patch({{0, 0, 0, 0, 0, 1},
                 {1, 0, 0, 0, 0, 1},
                 {0, 1, 0, 0, 0, 1},  // face 0 marked
                 {0, 0, 0, 0, 1, 1},
                 {1, 0, 0, 0, 1, 1},
                 {0, 2, 0, 0, 1, 1}},  // face 1 attribute 2
                {0, 1, 2, 3, 4, 5}, {1, 2})},
         {{{0, 0.7071067811865475, 0.7071067811865475},
           {0, 0.7071067811865475, 0.7071067811865475},
           {0, 0, 1},
           {0, 1, 1},
           {0, 1, 1},
           {0, 1, 1}}}},
    };
    // A fresh geometry per case, so no case sees another's patches.
    for (const smoothing_case& c : cases) {
        qzxglgeometry_impexp geometry;
        for (const qzxglpatch_impexp& p : c.patches)
            geometry.patch_list.Push(p);
        ProcessNormalSmoothing(geometry, 0.001, false);
        for (size_t p = 0; p < c.expected.size(); ++p) {
            const normals got = NormalsOf(geometry.patch_list[p]);
            // ASSERT rather than EXPECT, so a short result stops before the vertex loop indexes
            // past it.
            ASSERT_EQ(got.size(), c.expected[p].size()) << c.name;
            for (size_t v = 0; v < got.size(); ++v) {
                // The tolerance only absorbs rounding in the normalisation, such as the
                // 0.7071067811865475 components.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[v][k], c.expected[p][v][k], 1e-15) << c.name << " patch " << p << " vertex " << v;
            }
        }
    }
}

// A random geometry whose corners often coincide: positions on a lattice of
// step 0.0004 (within the distance one or two steps apart), some NaN, patches
// without normals or indices.
qzxglgeometry_impexp RandomGeometry(std::mt19937& random, bool one_plane)
{
    // Lattice steps 0..6 give coordinates 0 to 0.0024, one or two steps falling within 0.001.
    // Normal components run from -1.5 to 1.5 in halves, so zero-length normals occur. count serves
    // both vertex and face counts.
    std::uniform_int_distribution<int> lattice(0, 6), attribute(0, 3), normal(-3, 3), count(3, 12);
    qzxglgeometry_impexp geometry;
    // One to four patches.
    const int patches = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < patches; ++p) {
        qzxglpatch_impexp patch = Patch({}, {}, {});
        const int vertices = count(random);
        for (int v = 0; v < vertices; ++v) {
            // Every corner of a one-plane round shares x = 0, which crowds all candidates onto one
            // x value.
            const double x = one_plane ? 0.0 : lattice(random) * 0.0004;
            const double y = lattice(random) * 0.0004, z = lattice(random) * 0.0004;
            // About one vertex in 40 gets a NaN x.
            const bool nan = random() % 40 == 0;
            // Position then normal, six doubles per vertex as NormalsOf reads them.
            for (double value : {nan ? NAN : x, y, z})
                patch.vertex_list.Push(value);
            for (int k = 0; k < 3; ++k)
                patch.vertex_list.Push(normal(random) * 0.5);
        }
        const int faces = count(random);
        for (int f = 0; f < faces; ++f) {
            for (int k = 0; k < 3; ++k)
                patch.index_list.Push(static_cast<uint32_t>(random() % vertices));
            // About one face in eight pushes no attribute, so the list can end up shorter than
            // num_faces.
            if (random() % 8 != 0)  // a short attribute list now and then
                patch.face_attrib_list.Push(static_cast<uint32_t>(attribute(random)));
        }
        patch.num_faces = static_cast<uint32_t>(faces);
        if (random() % 10 == 0)
            patch.vertex_attrib_size[1] = 0;  // no normal: takes no part
        // About one patch in ten loses all its faces but keeps its vertices.
        if (random() % 10 == 0) {
            patch.index_list.Clear();
            patch.num_faces = 0;
        }
        geometry.patch_list.Push(patch);
    }
    return geometry;
}

// The log grows over the rounds of one test, so rfind takes the newest line. 19 is the length of
// the searched text, so the number starts right after it. A missing line gives 0xFFFFFFFF, which
// fails the comparison rather than passing as zero.
uint32_t SmoothedCount(const std::string& log)
{
    const std::string text = qztest::ReadText(log);
    const size_t at = text.rfind("normals smoothed = ");
    return at == std::string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(std::stoul(text.substr(at + 19)));
}

TEST(NormalSmoothing, GridSearchMatchesTheOrderedWalk)
{
    const std::string log = qztest::UseFreshLogFile("smoothing_oracle");
    // A fixed seed makes every round reproducible.
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        const bool one_plane = round % 3 == 0;
        qzxglgeometry_impexp geometry = RandomGeometry(random, one_plane);
        // The copy is taken before either run, so the oracle and ProcessNormalSmoothing start from
        // identical input.
        qzxglgeometry_impexp expected = geometry;
        // SmoothLiterally smooths expected in place and returns its own count of smoothed normals.
        const uint32_t expected_count = qzsmoothtest::SmoothLiterally(expected, 0.001);
        // Verbose, so the count line that SmoothedCount reads is written.
        ProcessNormalSmoothing(geometry, 0.001, true);
        EXPECT_EQ(SmoothedCount(log), expected_count) << round;
        for (uint64_t p = 0; p < geometry.patch_list.Count(); ++p) {
            const vecn<double>& got = geometry.patch_list[p].vertex_list;
            const vecn<double>& want = expected.patch_list[p].vertex_list;
            ASSERT_EQ(got.Count(), want.Count());
            for (uint64_t i = 0; i < got.Count(); ++i) {
                // NaN never equals itself, so NaN positions are matched by isnan. All other values
                // must agree exactly, not merely within a tolerance.
                if (std::isnan(want[i]))
                    EXPECT_TRUE(std::isnan(got[i]));
                else
                    EXPECT_EQ(got[i], want[i]) << "round " << round << " patch " << p << " value " << i;
            }
        }
    }
}

TEST(NormalSmoothing, VerboseLineAndPatchesThatTakeNoPart)
{
    const std::string log = qztest::UseFreshLogFile("smoothing_verbose");
    qzxglgeometry_impexp geometry;
    // The name is quoted in the verbose line checked below.
    geometry.name = qzstring("roof");
    // Patch 1 has an empty attribute list, yet its corners (1,0,0) and (0,1,0) serve as candidates
    // for patch 0's marked face, giving the count of 2.
    geometry.patch_list.Push(
        Patch({{1, 0, 0, 0.6, 0, 0.8}, {0, 1, 0, 0.6, 0, 0.8}, {1, 1, 0, 0.6, 0, 0.8}}, {0, 1, 2}, {1}));
    geometry.patch_list.Push(Patch({{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}}, {0, 1, 2}, {}));
    // No normal attribute: its "normal" floats are its positions and stay.
    qzxglpatch_impexp no_normal = Patch({{1, 0, 0, 7, 7, 7}, {0, 1, 0, 7, 7, 7}, {0, 0, 0, 7, 7, 7}}, {0, 1, 2}, {1});
    // With size and offset 0, the floats at 3..5 are not read as a normal; the checks below show
    // position and the 7s unchanged.
    no_normal.vertex_attrib_size[1] = 0;
    no_normal.vertex_attrib_offset[1] = 0;
    geometry.patch_list.Push(no_normal);
    // Indices beyond the vertices: no part either, nothing read.
    geometry.patch_list.Push(Patch({{1, 0, 0, 0, 0, 1}}, {0, 5, 9}, {1}));
    ProcessNormalSmoothing(geometry, 0.001, true);
    // Vertex (1,0,0) takes patch 1's (0,0,1), so the x of its normal drops from 0.6 to 0.
    EXPECT_EQ(geometry.patch_list[0].vertex_list[3], 0.0);
    EXPECT_EQ(geometry.patch_list[2].vertex_list[0], 1.0);
    EXPECT_EQ(geometry.patch_list[2].vertex_list[3], 7.0);
    const std::string text = qztest::ReadText(log);
    // The line counts all four patches, including the two that take no part.
    EXPECT_NE(
        text.find("ProcessNormalSmoothing:  patches= 4  faces=     2/     2  geometry='roof'  normals smoothed = 2\n"),
        std::string::npos)
        << text;
    // Patches 0, 2 and 3 each hold an attribute 1, and all three are cleared before HasMarkedFaces
    // is expected to turn false.
    EXPECT_TRUE(HasMarkedFaces(geometry));
    geometry.patch_list[0].face_attrib_list[0] = 2;
    geometry.patch_list[2].face_attrib_list[0] = 0;
    geometry.patch_list[3].face_attrib_list[0] = 0;
    EXPECT_FALSE(HasMarkedFaces(geometry));
}

}  // namespace
