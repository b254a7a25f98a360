// Cost of the list kinds' value forms on vertex-sized data: the binary form
// of a float list (one block copy each way) and its text form (one "%.15g"
// per element written, one token per element read).
#include <benchmark/benchmark.h>

#include "base/vecn.h"
#include "property/qzregister.h"

namespace {

// A single registered field, so Properties()[0] below is always values.
struct bench_vertices {
    vecn<float> values;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(bench_vertices, "bench_vertices", qzfield("values", &self::values))

bench_vertices MakeVertices(int64_t n)
{
    bench_vertices v;
    for (int64_t i = 0; i < n; ++i)
        v.values.Push(static_cast<float>(i) * 0.37f - 100.0f);
    return v;
}

// The descriptor's property for values; each benchmark drives it directly on an object's address.
const qzproperty& Values()
{
    return *bench_vertices::GetTypeDescriptor().Properties()[0];
}

void BM_ListFloatBinaryWrite(benchmark::State& state)
{
    // 2^20 floats, 4 MiB of payload; the buffer is created on each pass, so its growth is timed.
    const bench_vertices v = MakeVertices(state.range(0));
    for (auto _ : state) {
        vecn<uint8_t> buffer;
        Values().WriteBinary(buffer, &v);
        benchmark::DoNotOptimize(buffer.Data());
    }
    // Bytes are counted at 4 per float, the payload alone, without any framing the binary form may
    // add.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_ListFloatBinaryWrite)->Arg(1 << 20);

void BM_ListFloatBinaryRead(benchmark::State& state)
{
    // The buffer is written once outside the loop, and each pass reads it back into the same
    // target.
    const bench_vertices v = MakeVertices(state.range(0));
    vecn<uint8_t> buffer;
    Values().WriteBinary(buffer, &v);
    bench_vertices target;
    for (auto _ : state) {
        Values().ReadBinary(buffer.Data(), buffer.Count(), &target);
        benchmark::DoNotOptimize(target.values.Data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_ListFloatBinaryRead)->Arg(1 << 20);

void BM_ListFloatTextWrite(benchmark::State& state)
{
    const bench_vertices v = MakeVertices(state.range(0));
    for (auto _ : state) {
        qzstring text;
        Values().WriteText(text, &v);
        benchmark::DoNotOptimize(text.Data());
    }
    // Items rather than bytes, since the text length per value varies; the text runs use 2^16
    // elements, a sixteenth of the binary runs.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFloatTextWrite)->Arg(1 << 16);

void BM_ListFloatTextRead(benchmark::State& state)
{
    const bench_vertices v = MakeVertices(state.range(0));
    qzstring text;
    Values().WriteText(text, &v);
    bench_vertices target;
    for (auto _ : state) {
        Values().ReadText(&target, text);
        benchmark::DoNotOptimize(target.values.Data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFloatTextRead)->Arg(1 << 16);

}  // namespace

BENCHMARK_MAIN();
