// Single-threaded ETC2 encode speed and quality on the 1024x1024 photo-like
// anchor image. Reported counters: Mpix/s (items_per_second / 1e6) and the
// decoded image's RGB and alpha PSNR against the source. For comparison, a
// high-quality reference encoder at effort 30 with the plain RGB metric
// reached 35.65 dB at 0.52 Mpix/s (RGB8) and 62.50 dB alpha (RGBA8; with
// its alpha-weighted metric 40.54 dB premultiplied RGB at 0.73 Mpix/s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/etc2/etc2.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"

namespace {

constexpr uint32_t kSide = 1024;

const std::vector<float>& SourceFloats(std::vector<uint8_t>* bytes_out)
{
    static std::vector<uint8_t> bytes;
    static std::vector<float> floats;
    if (floats.empty()) {
        const std::string path = std::string(QZ_BENCH_VECTORS) + "/bcn/source/photo1024.rgba";
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            bytes.resize(size_t(kSide) * kSide * 4);
            if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                bytes.clear();
            std::fclose(f);
        }
        floats.reserve(bytes.size());
        for (uint8_t b : bytes)
            floats.push_back(b / 255.0f);
    }
    if (bytes_out)
        *bytes_out = bytes;
    return floats;
}

void Run(benchmark::State& state, qzetc2::Format format, float effort)
{
    std::vector<uint8_t> source;
    const std::vector<float>& floats = SourceFloats(&source);
    if (floats.empty()) {
        state.SkipWithError("bcn/source/photo1024.rgba not found below QZ_BENCH_VECTORS");
        return;
    }
    qzetc2::EncodeOptions options;
    options.Init(format);
    options.effort = effort;
    std::vector<uint8_t> blocks;
    for (auto _ : state) {
        blocks.clear();
        const int rc = qzetc2::EncodeLevel(floats.data(), kSide, kSide, options, &blocks);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    const bool rgba = format == qzetc2::Format::kRgba8;
    const std::vector<uint8_t> decoded = etc2test::DecodeLevel(blocks, kSide, kSide, rgba);
    state.counters["psnr_rgb"] = etc2test::Psnr(decoded, source, 0, 3);
    if (rgba) {
        state.counters["psnr_alpha"] = etc2test::Psnr(decoded, source, 3, 1);
        // Colour premultiplied by alpha, as the alpha-weighted metric sees it.
        double sq = 0;
        for (size_t i = 0; i + 3 < source.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                const double d =
                    (double(decoded[i + c]) * decoded[i + 3] - double(source[i + c]) * source[i + 3]) / 255.0;
                sq += d * d;
            }
        }
        const double mse = sq / (double(source.size()) / 4 * 3);
        state.counters["psnr_rgb_premultiplied"] = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 999.0;
    }
    state.counters["Mpix_s"] =
        benchmark::Counter(double(kSide) * kSide / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Etc2Rgb8(benchmark::State& state)
{
    Run(state, qzetc2::Format::kRgb8, float(state.range(0)));
}
void BM_Etc2Rgba8(benchmark::State& state)
{
    Run(state, qzetc2::Format::kRgba8, float(state.range(0)));
}

BENCHMARK(BM_Etc2Rgb8)->Arg(0)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Etc2Rgba8)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
