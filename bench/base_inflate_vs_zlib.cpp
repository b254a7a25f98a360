// The engine's zlib stream decoder against zlib's inflate, timed alternately
// in one loop so that a shared machine's load weighs on both alike, each by
// its fastest pass: speed_vs_zlib above 1 means ours decodes faster. Inputs:
// the shared vectors, and the image data of a photo-like 4096 x 1024 RGB
// PNG (unfiltered rows at level 6, as the one-photo bench writes them).
// Prints numbers; never asserts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/qzinflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes LoadVector(const std::string& name)
{
    std::ifstream f(std::string(QZ_SHARED_DIR) + "/vectors/lzham/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Smooth light, soft edges and grain, each row behind its filter byte.
Bytes PhotoRows(uint32_t width, uint32_t height)
{
    std::mt19937 rng(3);
    Bytes noise(1 << 16);
    for (auto& b : noise)
        b = uint8_t(rng() & 15);
    Bytes rows;
    rows.reserve(size_t(height) * (3 * width + 1));
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t g = noise[(x * 7 + y * 131) & 0xFFFF];
            const uint32_t edge = (x / 509 + y / 383) % 2 ? 40 : 0;
            rows.push_back(uint8_t(x * 200 / width + edge + g));
            rows.push_back(uint8_t(y * 180 / height + g / 2 + 30));
            rows.push_back(uint8_t((x + y) * 90 / width + edge / 2 + g));
        }
    }
    return rows;
}

Bytes Deflate(const Bytes& in, int level)
{
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), uLong(in.size()), level);
    out.resize(size);
    return out;
}

// Decodes into pieces as a row reader would; false on any failure.
bool Ours(const Bytes& stream, size_t& total)
{
    qzinflate inflater(stream.data(), stream.size());
    total = 0;
    for (;;) {
        const uint8_t* piece = nullptr;
        size_t len = 0;
        const qzinflate::status st = inflater.Next(&piece, &len);
        total += len;
        if (st == qzinflate::status::done)
            return true;
        if (st != qzinflate::status::more)
            return false;
    }
}

// zlib into pieces of the same size.
bool Zlib(const Bytes& stream, Bytes& piece, size_t& total)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = piece.data();
        z.avail_out = uInt(piece.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += piece.size() - z.avail_out;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

void Register()
{
    struct input {
        std::string name;
        Bytes (*make)();
    };
    const input inputs[] = {
        {"struct_500k", [] { return LoadVector("struct_500k.bin"); }},
        {"text_300k", [] { return LoadVector("text_300k.txt"); }},
        {"mixed_3m", [] { return LoadVector("mixed_3m.bin"); }},
        {"photo_rows_4096x1024", [] { return PhotoRows(4096, 1024); }},
    };
    for (const input& in : inputs) {
        benchmark::RegisterBenchmark(("inflate_vs_zlib/level6/" + in.name).c_str(), [make = in.make](
                                                                                        benchmark::State& state) {
            const Bytes data = make();
            const Bytes stream = Deflate(data, 6);
            Bytes piece(qzinflate::kPiece);
            double ours = 1e30, zlib = 1e30;
            bool ok = true;
            for (auto _ : state) {
                size_t ours_total = 0, zlib_total = 0;
                const auto t0 = std::chrono::steady_clock::now();
                ok &= Ours(stream, ours_total);
                const auto t1 = std::chrono::steady_clock::now();
                ok &= Zlib(stream, piece, zlib_total);
                const auto t2 = std::chrono::steady_clock::now();
                ok &= ours_total == data.size() && zlib_total == data.size();
                ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
                zlib = std::min(zlib, std::chrono::duration<double>(t2 - t1).count());
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
            state.counters["ours_ms"] = ours * 1e3;
            state.counters["zlib_ms"] = zlib * 1e3;
            state.counters["speed_vs_zlib"] = ours > 0 ? zlib / ours : 0;
            state.counters["ok"] = ok;
        })->Unit(benchmark::kMillisecond);
    }
}

const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
