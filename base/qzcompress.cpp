#include "base/qzcompress.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "base/qzlog.h"
#include "base/qzmemory_budget.h"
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

// One claimed decoder slot, released (and no longer counted as decoding)
// however the call ends, a failed allocation's exception included: a slot
// kept busy for good would leave the 17th decoder spinning.
class slot_claim {
 public:
    slot_claim() : slot_(ClaimSlot()) {}
    ~slot_claim()
    {
        if (decoding_)
            Slots().active.fetch_sub(1);
        ReleaseSlot(slot_);
    }
    slot_claim(const slot_claim&) = delete;
    slot_claim& operator=(const slot_claim&) = delete;

    // The slot's decoder state; a refused re-initialisation frees it and
    // leaves null, and the slot then builds a fresh one on its next use.
    qzlzham::qzlzham_decompressor*& State() { return slot_.state; }
    void CountDecoding()
    {
        Slots().active.fetch_add(1);
        decoding_ = true;
    }

 private:
    DecoderSlot& slot_;
    bool decoding_ = false;
};

// Ends a zlib stream on every path out of its call, also when its output
// cannot grow.
template <int (*End)(z_streamp)>
struct zstream_end {
    z_stream& z;
    ~zstream_end() { End(&z); }
};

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

// No block is written that Decompress or Inflate would refuse to decode.
bool BlockFits(size_t length)
{
    if (length <= qzcompress::kMaxDecodedSize)
        return true;
    qzlogargs args;
    args.AddUInt(length).AddUInt(qzcompress::kMaxDecodedSize);
    LogMessage(true, "qzcompress", "(%u bytes not compressed: a block is read back up to %u bytes)\n", args);
    return false;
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
    output.Clear();
    if (!BlockFits(length))
        return false;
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
    output.Clear();
    if (!BlockFits(length))
        return false;
    z_stream stream{};
    // zlib's level 3 already parses greedily.
    if (deflateInit(&stream, level) != Z_OK) {
        qzlogargs args;
        args.AddInt(level);
        LogMessage(true, "qzcompress", "failed to init compressor (level=%d)\n", args);
        return false;
    }
    const zstream_end<deflateEnd> end{stream};
    output.Resize(length);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(length);
    stream.next_out = output.Data();
    stream.avail_out = uInt(length);
    const int status = length > 0xffffffffu ? Z_BUF_ERROR : deflate(&stream, Z_FINISH);
    const size_t produced = length - stream.avail_out;
    if (status == Z_STREAM_END) {
        output.Resize(produced);
        return true;
    }
    LogStatus("compressor failed with status %d!\n", status);
    return false;
}

namespace {

// What an output is given before the stream has shown what it holds: a
// declared size is only a claim, so no more than a few times the input is
// taken up front. A zlib output then grows in place as bytes arrive; an
// LZHAM one is decoded again into a larger block, so it starts larger.
struct first_room {
    uint64_t floor;
    uint64_t input_multiple;
};
constexpr first_room kInflateRoom{uint64_t(64) << 10, 4};
constexpr first_room kLzhamRoom{uint64_t(1) << 20, 16};

uint64_t FirstRoom(const first_room& rule, uint64_t most, size_t input_bytes)
{
    return std::min(most, std::max(rule.floor, uint64_t(input_bytes) * rule.input_multiple));
}

// Whether `bytes` more can be had, without ending the process as a vecn
// whose allocation fails does: a file whose real content does not fit into
// memory is that file's failure (noted for its job), not the run's end.
bool CanAllocate(uint64_t bytes)
{
    void* probe = bytes <= SIZE_MAX ? std::malloc(size_t(bytes)) : nullptr;
    if (probe == nullptr) {
        NoteAllocationFailure();
        return false;
    }
    std::free(probe);
    return true;
}

// Room for at least `needed` bytes, growing by half at a time but never
// past `most` (unless `needed` is larger).
bool GrowOutput(vecn<uint8_t>& output, uint64_t needed, uint64_t most)
{
    if (needed <= output.Capacity())
        return true;
    const uint64_t grown = std::max(needed, std::min(most, output.Capacity() + output.Capacity() / 2));
    if (!CanAllocate(grown))
        return false;
    output.Reserve(grown);
    return true;
}

// Shows the first decoded bytes to the caller's check, once, before the
// output grows past the room it started with; false when it refuses them.
bool Judge(qzcompress_content_check* check, bool& judged, const uint8_t* data, uint64_t produced)
{
    if (check == nullptr || check->accept == nullptr || judged || produced < check->bytes)
        return true;
    judged = true;
    if (check->accept(check->context, data, size_t(std::min<uint64_t>(produced, check->bytes))))
        return true;
    check->refused = true;
    return false;
}

// A stream that ended short of the size its caller expects is completed
// with zeros, but only up to what a stream of its length could have held:
// beyond that the size is a lie, and zeros must not be made for it.
bool PadShortStream(vecn<uint8_t>& output, uint64_t expected, uint64_t consumed, uint64_t ratio)
{
    if (output.Count() >= expected)
        return true;
    if (expected / ratio > consumed + 1)
        return false;
    if (!GrowOutput(output, expected, expected))
        return false;
    output.Resize(expected, 0);
    return true;
}

}  // namespace

