#include "base/qzcompress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "base/qzlog.h"
#include "base/qzwork_pool.h"
#include "codecs/lzham/lzham.h"

namespace {

constexpr size_t kInflateWindow = 32 * 1024;

struct DecoderSlot {
    qzlzham::qzlzham_decompressor* state = nullptr;
    std::atomic<uint8_t> busy{0};
};

// Built before the main routine and released at exit, last slot first.
struct DecoderSlots {
    DecoderSlot slots[qzcompress::kDecoderSlots];
    std::atomic<uint32_t> active{0};
    DecoderSlots()
    {
        qzlzham::qzlzham_decompress_params params;
        params.Init();
        params.dict_size_log2 = qzcompress_header::kDictSizeLog2;
        params.table_update_rate = qzcompress_header::kTableUpdateRate;
        params.decompress_flags = qzlzham::DECOMP_FLAG_OUTPUT_UNBUFFERED | qzlzham::DECOMP_FLAG_READ_ZLIB_STREAM;
        for (auto& slot : slots)
            slot.state = qzlzham::DecompressInit(&params);
    }
    ~DecoderSlots()
    {
        for (uint32_t i = qzcompress::kDecoderSlots; i-- > 0;)
            if (slots[i].state)
                qzlzham::DecompressDeinit(slots[i].state);
    }
};

DecoderSlots& Slots()
{
    static DecoderSlots slots;
    return slots;
}
[[maybe_unused]] const bool slots_built_at_start = (Slots(), true);

DecoderSlot& ClaimSlot()
{
    DecoderSlots& all = Slots();
    for (;;) {
        for (auto& slot : all.slots) {
            uint8_t expected = 0;
            if (slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire))
                return slot;
        }
    }
}

void ReleaseSlot(DecoderSlot& slot)
{
    slot.busy.store(0, std::memory_order_release);
}

template <typename T>
T ReadLe(const uint8_t* p)
{
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= T(p[i]) << (8 * i);
    return v;
}

template <typename T>
void WriteLe(uint8_t* p, T v)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void LogStatus(const char* format, int64_t status)
{
    qzlogargs args;
    args.AddInt(status);
    LogMessage(true, "qzcompress", qzhashedname(format, uint32_t(std::strlen(format))), args);
}

}  // namespace

void qzcompress::LogError(const char* message)
{
    LogMessage(true, "qzcompress", qzhashedname(message, uint32_t(std::strlen(message))));
}

uint32_t qzcompress::GetActiveDecoders()
{
    return Slots().active.load();
}

namespace {

qzwork_pool* helper_pool = nullptr;

// The idle threads one compression holds: claimed at its start, and again
// between its blocks as threads of the run fall idle.
struct helper_claim {
    qzwork_pool* pool;
    uint32_t claimed;

    static uint32_t More(void* context, uint32_t most)
    {
        helper_claim& c = *static_cast<helper_claim*>(context);
        const uint32_t room = qzcompress::kMaxLzhamHelpers - std::min(c.claimed, qzcompress::kMaxLzhamHelpers);
        const uint32_t n = c.pool->ReserveIdle(std::min(most, room));
        c.claimed += n;
        return n;
    }
};

// Tells a given-up filling from a failed compression.
struct filling_watch {
    const qzcompress_filling_input* filling;
    bool given_up = false;

    static bool Ready(void* context, size_t end)
    {
        filling_watch& w = *static_cast<filling_watch*>(context);
        if (w.filling->ready(w.filling->context, end))
            return true;
        w.given_up = true;
        return false;
    }
};

}  // namespace

void qzcompress::SetHelperPool(qzwork_pool* pool)
{
    helper_pool = pool;
}

