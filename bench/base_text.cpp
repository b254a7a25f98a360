// Text and array paths that every property file load runs through: the
// tokenizer over a matrix value, the 16-bit matrix reader and writer, byte
// buffer appends and the sort of a folder listing.
#include <benchmark/benchmark.h>

#include <string>

#include "base/numtext.h"
#include "base/qzstring.h"
#include "base/vecn.h"

namespace {

// The translation mixes a large value, a tiny negative value and a fractional value, so the text
// covers varied number forms. Building it once outside timing leaves only tokenizing or parsing in
// the timed loop.
qzstring MatrixText()
{
    qzmatrix4d m(qzmatrix3d(), qzvector3d(1234.5678, -0.001, 1e7));
    qzstring text;
    text.AppendValue(m);
    return text;
}

void BM_TokenizeMatrix(benchmark::State& state)
{
    const qzstring text = MatrixText();
    for (auto _ : state) {
        // The token count goes to DoNotOptimize so that the tokenizing cannot be dropped as
        // unused.
        qzstringlist tokens = Tokenize(text);
        benchmark::DoNotOptimize(tokens.Count());
    }
}
BENCHMARK(BM_TokenizeMatrix);

void BM_ReadMatrix4d(benchmark::State& state)
{
    const qzstring text = MatrixText();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.ToMatrix4d());
}
BENCHMARK(BM_ReadMatrix4d);

void BM_WriteMatrix4d(benchmark::State& state)
{
    const qzmatrix4d m(qzmatrix3d(), qzvector3d(1234.5678, -0.001, 1e7));
    for (auto _ : state) {
        qzstring text;
        text.AppendValue(m);
        benchmark::DoNotOptimize(text.Length());
    }
}
BENCHMARK(BM_WriteMatrix4d);

void BM_PushBytes(benchmark::State& state)
{
    // With the argument 1 << 20, each pass pushes one mebibyte. A fresh vecn per pass means growth
    // from empty is timed every time.
    const int64_t n = state.range(0);
    for (auto _ : state) {
        vecn<uint8_t> bytes;
        for (int64_t i = 0; i < n; ++i)
            bytes.Push(static_cast<uint8_t>(i));
        benchmark::DoNotOptimize(bytes.Data());
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_PushBytes)->Arg(1 << 20);

void BM_SortPaths(benchmark::State& state)
{
    vecn<qzpath> listing;
    uint32_t seed = 7;
    for (int i = 0; i < 4096; ++i) {
        // A fixed seed gives the same listing on every run. Taking seed % 100000 allows duplicate
        // names.
        seed = seed * 1664525u + 1013904223u;
        listing.Push(qzpath(("scenery/objects/tile_" + std::to_string(seed % 100000) + ".qzb").c_str()));
    }
    for (auto _ : state) {
        // The sort works in place, so every pass copies the unsorted listing with the timer
        // paused.
        state.PauseTiming();
        vecn<qzpath> copy(listing);
        state.ResumeTiming();
        // QuickSort takes inclusive bounds, hence Count() - 1.
        QuickSort(0, static_cast<int64_t>(copy.Count()) - 1, copy,
                  [](const qzpath& a, const qzpath& b) { return a.Compare(b); });
        benchmark::DoNotOptimize(copy.Data());
    }
}
BENCHMARK(BM_SortPaths);

}  // namespace

BENCHMARK_MAIN();
