// Quality and speed of the .basis writer on the 1024 x 1024 photo taken as
// opaque RGB (its alpha channel is dropped, as for the reference figures),
// single thread: UASTC, ETC1S at quality 255 and the ASTC block sizes.
// Prints PSNR (RGB, against our own decoders' pixels), file size and Mpix/s.
//
// BM_Etc1sMips2048/threads: ETC1S of a 2048 x 2048 photo-like image with its
// whole mip chain, on 1 and on 6 threads of a small pool (as the converter's
// pool lends its idle threads). The 6-thread run reports its speed-up over
// the 1-thread one, fails when the bytes differ, and prints the load
// average: on a shared machine the ratio only means something when the
// load leaves six cores free.
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/uastc_block.h"
#include "codecs/basis/basis_container.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/basis_format.h"

#include <astcenc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The vector folder the build was configured with, or the one
// QZ_BENCH_VECTORS names in the environment.
std::string VectorDir()
{
    const char* dir = std::getenv("QZ_BENCH_VECTORS");
    return dir != nullptr && *dir != 0 ? dir : QZ_BENCH_VECTORS;
}

const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> pixels = [] {
        std::ifstream in(VectorDir() + "/bcn/source/photo1024.rgba", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return pixels;
}

// The reference encoder's figures on the same image, from the vectors'
// anchors table: PSNR, bytes and Mpix/s of the row whose format and settings
// start with the given texts.
struct anchor {
    double psnr = 0, bytes = 0, mpix = 0;
};
anchor FindAnchor(const std::string& format, const std::string& settings)
{
    std::ifstream in(VectorDir() + "/basis/anchors.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        cols.push_back(line.substr(start));
        if (cols.size() >= 8 && cols[1] == format && cols[3].rfind(settings, 0) == 0)
            return {std::strtod(cols[4].c_str(), nullptr), std::strtod(cols[5].c_str(), nullptr),
                    std::strtod(cols[7].c_str(), nullptr)};
    }
    return {};
}

double PsnrRgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            se += d * d;
            ++n;
        }
    return se == 0 ? 999.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Level 0 of a file back to RGBA with the codec's own decoders.
bool DecodeLevel0(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba)
{
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(file.data(), file.size(), info) != qzbasis::kOk)
        return false;
    const qzbasis::slice_desc& s = info.slices[0];
    if (info.tex_format == 0)
        return qzbasis::DecodeEtc1sFile(file, info, 0, rgba) == qzbasis::kOk;
    if (info.tex_format >= qzbasis::kTexFormatAstcFirst) {
        astcenc_config config{};
        astcenc_context* ctx = nullptr;
        if (astcenc_config_init(ASTCENC_PRF_LDR, info.block_w, info.block_h, 1, 50.0f, ASTCENC_FLG_DECOMPRESS_ONLY,
                                &config) != ASTCENC_SUCCESS ||
            astcenc_context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS)
            return false;
        rgba.assign(size_t(s.width) * s.height * 4, 0);
        void* slices[1] = {rgba.data()};
        astcenc_image image{s.width, s.height, 1, ASTCENC_TYPE_U8, slices};
        const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        const bool ok =
            astcenc_decompress_image(ctx, file.data() + s.file_offset, s.file_size, &image, &swz, 0) == ASTCENC_SUCCESS;
        astcenc_context_free(ctx);
        return ok;
    }
    if (info.tex_format != qzbasis::kTexFormatUastc4x4)
        return false;
    rgba.assign(size_t(s.width) * s.height * 4, 0);
    for (uint32_t by = 0; by < s.blocks_y; ++by)
        for (uint32_t bx = 0; bx < s.blocks_x; ++bx) {
            uint8_t px[64];
            if (!qzbasis::DecodeUastcBlockBytes(file.data() + s.file_offset + (by * s.blocks_x + bx) * 16, px))
                return false;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    if (bx * 4 + x < s.width && by * 4 + y < s.height)
                        for (int c = 0; c < 4; ++c)
                            rgba[((by * 4 + y) * s.width + bx * 4 + x) * 4 + c] = px[(y * 4 + x) * 4 + c];
        }
    return true;
}