bool qzcompress::CompressLzham(const uint8_t* input, size_t length, vecn<uint8_t>& output, int level_index,
                               const qzcompress_filling_input* filling)
{
    output.Assign(qzcompress_header::kSize, 0);

    static constexpr qzlzham::qzlzham_compress_level kLevels[4] = {
        qzlzham::COMP_LEVEL_FASTER, qzlzham::COMP_LEVEL_DEFAULT, qzlzham::COMP_LEVEL_BETTER, qzlzham::COMP_LEVEL_UBER};
    qzlzham::qzlzham_compress_params params;
    params.Init();
    params.dict_size_log2 = qzcompress_header::kDictSizeLog2;
    params.level = (level_index >= 0 && level_index < 4) ? kLevels[level_index] : qzlzham::COMP_LEVEL_FASTEST;
    params.table_update_rate = qzcompress_header::kTableUpdateRate;
    qzwork_pool* const pool = helper_pool;
    helper_claim claim{pool, pool ? pool->ReserveIdle(kMaxLzhamHelpers) : 0};
    params.max_helper_threads = pool ? claim.claimed : 1;
    params.compress_flags = qzlzham::COMP_FLAG_WRITE_ZLIB_STREAM |
                            qzlzham::COMP_FLAG_TRADEOFF_DECOMPRESSION_RATE_FOR_COMP_RATIO |
                            qzlzham::COMP_FLAG_DETERMINISTIC_PARSING;

    qzlzham::qzlzham_compressor* compressor = qzlzham::CompressInit(&params);
    if (!compressor) {
        if (pool)
            pool->ReleaseIdle(claim.claimed);
        LogStatus("compression failed with status %d\n", qzlzham::COMP_STATUS_FAILED_INITIALIZING);
        return false;
    }
    if (pool)
        qzlzham::SetCompressHelperClaim(compressor, &helper_claim::More, &claim);
    filling_watch watch{filling};
    if (filling && filling->ready)
        qzlzham::SetCompressInputReady(compressor, &filling_watch::Ready, &watch);
    // Read in place: a copy of a large input costs more in fresh pages than
    // the last block's coding.
    std::vector<uint8_t> stream;
    const qzlzham::qzlzham_compress_status status = qzlzham::CompressBuffer(compressor, input, length, stream);
    qzlzham::CompressDeinit(compressor);
    if (pool)
        pool->ReleaseIdle(claim.claimed);
    if (status == qzlzham::COMP_STATUS_SUCCESS) {
        output.Reserve(qzcompress_header::kSize + stream.size());
        output.Append(stream.data(), stream.size());
        uint8_t* h = output.Data();
        WriteLe<uint32_t>(h + 0, qzcompress_header::kSize);
        WriteLe<uint32_t>(h + 4, qzcompress_header::kMagic);
        WriteLe<uint64_t>(h + 8, length);
        WriteLe<uint64_t>(h + 16, output.Count());
        WriteLe<uint64_t>(h + 40, qzcompress_header::kCodecLzham);
        WriteLe<uint32_t>(h + 48, qzcompress_header::kDictSizeLog2);
        WriteLe<uint32_t>(h + 52, qzcompress_header::kTableUpdateRate);
        return true;
    }
    if (!watch.given_up)
        LogStatus("compression failed with status %d\n", status);
    return false;
}

bool qzcompress::Deflate(const uint8_t* input, size_t length, vecn<uint8_t>& output, int level_index)
{
    static constexpr int kLevels[3] = {3, 5, 7};
    const int level = (level_index >= 0 && level_index < 3) ? kLevels[level_index] : 9;
    z_stream stream{};
    // zlib's level 3 already parses greedily.
    if (deflateInit(&stream, level) != Z_OK) {
        qzlogargs args;
        args.AddInt(level);
        LogMessage(true, "qzcompress", "failed to init compressor (level=%d)\n", args);
        return false;
    }
    output.Resize(length);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(length);
    stream.next_out = output.Data();
    stream.avail_out = uInt(length);
    const int status = length > 0xffffffffu ? Z_BUF_ERROR : deflate(&stream, Z_FINISH);
    const size_t produced = length - stream.avail_out;
    deflateEnd(&stream);
    if (status == Z_STREAM_END) {
        output.Resize(produced);
        return true;
    }
    LogStatus("compressor failed with status %d!\n", status);
    return false;
}

