// Strip and cache optimisation of a patch: the keep rule, the messages, and
// that every reordering keeps the patch's triangles and vertices.
#include "geometry/qzstrips.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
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

// A disc: the centre (vertex 0) and `faces` rim vertices, one triangle
// per rim edge, so the centre is a corner of every face.
qzxglpatch DiscPatch(uint32_t faces)
{
    qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 0);
    for (float f : {0.0f, 0.0f, 0.0f})
        patch.vertices.Push(f);
    for (uint32_t i = 0; i < faces; ++i) {
        const double angle = 6.283185307179586 * i / faces;
        for (double f : {std::cos(angle), std::sin(angle), 0.0})
            patch.vertices.Push(static_cast<float>(f));
    }
    for (uint32_t i = 0; i < faces; ++i) {
        for (uint32_t index : {0u, 1 + i, 1 + (i + 1) % faces})
            patch.index_list.Push(index);
    }
    patch.num_faces = faces;
    return patch;
}

// `faces` copies of the triangle 0 1 2.
qzxglpatch CopiesPatch(uint32_t faces)
{
    qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, 3);
    for (uint32_t i = 0; i < 3 * faces; ++i)
        patch.index_list.Push(i % 3);
    patch.num_faces = faces;
    return patch;
}

// The grid's triangles in an order of a fixed pseudo-random sequence.
qzxglpatch ShuffledGridPatch(uint32_t columns, uint32_t rows, int32_t vf_size)
{
    qzxglpatch patch = GridPatch(columns, rows, vf_size);
    uint32_t state = 12345;
    for (uint32_t f = patch.num_faces - 1; f > 0; --f) {
        state = state * 1664525u + 1013904223u;
        const uint32_t g = (state >> 8) % (f + 1);
        for (uint32_t k = 0; k < 3; ++k)
            std::swap(patch.index_list[3 * f + k], patch.index_list[3 * g + k]);
    }
    return patch;
}

// Both patches' vertices and triangles in one patch (same layout).
qzxglpatch JoinedPatch(qzxglpatch first, const qzxglpatch& second)
{
    const uint32_t base = static_cast<uint32_t>(first.GetVertexCount());
    first.vertices.Append(second.vertices);
    for (uint32_t index : second.index_list)
        first.index_list.Push(base + index);
    first.num_faces += second.num_faces;
    return first;
}

// FNV-1a 64 over the patch's face count, vertex floats, triangle list and
// strip, in this order.
uint64_t StripDigest(const qzxglpatch& patch)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto bytes = [&hash](const void* data, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            hash ^= static_cast<const unsigned char*>(data)[i];
            hash *= 0x100000001b3ull;
        }
    };
    bytes(&patch.num_faces, sizeof(patch.num_faces));
    bytes(patch.vertices.Data(), patch.vertices.Count() * sizeof(float));
    bytes(patch.index_list.Data(), patch.index_list.Count() * sizeof(uint32_t));
    bytes(patch.strip_index_list.Data(), patch.strip_index_list.Count() * sizeof(uint32_t));
    return hash;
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

TEST(Strips, PatchesWithoutACrowdedVertexKeepTheirBytes)
{
    // Digests of the results as the optimisation has always given them:
    // accepted strips of a grid and of fans whose centre is a corner of up
    // to 256 faces, and 256 copies of one triangle (strip not worth it, so
    // the list is optimised alone).
    struct row {
        const char* name;
        qzxglpatch patch;
        uint64_t digest;
    } rows[] = {
        {"shuffled grid", ShuffledGridPatch(12, 9, 3), 0xd48bfb66d9778e26ull},
        {"disc of 200", DiscPatch(200), 0x40930e538a23bb30ull},
        {"disc of 256", DiscPatch(256), 0x4b788cb896df7350ull},
        {"two discs of 256", JoinedPatch(DiscPatch(256), DiscPatch(256)), 0xe1591a8faeb3be1bull},
        {"grid and disc of 256", JoinedPatch(ShuffledGridPatch(12, 9, 3), DiscPatch(256)), 0x9da5cb6dd816df04ull},
        {"256 copies", CopiesPatch(256), 0xc3f02d1b7d5768d5ull},
    };
    for (row& r : rows) {
        const std::vector<triangle> drawn = DrawnList(r.patch);
        OptimizePatchStrips(r.patch, kName, false);
        EXPECT_EQ(DrawnList(r.patch), drawn) << r.name;
        EXPECT_EQ(StripDigest(r.patch), r.digest) << r.name;
    }
}

