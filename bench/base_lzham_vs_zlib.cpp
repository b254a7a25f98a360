// LZHAM codec against zlib on the shared vector inputs: compression ratio and
// speed per level, decoding speed, and the total size at UBER next to the
// reference encoder's streams. Prints numbers; never asserts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/lzham/lzham.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The inputs timed for compression at every level, zlib at level 9, and both decoders.
const char* const kInputs[] = {"small_text.txt",  "alternating.bin", "dist1.bin",
                               "maxdist_d15.bin", "random_64k.bin",  "text_300k.txt",
                               "struct_500k.bin", "runs_256k.bin",   "mixed_3m.bin"};
// Every input that has a reference UBER stream (dictionary 2^21, rate 20),
// with that stream's stem.
const char* const kAllInputs[] = {"empty.bin",      "one_byte.bin",    "zeros_1000.bin",  "small_text.txt",
                                  "bytes_256.bin",  "alternating.bin", "dist1.bin",       "maxdist_d15.bin",
                                  "random_64k.bin", "text_300k.txt",   "struct_500k.bin", "runs_256k.bin",
                                  "mixed_3m.bin"};
// Parallel to kAllInputs: entry i is the stem of the reference stream for kAllInputs[i], so both
// arrays must keep the same length and order.
const char* const kAllReference[] = {"empty",       "one_byte",  "zeros_1000",  "small_text", "bytes_256",
                                     "alternating", "dist1",     "maxdist_d15", "random_64k", "text_300k",
                                     "struct_500k", "runs_256k", "mixed_3m"};

