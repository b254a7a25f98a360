// Decompressor state and the buffered / unbuffered entry points.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/lzham/lzham.h"
#include "codecs/lzham/lzham_decoder.h"

namespace qzlzham {

// Buffered mode decodes the whole stream at once into a buffer that grows
// by redecoding; this is its starting size and growth bound.
constexpr size_t kDefaultOutputLimit = size_t(1) << 30;
// The first attempt gets this many bytes of room or four times the input, whichever is larger:
// 10000 input bytes give 65536, 100000 give 400000.
constexpr size_t kMinBufferedCapacity = size_t(1) << 16;

namespace {

// Growable byte buffer that, unlike std::vector, does not clear what it
// allocates: the decoder writes every byte before anything reads it, and
// clearing the whole output on every decode was a measurable cost. The
// memory is kept across reinitialisation.
struct OutputBuffer {
    // Holds `capacity` bytes, of which the first `size` are in use.
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t size = 0;

    // Throws std::bad_alloc like the vector it replaces.
    void Resize(size_t n)
    {
        // Only growth reallocates, and it keeps no old bytes. Releasing the old block first means
        // only one block is held at a time. Shrinking keeps the allocation, so later decodes reuse
        // it.
        if (n > capacity) {
            bytes.reset();
            capacity = 0;
            bytes.reset(new uint8_t[n]);
            capacity = n;
        }
        size = n;
    }
    uint8_t* data() { return bytes.get(); }
};

}  // namespace

// In buffered mode the stream is decoded once into `output`; calls after that copy out the bytes
// past the seed, advancing `handed_out`. Once `finished` is set, every call returns
// `final_status`.
struct qzlzham_decompressor {
    qzlzham_decompress_params params{};
    detail::DecodeConfig config;
    detail::Model model;
    std::vector<uint8_t> seed;
    std::vector<uint8_t> input;  // buffered mode: gathered input
    OutputBuffer output;         // buffered mode: seed + decoded bytes
    size_t output_limit = kDefaultOutputLimit;
    size_t handed_out = 0;
    size_t input_used = 0;
    bool decoded = false;
    bool finished = false;
    qzlzham_decompress_status final_status = DECOMP_STATUS_NOT_FINISHED;
    uint32_t adler = 1;
};

namespace {

// Seeds are accepted only in buffered mode and only up to the dictionary size. For example,
// `dict_size_log2` 16 allows at most 65536 seed bytes.
bool ValidParams(const qzlzham_decompress_params* params)
{
    if (!params || params->struct_size != sizeof(qzlzham_decompress_params))
        return false;
    if (params->dict_size_log2 < kMinDictSizeLog2 || params->dict_size_log2 > kMaxDictSizeLog2)
        return false;
    if (params->num_seed_bytes) {
        if (!params->seed_bytes || (params->decompress_flags & DECOMP_FLAG_OUTPUT_UNBUFFERED))
            return false;
        if (params->num_seed_bytes > (1u << params->dict_size_log2))
            return false;
    }
    return true;
}

// Resets every per-stream field but keeps the output allocation, so a reinitialised state reuses
// its memory. It always returns true; the seed copy can throw `bad_alloc`.
bool Setup(qzlzham_decompressor* d, const qzlzham_decompress_params* params)
{
    d->params = *params;
    d->config.dict_log2 = params->dict_size_log2;
    d->config.rate = detail::MakeRateConfig(params->table_update_rate, params->table_max_update_interval,
                                            params->table_update_interval_slow_rate);
    d->config.zlib_wrapper = (params->decompress_flags & DECOMP_FLAG_READ_ZLIB_STREAM) != 0;
    const auto* seed = static_cast<const uint8_t*>(params->seed_bytes);
    // The seed is copied, so the caller's buffer need not outlive this call.
    d->seed.assign(seed, seed + (seed ? params->num_seed_bytes : 0));
    d->config.seed = d->seed.empty() ? nullptr : d->seed.data();
    d->config.seed_len = d->seed.size();
    d->input.clear();
    d->output.size = 0;
    d->handed_out = 0;
    d->input_used = 0;
    d->decoded = false;
    d->finished = false;
    d->final_status = DECOMP_STATUS_NOT_FINISHED;
    d->adler = 1;
    return true;
}

// Decodes in[0 .. in_len) (the gathered input, or the caller's when it came
// in one piece) into d->output, growing the buffer (and starting over)
// while the stream needs more room, up to the output limit.
void DecodeBuffered(qzlzham_decompressor* d, const uint8_t* in, size_t in_len)
{
    const size_t seed_len = d->seed.size();
    size_t room = std::max(kMinBufferedCapacity, in_len * 4);
    for (;;) {
        room = std::min(room, d->output_limit);
        // The seed is rewritten before every attempt because a growing `Resize` does not keep the
        // old bytes.
        d->output.Resize(seed_len + room);
        if (seed_len)
            std::memcpy(d->output.data(), d->seed.data(), seed_len);
        const detail::DecodeResult r =
            detail::DecodeStream(d->config, d->model, in, in_len, d->output.data(), d->output.size);
        // Running out of room restarts the decode with more room, until room reaches
        // `output_limit`. At that point the too-small status becomes the final one.
        if (r.status == DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL && room < d->output_limit) {
            // Doubles the room but never past the limit. With a limit of 1<<30, a room of 600 MiB
            // goes straight to the limit.
            room = room > d->output_limit / 2 ? d->output_limit : room * 2;
            continue;
        }
        // Trims `size` to the seed plus the bytes actually produced, which is what later hand-outs
        // measure against.
        d->output.Resize(seed_len + r.out_produced);
        d->input_used = r.in_consumed;
        d->adler = r.adler;
        d->final_status = r.status;
        d->decoded = true;
        return;
    }
}

}  // namespace

// Returns null for rejected parameters, a failed allocation, or a throw from `Setup`.
qzlzham_decompressor* DecompressInit(const qzlzham_decompress_params* params) noexcept
{
    if (!ValidParams(params))
        return nullptr;
    auto* d = new (std::nothrow) qzlzham_decompressor;
    if (!d)
        return nullptr;
    try {
        Setup(d, params);
    } catch (...) {
        delete d;
        return nullptr;
    }
    return d;
}

// With a null state this acts as `DecompressInit`. Any failure deletes the state, so the old
// pointer must not be used again.
qzlzham_decompressor* DecompressReinit(qzlzham_decompressor* state, const qzlzham_decompress_params* params) noexcept
{
    if (!state)
        return DecompressInit(params);
    if (!ValidParams(params)) {
        delete state;
        return nullptr;
    }
    try {
        Setup(state, params);
    } catch (...) {
        delete state;
        return nullptr;
    }
    return state;
}

qzlzham_decompress_status Decompress(qzlzham_decompressor* d, const uint8_t* in, size_t* in_size, uint8_t* out,
                                     size_t* out_size, bool no_more_input) noexcept
{
    // On bad arguments both counts are zeroed, so the caller sees nothing consumed or produced.
    if (!d || !in_size || !out_size || (!in && *in_size) || (!out && *out_size)) {
        if (in_size)
            *in_size = 0;
        if (out_size)
            *out_size = 0;
        return DECOMP_STATUS_INVALID_PARAMETER;
    }
    const size_t in_avail = *in_size;
    const size_t out_avail = *out_size;
    *in_size = 0;
    *out_size = 0;
    // The counts have already been zeroed, so repeated calls after the end report no progress.
    if (d->finished)
        return d->final_status;

    if (d->params.decompress_flags & DECOMP_FLAG_OUTPUT_UNBUFFERED) {
        // One call: the whole stream straight into the caller's buffer.
        d->finished = true;
        if (!no_more_input) {
            d->final_status = DECOMP_STATUS_INVALID_PARAMETER;
            return d->final_status;
        }
        // Gives `DecodeStream` a valid pointer when the caller passed null with a zero length.
        static const uint8_t kNothing = 0;
        const detail::DecodeResult r = detail::DecodeStream(d->config, d->model, in ? in : &kNothing, in_avail,
                                                            out ? out : const_cast<uint8_t*>(&kNothing), out_avail);
        *in_size = r.in_consumed;
        *out_size = r.out_produced;
        d->adler = r.adler;
        d->final_status = r.status;
        return r.status;
    }

    try {
        if (!d->decoded) {
            if (in_avail) {
                // Gathered input is bounded by the same limit as the output.
                if (d->input.size() + in_avail > d->output_limit) {
                    d->finished = true;
                    d->final_status = DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL;
                    return d->final_status;
                }
                // A stream that arrives whole in its final call is not copied. `in_size` still
                // reports every byte as consumed.
                if (!no_more_input || !d->input.empty())
                    d->input.insert(d->input.end(), in, in + in_avail);
                *in_size = in_avail;
            }
            if (!no_more_input)
                return DECOMP_STATUS_NEEDS_MORE_INPUT;
            // A stream handed over whole is decoded in place, without
            // gathering a copy first.
            static const uint8_t kNothing = 0;
            if (d->input.empty())
                DecodeBuffered(d, in_avail ? in : &kNothing, in_avail);
            else
                DecodeBuffered(d, d->input.data(), d->input.size());
        }
    } catch (...) {
        // Allocation failures while gathering or decoding end the stream with
        // `DECOMP_STATUS_FAILED_INITIALIZING`.
        d->finished = true;
        d->final_status = DECOMP_STATUS_FAILED_INITIALIZING;
        return d->final_status;
    }
    const size_t seed_len = d->seed.size();
    // Counts decoded bytes not yet handed out, excluding the seed. With a 100-byte seed, `size`
    // 1100 and 300 handed out, 700 are pending; with 512 bytes of room, 512 are copied.
    const size_t pending = d->output.size - seed_len - d->handed_out;
    const size_t n = std::min(pending, out_avail);
    if (n)
        std::memcpy(out, d->output.data() + seed_len + d->handed_out, n);
    d->handed_out += n;
    *out_size = n;
    // A caller that offered room gets `DECOMP_STATUS_NOT_FINISHED`; one that offered none gets
    // `DECOMP_STATUS_HAS_MORE_OUTPUT`.
    if (n < pending)
        return out_avail ? DECOMP_STATUS_NOT_FINISHED : DECOMP_STATUS_HAS_MORE_OUTPUT;
    d->finished = true;
    return d->final_status;
}

// The limit bounds both the gathered input and the growth of the output in decodes that start
// after this call.
void SetDecompressOutputLimit(qzlzham_decompressor* state, size_t limit) noexcept
{
    if (state)
        state->output_limit = limit;
}

uint32_t DecompressDeinit(qzlzham_decompressor* state) noexcept
{
    // 1 is the Adler-32 starting value.
    if (!state)
        return 1;
    const uint32_t adler = state->adler;
    delete state;
    return adler;
}

// Forces buffered mode and passes no output buffer, so `Decompress` only decodes. The result is
// then copied straight from the state.
qzlzham_decompress_status DecompressMemory(const qzlzham_decompress_params* params, const uint8_t* in, size_t in_len,
                                           std::vector<uint8_t>& out, size_t max_output) noexcept
{
    out.clear();
    if (!params || (!in && in_len))
        return DECOMP_STATUS_INVALID_PARAMETER;
    qzlzham_decompress_params p = *params;
    p.decompress_flags &= ~DECOMP_FLAG_OUTPUT_UNBUFFERED;
    qzlzham_decompressor* d = DecompressInit(&p);
    if (!d)
        return DECOMP_STATUS_FAILED_INITIALIZING;
    d->output_limit = max_output;
    size_t in_size = in_len;
    size_t out_size = 0;
    // With zero room this status is usually `DECOMP_STATUS_HAS_MORE_OUTPUT`. Once a decode has
    // run, it is replaced by the stream's own status.
    qzlzham_decompress_status status = Decompress(d, in, &in_size, nullptr, &out_size, true);
    if (d->decoded) {
        try {
            const size_t seed_len = d->seed.size();
            out.assign(d->output.data() + seed_len, d->output.data() + d->output.size);
            status = d->final_status;
            // A stream that decoded successfully but left input unread is reported as having
            // trailing bytes.
            if (status == DECOMP_STATUS_SUCCESS && d->input_used != in_len)
                status = DECOMP_STATUS_FAILED_TRAILING_BYTES;
        } catch (...) {
            status = DECOMP_STATUS_FAILED_INITIALIZING;
        }
    }
    DecompressDeinit(d);
    return status;
}

}  // namespace qzlzham
