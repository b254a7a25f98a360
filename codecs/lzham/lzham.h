#pragma once
// LZHAM 1.0 compatible stream codec (zlib-framed or bare streams).
//
// The compressor and decompressor speak the LZHAM 1.0 stream format, so
// streams written here are read by any LZHAM 1.0 decoder and the other way
// round. The calls are shaped like the usual init / process / deinit
// interface: a state is created from a params struct, fed with
// (buffer, in/out byte counts) calls until a status >= SUCCESS comes back,
// and released. Library-shaped: nothing is logged; callers turn the status
// into a message with the *StatusString functions.
//
// Thread safety: a state is used by one thread at a time; distinct states
// share nothing and may run on any threads at once. All functions are
// noexcept: a failed allocation becomes a failure status.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzlzham {

// ---------------------------------------------------------------- limits ---

// Smallest and largest history window the format defines, as log2 bytes.
constexpr uint32_t kMinDictSizeLog2 = 15;
constexpr uint32_t kMaxDictSizeLog2 = 29;
// Table update rates; 0 selects kDefaultTableUpdateRate, rates above
// kMaxTableUpdateRate are treated as kMaxTableUpdateRate.
constexpr uint32_t kMinTableUpdateRate = 1;
constexpr uint32_t kMaxTableUpdateRate = 20;
constexpr uint32_t kDefaultTableUpdateRate = 8;
// Most helper threads one compressor starts; larger requests are capped.
constexpr uint32_t kMaxHelperThreads = 64;

// ----------------------------------------------------------- compression ---

enum qzlzham_compress_level : uint32_t {
    COMP_LEVEL_FASTEST = 0,  // greedy parse, shallow match search
    COMP_LEVEL_FASTER = 1,   // lazy parse
    COMP_LEVEL_DEFAULT = 2,  // price-driven parse, moderate search
    COMP_LEVEL_BETTER = 3,   // price-driven parse, deeper search
    COMP_LEVEL_UBER = 4,     // price-driven parse, deepest search
};

// compress_flags bits.
constexpr uint32_t COMP_FLAG_EXTREME_PARSING = 0x02;        // accepted; parser effort only
constexpr uint32_t COMP_FLAG_DETERMINISTIC_PARSING = 0x04;  // accepted; output is always deterministic
constexpr uint32_t COMP_FLAG_TRADEOFF_DECOMPRESSION_RATE_FOR_COMP_RATIO = 0x10;  // allows table-rate resets
constexpr uint32_t COMP_FLAG_WRITE_ZLIB_STREAM = 0x20;                           // write the 2-byte zlib-style wrapper

// Laid out so that struct_size is 48 on 64-bit targets, the figure callers
// of the familiar interface pass.
struct qzlzham_compress_params {
    uint32_t struct_size;                // must be sizeof(qzlzham_compress_params)
    uint32_t dict_size_log2;             // kMinDictSizeLog2 .. kMaxDictSizeLog2
    qzlzham_compress_level level;        // COMP_LEVEL_FASTEST .. COMP_LEVEL_UBER
    uint32_t table_update_rate;          // 0 .. 20 (0 = default 8)
    uint32_t max_helper_threads;         // threads searching matches beside the caller (at most kMaxHelperThreads);
                                         // the output never depends on it
    uint32_t compress_flags;             // COMP_FLAG_* bits
    uint32_t num_seed_bytes;             // preset dictionary: must be 0 (not supported by the compressor)
    const void* seed_bytes;              // must be null
    uint32_t table_max_update_interval;  // advanced: with the next, overrides table_update_rate when either is non-zero
    uint32_t table_update_interval_slow_rate;  // advanced

    // Defaults of this project: dict 2^21, UBER, rate 20, flags 0x34.
    void Init();
};

enum qzlzham_compress_status : int32_t {
    COMP_STATUS_NOT_FINISHED = 0,      // progress made, call again
    COMP_STATUS_NEEDS_MORE_INPUT = 1,  // all input taken, caller has not said it was the last
    COMP_STATUS_HAS_MORE_OUTPUT = 2,   // output space ran out while bytes are pending
    COMP_STATUS_SUCCESS = 3,           // stream complete and fully handed out
    COMP_STATUS_FAILED = 4,            // internal failure (e.g. out of memory)
    COMP_STATUS_FAILED_INITIALIZING = 5,
    COMP_STATUS_INVALID_PARAMETER = 6,
};

struct qzlzham_compressor;  // opaque