// Reads the whole file into memory. A file that cannot be opened yields an empty buffer rather
// than an error.
Bytes Load(const std::string& name)
{
    std::ifstream f(std::string(QZ_BENCH_VECTORS) + "/lzham/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Starts from the codec's default parameters and overrides only the level. The compressed stream
// grows inside the returned vector, so its size is the compressed size.
Bytes LzhamCompress(const Bytes& in, qzlzham::qzlzham_compress_level level)
{
    qzlzham::qzlzham_compress_params p;
    p.Init();
    p.level = level;
    Bytes out;
    qzlzham::CompressMemory(&p, in.data(), in.size(), out);
    return out;
}

// The decompressor pointer is passed by reference. The first call starts from nullptr, and each
// later call reinitializes the same object and writes it back. The caller releases it once with
// DecompressDeinit. out must already hold the full decoded length. in_size and out_size are
// in-out, and only DECOMP_STATUS_SUCCESS counts as success.
bool LzhamDecompress(qzlzham::qzlzham_decompressor*& d, const Bytes& stream, Bytes& out)
{
    qzlzham::qzlzham_decompress_params p;
    p.Init();
    d = qzlzham::DecompressReinit(d, &p);
    size_t in_size = stream.size(), out_size = out.size();
    return qzlzham::Decompress(d, stream.data(), &in_size, out.data(), &out_size, true) ==
           qzlzham::DECOMP_STATUS_SUCCESS;
}

// compressBound gives a worst-case output size so that compress2 never runs short. The buffer is
// then shrunk to the size compress2 wrote back.
Bytes ZlibCompress(const Bytes& in, int level)
{
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level);
    out.resize(size);
    return out;
}

// Throughput is always counted in input bytes, for compression and decoding alike. ratio is output
// over input, so 300000 bytes in and 90000 out gives 0.3, and lower is better. An empty input
// reports 0 instead of dividing by zero.
void SetRate(benchmark::State& state, size_t in_bytes, size_t out_bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
    state.counters["ratio"] = in_bytes ? double(out_bytes) / double(in_bytes) : 0.0;
    state.counters["bytes_out"] = double(out_bytes);
}

// The level loop casts indices 0 to 4 to qzlzham_compress_level, so this order must follow that
// enum's values.
const char* const kLevelNames[] = {"fastest", "faster", "default", "better", "uber"};

void Register()
{
    for (size_t i = 0; i < std::size(kInputs); ++i) {
        const std::string input = kInputs[i];
        // Five levels per input, one benchmark each.
        for (int level = 0; level <= 4; ++level) {
            benchmark::RegisterBenchmark(("lzham_compress/" + std::string(kLevelNames[level]) + "/" + input).c_str(),
                                         [input, level](benchmark::State& state) {
                                             // Loading happens inside the benchmark but outside
                                             // the timed loop. The file read is therefore not
                                             // timed, and the name is captured by value because
                                             // the lambda runs after this loop ends.
                                             const Bytes in = Load(input);
                                             Bytes out;
                                             // Only the last pass's output is kept for the size
                                             // and ratio counters.
                                             for (auto _ : state)
                                                 out = LzhamCompress(
                                                     in, static_cast<qzlzham::qzlzham_compress_level>(level));
                                             SetRate(state, in.size(), out.size());
                                         })
                ->Unit(benchmark::kMillisecond);
        }
        // zlib runs at its strongest level only, as the comparison point for every LZHAM level.
        benchmark::RegisterBenchmark(("zlib_compress/9/" + input).c_str(), [input](benchmark::State& state) {
            const Bytes in = Load(input);
            Bytes out;
            for (auto _ : state)
                out = ZlibCompress(in, 9);
            SetRate(state, in.size(), out.size());
        })->Unit(benchmark::kMillisecond);
        // The UBER stream is built once before timing, so only decoding is measured.
        benchmark::RegisterBenchmark(("lzham_decompress/uber/" + input).c_str(), [input](benchmark::State& state) {
            const Bytes in = Load(input);
            const Bytes stream = LzhamCompress(in, qzlzham::COMP_LEVEL_UBER);
            Bytes out(in.size());
            qzlzham::qzlzham_decompressor* d = nullptr;
            bool ok = true;
            for (auto _ : state)
                ok &= LzhamDecompress(d, stream, out);
            qzlzham::DecompressDeinit(d);
            SetRate(state, in.size(), stream.size());
            // ok is 1 only if every pass succeeded and the final output matches the input byte for
            // byte.
            state.counters["ok"] = ok && out == in;
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zlib_inflate/9/" + input).c_str(), [input](benchmark::State& state) {
            const Bytes in = Load(input);
            const Bytes stream = ZlibCompress(in, 9);
            // size is reset on each pass because uncompress overwrites it with the decoded length.
            Bytes out(in.size() + 1);
            for (auto _ : state) {
                uLongf size = static_cast<uLongf>(out.size());
                uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
            }
            SetRate(state, in.size(), stream.size());
        })->Unit(benchmark::kMillisecond);
    }

    // Decoding alone on the reference encoder's UBER streams, so that decoder
    // changes can be judged on fixed input whatever our encoder produces.
    for (size_t i = 0; i < std::size(kAllInputs); ++i) {
        const std::string input = kAllInputs[i];
        const std::string stem = kAllReference[i];
        // Each input is read once here, at registration, to decide whether it gets a benchmark.
        // Anything under 2^18 = 262144 bytes is skipped.
        if (Load(input).size() < (size_t(1) << 18))
            continue;  // too small to time meaningfully
        benchmark::RegisterBenchmark(("lzham_decompress_reference/uber/" + input).c_str(),
                                     [input, stem](benchmark::State& state) {
                                         const Bytes in = Load(input);
                                         // The reference stream's file name is the stem plus the
                                         // fixed suffix for dictionary 2^21 and rate 20.
                                         const Bytes stream = Load(stem + ".uber.d21.u20.lzham");
                                         Bytes out(in.size());
                                         qzlzham::qzlzham_decompressor* d = nullptr;
                                         bool ok = true;
                                         for (auto _ : state)
                                             ok &= LzhamDecompress(d, stream, out);
                                         qzlzham::DecompressDeinit(d);
                                         SetRate(state, in.size(), stream.size());
                                         // Same success rule as the benchmark above, but applied
                                         // to the fixed reference stream.
                                         state.counters["ok"] = ok && out == in;
                                     })
            ->Unit(benchmark::kMillisecond);
    }

    // Decoding speed against inflate, timed alternately in one loop so that
    // a shared machine's load weighs on both alike, each by its fastest
    // pass: speed_vs_inflate is LZHAM's decoding speed over zlib's (above 1:
    // LZHAM decodes faster).
    for (const char* name : {"struct_500k.bin", "text_300k.txt", "mixed_3m.bin"}) {
        const std::string input = name;
        benchmark::RegisterBenchmark(("lzham_decompress_vs_inflate/" + input).c_str(), [input](
                                                                                           benchmark::State& state) {
            const Bytes in = Load(input);
            const Bytes stream = LzhamCompress(in, qzlzham::COMP_LEVEL_UBER);
            const Bytes zstream = ZlibCompress(in, 9);
            // One output buffer is shared by both decoders, one byte larger than the input. Both
            // decoders are handed this full capacity.
            Bytes out(in.size() + 1);
            qzlzham::qzlzham_decompressor* d = nullptr;
            bool ok = true;
            // These start at an impossibly large time so that the first pass always sets the
            // minimum.
            double lzham = 1e30, zlib = 1e30;
            for (auto _ : state) {
                const auto t0 = std::chrono::steady_clock::now();
                ok &= LzhamDecompress(d, stream, out);
                const auto t1 = std::chrono::steady_clock::now();
                uLongf size = static_cast<uLongf>(out.size());
                // uncompress returns Z_OK only when the whole stream decoded into the buffer. size
                // is reset first because the call replaces it with the decoded length.
                ok &= uncompress(out.data(), &size, zstream.data(), static_cast<uLong>(zstream.size())) == Z_OK;
                const auto t2 = std::chrono::steady_clock::now();
                // Keeping each decoder's fastest pass filters out passes slowed by other load on
                // the machine.
                lzham = std::min(lzham, std::chrono::duration<double>(t1 - t0).count());
                zlib = std::min(zlib, std::chrono::duration<double>(t2 - t1).count());
            }
            qzlzham::DecompressDeinit(d);
            state.counters["lzham_ms"] = lzham * 1e3;
            state.counters["inflate_ms"] = zlib * 1e3;
            // An example: LZHAM at 2 ms and inflate at 3 ms gives 1.5. A zero LZHAM time reports 0
            // rather than dividing by zero.
            state.counters["speed_vs_inflate"] = lzham > 0 ? zlib / lzham : 0;
            state.counters["ok"] = ok;
        })->Unit(benchmark::kMillisecond);
    }

    // The ratio target: our UBER total against the reference UBER total.
    benchmark::RegisterBenchmark("lzham_uber_total_vs_reference",
                                 [](benchmark::State& state) {
                                     // The totals are reset at the start of each pass, so the
                                     // counters reflect a single sweep over all inputs.
                                     // Iterations(1) below makes that exactly one sweep.
                                     size_t ours = 0, reference = 0, input = 0;
                                     for (auto _ : state) {
                                         ours = reference = input = 0;
                                         for (size_t i = 0; i < std::size(kAllInputs); ++i) {
                                             const Bytes in = Load(kAllInputs[i]);
                                             ours += LzhamCompress(in, qzlzham::COMP_LEVEL_UBER).size();
                                             reference +=
                                                 Load(std::string(kAllReference[i]) + ".uber.d21.u20.lzham").size();
                                             input += in.size();
                                         }
                                     }
                                     state.counters["ours"] = double(ours);
                                     state.counters["reference"] = double(reference);
                                     // Below 1 means our UBER total is smaller: 900000 against
                                     // 1000000 gives 0.9.
                                     state.counters["ours_over_reference"] =
                                         reference ? double(ours) / double(reference) : 0.0;
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

// The comma expression runs Register during static initialization. Every benchmark is therefore
// registered before the main that BENCHMARK_MAIN defines starts running them.
const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
