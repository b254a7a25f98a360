// Strip and cache optimisation of a patch: the keep rule, the messages, and
// that every reordering keeps the patch's triangles and vertices.
#include "geometry/qzstrips.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/geometry/geometry_support.h"
#include "tests/geometry/patch_support.h"

using namespace qzgeotest;
using namespace qzpatchtest;

namespace {

const qzstring8u kName("tower");

// A grid of (columns + 1) x (rows + 1) vertices, two triangles per cell;
// vf_size floats per vertex, coord at 0, float k of vertex v = v + k / 100.
qzxglpatch GridPatch(uint32_t columns, uint32_t rows, int32_t vf_size = 3)
{
    qzxglpatch patch = MakePatch(vf_size, {{kAttributeCoord, 0, 3}}, 0);
    for (uint32_t y = 0; y <= rows; ++y) {
        for (uint32_t x = 0; x <= columns; ++x) {
            const uint32_t v = y * (columns + 1) + x;
            for (int32_t k = 0; k < vf_size; ++k)
                patch.vertices.Push(static_cast<float>(v) + static_cast<float>(k) / 100.0f);
            patch.vertices[patch.vertices.Count() - vf_size] = static_cast<float>(x);
            patch.vertices[patch.vertices.Count() - vf_size + 1] = static_cast<float>(y);
            patch.vertices[patch.vertices.Count() - vf_size + 2] = 0.0f;
        }
    }
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
            const uint32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
            for (uint32_t i : {a, b, d, a, d, c})
                patch.index_list.Push(i);
        }
    }
    patch.num_faces = static_cast<uint32_t>(patch.index_list.Count() / 3);
    return patch;
}

using triangle = std::array<std::vector<float>, 3>;