void Encode(benchmark::State& state, qzbasis::basis_mode mode, int effort)
{
    anchor ref;
    if (mode == qzbasis::basis_mode::kUastc)
        ref = FindAnchor("UASTC LDR 4x4", "default UASTC level");
    else if (mode == qzbasis::basis_mode::kEtc1s)
        ref = FindAnchor("ETC1S", "quality level 255");
    if (ref.bytes > 0) {
        state.counters["ref_psnr"] = ref.psnr;
        state.counters["ref_bytes"] = ref.bytes;
        state.counters["ref_Mpix/s"] = ref.mpix;
    }
    const auto& photo = Photo();
    if (photo.size() != 1024u * 1024u * 4u) {
        state.SkipWithError("bcn/source/photo1024.rgba not found below QZ_BENCH_VECTORS");
        return;
    }
    qzbasis::compressor_params p;
    p.Init();
    p.SetMode(mode);
    if (effort >= 0)
        p.m_pack_uastc_ldr_4x4_flags = uint32_t(effort);
    std::vector<uint8_t> rgb(1024 * 1024 * 3);
    for (size_t i = 0; i < 1024 * 1024; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = photo[i * 4 + c];
    qzbasis::source_image img{rgb.data(), 1024, 1024, 3};
    std::vector<uint8_t> out;
    for (auto _ : state) {
        qzbasis::compressor c;
        if (c.Init(p, img) != qzbasis::kOk || c.Process() != qzbasis::kOk) {
            state.SkipWithError("encode failed");
            return;
        }
        out = c.GetOutput();
    }
    std::vector<uint8_t> dec;
    state.counters["bytes"] = double(out.size());
    state.counters["Mpix/s"] = benchmark::Counter(1024.0 * 1024.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(out.data(), out.size(), info) == qzbasis::kOk && info.tex_format == 0) {
        state.counters["endpoints"] = info.total_endpoints;
        state.counters["selectors"] = info.total_selectors;
        state.counters["ep_bytes"] = info.endpoint_cb_size;
        state.counters["sel_bytes"] = info.selector_cb_size;
    }
    if (DecodeLevel0(out, dec))
        state.counters["psnr_rgb"] = PsnrRgb(photo, dec);
}

void BM_Uastc(benchmark::State& s)
{
    Encode(s, qzbasis::basis_mode::kUastc, int(s.range(0)));
}
void BM_Etc1s(benchmark::State& s)
{
    Encode(s, qzbasis::basis_mode::kEtc1s, -1);
}
void BM_Astc(benchmark::State& s)
{
    Encode(s, s.range(0) == 4 ? qzbasis::basis_mode::kAstc4x4 : qzbasis::basis_mode::kAstc8x8, -1);
}

// The photo mirrored into the four quarters of a 2048 x 2048 image, each
// quarter tinted and lit a little differently, so that no two blocks of
// different quarters are the same.
const std::vector<uint8_t>& Photo2048()
{
    static const std::vector<uint8_t> pixels = [] {
        const std::vector<uint8_t>& photo = Photo();
        std::vector<uint8_t> out;
        if (photo.size() != 1024u * 1024u * 4u)
            return out;
        out.resize(2048u * 2048u * 4u);
        for (uint32_t y = 0; y < 2048; ++y)
            for (uint32_t x = 0; x < 2048; ++x) {
                const uint32_t q = (y / 1024) * 2 + x / 1024;
                const uint32_t sx = x < 1024 ? x : 2047 - x, sy = y < 1024 ? y : 2047 - y;
                const uint8_t* p = &photo[(size_t(sy) * 1024 + sx) * 4];
                for (int c = 0; c < 3; ++c) {
                    const int tint = int(q * 5 + c * 3) - 9 + int((x + 2 * y) % 7) - 3;
                    out[(size_t(y) * 2048 + x) * 4 + c] =
                        uint8_t(std::clamp(int(p[c]) * (60 + int(q)) / 62 + tint, 0, 255));
                }
                out[(size_t(y) * 2048 + x) * 4 + 3] = 255;
            }
        return out;
    }();
    return pixels;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A few pool threads that take the pieces of each run call from a shared
// counter, the calling thread among them. It also keeps the CPU time of
// every piece, so that the wall time the run would take on free cores can be
// told on a busy machine: the calling thread's own work between the calls,
// plus for each call the time its pieces take when dealt in order to the
// first free thread.
class bench_pool {
 public:
    explicit bench_pool(uint32_t threads) : threads_wanted_(threads)
    {
        for (uint32_t t = 1; t < threads; ++t)
            threads_.emplace_back([this] { Serve(); });
    }
    ~bench_pool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    qzbasis::RunTasks Runner()
    {
        if (threads_.empty())
            return {};
        return [this](uint32_t count, const std::function<void(uint32_t)>& task) { Run(count, task); };
    }
    // Seconds of the calls' pieces on one thread, and on the pool's threads.
    double PiecesOnOne() const { return pieces_one_; }
    double PiecesOnPool() const { return pieces_pool_; }
    // CPU seconds the calling thread spent in pieces.
    double CallerInPieces() const { return caller_in_pieces_; }
    uint64_t Calls() const { return round_; }

 private:
    void Run(uint32_t count, const std::function<void(uint32_t)>& task)
    {
        std::unique_lock<std::mutex> hold(lock_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        done_ = 0;
        seconds_.assign(count, 0.0);
        caller_ = std::this_thread::get_id();
        ++round_;
        wake_.notify_all();
        Work(hold);
        finished_.wait(hold, [&] { return done_ == count_; });
        task_ = nullptr;
        std::vector<double> free_at(threads_wanted_, 0.0);
        for (double s : seconds_) {
            *std::min_element(free_at.begin(), free_at.end()) += s;
            pieces_one_ += s;
        }
        pieces_pool_ += *std::max_element(free_at.begin(), free_at.end());
    }
    void Work(std::unique_lock<std::mutex>& hold)
    {
        while (task_ != nullptr && next_ < count_) {
            const uint32_t i = next_++;
            const std::function<void(uint32_t)>* task = task_;
            hold.unlock();
            const double start = ThreadCpuSeconds();
            (*task)(i);
            const double seconds = ThreadCpuSeconds() - start;
            hold.lock();
            seconds_[i] = seconds;
            if (std::this_thread::get_id() == caller_)
                caller_in_pieces_ += seconds;
            if (++done_ == count_)
                finished_.notify_all();
        }
    }
    void Serve()
    {
        std::unique_lock<std::mutex> hold(lock_);
        uint64_t seen = 0;
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || (round_ != seen && task_ != nullptr); });
            if (stop_)
                return;
            seen = round_;
            Work(hold);
        }
    }
    const uint32_t threads_wanted_;
    std::mutex lock_;
    std::condition_variable wake_, finished_;
    const std::function<void(uint32_t)>* task_ = nullptr;
    uint32_t count_ = 0, next_ = 0, done_ = 0;
    uint64_t round_ = 0;
    bool stop_ = false;
    std::vector<double> seconds_;
    std::thread::id caller_;
    double pieces_one_ = 0, pieces_pool_ = 0, caller_in_pieces_ = 0;
    std::vector<std::thread> threads_;
};

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

