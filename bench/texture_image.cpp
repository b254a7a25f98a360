// Image operations on fixed synthetic inputs: PNG decoding, Lanczos
// resampling (the mip-level path), 2x2 halving and DXT1 decoding.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/vecn.h"
#include "texture/qzimage.h"
#include "texture/qzimage_dxt.h"
#include "texture/qzimage_png_unfilter.h"

namespace {

// ---- PNG decoding -----------------------------------------------------------
//
// LoadPng as a run calls it (file opened, chunks read and checked, rows
// unfiltered into the image) beside a bare libdeflate_zlib_decompress of
// the same files' zlib data into buffers of the decoded size, and beside
// libpng alone; timed alternately in one loop, so that a shared machine's
// load weighs on all alike, each by its fastest pass. libdeflate decodes
// twice: into one buffer reused for every pass, whose pages are in memory
// (ours_vs_libdeflate, LoadPng's time over that), and into a new block each
// time, allocated as an image's pixels are (ours_vs_libdeflate_new_block):
// a new image's pages cost their first touch, several milliseconds on a
// 4096 x 4096 photo in a virtual machine. The rows libdeflate made in the
// new block are then unfiltered in place as LoadPng does it (unfilter_ms),
// which gives LoadPng's time without the unfiltering, the work a bare
// inflate does not do (ours_without_unfilter_vs_libdeflate). Inputs: 24
// photo-like images of the Kodak set's sizes (768 x 512, every fourth one
// upright) and one photo-like 4096 x 4096, RGB, encoded by libpng with its
// default filters and level. The files are written in one piece, as a file
// copied or downloaded into place is; the ...WrittenInPieces runs write
// them as libpng streams them, a few kilobytes at a time, which leaves
// them in the page cache in small pieces that take longer to read.

using Bytes = std::vector<uint8_t>;

std::string PngFolder()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/texture_image_bench_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// Smooth light, soft shapes, edges and grain, different for every seed.
void PhotoRow(uint32_t width, uint32_t height, uint32_t y, uint32_t seed, uint32_t& state, uint8_t* row)
{
    const double fy = y / double(height);
    const double f1 = 5.0 + seed % 7, f2 = 3.0 + seed % 5, tilt = 0.3 + 0.1 * (seed % 4);
    for (uint32_t x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        const int grain = int(state >> 27) - 16;
        const double fx = x / double(width);
        const double shape = 50 * std::sin(fx * f1 + fy * tilt * 9) * std::cos(fy * f2 - fx);
        const int edge = ((x * 7 / width + y * 5 / height + seed) % 3 == 0) ? 35 : 0;
        const int v[3] = {int(80 + 110 * fx + shape) + edge + grain, int(60 + 120 * fy + shape * 0.6) + grain,
                          int(150 - 90 * fx * fy - shape * 0.4) + edge / 2 + grain};
        for (int c = 0; c < 3; ++c)
            row[size_t(x) * 3 + c] = uint8_t(std::clamp(v[c], 0, 255));
    }
}

void AppendToBytes(png_structp png, png_bytep data, png_size_t size)
{
    Bytes* to = static_cast<Bytes*>(png_get_io_ptr(png));
    to->insert(to->end(), data, data + size);
}

void NoFlush(png_structp) {}

bool WritePhotoPng(const std::string& path, uint32_t width, uint32_t height, uint32_t seed, bool whole)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes row(size_t(width) * 3), encoded;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    if (whole)
        png_set_write_fn(png, &encoded, AppendToBytes, NoFlush);
    else
        png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y) {
        PhotoRow(width, height, y, seed, state, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const bool written = std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size();
    return std::fclose(f) == 0 && written;
}

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One file: its path, the zlib stream of its data chunks joined, its rows
// and their bytes, and the size of its filtered rows.
struct png_input {
    std::string path;
    Bytes stream;
    uint32_t height = 0;
    size_t row_bytes = 0;
    size_t decoded = 0;
};

png_input ReadPngInput(const std::string& path)
{
    png_input in;
    in.path = path;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return in;
    Bytes file;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = Be32(&file[at]);
        const uint8_t* type = &file[at + 4];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            in.height = Be32(type + 8);
            in.row_bytes = size_t(Be32(type + 4)) * 3;
            in.decoded = in.height * (in.row_bytes + 1);
        }
        if (std::memcmp(type, "IDAT", 4) == 0)
            in.stream.insert(in.stream.end(), type + 4, type + 4 + length);
        at += 12 + length;
    }
    return in;
}

