// Single-thread speed and quality of qzbcn::EncodeLevel on the 1024x1024
// photograph of the shared vectors, one benchmark per block format. Counters:
// Mpix/s, the PSNR of the decoded level against the source (RGB for BC1 and
// BC3 colour, alpha for BC3 alpha, R for BC4, R and G for BC5) and, beside
// them, the figures measured for the reference encoder on the same image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/bcn/bcn.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"

namespace {

constexpr uint32_t kSize = 1024;

const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p;
        const std::string path = std::string(QZ_BENCH_VECTORS) + "/bcn/source/photo1024.rgba";
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            p.resize(static_cast<size_t>(kSize) * kSize * 4);
            if (std::fread(p.data(), 1, p.size(), f) != p.size())
                p.clear();
            std::fclose(f);
        }
        return p;
    }();
    return pixels;
}

// The photo in the byte order the engine hands each format.
std::vector<uint8_t> SourceBytes(qzbcn::SourceFormat format)
{
    const std::vector<uint8_t>& rgba = Photo();
    std::vector<uint8_t> out;
    for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
        switch (format) {
            case qzbcn::SourceFormat::kR8:
                out.push_back(rgba[p]);
                break;
            case qzbcn::SourceFormat::kRG8:
                out.insert(out.end(), {rgba[p], rgba[p + 1]});
                break;
            case qzbcn::SourceFormat::kBGR8:
                out.insert(out.end(), {rgba[p + 2], rgba[p + 1], rgba[p]});
                break;
            case qzbcn::SourceFormat::kRGBA8:
                out.insert(out.end(), {rgba[p], rgba[p + 1], rgba[p + 2], rgba[p + 3]});
                break;
            case qzbcn::SourceFormat::kRGB8:
                out.insert(out.end(), {rgba[p], rgba[p + 1], rgba[p + 2]});
                break;
            case qzbcn::SourceFormat::kGR8:
                out.insert(out.end(), {rgba[p + 1], rgba[p]});
                break;
        }
    }
    return out;
}

void Run(benchmark::State& state, qzbcn::SourceFormat sf, qzbcn::BlockFormat bf, bcntest::Kind kind, unsigned channels,
         double anchor_psnr, double anchor_mpix)
{
    const std::vector<uint8_t> src = SourceBytes(sf);
    if (src.empty()) {
        state.SkipWithError("bcn/source/photo1024.rgba not found below QZ_BENCH_VECTORS");
        return;
    }
    qzbcn::SourceImage image;
    image.pixels = src.data();
    image.source_size = src.size();
    image.width = kSize;
    image.height = kSize;
    image.format = sf;
    std::vector<uint8_t> blocks(qzbcn::LevelSize(bf, kSize, kSize));
    for (auto _ : state) {
        const int r = qzbcn::EncodeLevel(image, bf, blocks.data(), blocks.size());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    std::vector<uint8_t> decoded;
    bcntest::DecodeLevel(kind, blocks.data(), blocks.size(), kSize, kSize, decoded);
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kSize) * kSize * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["PSNR"] = bcntest::Psnr(Photo(), decoded, channels);
    if (bf == qzbcn::BlockFormat::kBC3)
        state.counters["PSNR_alpha"] = bcntest::Psnr(Photo(), decoded, 8u);
    state.counters["ref_PSNR"] = anchor_psnr;
    state.counters["ref_Mpix/s"] = anchor_mpix;
}

// Anchors: the reference encoder's cluster fit (the vectors' setting).
void BM_EncodeBC1(benchmark::State& s)
{
    Run(s, qzbcn::SourceFormat::kBGR8, qzbcn::BlockFormat::kBC1, bcntest::Kind::kBC1, 7u, 36.560, 0.446);
}
void BM_EncodeBC3(benchmark::State& s)
{
    Run(s, qzbcn::SourceFormat::kRGBA8, qzbcn::BlockFormat::kBC3, bcntest::Kind::kBC3, 7u, 36.559, 0.498);
}
void BM_EncodeBC4(benchmark::State& s)
{
    Run(s, qzbcn::SourceFormat::kR8, qzbcn::BlockFormat::kBC4, bcntest::Kind::kBC4, 1u, 49.950, 48.391);
}
void BM_EncodeBC5(benchmark::State& s)
{
    Run(s, qzbcn::SourceFormat::kRG8, qzbcn::BlockFormat::kBC5, bcntest::Kind::kBC5, 3u, 49.818, 25.866);
}

BENCHMARK(BM_EncodeBC1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeBC3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeBC4)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeBC5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
