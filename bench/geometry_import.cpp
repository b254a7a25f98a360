// Normal smoothing on its worst shape: a wall in one x-plane, where an
// ordered walk on x sees every corner from every query. Faces come in row
// order with a marked band across the middle rows. The grid search should
// grow about linearly with the corner count (10^6 against 10^5: near 10x);
// the literal ordered walk at 10^4 corners is there for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "geometry/qznormal_smoothing.h"
#include "tests/geometry/normal_smoothing_oracle.h"

namespace {

// A wall of about `corners` corners at x = 0: a lattice of 0.01 spacing in y
// and z, two faces per cell in row order, the middle fifth of the rows
// marked with attribute 1.
qzxglgeometry_impexp MakeWall(int64_t corners)
{
    const int64_t cells = corners / 6;
    const int64_t columns = static_cast<int64_t>(std::sqrt(static_cast<double>(cells)));
    const int64_t rows = (cells + columns - 1) / columns;
    qzxglgeometry_impexp geometry;
    qzxglpatch_impexp& patch = geometry.patch_list.Emplace();
    patch.vertex_format_size = 6;
    patch.vertex_attrib_size[0] = 3;
    patch.vertex_attrib_size[1] = 3;
    patch.vertex_attrib_offset[1] = 3;
    for (int64_t r = 0; r <= rows; ++r) {
        for (int64_t c = 0; c <= columns; ++c) {
            const bool band = r >= 2 * rows / 5 && r <= 3 * rows / 5;
            for (double v : {0.0, 0.01 * static_cast<double>(c), 0.01 * static_cast<double>(r), band ? 0.9 : 1.0,
                             band ? 0.3 : 0.0, 0.0})
                patch.vertex_list.Push(v);
        }
    }
    const auto vertex = [&](int64_t r, int64_t c) { return static_cast<uint32_t>(r * (columns + 1) + c); };
    for (int64_t r = 0; r < rows; ++r) {
        const bool marked = r >= 2 * rows / 5 && r < 3 * rows / 5;
        for (int64_t c = 0; c < columns; ++c) {
            for (uint32_t i : {vertex(r, c), vertex(r, c + 1), vertex(r + 1, c), vertex(r, c + 1), vertex(r + 1, c + 1),
                               vertex(r + 1, c)})
                patch.index_list.Push(i);
            patch.face_attrib_list.Push(marked ? 1 : 0);
            patch.face_attrib_list.Push(marked ? 1 : 0);
        }
    }
    patch.num_faces = static_cast<uint32_t>(patch.face_attrib_list.Count());
    return geometry;
}

void BM_SmoothingGrid(benchmark::State& state)
{
    qzxglgeometry_impexp geometry = MakeWall(state.range(0));
    for (auto _ : state) {
        ProcessNormalSmoothing(geometry, 0.001, false);
        benchmark::DoNotOptimize(geometry.patch_list[0].vertex_list.Data());
    }
    state.counters["corners"] = static_cast<double>(geometry.patch_list[0].index_list.Count());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(geometry.patch_list[0].index_list.Count()));
}
BENCHMARK(BM_SmoothingGrid)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SmoothingOrderedWalk(benchmark::State& state)
{
    qzxglgeometry_impexp geometry = MakeWall(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(qzsmoothtest::SmoothLiterally(geometry, 0.001));
    }
    state.counters["corners"] = static_cast<double>(geometry.patch_list[0].index_list.Count());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(geometry.patch_list[0].index_list.Count()));
}
BENCHMARK(BM_SmoothingOrderedWalk)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