struct png_run {
    bool idle_thread = false;
    bool top_first = true;
    bool whole_files = true;
};

void PngDecoding(benchmark::State& state, uint32_t count, uint32_t width, uint32_t height, png_run run = {})
{
    std::vector<png_input> inputs;
    size_t file_bytes = 0, decoded_bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bool upright = count > 1 && i % 4 == 3;
        const std::string path = PngFolder() + "/photo_" + std::to_string(width) + "_" + std::to_string(i) + ".png";
        if (!WritePhotoPng(path, upright ? height : width, upright ? width : height, i + 1, run.whole_files)) {
            state.SkipWithError("cannot write the PNG files");
            return;
        }
        inputs.push_back(ReadPngInput(path));
        file_bytes += inputs.back().stream.size();
        decoded_bytes += inputs.back().decoded;
    }
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    Bytes out(decoded_bytes);
    qzimage_load_limits limits;
    limits.Init();
    if (run.idle_thread)
        limits.run_tasks = [](uint32_t count, const std::function<void(uint32_t)>& task) {
            std::vector<std::thread> others;
            for (uint32_t i = 1; i < count; ++i)
                others.emplace_back(task, i);
            task(0);
            for (std::thread& t : others)
                t.join();
        };
    const auto inflate = [&](const png_input& in, uint8_t* to) {
        size_t actual = 0;
        const bool done = libdeflate_zlib_decompress(decompressor, in.stream.data(), in.stream.size(), to, in.decoded,
                                                     &actual) == LIBDEFLATE_SUCCESS &&
                          actual == in.decoded;
        benchmark::DoNotOptimize(to);
        return done;
    };
    double ours = 1e30, reference = 1e30, libpng = 1e30, fresh = 1e30, unfilter = 1e30;
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const png_input& in : inputs) {
            qzimage image;
            ok &= qzimage_loaders::LoadPng(image, qzpath(in.path.c_str()), run.top_first, limits);
            benchmark::DoNotOptimize(image.pixels.Data());
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (const png_input& in : inputs)
            ok &= inflate(in, out.data());
        const auto t2 = std::chrono::steady_clock::now();
        for (const png_input& in : inputs) {
            qzimage image;
            ok &= qzimage_loaders::LoadPngWithLibpng(image, qzpath(in.path.c_str()), run.top_first, limits);
            benchmark::DoNotOptimize(image.pixels.Data());
        }
        const auto t3 = std::chrono::steady_clock::now();
        double inflating = 0, unfiltering = 0;
        for (const png_input& in : inputs) {
            // Into a new block of the decoded size, allocated as an image's
            // pixels are: the pages a decode into a new image has to fault in.
            const auto u0 = std::chrono::steady_clock::now();
            vecn<uint8_t> block(in.decoded, vecn<uint8_t>::kUninitialized);
            ok &= inflate(in, block.Data());
            const auto u1 = std::chrono::steady_clock::now();
            ok &= qzpng::UnfilterRows(block.Data(), in.height, in.row_bytes, 3, 8);
            benchmark::DoNotOptimize(block.Data());
            const auto u2 = std::chrono::steady_clock::now();
            inflating += std::chrono::duration<double>(u1 - u0).count();
            unfiltering += std::chrono::duration<double>(u2 - u1).count();
        }
        fresh = std::min(fresh, inflating);
        unfilter = std::min(unfilter, unfiltering);
        ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
        reference = std::min(reference, std::chrono::duration<double>(t2 - t1).count());
        libpng = std::min(libpng, std::chrono::duration<double>(t3 - t2).count());
    }
    libdeflate_free_decompressor(decompressor);
    for (const png_input& in : inputs)
        std::remove(in.path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(decoded_bytes));
    state.counters["files"] = count;
    state.counters["zlib_MB"] = file_bytes / 1e6;
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["libdeflate_ms"] = reference * 1e3;
    state.counters["libpng_ms"] = libpng * 1e3;
    state.counters["libdeflate_new_block_ms"] = fresh * 1e3;
    state.counters["ours_vs_libdeflate"] = reference > 0 ? ours / reference : 0;
    state.counters["ours_vs_libdeflate_new_block"] = fresh > 0 ? ours / fresh : 0;
    state.counters["unfilter_ms"] = unfilter * 1e3;
    state.counters["ours_without_unfilter_vs_libdeflate"] = reference > 0 ? (ours - unfilter) / reference : 0;
    state.counters["ok"] = ok;
}

