// Quality and speed of the .basis writer on the 1024 x 1024 photo taken as
// opaque RGB (its alpha channel is dropped, as for the reference figures),
// single thread: UASTC, ETC1S at quality 255 and the ASTC block sizes.
// Prints PSNR (RGB, against our own decoders' pixels), file size and Mpix/s.
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/uastc_block.h"
#include "codecs/basis/basis_container.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/basis_format.h"

#include <astcenc.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> pixels = [] {
        std::ifstream in(std::string(QZ_SHARED_DIR) + "/vectors/bcn/source/photo1024.rgba", std::ios::binary);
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
    std::ifstream in(std::string(QZ_SHARED_DIR) + "/vectors/basis/anchors.tsv");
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
        state.SkipWithError("photo1024.rgba missing");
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

}  // namespace

BENCHMARK(BM_Uastc)->Arg(2)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Etc1s)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Astc)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