bool qzcompress::Inflate(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                         uint32_t offset, bool complete_short, qzcompress_content_check* check)
{
    output.Clear();
    if (offset >= length) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_DATA_ERROR);
        return false;
    }
    if (expected_size > kMaxDecodedSize) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_MEM_ERROR);
        return false;
    }
    const uint64_t most = expected_size ? expected_size : kMaxDecodedSize;
    if (!GrowOutput(output, FirstRoom(kInflateRoom, most, length - offset), most)) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_MEM_ERROR);
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        LogStatus("tinfl_decompress() failed with status %d!\n", Z_MEM_ERROR);
        return false;
    }
    const zstream_end<inflateEnd> end{stream};
    stream.next_in = const_cast<Bytef*>(input + offset);
    stream.avail_in = uInt(length - offset > 0xffffffffu ? 0xffffffffu : length - offset);
    uint8_t window[kInflateWindow];
    int status = Z_OK;
    bool judged = false;
    bool refused = false;
    for (;;) {
        stream.next_out = window;
        stream.avail_out = sizeof(window);
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof(window) - stream.avail_out;
        // Never past the caller's size: the rest of a longer stream is
        // dropped. Without one, the cap on sizes from files holds.
        const uint64_t room = most - std::min<uint64_t>(output.Count(), most);
        if (!expected_size && produced > room) {
            status = Z_MEM_ERROR;
            break;
        }
        const size_t n = size_t(std::min<uint64_t>(room, produced));
        if (n) {
            if (output.Count() + n > output.Capacity() && !Judge(check, judged, output.Data(), output.Count())) {
                refused = true;
                break;
            }
            if (!GrowOutput(output, output.Count() + n, most)) {
                status = Z_MEM_ERROR;
                break;
            }
            output.Append(window, n);
        }
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK)  // includes Z_BUF_ERROR: the input ended early
            break;
    }
    if (refused)
        return false;
    const uint64_t consumed = stream.total_in;
    if (status == Z_STREAM_END && complete_short && !PadShortStream(output, expected_size, consumed, kMaxDeflateRatio))
        status = AllocationFailed() ? Z_MEM_ERROR : Z_DATA_ERROR;
    if (status != Z_STREAM_END) {
        LogStatus("tinfl_decompress() failed with status %d!\n", status == Z_BUF_ERROR ? Z_DATA_ERROR : status);
        return false;
    }
    return true;
}

bool qzcompress::Decompress(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                            uint32_t offset, bool complete_short, qzcompress_content_check* check)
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
        return Inflate(input, length, output, expected_size, offset, complete_short, check);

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

    size_t in_size = 0;
    size_t out_size = 0;
    qzlzham::qzlzham_decompress_status status = qzlzham::DECOMP_STATUS_FAILED_INITIALIZING;
    bool out_of_memory = false;
    {
        slot_claim claim;
        qzlzham::qzlzham_decompress_params params;
        params.Init();
        params.dict_size_log2 = dict_log2;
        params.table_update_rate = update_rate;
        params.decompress_flags = qzlzham::DECOMP_FLAG_OUTPUT_UNBUFFERED | qzlzham::DECOMP_FLAG_READ_ZLIB_STREAM;
        qzlzham::qzlzham_decompressor*& state = claim.State();
        state = qzlzham::DecompressReinit(state, &params);
        if (!state) {
            LogError("(lzham_lib_decompress_init failed)\n");
            return false;
        }
        claim.CountDecoding();

        // The header's size is only a claim: the output starts at what the
        // block plausibly holds and grows (decoding again, the unbuffered
        // decoder writing straight into it) while the stream needs more.
        const size_t in_available = available - qzcompress_header::kSize;
        uint64_t room = FirstRoom(kLzhamRoom, uncompressed, in_available);
        bool judged = false;
        for (bool first = true;; first = false) {
            output = vecn<uint8_t>();
            if (!CanAllocate(room)) {
                out_of_memory = true;
                break;
            }
            vecn<uint8_t> attempt(room, vecn<uint8_t>::kUninitialized);
            output.Swap(attempt);
            if (!first && (state = qzlzham::DecompressReinit(state, &params)) == nullptr)
                break;
            in_size = in_available;
            out_size = output.Count();
            status = qzlzham::Decompress(state, h + qzcompress_header::kSize, &in_size, output.Data(), &out_size, true);
            if (status != qzlzham::DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL || room >= uncompressed)
                break;
            // What decoded so far is judged before a larger block is made
            // for the rest.
            if (!Judge(check, judged, output.Data(), out_size)) {
                output.Resize(out_size);
                return false;
            }
            // Guess the whole from the share of the input read so far.
            const double guess = in_size ? double(room) * double(in_available) / double(in_size) * 1.25 : 0.0;
            room = std::min(uncompressed, std::max(2 * room, uint64_t(std::min(guess, double(uncompressed)))));
        }
    }
    if (status == qzlzham::DECOMP_STATUS_SUCCESS && !out_of_memory) {
        output.Resize(out_size);
        if (!complete_short || PadShortStream(output, uncompressed, in_size, kMaxLzhamRatio))
            return true;
        out_of_memory = AllocationFailed();
        status = qzlzham::DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL;
    }
    if (out_of_memory) {
        output.Clear();
        status = qzlzham::DECOMP_STATUS_FAILED_INITIALIZING;
    }
    qzlogargs args;
    args.AddInt(int32_t(status));
    args.AddUInt(uint32_t(in_size));
    args.AddUInt(uint32_t(out_size));
    args.AddUInt(uint32_t(available));
    args.AddUInt(uint32_t(uncompressed));
    LogMessage(true, "qzcompress", "(lzham_lib_decompress failed with status %d (%d %d    %d %d))\n", args);
    return false;
}
