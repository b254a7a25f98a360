// LZHAM UBER, one compression at a time, timed by the wall clock and by the
// CPU time of all its threads: inputs that repeat a short pattern (a vertex
// list of one 12-byte vertex, a run of one byte, a long name made of one
// phrase) beside the BC1 payload (bc1_payload.h). Each runs with no helper
// thread and with one, which may differ in time but never in bytes. Run it
// pinned to one core (taskset -c N) to compare the paths' work; prints the
// stream size and whether our decoder gives the input back. Never asserts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bc1_payload.h"
#include "codecs/lzham/lzham.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Periodic(const uint8_t* unit, size_t unit_len, size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = unit[i % unit_len];
    return out;
}

// One vertex of three floats (1, 2, 3), over and over.
constexpr uint8_t kVertex[12] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40};
constexpr char kPhrase[] = "Runway 09L approach lights, display name ";

const Bytes& Input(const std::string& name)
{
    static const Bytes vertex_4m = Periodic(kVertex, sizeof(kVertex), size_t(4) << 20);
    static const Bytes vertex_18m = Periodic(kVertex, sizeof(kVertex), size_t(18) << 20);
    static const Bytes run_4m(size_t(4) << 20, 'A');
    static const Bytes text_1m =
        Periodic(reinterpret_cast<const uint8_t*>(kPhrase), sizeof(kPhrase) - 1, size_t(1) << 20);
    if (name == "vertex12_4MiB")
        return vertex_4m;
    if (name == "vertex12_18MiB")
        return vertex_18m;
    if (name == "run_4MiB")
        return run_4m;
    if (name == "text_1MiB")
        return text_1m;
    return qzbench::Bc1Payload();
}

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool RoundTrips(const Bytes& stream, const Bytes& in)
{
    qzlzham::qzlzham_decompress_params p;
    p.Init();
    qzlzham::qzlzham_decompressor* d = qzlzham::DecompressInit(&p);
    Bytes out(in.size());
    size_t in_size = stream.size(), out_size = out.size();
    const bool ok =
        qzlzham::Decompress(d, stream.data(), &in_size, out.data(), &out_size, true) == qzlzham::DECOMP_STATUS_SUCCESS;
    qzlzham::DecompressDeinit(d);
    return ok && out_size == in.size() && out == in;
}

void Run(benchmark::State& state, const std::string& name, uint32_t helpers)
{
    const Bytes& in = Input(name);
    qzlzham::qzlzham_compress_params p;
    p.Init();
    p.max_helper_threads = helpers;
    Bytes out;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = CpuSeconds();
        qzlzham::CompressMemory(&p, in.data(), in.size(), out);
        cpu = CpuSeconds() - cpu_start;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // FNV-1a of the stream: equal across builds and helper counts when the
    // bytes are.
    uint64_t digest = 14695981039346656037ull;
    for (uint8_t b : out)
        digest = (digest ^ b) * 1099511628211ull;
    char label[64];
    std::snprintf(label, sizeof(label), "bytes=%zu digest=%016llx", out.size(),
                  static_cast<unsigned long long>(digest));
    state.SetLabel(label);
    state.counters["input_bytes"] = double(in.size());
    state.counters["stream_bytes"] = double(out.size());
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["round_trip"] = RoundTrips(out, in) ? 1 : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// No helper against one, timed alternately so that a shared machine's load
// weighs on both alike, each by its least CPU time: cpu_alone_over_helped
// is the CPU time of the compression on the caller alone over that of the
// caller and its helper together (at most 1: one thread does no more work).
void AloneVersusHelped(benchmark::State& state, const std::string& name)
{
    const Bytes& in = Input(name);
    qzlzham::qzlzham_compress_params p;
    p.Init();
    Bytes alone, helped;
    double cpu_alone = 1e30, cpu_helped = 1e30;
    for (auto _ : state) {
        for (uint32_t helpers : {0u, 1u}) {
            p.max_helper_threads = helpers;
            Bytes& out = helpers ? helped : alone;
            const double cpu_start = CpuSeconds();
            qzlzham::CompressMemory(&p, in.data(), in.size(), out);
            const double cpu = CpuSeconds() - cpu_start;
            double& least = helpers ? cpu_helped : cpu_alone;
            least = std::min(least, cpu);
        }
    }
    state.counters["cpu_alone_s"] = cpu_alone;
    state.counters["cpu_helped_s"] = cpu_helped;
    state.counters["cpu_alone_over_helped"] = cpu_alone / cpu_helped;
    state.counters["same_bytes"] = alone == helped ? 1 : 0;
}

void Register()
{
    for (const char* name : {"vertex12_4MiB", "vertex12_18MiB", "run_4MiB", "text_1MiB", "bc1_payload"})
        for (uint32_t helpers : {0u, 1u}) {
            const std::string input = name;
            benchmark::RegisterBenchmark(("lzham_uber/" + input + "/helpers:" + std::to_string(helpers)).c_str(),
                                         [input, helpers](benchmark::State& state) { Run(state, input, helpers); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("lzham_uber_alone_vs_helped/bc1_payload",
                                 [](benchmark::State& state) { AloneVersusHelped(state, "bc1_payload"); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