// Validates params and creates a compressor, or returns null (bad params or
// out of memory). Fails for dict sizes outside 15..29, levels above UBER,
// seed bytes, or a wrong struct_size.
qzlzham_compressor* CompressInit(const qzlzham_compress_params* params) noexcept;

// Feeds input and drains output. The compressor keeps its own copy of all
// input until the end is marked; one stream holds at most 4 GiB - 16 bytes
// (more fails with COMP_STATUS_FAILED). On entry *in_size is the number of input
// bytes available at in (may be 0, in may then be null) and *out_size the room
// at out; on return they hold the bytes consumed and produced. Input is
// taken in full while no_more_input is false; the stream is produced once
// no_more_input is true, in as many calls as the output space needs. Returns
// COMP_STATUS_SUCCESS once the whole stream has been handed out; a status
// above SUCCESS is final. Deterministic: the same input, params and call
// pattern give the same bytes.
qzlzham_compress_status Compress(qzlzham_compressor* state, const uint8_t* in, size_t* in_size, uint8_t* out,
                                 size_t* out_size, bool no_more_input) noexcept;

// Optional, before the stream is produced: `claim` is asked between blocks
// for up to `most` further helper threads and returns how many it grants
// (each held until the stream ends), so that a compression begun while
// every core was busy takes up cores that fall idle later. Null stops the
// asking. The output never depends on it.
using qzlzham_helper_claim = uint32_t (*)(void* context, uint32_t most);
void SetCompressHelperClaim(qzlzham_compressor* state, qzlzham_helper_claim claim, void* context) noexcept;

// Optional, for CompressBuffer on a buffer still being filled (a file whose
// later parts are still being made): before the compressor reads past what
// it has been told is final, it calls `ready(context, end)`, which returns
// true once in[0 .. end) holds its final bytes, or false to abandon the
// stream (CompressBuffer then fails with COMP_STATUS_FAILED). `end` grows
// with each call and is in_len at the last; the compressor asks a few
// blocks ahead of its work, so a filler that keeps ahead never stalls it.
// The output never depends on it. Null stops the asking.
using qzlzham_input_ready = bool (*)(void* context, size_t end);
void SetCompressInputReady(qzlzham_compressor* state, qzlzham_input_ready ready, void* context) noexcept;

// One call on a fresh state, instead of Compress: out := the whole stream
// for in[0 .. in_len), read in place rather than copied (a large input is
// not held twice), with the state's helper claim if one was set. Gives the
// same bytes as Compress with the same input. Fails with
// COMP_STATUS_INVALID_PARAMETER on a state that Compress has been given
// input or a stream. Release the state with CompressDeinit afterwards.
qzlzham_compress_status CompressBuffer(qzlzham_compressor* state, const uint8_t* in, size_t in_len,
                                       std::vector<uint8_t>& out) noexcept;

// Releases the compressor (null is fine); returns the Adler-32 of the data
// taken so far (1 for none).
uint32_t CompressDeinit(qzlzham_compressor* state) noexcept;

// One-call convenience: out := the whole stream for in[0 .. in_len).
qzlzham_compress_status CompressMemory(const qzlzham_compress_params* params, const uint8_t* in, size_t in_len,
                                       std::vector<uint8_t>& out) noexcept;

// --------------------------------------------------------- decompression ---

// decompress_flags bits.
constexpr uint32_t DECOMP_FLAG_OUTPUT_UNBUFFERED = 1;  // whole input, whole output, one call
constexpr uint32_t DECOMP_FLAG_COMPUTE_ADLER32 = 2;    // accepted; the checksum is always verified
constexpr uint32_t DECOMP_FLAG_READ_ZLIB_STREAM = 4;   // expect the 2-byte zlib-style wrapper

// struct_size is 40 on 64-bit targets.
struct qzlzham_decompress_params {
    uint32_t struct_size;                // must be sizeof(qzlzham_decompress_params)
    uint32_t dict_size_log2;             // kMinDictSizeLog2 .. kMaxDictSizeLog2; must match the stream
    uint32_t table_update_rate;          // 0 .. 20 (0 = default 8); must match the stream's encoder
    uint32_t decompress_flags;           // DECOMP_FLAG_* bits
    uint32_t num_seed_bytes;             // preset dictionary size (buffered mode only), <= 2^dict_size_log2
    const void* seed_bytes;              // preset dictionary, or null when num_seed_bytes is 0
    uint32_t table_max_update_interval;  // advanced: with the next, overrides table_update_rate when either is non-zero
    uint32_t table_update_interval_slow_rate;  // advanced

    // Defaults of this project: dict 2^21, rate 20, unbuffered, zlib wrapper.
    void Init();
};

