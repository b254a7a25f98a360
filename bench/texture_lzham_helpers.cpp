// LZHAM UBER on the BC1 payload (bc1_payload.h) with 1, 2, 4 and 8 threads
// searching matches. Prints the stream size, its digest, whether the bytes
// equal the one-thread stream, and the speed-up over the one-thread run
// made first in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bc1_payload.h"
#include "codecs/lzham/lzham.h"

namespace {

const std::vector<uint8_t>& Payload()
{
    return qzbench::Bc1Payload();
}

std::vector<uint8_t> Compress(uint32_t threads)
{
    qzlzham::qzlzham_compress_params p;
    p.Init();
    p.max_helper_threads = threads - 1;
    std::vector<uint8_t> out;
    qzlzham::CompressMemory(&p, Payload().data(), Payload().size(), out);
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct OneThread {
    std::vector<uint8_t> stream;
    double seconds;
};

// The one-thread stream and its time, taken in the same run as the others
// so that the speed-up compares like with like on a shared machine.
const OneThread& Reference()
{
    static const OneThread one = [] {
        Payload();
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> stream = Compress(1);
        return OneThread{std::move(stream), Seconds(start)};
    }();
    return one;
}

void BM_LzhamUberBc1Payload(benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    const OneThread& one = Reference();
    std::vector<uint8_t> out;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        out = Compress(threads);
        seconds = Seconds(start);
    }
    // FNV-1a of the stream, printed as the label: equal across builds and
    // thread counts when the bytes are.
    uint64_t digest = 14695981039346656037ull;
    for (uint8_t b : out)
        digest = (digest ^ b) * 1099511628211ull;
    char label[32];
    std::snprintf(label, sizeof(label), "digest=%016llx", static_cast<unsigned long long>(digest));
    state.SetLabel(label);
    state.counters["payload_MB"] = double(Payload().size()) / 1e6;
    state.counters["stream_MB"] = double(out.size()) / 1e6;
    state.counters["same_bytes"] = out == one.stream ? 1 : 0;
    state.counters["speedup_vs_1"] = seconds > 0 ? one.seconds / seconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Payload().size()));
}
BENCHMARK(BM_LzhamUberBc1Payload)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