void BM_Etc1sMips2048(benchmark::State& state)
{
    static std::vector<uint8_t> one_thread_bytes;
    static double one_thread_seconds = 0;
    const uint32_t threads = uint32_t(state.range(0));
    const auto& image = Photo2048();
    if (image.empty()) {
        state.SkipWithError("bcn/source/photo1024.rgba not found below QZ_BENCH_VECTORS");
        return;
    }
    qzbasis::compressor_params p;
    p.Init();
    p.SetMode(qzbasis::basis_mode::kEtc1s);
    p.m_mip_gen = true;
    bench_pool pool(threads);
    std::vector<uint8_t> out;
    double seconds = 0;
    double caller_cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadCpuSeconds();
        qzbasis::compressor c;
        c.SetTaskRunner(pool.Runner(), threads);
        if (c.Init(p, qzbasis::source_image{image.data(), 2048, 2048, 4}) != qzbasis::kOk ||
            c.Process() != qzbasis::kOk) {
            state.SkipWithError("encode failed");
            return;
        }
        out = c.GetOutput();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        caller_cpu = ThreadCpuSeconds() - cpu_start;
    }
    state.counters["bytes"] = double(out.size());
    state.counters["load1"] = LoadAverage();
    if (threads == 1) {
        one_thread_bytes = out;
        one_thread_seconds = seconds;
    } else if (!one_thread_bytes.empty()) {
        if (out != one_thread_bytes)
            state.SkipWithError("bytes differ from the 1-thread run");
        state.counters["speedup"] = one_thread_seconds / seconds;
        // The same run on free cores, from its CPU times.
        const double between = caller_cpu - pool.CallerInPieces();
        state.counters["serial_ms"] = between * 1e3;
        state.counters["calls"] = double(pool.Calls());
        state.counters["free_1_ms"] = (between + pool.PiecesOnOne()) * 1e3;
        state.counters["free_n_ms"] = (between + pool.PiecesOnPool()) * 1e3;
        state.counters["free_speedup"] = (between + pool.PiecesOnOne()) / (between + pool.PiecesOnPool());
    }
}

}  // namespace

BENCHMARK(BM_Uastc)->Arg(2)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Etc1s)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Astc)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Etc1sMips2048)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