TEST(Strips, CrowdedVerticesKeepEveryFaceWithItsWinding)
{
    // Patches with a vertex that more than 256 faces share: each keeps its
    // faces and their winding in the list and, when it takes one, in the
    // strip, whose indices stay below the vertex count.
    qzxglpatch mixed_windings = CopiesPatch(0);
    for (uint32_t i = 0; i < 1200; ++i) {
        static constexpr uint32_t kTurns[4][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
        mixed_windings.index_list.Append(kTurns[i % 4], 3);
    }
    mixed_windings.num_faces = 1200;
    struct row {
        const char* name;
        qzxglpatch patch;
        bool strip;
    } rows[] = {
        {"disc of 257", DiscPatch(257), true},
        {"disc of 3000", DiscPatch(3000), true},
        {"grid and disc of 1000", JoinedPatch(ShuffledGridPatch(12, 9, 3), DiscPatch(1000)), true},
        {"257 copies", CopiesPatch(257), false},
        {"2000 copies", CopiesPatch(2000), false},
        {"copies of both windings", mixed_windings, true},
    };
    for (row& r : rows) {
        const std::vector<triangle> drawn = DrawnList(r.patch);
        const uint64_t vertices = r.patch.GetVertexCount();
        OptimizePatchStrips(r.patch, kName, false);
        EXPECT_EQ(r.patch.GetVertexCount(), vertices) << r.name;
        EXPECT_EQ(r.patch.num_faces, drawn.size()) << r.name;
        EXPECT_EQ(DrawnList(r.patch), drawn) << r.name;
        EXPECT_EQ(r.patch.strip_index_list.IsEmpty(), !r.strip) << r.name;
        for (uint32_t index : r.patch.strip_index_list) {
            ASSERT_LT(index, vertices) << r.name;
        }
        if (r.strip) {
            EXPECT_EQ(DrawnStrip(r.patch), drawn) << r.name;
        }
    }
}

}  // namespace

namespace {

// The work the cache step is handed, counted: it goes, for every triangle it
// emits, through the remaining triangles of each vertex in its cache, so a
// vertex of n uses costs it about n * n steps. Summed over the lists it gets.
uint64_t cache_step_work = 0;
uint64_t cache_step_lists = 0;

void CountCacheStepWork(const uint32_t* indices, uint64_t count, uint64_t vertex_count)
{
    std::vector<uint64_t> uses(vertex_count);
    for (uint64_t i = 0; i < count; ++i)
        ++uses[indices[i]];
    for (uint64_t n : uses)
        cache_step_work += n * n;
    ++cache_step_lists;
}

TEST(Strips, CacheStepWorkGrowsWithTheFacesNotTheirSquare)
{
    // A fan whose centre all faces share, and copies of one triangle: the
    // step gets no vertex of more than 256 uses, so its work per face stays
    // within a bound whatever the face count (unsplit, a fan of 20000 faces
    // would cost it some 20000 steps per face).
    struct row {
        const char* name;
        qzxglpatch patch;
    } rows[] = {
        {"disc of 20000", DiscPatch(20000)},
        {"20000 copies", CopiesPatch(20000)},
        {"grid and disc of 5000", JoinedPatch(ShuffledGridPatch(12, 9, 3), DiscPatch(5000))},
    };
    SetCacheStepProbe(CountCacheStepWork);
    for (row& r : rows) {
        cache_step_work = 0;
        cache_step_lists = 0;
        const uint64_t faces = r.patch.num_faces;
        OptimizePatchStrips(r.patch, kName, false);
        EXPECT_GE(cache_step_lists, 1u) << r.name;
        // 3 corners of up to 256 uses each, per face and list.
        EXPECT_LE(cache_step_work, cache_step_lists * faces * 3 * 256) << r.name;
    }
    SetCacheStepProbe(nullptr);
}

}  // namespace
