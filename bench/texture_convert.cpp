// One photo-like 4096 x 4096 PNG through the texture compression with
// mipmaps and compress_file, per output type: wall time split into load,
// resize, encode, compress and write, the end-to-end time of the real call,
// and its peak memory against the decoded image size.
#include <benchmark/benchmark.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzsysfile.h"
#include "texture/qzimage.h"
#include "texture/texture_compress.h"

namespace {

// Side of the square test image in pixels; halving it down to 1 x 1 gives 13 mip levels.
constexpr uint32_t kSide = 4096;

std::string Folder()
{
    // One private directory per process, made on the first call; if mkdtemp fails, files go
    // straight into /tmp.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/texture_convert_bench_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// Gradients, a few soft shapes and fine noise: what a photo gives a block
// encoder to work on, not a flat or a random picture.
const std::string& PhotoPng()
{
    // Written once per process and reused by all three benchmarks; zlib level 1 keeps the write
    // quick.
    static const std::string path = [] {
        const std::string p = Folder() + "/photo.png";
        std::vector<uint8_t> row(size_t(kSide) * 3);
        FILE* f = std::fopen(p.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng jumps back here on a write error; the path is still returned.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return p;
        }
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        uint32_t seed = 12345;
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                // Linear congruential step; its top four bits minus 8 give noise from -8 to 7.
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                const double fx = x / double(kSide), fy = y / double(kSide);
                const double shape = 60 * std::sin(fx * 17.0) * std::cos(fy * 11.0);
                const int r = int(90 + 120 * fx + shape) + noise;
                const int g = int(70 + 100 * fy + shape * 0.5) + noise;
                const int b = int(140 - 80 * fx * fy - shape * 0.3) + noise;
                uint8_t* px = row.data() + size_t(x) * 3;
                // Clamped because shape (up to ±60) plus the gradients and noise can leave the
                // byte range.
                px[0] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
                px[1] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
                px[2] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return p;
    }();
    return path;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

uint64_t StatusKb(const char* key)
{
    // Reads the first /proc/self/status line that begins with key, in kB; strtoull skips the
    // blanks after the key, and 0 is returned when no line matches.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

void ResetPeak()
{
    // Writing 5 to clear_refs resets the kernel's peak resident size (VmHWM) to the current size,
    // so a later VmHWM read covers only what follows.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Each pass replays the conversion stage by stage, then times the real call as the iteration's
// time. code picks both the replay's encoder and the real call's output format.
void Pipeline(benchmark::State& state, int code)
{
    const std::string png = PhotoPng();
    const qzpath png_path(png.c_str());
    const std::string dest = Folder() + "/out" + std::to_string(code) + ".ttx";
    for (auto _ : state) {
        using clock = std::chrono::steady_clock;
        double load = 0, resize = 0, encode = 0, compress = 0, write = 0;
        auto t0 = clock::now();
        qzimage image = qzimage::Load(png_path, false);
        load = Seconds(t0, clock::now());
        qzencoded_levels levels;
        uint32_t w = image.width, h = image.height;
        // Every level is resized from the full image, each side halving down to 1 until the 1 x 1
        // level is encoded: 4096 gives 13 levels.
        for (;;) {
            auto a = clock::now();
            qzimage level = image.Resize(w, h, 3);
            auto b = clock::now();
            // Codes 1 and 12 pick the BC and ASTC encoders; any other code goes to ETC2.
            if (code == 1)
                qztexture_compress::EncodeBc(level, code, levels);
            else if (code == 12)
                qztexture_compress::EncodeAstc(level, code, false, levels);
            else
                qztexture_compress::EncodeEtc2(level, levels);
            auto c = clock::now();
            resize += Seconds(a, b);
            encode += Seconds(b, c);
            // Checked after encoding, so the 1 x 1 level is included.
            if (w == 1 && h == 1)
                break;
            w = w > 1 ? w >> 1 : 1;
            h = h > 1 ? h >> 1 : 1;
        }
        auto c0 = clock::now();
        vecn<uint8_t> packed;
        // All encoded levels are compressed at once with LZHAM level 3 and written beside the real
        // output with a .raw suffix.
        qzcompress::CompressLzham(levels.data.Data(), levels.data.Count(), packed, 3);
        auto c1 = clock::now();
        qzsysfile::WriteFile(qzpath((dest + ".raw").c_str()), packed);
        auto c2 = clock::now();
        compress = Seconds(c0, c1);
        write = Seconds(c1, c2);
        // Size of the pixel buffer in MiB, taken before the image is dropped.
        const double decoded_mb = double(image.pixels.Count()) / (1 << 20);
        // Image and levels are released before the measured call, so they are not held during it.
        image = qzimage();
        levels = qzencoded_levels();

        // The real call, end to end, with its peak memory.
        ResetPeak();
        const uint64_t base_kb = StatusKb("VmRSS:");
        auto e0 = clock::now();
        qzimage again = qzimage::Load(png_path, false);
        qzconversion_counters counters;
        qzconversion_context context;
        context.counters = &counters;
        qztexture_write_options options;
        options.output_format = static_cast<qzoutput_format>(code);
        const bool ok = qztexture_compress::CompressToTextureFile(again, qzpath(dest.c_str()), options, context);
        const double total = Seconds(e0, clock::now());
        const uint64_t peak_kb = StatusKb("VmHWM:");
        // With UseManualTime, only the real call's time is reported as the iteration's time; the
        // stage times appear as counters.
        state.SetIterationTime(total);
        state.counters["ok"] = ok ? 1 : 0;
        state.counters["load_s"] = load;
        state.counters["resize_s"] = resize;
        state.counters["encode_s"] = encode;
        state.counters["compress_s"] = compress;
        state.counters["write_s"] = write;
        state.counters["end_to_end_s"] = total;
        state.counters["image_MB"] = decoded_mb;
        // Peak minus the resident size just before the call, or 0 if the peak never rose above it.
        state.counters["peak_MB"] = double(peak_kb > base_kb ? peak_kb - base_kb : 0) / 1024.0;
        // peak_MB over image_MB: a 96 MiB peak on a 48 MiB image gives 2.
        state.counters["peak_per_image"] = double(peak_kb > base_kb ? peak_kb - base_kb : 0) / 1024.0 / decoded_mb;
    }
}

void BM_TtxDxt(benchmark::State& state)
{
    Pipeline(state, 1);
}
void BM_TtxAstc6x6(benchmark::State& state)
{
    Pipeline(state, 12);
}
void BM_TtxEtc2(benchmark::State& state)
{
    Pipeline(state, 16);
}

}  // namespace

// One iteration each, since a single pass loads the 4096 x 4096 image twice and encodes every
// level at least twice.
BENCHMARK(BM_TtxDxt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TtxEtc2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TtxAstc6x6)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
