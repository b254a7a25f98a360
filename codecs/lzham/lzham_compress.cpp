// Compressor state and the Compress entry points. The input is gathered
// until the caller marks the end, then the whole stream is made at once and
// handed out over as many calls as the output space needs; so the bytes
// never depend on how the caller sliced its buffers. CompressBuffer makes
// the same stream from a whole buffer read in place.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/lzham/lzham.h"
#include "codecs/lzham/lzham_encoder.h"

namespace qzlzham {

struct qzlzham_compressor {
    detail::EncodeConfig config;
    std::vector<uint8_t> input;
    std::vector<uint8_t> stream;
    size_t handed_out = 0;
    uint32_t adler = 1;  // of the input, once encoded
    bool encoded = false;
    qzlzham_compress_status failure = COMP_STATUS_NOT_FINISHED;
};

namespace {

// Makes the whole stream of in[0 .. len) into out; false (the state has
// failed) when memory runs out or the input is too large.
bool EncodeWhole(qzlzham_compressor* c, const uint8_t* in, size_t len, std::vector<uint8_t>& out) noexcept
{
    if (!detail::EncodeStream(c->config, in, len, out, &c->adler)) {
        c->failure = COMP_STATUS_FAILED;
        return false;
    }
    c->encoded = true;
    return true;
}

}  // namespace

qzlzham_compressor* CompressInit(const qzlzham_compress_params* params) noexcept
{
    if (!params || params->struct_size != sizeof(qzlzham_compress_params))
        return nullptr;
    if (params->dict_size_log2 < kMinDictSizeLog2 || params->dict_size_log2 > kMaxDictSizeLog2)
        return nullptr;
    if (params->level > COMP_LEVEL_UBER || params->num_seed_bytes || params->seed_bytes)
        return nullptr;
    auto* c = new (std::nothrow) qzlzham_compressor;
    if (!c)
        return nullptr;
    c->config.dict_log2 = params->dict_size_log2;
    c->config.rate = detail::MakeRateConfig(params->table_update_rate, params->table_max_update_interval,
                                            params->table_update_interval_slow_rate);
    c->config.level = params->level;
    c->config.zlib_wrapper = (params->compress_flags & COMP_FLAG_WRITE_ZLIB_STREAM) != 0;
    c->config.rate_resets = (params->compress_flags & COMP_FLAG_TRADEOFF_DECOMPRESSION_RATE_FOR_COMP_RATIO) != 0;
    c->config.extreme = (params->compress_flags & COMP_FLAG_EXTREME_PARSING) != 0;
    c->config.helper_threads = std::min(params->max_helper_threads, kMaxHelperThreads);
    return c;
}

qzlzham_compress_status Compress(qzlzham_compressor* c, const uint8_t* in, size_t* in_size, uint8_t* out,
                                 size_t* out_size, bool no_more_input) noexcept
{
    if (!c || !in_size || !out_size || (!in && *in_size) || (!out && *out_size)) {
        if (in_size)
            *in_size = 0;
        if (out_size)
            *out_size = 0;
        return COMP_STATUS_INVALID_PARAMETER;
    }
    const size_t in_avail = *in_size;
    const size_t out_avail = *out_size;
    *in_size = 0;
    *out_size = 0;
    if (c->failure != COMP_STATUS_NOT_FINISHED)
        return c->failure;
    if (!c->encoded) {
        try {
            if (in_avail) {
                c->input.insert(c->input.end(), in, in + in_avail);
                *in_size = in_avail;
            }
            if (!no_more_input)
                return COMP_STATUS_NEEDS_MORE_INPUT;
        } catch (...) {
            c->failure = COMP_STATUS_FAILED;
            return c->failure;
        }
        if (!EncodeWhole(c, c->input.data(), c->input.size(), c->stream))
            return c->failure;
    }
    // Input offered after the end was marked is not taken.
    const size_t pending = c->stream.size() - c->handed_out;
    const size_t n = std::min(pending, out_avail);
    if (n)
        std::memcpy(out, c->stream.data() + c->handed_out, n);
    c->handed_out += n;
    *out_size = n;
    if (n < pending)
        return out_avail ? COMP_STATUS_NOT_FINISHED : COMP_STATUS_HAS_MORE_OUTPUT;
    return COMP_STATUS_SUCCESS;
}

void SetCompressHelperClaim(qzlzham_compressor* state, qzlzham_helper_claim claim, void* context) noexcept
{
    if (state) {
        state->config.claim_helpers = claim;
        state->config.claim_context = context;
    }
}

void SetCompressInputReady(qzlzham_compressor* state, qzlzham_input_ready ready, void* context) noexcept
{
    if (state) {
        state->config.input_ready = ready;
        state->config.input_context = context;
    }
}

uint32_t CompressDeinit(qzlzham_compressor* c) noexcept
{
    if (!c)
        return 1;
    const uint32_t adler = c->encoded ? c->adler : Adler32(1, c->input.data(), c->input.size());
    delete c;
    return adler;
}

qzlzham_compress_status CompressBuffer(qzlzham_compressor* c, const uint8_t* in, size_t in_len,
                                       std::vector<uint8_t>& out) noexcept
{
    if (!c || (!in && in_len))
        return COMP_STATUS_INVALID_PARAMETER;
    if (c->failure != COMP_STATUS_NOT_FINISHED)
        return c->failure;
    if (c->encoded || !c->input.empty()) {
        c->failure = COMP_STATUS_INVALID_PARAMETER;
        return c->failure;
    }
    out.clear();
    return EncodeWhole(c, in, in_len, out) ? COMP_STATUS_SUCCESS : c->failure;
}

qzlzham_compress_status CompressMemory(const qzlzham_compress_params* params, const uint8_t* in, size_t in_len,
                                       std::vector<uint8_t>& out) noexcept
{
    out.clear();
    if (!in && in_len)
        return COMP_STATUS_INVALID_PARAMETER;
    qzlzham_compressor* c = CompressInit(params);
    if (!c)
        return COMP_STATUS_FAILED_INITIALIZING;
    const qzlzham_compress_status status = CompressBuffer(c, in, in_len, out);
    CompressDeinit(c);
    return status;
}

}  // namespace qzlzham
