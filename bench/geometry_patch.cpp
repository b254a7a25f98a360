// Patch processing on fixed synthetic meshes, each beside the bare library
// calls it builds on (run them in one go: compare ratios, not seconds):
// welding a triangle soup against meshoptimizer's exact-duplicate remap,
// strip optimisation of a shuffled grid against the sum of the bare
// meshoptimizer calls, the patch check, and the bounding sphere at two sizes.
// The extra peak memory of a weld is printed once before the timings.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "geometry/qzbounds.h"
#include "geometry/qzstrips.h"
#include "geometry/qzweld.h"
#include "geometry/qzxgl_validate.h"

namespace {

// Floats per vertex; every byte stride below (kFloats * sizeof(float) = 32 bytes) and every vertex
// offset derives from it.
constexpr int32_t kFloats = 8;  // xyz, normal, uv
// Grid points per side; texture coordinates are x / kGrid and y / kGrid, so they run from 0 to
// 0.999.
constexpr uint32_t kGrid = 1000;

// Interleaved layout shared by every patch here: position at 0, normal at 3 and the first texture
// coordinate at 6, eight floats in all.
qzxglpatch EmptyPatch()
{
    qzxglpatch patch;
    patch.vf_size = kFloats;
    patch.vertex_attrib_offset[kAttributeCoord] = 0;
    patch.vertex_attrib_size[kAttributeCoord] = 3;
    patch.vertex_attrib_offset[kAttributeNormal] = 3;
    patch.vertex_attrib_size[kAttributeNormal] = 3;
    patch.vertex_attrib_offset[kAttributeTexcoord0] = 6;
    patch.vertex_attrib_size[kAttributeTexcoord0] = 2;
    return patch;
}

// Position is scaled by spacing but the texture coordinates are not, so two soups of different
// spacing differ only in their positions; the normal is always (0, 0, 1).
void PushGridVertex(qzxglpatch& patch, uint32_t x, uint32_t y, float spacing)
{
    const float v[kFloats] = {static_cast<float>(x) * spacing, static_cast<float>(y) * spacing, 0, 0, 0, 1,
                              static_cast<float>(x) / kGrid,   static_cast<float>(y) / kGrid};
    patch.vertices.Append(v, kFloats);
}

// 333,333 random triangles of a 1000 x 1000 grid, every corner its own
// vertex (about 10^6 vertices, most with exact copies elsewhere).
const qzxglpatch& Soup(float spacing)
{
    // Two cached soups keyed by spacing: 0.5 fills spread and any other value fills shrunk. A
    // nonempty vertex list marks a cache already built, so only the first caller pays for the
    // build.
    static qzxglpatch spread, shrunk;
    qzxglpatch& patch = spacing == 0.5f ? spread : shrunk;
    if (!patch.vertices.IsEmpty())
        return patch;
    patch = EmptyPatch();
    // Fixed seed: each run and both spacings place the same triangles.
    std::mt19937 rng(7);
    const uint32_t triangles = 333333;
    patch.vertices.Reserve(static_cast<uint64_t>(triangles) * 3 * kFloats);
    patch.index_list.Reserve(static_cast<uint64_t>(triangles) * 3);
    for (uint32_t t = 0; t < triangles; ++t) {
        // Modulo kGrid - 1 keeps x + 1 and y + 1 inside the grid, at most 999.
        const uint32_t x = rng() % (kGrid - 1), y = rng() % (kGrid - 1);
        // A coin picks one of the two triangles that split the cell.
        if (rng() & 1) {
            PushGridVertex(patch, x, y, spacing);
            PushGridVertex(patch, x + 1, y, spacing);
            PushGridVertex(patch, x + 1, y + 1, spacing);
        } else {
            PushGridVertex(patch, x, y, spacing);
            PushGridVertex(patch, x + 1, y + 1, spacing);
            PushGridVertex(patch, x, y + 1, spacing);
        }
        // Indices 3t to 3t + 2 point at the three vertices just pushed, so no index is shared and
        // duplicates exist only as equal vertex bytes.
        for (uint32_t k = 0; k < 3; ++k)
            patch.index_list.Push(3 * t + k);
    }
    patch.num_faces = triangles;
    return patch;
}

// The 1000 x 1000 grid, 1,996,002 triangles in shuffled order.
const qzxglpatch& ShuffledGrid()
{
    // Built once like Soup, but here vertices are shared by index.
    static qzxglpatch patch;
    if (!patch.vertices.IsEmpty())
        return patch;
    patch = EmptyPatch();
    patch.vertices.Reserve(static_cast<uint64_t>(kGrid) * kGrid * kFloats);
    for (uint32_t y = 0; y < kGrid; ++y) {
        for (uint32_t x = 0; x < kGrid; ++x)
            PushGridVertex(patch, x, y, 0.5f);
    }
    std::vector<std::array<uint32_t, 3>> triangles;
    // Each of the 999 x 999 cells gives triangles (a, b, d) and (a, d, c), where b is a's right
    // neighbour, c the one below it and d the diagonal: 999 * 999 * 2 = 1,996,002 triangles.
    for (uint32_t y = 0; y + 1 < kGrid; ++y) {
        for (uint32_t x = 0; x + 1 < kGrid; ++x) {
            const uint32_t a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    }
    // A fixed seed scatters the triangles the same way on every run, so the optimiser always
    // starts from the same order.
    std::shuffle(triangles.begin(), triangles.end(), std::mt19937(11));
    for (const auto& t : triangles)
        patch.index_list.Append(t.data(), 3);
    patch.num_faces = static_cast<uint32_t>(triangles.size());
    return patch;
}

// Baseline for BM_WeldSoup, merging only byte-identical vertices; the buffers are allocated inside
// the loop, so their allocation is timed too.
void BM_AnchorExactRemap(benchmark::State& state)
{
    const qzxglpatch& soup = Soup(0.5f);
    const uint64_t count = soup.GetVertexCount();
    for (auto _ : state) {
        std::vector<uint32_t> remap(count), indices(soup.index_list.Count());
        // Returns the number of distinct vertices and fills remap with each original vertex's slot
        // among them; the 32-byte stride makes whole vertices the unit of comparison.
        const size_t unique = meshopt_generateVertexRemap(remap.data(), soup.index_list.Data(), indices.size(),
                                                          soup.vertices.Data(), count, kFloats * sizeof(float));
        meshopt_remapIndexBuffer(indices.data(), soup.index_list.Data(), indices.size(), remap.data());
        std::vector<float> vertices(unique * kFloats);
        meshopt_remapVertexBuffer(vertices.data(), soup.vertices.Data(), count, kFloats * sizeof(float), remap.data());
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_AnchorExactRemap)->Unit(benchmark::kMillisecond);

void BM_WeldSoup(benchmark::State& state)
{
    // Arg 0 takes the spread soup and any other value the shrunk one: 1000 points at 0.0005 span
    // 0.5 units.
    const qzxglpatch& soup = Soup(state.range(0) == 0 ? 0.5f : 0.0005f);
    for (auto _ : state) {
        // The copy stays untimed because the weld rewrites the patch in place and each pass needs
        // the unwelded soup.
        state.PauseTiming();
        qzxglpatch patch = soup;
        state.ResumeTiming();
        WeldPatchVertices(patch);
        benchmark::DoNotOptimize(patch.vertices.Data());
        state.counters["welded_vertices"] = static_cast<double>(patch.GetVertexCount());
    }
    // Items are input vertices: 333,333 * 3 = 999,999 per pass.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * soup.GetVertexCount()));
}
// 0: spacing 0.5; 1: the soup shrunk into 0.5 units (>= 10^4 vertices a cell).
BENCHMARK(BM_WeldSoup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ValidateSoup(benchmark::State& state)
{
    const qzxglpatch& soup = Soup(0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidatePatch(soup));
}
BENCHMARK(BM_ValidateSoup)->Unit(benchmark::kMillisecond);

// The bare meshoptimizer sequence that OptimizePatchStrips is compared with: cache order for
// strips, overdraw, fetch remap, then stripify. The index copy is timed on every pass.
void BM_AnchorBareStripCalls(benchmark::State& state)
{
    const qzxglpatch& grid = ShuffledGrid();
    const uint64_t count = grid.GetVertexCount();
    for (auto _ : state) {
        std::vector<uint32_t> list(grid.index_list.Data(), grid.index_list.Data() + grid.index_list.Count());
        // optimizeOverdraw takes positions packed at a 12-byte stride, so the xyz of each 32-byte
        // vertex is copied out first.
        std::vector<float> positions(count * 3);
        for (uint64_t v = 0; v < count; ++v)
            std::copy_n(grid.vertices.Data() + v * kFloats, 3, positions.data() + 3 * v);
        meshopt_optimizeVertexCacheStrip(list.data(), list.data(), list.size(), count);
        // A threshold of 1.03 lets the overdraw pass worsen vertex cache efficiency by at most 3
        // percent.
        meshopt_optimizeOverdraw(list.data(), list.data(), list.size(), positions.data(), count, 12, 1.03f);
        std::vector<uint32_t> remap(count);
        meshopt_optimizeVertexFetchRemap(remap.data(), list.data(), list.size(), count);
        // stripifyBound gives the worst-case size, and the vector is then cut to the length
        // stripify returns.
        std::vector<uint32_t> strip(meshopt_stripifyBound(list.size()));
        strip.resize(meshopt_stripify(strip.data(), list.data(), list.size(), count, 0));
        benchmark::DoNotOptimize(strip.data());
        // Strip indices per list index; a value below 1 means the strip is shorter than the list.
        state.counters["strip_share"] = static_cast<double>(strip.size()) / static_cast<double>(list.size());
    }
}
// Two fixed iterations, as each pass works through nearly 6 million indices.
BENCHMARK(BM_AnchorBareStripCalls)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OptimizePatchStrips(benchmark::State& state)
{
    const qzxglpatch& grid = ShuffledGrid();
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed copy as in BM_WeldSoup, since the patch is optimised in place.
        qzxglpatch patch = grid;
        state.ResumeTiming();
        OptimizePatchStrips(patch, qzstring8u("grid"), false);
        // The same ratio as the bare calls' strip_share, taken from the patch's strip list.
        state.counters["strip_share"] =
            static_cast<double>(patch.strip_index_list.Count()) / static_cast<double>(patch.index_list.Count());
    }
}
BENCHMARK(BM_OptimizePatchStrips)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BoundingSphere(benchmark::State& state)
{
    qzxglgeometry geometry;
    qzxglpatch& patch = geometry.patch_list.Emplace(EmptyPatch());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-100.0f, 100.0f);
    // range(0) vertices of eight floats each, every float drawn from [-100, 100) with a fixed
    // seed.
    for (int64_t i = 0; i < state.range(0) * kFloats; ++i)
        patch.vertices.Push(unit(rng));
    for (auto _ : state) {
        // The stored sphere is reset to a default-constructed one, so each pass starts from the
        // same state.
        geometry.bounding_sphere = qzsphere3d();
        benchmark::DoNotOptimize(geometry.GetBoundingSphere());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BoundingSphere)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Runs once, outside the timed runs. The soup is built and copied before the measurement, so only
// allocations made during the weld raise the peak above the resident size.
void PrintWeldPeakMemory()
{
    const qzxglpatch& soup = Soup(0.5f);
    qzxglpatch patch = soup;
    const uint64_t extra = qzbench::ExtraPeakKilobytes([&] { WeldPatchVertices(patch); });
    // Vertex bytes in KiB, the unit ExtraPeakKilobytes returns, so the printed ratio has no unit:
    // 999,999 vertices * 32 bytes is about 30.5 MiB.
    const double vertex_kb = static_cast<double>(soup.vertices.Count() * sizeof(float)) / 1024.0;
    std::printf("weld of the soup: extra peak memory %.1f MiB = %.2f x the vertex bytes (%.1f MiB)\n",
                static_cast<double>(extra) / 1024.0, static_cast<double>(extra) / vertex_kb, vertex_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Printed before Initialize, so it runs whatever benchmark filter is given, and it leaves the
    // spread soup cached for the timed runs.
    PrintWeldPeakMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