bool qzcompress::Inflate(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                         uint32_t offset)
{
    output.Assign(expected_size, 0);
    if (offset >= length) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_DATA_ERROR);
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_MEM_ERROR);
        return false;
    }
    stream.next_in = const_cast<Bytef*>(input + offset);
    stream.avail_in = uInt(length - offset > 0xffffffffu ? 0xffffffffu : length - offset);
    uint8_t window[kInflateWindow];
    uint64_t position = 0;
    int status = Z_OK;
    for (;;) {
        stream.next_out = window;
        stream.avail_out = sizeof(window);
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof(window) - stream.avail_out;
        if (produced) {
            if (expected_size) {
                // Never past the caller's size: the rest of a longer stream is dropped.
                const uint64_t room = expected_size - std::min<uint64_t>(position, expected_size);
                const size_t n = size_t(std::min<uint64_t>(room, produced));
                if (n)
                    std::memcpy(output.Data() + position, window, n);
            } else {
                if (output.Count() + produced > kMaxDecodedSize) {
                    status = Z_MEM_ERROR;
                    break;
                }
                output.Append(window, produced);
            }
            position += produced;
        }
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK)  // includes Z_BUF_ERROR: the input ended early
            break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        LogStatus("tinfl_decompress() failed with status %d!\n", status == Z_BUF_ERROR ? Z_DATA_ERROR : status);
        return false;
    }
    return true;
}

bool qzcompress::Decompress(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                            uint32_t offset)
{
    if (offset >= length) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_DATA_ERROR);
        return false;
    }
    const uint8_t* h = input + offset;
    const size_t available = length - offset;
    if (available <= qzcompress_header::kSize || ReadLe<uint32_t>(h) != qzcompress_header::kSize ||
        ReadLe<uint32_t>(h + 4) != qzcompress_header::kMagic || ReadLe<uint64_t>(h + 8) == 0 ||
        ReadLe<uint64_t>(h + 16) == 0 || ReadLe<uint64_t>(h + 40) != qzcompress_header::kCodecLzham)
        return Inflate(input, length, output, expected_size, offset);

    const uint64_t uncompressed = ReadLe<uint64_t>(h + 8);
    const uint32_t dict_log2 = ReadLe<uint32_t>(h + 48);
    const uint32_t update_rate = ReadLe<uint32_t>(h + 52);
    if (dict_log2 > qzcompress_header::kMaxDictSizeLog2)
        return false;
    if (uncompressed > kMaxDecodedSize) {
        LogStatus("(lzham_lib_decompress failed with status %d (0 0    0 0))\n",
                  qzlzham::DECOMP_STATUS_INVALID_PARAMETER);
        return false;
    }

    DecoderSlot& slot = ClaimSlot();
    qzlzham::qzlzham_decompress_params params;
    params.Init();
    params.dict_size_log2 = dict_log2;
    params.table_update_rate = update_rate;
    params.decompress_flags = qzlzham::DECOMP_FLAG_OUTPUT_UNBUFFERED | qzlzham::DECOMP_FLAG_READ_ZLIB_STREAM;
    // A refused re-initialisation frees the state; the slot then builds a
    // fresh one on its next use.
    qzlzham::qzlzham_decompressor* state = qzlzham::DecompressReinit(slot.state, &params);
    slot.state = state;
    if (!state) {
        LogError("(lzham_lib_decompress_init failed)\n");
        ReleaseSlot(slot);
        return false;
    }
    Slots().active.fetch_add(1);

    output.Resize(uncompressed, 0);
    size_t in_size = available - qzcompress_header::kSize;
    size_t out_size = output.Count();
    const qzlzham::qzlzham_decompress_status status =
        qzlzham::Decompress(state, h + qzcompress_header::kSize, &in_size, output.Data(), &out_size, true);
    Slots().active.fetch_sub(1);
    ReleaseSlot(slot);
    if (status == qzlzham::DECOMP_STATUS_SUCCESS)
        return true;
    qzlogargs args;
    args.AddInt(int32_t(status));
    args.AddUInt(uint32_t(in_size));
    args.AddUInt(uint32_t(out_size));
    args.AddUInt(uint32_t(available));
    args.AddUInt(uint32_t(output.Count()));
    LogMessage(true, "qzcompress", "(lzham_lib_decompress failed with status %d (%d %d    %d %d))\n", args);
    return false;
}