void BM_PngKodakSized(benchmark::State& state)
{
    PngDecoding(state, 24, 768, 512);
}
BENCHMARK(BM_PngKodakSized)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PngKodakSizedWrittenInPieces(benchmark::State& state)
{
    PngDecoding(state, 24, 768, 512, {.whole_files = false});
}
BENCHMARK(BM_PngKodakSizedWrittenInPieces)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PngPhoto4096(benchmark::State& state)
{
    PngDecoding(state, 1, 4096, 4096);
}
BENCHMARK(BM_PngPhoto4096)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PngPhoto4096WrittenInPieces(benchmark::State& state)
{
    PngDecoding(state, 1, 4096, 4096, {.whole_files = false});
}
BENCHMARK(BM_PngPhoto4096WrittenInPieces)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same with a thread of its own for LoadPng's second task (a run's
// idle thread, which faults in the image's pages ahead of the decoding).
void BM_PngPhoto4096IdleThread(benchmark::State& state)
{
    PngDecoding(state, 1, 4096, 4096, {.idle_thread = true});
}
BENCHMARK(BM_PngPhoto4096IdleThread)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Bottom row first, as the texture road loads by default.
void BM_PngPhoto4096BottomFirst(benchmark::State& state)
{
    PngDecoding(state, 1, 4096, 4096, {.top_first = false});
}
BENCHMARK(BM_PngPhoto4096BottomFirst)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Reversing the row filters alone, in place, 2048 x 2048 pixels of 3 or 4
// bytes, every row of one filter type (arg 0), of the types in turn (5), or
// mixed as adaptive filtering leaves photos (6): runs of one to eight rows,
// mostly Paeth and Average, some Sub and Up.
void BM_PngUnfilter(benchmark::State& state)
{
    const uint8_t type = uint8_t(state.range(0));
    const size_t bpp = size_t(state.range(1));
    const uint32_t height = 2048;
    const size_t row_bytes = 2048 * bpp;
    Bytes filtered(height * (row_bytes + 1));
    uint32_t seed = 7, mix = 5;
    uint8_t run_type = 0;
    uint32_t run_left = 0;
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = filtered.data() + r * (row_bytes + 1);
        if (type == 6 && run_left == 0) {
            mix = mix * 1664525u + 1013904223u;
            const uint32_t pick = (mix >> 8) % 20;
            run_type = pick < 9 ? 4 : pick < 16 ? 3 : pick < 18 ? 1 : 2;
            run_left = 1 + (mix >> 24) % 8;
        }
        row[0] = type < 5 ? type : type == 5 ? uint8_t(r % 5) : run_type;
        run_left -= type == 6;
        for (size_t i = 1; i <= row_bytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = uint8_t(seed >> 29);
        }
    }
    Bytes work(filtered.size());
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), filtered.data(), filtered.size());
        state.ResumeTiming();
        ok &= qzpng::UnfilterRows(work.data(), height, row_bytes, bpp, 8);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(height * row_bytes));
    state.counters["ok"] = ok;
}
BENCHMARK(BM_PngUnfilter)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {3, 4}})->Unit(benchmark::kMillisecond);

// ---- image operations ---------------------------------------------------------

qzimage Gradient(uint32_t size, uint32_t components)
{
    qzimage image;
    image.Create(size, size, components, 8, qzstring("bench"));
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        image.pixels[i] = uint8_t((i * 7) ^ (i >> 9));
    return image;
}

void BM_ResizeLanczosHalf(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Gradient(size, 4);
    for (auto _ : state) {
        qzimage out = source.Resize(size / 2, size / 2, 3);
        benchmark::DoNotOptimize(out.pixels.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_ResizeLanczosHalf)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_HalfSize(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const qzimage source = Gradient(size, 4);
    for (auto _ : state) {
        qzimage copy = source;
        benchmark::DoNotOptimize(copy.HalfSize());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_HalfSize)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_DecodeDxt1(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    std::vector<uint8_t> blocks(DxtBlocksSize(size, size, kDxt1BlockBytes));
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(i * 131 + 17);
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (auto _ : state) {
        DecodeDxt1Blocks(blocks.data(), blocks.size(), size, size, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_DecodeDxt1)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