enum qzlzham_decompress_status : int32_t {
    DECOMP_STATUS_NOT_FINISHED = 0,      // progress made; more output may follow
    DECOMP_STATUS_HAS_MORE_OUTPUT = 1,   // output pending but no output space given
    DECOMP_STATUS_NEEDS_MORE_INPUT = 2,  // input taken, end of stream not reached, no_more_input false
    DECOMP_STATUS_SUCCESS = 3,           // end-of-stream block read and checksum verified
    DECOMP_STATUS_FAILED_INITIALIZING = 4,
    DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL = 5,       // output would exceed the caller's buffer or the output limit
    DECOMP_STATUS_FAILED_EXPECTED_MORE_RAW_BYTES = 6,  // input ended inside a raw block
    DECOMP_STATUS_FAILED_BAD_CODE = 7,                 // invalid distance, length or arithmetic state
    DECOMP_STATUS_FAILED_ADLER32 = 8,                  // checksum mismatch
    DECOMP_STATUS_FAILED_BAD_RAW_BLOCK = 9,
    DECOMP_STATUS_FAILED_BAD_COMP_BLOCK_SYNC_CHECK = 10,  // never produced; kept for numbering
    DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER = 11,
    DECOMP_STATUS_FAILED_NEED_SEED_BYTES = 12,
    DECOMP_STATUS_FAILED_BAD_SEED_BYTES = 13,
    DECOMP_STATUS_FAILED_BAD_SYNC_BLOCK = 14,
    DECOMP_STATUS_INVALID_PARAMETER = 15,
    DECOMP_STATUS_FAILED_TRUNCATED_INPUT = 16,  // a needed bit lies beyond the end of the input
    DECOMP_STATUS_FAILED_TRAILING_BYTES = 17,   // bytes follow the end-of-stream block
};

struct qzlzham_decompressor;  // opaque

// Validates params and creates a decompressor, or returns null.
qzlzham_decompressor* DecompressInit(const qzlzham_decompress_params* params) noexcept;

// Re-initialises an existing decompressor for a new stream with new params,
// reusing its memory. Returns state, or null when params are invalid (state
// is then released). A null state behaves like DecompressInit.
qzlzham_decompressor* DecompressReinit(qzlzham_decompressor* state, const qzlzham_decompress_params* params) noexcept;

// Decodes. *in_size / *out_size: bytes available on entry, consumed /
// produced on return.
// Unbuffered mode (DECOMP_FLAG_OUTPUT_UNBUFFERED): the whole stream must be
// given in one call with no_more_input true, and out must have room for the
// whole output; the result is final (SUCCESS or a failure). Seed bytes are
// not available in this mode.
// Buffered mode: input is gathered until no_more_input; the stream is then
// decoded (at most the output limit, see SetDecompressOutputLimit) and handed
// out over as many calls as the output space needs.
// Decoding stops at the end-of-stream block: *in_size then tells how many
// input bytes the stream used, so a caller can judge trailing bytes (the
// one-call DecompressMemory fails on them with
// DECOMP_STATUS_FAILED_TRAILING_BYTES). Damage that changes the output is
// caught by the structure checks or, at the latest, by the checksum; a
// truncated stream always fails. Never reads or writes outside the given
// buffers; in unbuffered mode bytes of out past *out_size may be set to 0.
qzlzham_decompress_status Decompress(qzlzham_decompressor* state, const uint8_t* in, size_t* in_size, uint8_t* out,
                                     size_t* out_size, bool no_more_input) noexcept;

// Caps what buffered mode may decode (default 1 GiB); a stream that would
// decode to more fails with DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL.
void SetDecompressOutputLimit(qzlzham_decompressor* state, size_t limit) noexcept;

// Releases the decompressor (null is fine); returns the Adler-32 of the
// output produced by the last stream.
uint32_t DecompressDeinit(qzlzham_decompressor* state) noexcept;

// One-call convenience on the buffered path: out := the decoded stream,
// bounded by max_output.
qzlzham_decompress_status DecompressMemory(const qzlzham_decompress_params* params, const uint8_t* in, size_t in_len,
                                           std::vector<uint8_t>& out, size_t max_output) noexcept;

// Text for a status ("success", "bad zlib header", ...); never null.
const char* CompressStatusString(qzlzham_compress_status status) noexcept;
const char* DecompressStatusString(qzlzham_decompress_status status) noexcept;

// Adler-32 of data, continuing from adler (start with 1).
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t len) noexcept;

}  // namespace qzlzham