// The triangles of an index list as vertex contents, each rotated to start
// at its smallest corner, sorted: equal for two lists that draw the same.
std::vector<triangle> Drawn(const qzxglpatch& patch, const uint32_t* indices, uint64_t count)
{
    const uint64_t vf = static_cast<uint64_t>(patch.vf_size);
    std::vector<triangle> out;
    for (uint64_t i = 0; i + 3 <= count; i += 3) {
        triangle t;
        for (int c = 0; c < 3; ++c) {
            const float* v = patch.vertices.Data() + indices[i + c] * vf;
            t[c] = std::vector<float>(v, v + vf);
        }
        const auto smallest = std::min_element(t.begin(), t.end());
        std::rotate(t.begin(), smallest, t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<triangle> DrawnList(const qzxglpatch& patch)
{
    return Drawn(patch, patch.index_list.Data(), 3 * static_cast<uint64_t>(patch.num_faces));
}

std::vector<triangle> DrawnStrip(const qzxglpatch& patch)
{
    std::vector<uint32_t> list(meshopt_unstripifyBound(patch.strip_index_list.Count()));
    list.resize(
        meshopt_unstripify(list.data(), patch.strip_index_list.Data(), patch.strip_index_list.Count(), 0xFFFFFFFFu));
    return Drawn(patch, list.data(), list.size());
}

std::string Format(const char* format, long a, long b, long c, long d, long e, long f = 0)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, "tower", a, b, c, d, e, f);
    return text;
}

TEST(Strips, KeepRule)
{
    struct row {
        uint64_t strip, list, previous;
        bool keep;
    } rows[] = {
        {629, 900, 0, true},    {630, 900, 0, false},  {650, 900, 0, false},   {700, 900, 0, false},
        {520, 900, 500, false}, {499, 900, 500, true}, {500, 900, 500, false}, {0, 0, 0, false},
        {0, 3, 0, true},        {2, 3, 0, true},       {3, 3, 0, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(KeepNewStrip(r.strip, r.list, r.previous), r.keep) << r.strip << " " << r.list << " " << r.previous;
}

TEST(Strips, AcceptedStripDrawsTheListAndDropsDegenerateTriangles)
{
    for (const bool verbose : {false, true}) {
        const std::string log = qztest::UseFreshLogFile("strips_accept");
        // 10 x 5 cells = 100 triangles; two made degenerate.
        qzxglpatch patch = GridPatch(10, 5);
        patch.index_list[3 * 7 + 1] = patch.index_list[3 * 7];
        patch.index_list[3 * 40 + 2] = patch.index_list[3 * 40 + 1];
        qzxglpatch expected = patch;
        SetFaces(expected, {});
        for (uint32_t f = 0; f < 100; ++f) {
            if (f != 7 && f != 40)
                expected.index_list.Append(patch.index_list.Data() + 3 * f, 3);
        }
        expected.num_faces = 98;

        OptimizePatchStrips(patch, kName, verbose);
        EXPECT_EQ(patch.num_faces, 98u);
        EXPECT_EQ(patch.index_list.Count(), 294u);
        ASSERT_FALSE(patch.strip_index_list.IsEmpty());
        EXPECT_LT(patch.strip_index_list.Count(), 0.7 * 294);
        EXPECT_EQ(patch.GetVertexCount(), 66u);
        EXPECT_EQ(DrawnList(patch), DrawnList(expected));
        EXPECT_EQ(DrawnStrip(patch), DrawnList(expected));

        std::vector<std::string> lines = MessageTexts(log);
        std::vector<std::string> wanted(2, "WARNING:  degenerate triangle for object 'tower'.");
        if (verbose) {
            wanted.push_back(Format("geometry '%s' -> (strip v2 improvement (verts=%ld  faces=%ld) -> ni=%6ld/%6ld -> "
                                    "nsi=%6ld  prev_nsi=%ld)",
                                    66, 100, 300, 294, static_cast<long>(patch.strip_index_list.Count()), 0));
        }
        EXPECT_EQ(lines, wanted);
    }
}

TEST(Strips, UnusedVerticesGoLastInTheirOldOrder)
{
    // Three vertices no triangle uses, spread through the list.
    qzxglpatch patch = GridPatch(8, 8, 5);
    const uint32_t grid_vertices = static_cast<uint32_t>(patch.GetVertexCount());
    vecn<float> unused;
    for (float marker : {-1.0f, -2.0f, -3.0f}) {
        for (int k = 0; k < 5; ++k)
            unused.Push(marker);
    }
    patch.vertices.Append(unused);
    OptimizePatchStrips(patch, kName, false);
    ASSERT_FALSE(patch.strip_index_list.IsEmpty());
    ASSERT_EQ(patch.GetVertexCount(), grid_vertices + 3u);
    for (uint32_t u = 0; u < 3; ++u)
        EXPECT_EQ(patch.vertices[(grid_vertices + u) * 5], -1.0f - static_cast<float>(u));
    // Used vertices come by first use.
    uint32_t next_new = 0;
    for (uint32_t index : patch.index_list) {
        EXPECT_LE(index, next_new);
        if (index == next_new)
            ++next_new;
    }
}

TEST(Strips, WideVerticesMoveWhole)
{
    // 80 floats a vertex (320 bytes): beyond what the library reorders itself.
    qzxglpatch patch = GridPatch(6, 6, 80);
    const qzxglpatch before = patch;
    OptimizePatchStrips(patch, kName, false);
    ASSERT_FALSE(patch.strip_index_list.IsEmpty());
    EXPECT_EQ(DrawnList(patch), DrawnList(before));
    EXPECT_EQ(DrawnStrip(patch), DrawnList(before));
    std::vector<std::vector<float>> old_vertices, new_vertices;
    for (uint64_t v = 0; v < patch.GetVertexCount(); ++v) {
        old_vertices.emplace_back(before.vertices.Data() + v * 80, before.vertices.Data() + v * 80 + 80);
        new_vertices.emplace_back(patch.vertices.Data() + v * 80, patch.vertices.Data() + v * 80 + 80);
    }
    std::sort(old_vertices.begin(), old_vertices.end());
    std::sort(new_vertices.begin(), new_vertices.end());
    EXPECT_EQ(new_vertices, old_vertices);
}

TEST(Strips, RejectedStripLeavesThePatchAsItCame)
{
    // Separate triangles: their strip is longer than the list.
    qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 30);
    for (uint32_t i = 0; i < 30; ++i)
        patch.index_list.Push(29 - i);
    patch.num_faces = 10;
    const std::string log = qztest::UseFreshLogFile("strips_reject");
    const qzxglpatch before = patch;
    OptimizePatchStrips(patch, kName, true);
    EXPECT_TRUE(SameBits(patch.vertices, before.vertices));
    EXPECT_EQ(ToVector(patch.index_list), ToVector(before.index_list));
    EXPECT_TRUE(patch.strip_index_list.IsEmpty());
    EXPECT_EQ(patch.num_faces, 10u);
    EXPECT_EQ(MessageTexts(log), std::vector<std::string>{});
}

TEST(Strips, NotWorthItLinesAndTheListOptimisedAlone)
{
    struct row {
        const char* name;
        uint32_t strip_count;  // an existing strip of this many indices
        bool emptied;          // welding removed every triangle
        const char* line;
    } rows[] = {
        {"emptied patch", 0, true,
         "geometry 'tower' -> (strip v2c (verts=3  faces=0) -> ni=     0 -> nsi=     0  prev_nsi=0 (NOT WORTH IT "
         "with 5p threshold))"},
        {"long existing strip", 30, false,
         "geometry 'tower' -> (strip v2c (verts=30  faces=10) -> ni=    30 -> nsi=    30  prev_nsi=30 (NOT WORTH IT "
         "with 5p threshold))"},
    };
    for (const row& r : rows) {
        const std::string log = qztest::UseFreshLogFile("strips_not_worth");
        qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, r.emptied ? 3 : 30);
        if (!r.emptied) {
            for (uint32_t i = 0; i < 30; ++i)
                patch.index_list.Push(29 - i);
            patch.num_faces = 10;
        }
        for (uint32_t i = 0; i < r.strip_count; ++i)
            patch.strip_index_list.Push(i);
        const qzxglpatch before = patch;
        const uint64_t capacity = patch.strip_index_list.Capacity();
        OptimizePatchStrips(patch, kName, false);
        EXPECT_EQ(MessageTexts(log), std::vector<std::string>{r.line}) << r.name;
        EXPECT_EQ(patch.strip_index_list.Count(), 0u) << r.name;
        EXPECT_EQ(patch.strip_index_list.Capacity(), capacity) << r.name;  // storage kept
        EXPECT_EQ(patch.num_faces, before.num_faces) << r.name;
        EXPECT_EQ(DrawnList(patch), DrawnList(before)) << r.name;
        EXPECT_EQ(patch.GetVertexCount(), before.GetVertexCount()) << r.name;
    }
}

TEST(Strips, PatchFailingTheCheckIsLeftAlone)
{
    qzxglpatch patch = GridPatch(3, 3);
    patch.index_list[4] = 1000;
    const std::string log = qztest::UseFreshLogFile("strips_invalid");
    const qzxglpatch before = patch;
    OptimizePatchStrips(patch, kName, true);
    EXPECT_EQ(ToVector(patch.index_list), ToVector(before.index_list));
    EXPECT_TRUE(patch.strip_index_list.IsEmpty());
    EXPECT_EQ(MessageTexts(log), std::vector<std::string>{});
}

TEST(Strips, OnlyTheCheckedFacesReachTheOptimiser)
{
    // Indices past 3 * num_faces are neither checked nor used, even when
    // they point nowhere or end in a partial triangle.
    qzxglpatch patch = GridPatch(4, 4);
    patch.num_faces -= 2;
    patch.index_list.Resize(3 * patch.num_faces);
    const qzxglpatch expected = patch;
    for (uint32_t junk : {999u, 5u, 7u, 1000u})
        patch.index_list.Push(junk);
    OptimizePatchStrips(patch, kName, false);
    EXPECT_EQ(patch.num_faces, expected.num_faces);
    EXPECT_EQ(DrawnList(patch), DrawnList(expected));
    EXPECT_EQ(DrawnStrip(patch), DrawnList(expected));
}

}  // namespace
