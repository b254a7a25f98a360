// LZHAM UBER on the BC1 payload of a 4096 x 4096 photo-like image with its
// mip chain (about 11 MB, what a "ttx_dxt" with compress_file carries),
// with 1, 2 and 4 threads searching matches. Prints the stream size and
// whether the bytes equal the one-thread stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "codecs/bcn/bcn.h"
#include "codecs/lzham/lzham.h"
#include "texture/qzimage.h"
#include "texture/qzmip_chain.h"

namespace {

const std::vector<uint8_t>& Payload()
{
    static const std::vector<uint8_t> payload = [] {
        constexpr uint32_t kSize = 4096;
        qzimage image;
        image.Create(kSize, kSize, 4, 8, qzstring("bench"));
        std::mt19937 rng(11);
        uint8_t* p = image.pixels.Data();
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const uint32_t wave = ((x / 37 + y / 23) % 7) * 9;
                p[0] = uint8_t((x * 255 / kSize + wave + (rng() & 15)) & 0xFF);
                p[1] = uint8_t((y * 255 / kSize + (rng() & 7)) & 0xFF);
                p[2] = uint8_t(((x + y) * 127 / kSize + wave) & 0xFF);
                p[3] = 255;
                p += 4;
            }
        std::vector<uint8_t> out;
        qzmip_chain chain(image);
        for (uint32_t s = kSize; s >= 1; s >>= 1) {
            const qzimage level = chain.Level(s, s);
            qzbcn::SourceImage src;
            src.pixels = level.pixels.Data();
            src.source_size = level.pixels.Count();
            src.width = src.height = s;
            src.format = qzbcn::SourceFormat::kRGBA8;
            qzbcn::EncodeLevel(src, qzbcn::BlockFormat::kBC1, out);
        }
        return out;
    }();
    return payload;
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

void BM_LzhamUberBc1Payload(benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    static const std::vector<uint8_t> one_thread = Compress(1);
    std::vector<uint8_t> out;
    for (auto _ : state)
        out = Compress(threads);
    state.counters["payload_MB"] = double(Payload().size()) / 1e6;
    state.counters["stream_MB"] = double(out.size()) / 1e6;
    state.counters["same_bytes"] = out == one_thread ? 1 : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Payload().size()));
}
BENCHMARK(BM_LzhamUberBc1Payload)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
