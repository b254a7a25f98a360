// Image operations on fixed synthetic inputs: Lanczos resampling (the
// mip-level path), 2x2 halving and DXT1 decoding.
#include <benchmark/benchmark.h>

#include <vector>

#include "texture/qzimage.h"
#include "texture/qzimage_dxt.h"

namespace {

qzimage Gradient(uint32_t size, uint32_t components)
{
    qzimage image;
    image.Create(size, size, components, 8, qzstring("bench"));
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        image.pixels[i] = uint8_t((i * 7) ^ (i >> 9));
    return image;
}

void BM_ResizeLanczosHalf(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Gradient(size, 4);
    for (auto _ : state) {
        qzimage out = source.Resize(size / 2, size / 2, 3);
        benchmark::DoNotOptimize(out.pixels.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_ResizeLanczosHalf)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_HalfSize(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Gradient(size, 4);
    for (auto _ : state) {
        qzimage copy = source;
        benchmark::DoNotOptimize(copy.HalfSize());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_HalfSize)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_DecodeDxt1(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    std::vector<uint8_t> blocks(DxtBlocksSize(size, size, kDxt1BlockBytes));
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(i * 131 + 17);
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (auto _ : state) {
        DecodeDxt1Blocks(blocks.data(), blocks.size(), size, size, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_DecodeDxt1)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
