// Collision meshes on fixed synthetic inputs: the mesh of a 10^6-vertex
// patch, and simplification of noisy height grids of 10^5 and 10^6 points
// down to 100 points (the default point limit) beside the plain quadratic
// form at 10^4. Compare the times within one run: time(10^6) / time(10^5)
// shows how the simplification scales. The peak memory of one 10^6
// simplification is printed before the timings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/peak_memory.h"
#include "geometry/qzcollision_mesh.h"
#include "geometry/qzcollision_simplify.h"
#include "tests/geometry/collision_simplify_oracle.h"

namespace {

constexpr uint32_t kTargetPoints = 100;

// A side x side height grid, heights noisy in [0, 0.3), two triangles a cell.
qzxglmesh HeightGrid(uint32_t side)
{
    qzxglmesh mesh;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.0f, 0.3f);
    mesh.point_list.Reserve(static_cast<uint64_t>(side) * side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x)
            mesh.point_list.Push(qzvector3f(static_cast<float>(x), static_cast<float>(y), noise(rng)));
    }
    for (uint32_t y = 0; y + 1 < side; ++y) {
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            const uint32_t t[6] = {a, b, d, a, d, c};
            mesh.face_indices_list.Append(t, 6);
        }
    }
    return mesh;
}

void BM_CreateMeshFromPatches(benchmark::State& state)
{
    const qzxglmesh grid = HeightGrid(1000);
    qzxglgeometry geometry;
    qzxglpatch& patch = geometry.patch_list.Emplace();
    patch.vf_size = 8;
    patch.vertex_attrib_offset[kAttributeCoord] = 0;
    patch.vertex_attrib_size[kAttributeCoord] = 3;
    for (const qzvector3f& p : grid.point_list) {
        const float v[8] = {p.x, p.y, p.z, 0, 0, 1, 0, 0};
        patch.vertices.Append(v, 8);
    }
    patch.index_list = grid.face_indices_list;
    patch.num_faces = static_cast<uint32_t>(patch.index_list.Count() / 3);
    for (auto _ : state) {
        const qzxglmesh mesh = geometry.CreateMeshFromPatches();
        benchmark::DoNotOptimize(mesh.point_list.Data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patch.GetVertexCount()));
}
BENCHMARK(BM_CreateMeshFromPatches)->Unit(benchmark::kMillisecond);

void BM_SimplifyCollisionMesh(benchmark::State& state)
{
    const qzxglmesh grid = HeightGrid(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        const qzxglmesh mesh = SimplifyCollisionMesh(grid, kTargetPoints);
        benchmark::DoNotOptimize(mesh.point_list.Data());
    }
    state.counters["points"] = static_cast<double>(grid.point_list.Count());
}
// 317^2 ~ 10^5 and 1000^2 = 10^6 points.
BENCHMARK(BM_SimplifyCollisionMesh)->Arg(317)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SimplifyPlainForm(benchmark::State& state)
{
    const qzxglmesh grid = HeightGrid(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        qzsimplify_result result;
        const qzxglmesh mesh = qzpatchtest::SimplifyLiterally(grid, kTargetPoints, result);
        benchmark::DoNotOptimize(mesh.point_list.Data());
    }
    state.counters["points"] = static_cast<double>(grid.point_list.Count());
}
// 100^2 = 10^4 points, with the fast form at the same size beside it.
BENCHMARK(BM_SimplifyPlainForm)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SimplifyCollisionMesh)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintSimplifyPeakMemory()
{
    const qzxglmesh grid = HeightGrid(1000);
    uint64_t left = 0;
    const uint64_t extra = qzbench::ExtraPeakKilobytes([&] {
        const qzxglmesh mesh = SimplifyCollisionMesh(grid, kTargetPoints);
        left = mesh.point_list.Count();
    });
    std::printf("simplification of 10^6 points: extra peak memory %.1f MiB (%.0f bytes a point), %llu points left\n",
                static_cast<double>(extra) / 1024.0, static_cast<double>(extra) * 1024.0 / 1e6,
                static_cast<unsigned long long>(left));
}

}  // namespace

int main(int argc, char** argv)
{
    PrintSimplifyPeakMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
