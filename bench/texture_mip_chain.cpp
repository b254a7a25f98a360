// The mip chain of an RGB image down to 1 x 1: from the level before
// (integer sums; on one thread and on a pool of every core) against one copy
// of the source, and the resampler of the full source for every level, the
// way levels were made before.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/qzwork_pool.h"
#include "texture/qzimage.h"
#include "texture/qzmip_chain.h"

namespace {

// Photo-like content: smooth gradients with noise, so that whole-number
// averages (the samples replayed in floats) are neither absent nor everywhere.
// With four components the fourth is an opaque alpha channel (all 255).
qzimage Photo(uint32_t size, uint32_t components = 3)
{
    qzimage image;
    image.Create(size, size, components, 8, qzstring("bench"));
    std::mt19937 rng(5);
    uint8_t* p = image.pixels.Data();
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            for (uint32_t c = 0; c < components; ++c)
                *p++ = c == 3 ? 255 : uint8_t(((x * (c + 1) + y * 3) * 255 / (size * 4)) + (rng() & 7));
    return image;
}

// One copy of the source, the measure the chain is held to.
void TimeCopyOf(benchmark::State& state, const qzimage& source)
{
    std::vector<uint8_t> copy(source.pixels.Count());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.pixels.Data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void BM_MemcpySource(benchmark::State& state)
{
    TimeCopyOf(state, Photo(uint32_t(state.range(0))));
}
BENCHMARK(BM_MemcpySource)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_MipChainFromLevelBefore(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Photo(size);
    for (auto _ : state) {
        qzmip_chain chain(source);
        for (uint32_t s = size >> 1; s >= 1; s >>= 1) {
            qzimage level = chain.Level(s, s);
            benchmark::DoNotOptimize(level.pixels.Data());
        }
    }
}
BENCHMARK(BM_MipChainFromLevelBefore)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same with each level's rows in bands on a pool of every core, as the
// converter makes them (wall time).
void BM_MipChainFromLevelBeforeOnPool(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Photo(size);
    qzwork_pool pool(0);
    for (auto _ : state) {
        qzmip_chain chain(source, pool.Runner());
        for (uint32_t s = size >> 1; s >= 1; s >>= 1) {
            qzimage level = chain.Level(s, s);
            benchmark::DoNotOptimize(level.pixels.Data());
        }
    }
}
BENCHMARK(BM_MipChainFromLevelBeforeOnPool)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// An RGBA photo with an opaque alpha channel, against one copy of it.
void BM_MemcpyOpaqueRgbaSource(benchmark::State& state)
{
    TimeCopyOf(state, Photo(uint32_t(state.range(0)), 4));
}
BENCHMARK(BM_MemcpyOpaqueRgbaSource)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_MipChainOpaqueRgba(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Photo(size, 4);
    for (auto _ : state) {
        qzmip_chain chain(source);
        for (uint32_t s = size >> 1; s >= 1; s >>= 1) {
            qzimage level = chain.Level(s, s);
            benchmark::DoNotOptimize(level.pixels.Data());
        }
    }
}
BENCHMARK(BM_MipChainOpaqueRgba)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_MipChainResampleFullSource(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Photo(size);
    for (auto _ : state) {
        for (uint32_t s = size >> 1; s >= 1; s >>= 1) {
            qzimage level = source.Resize(s, s, 3);
            benchmark::DoNotOptimize(level.pixels.Data());
        }
    }
}
BENCHMARK(BM_MipChainResampleFullSource)->Arg(1024)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
