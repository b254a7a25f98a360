#pragma once
// Block compression: LZHAM blocks behind the engine's 64-byte header, and
// plain zlib streams. Decompress recognises an LZHAM block by its header and
// hands anything else to the zlib decoder, so readers never need to know
// which codec wrote a block. Failures log one line under "qzcompress".
//
// Thread safety: compression and the zlib paths share nothing; LZHAM decoding
// claims one of 16 pooled decoder states for the length of the call (a 17th
// caller spins until one is free).
#include <cstddef>
#include <cstdint>

#include "base/vecn.h"

// The header in front of every LZHAM block, little-endian.
struct qzcompress_header {
    static constexpr uint32_t kSize = 64;
    static constexpr uint32_t kMagic = 0xa810bef4u;
    static constexpr uint64_t kCodecLzham = 0x17f34df32797945cull;
    static constexpr uint32_t kDictSizeLog2 = 21;     // what the engine writes
    static constexpr uint32_t kMaxDictSizeLog2 = 29;  // larger: refused silently
    static constexpr uint32_t kTableUpdateRate = 20;

    uint32_t header_size;        // 64
    uint32_t magic;              // kMagic
    uint64_t uncompressed_size;  // must not be 0
    uint64_t block_size;         // header plus stream; must not be 0
    uint64_t reserved0;
    uint64_t reserved1;
    uint64_t codec_id;  // kCodecLzham
    uint32_t dict_size_log2;
    uint32_t table_update_rate;
    uint32_t reserved2;
    uint32_t reserved3;
};
static_assert(sizeof(qzcompress_header) == qzcompress_header::kSize);

class qzwork_pool;

// An input compressed while its later parts are still being written (a
// texture file whose smaller levels are still being encoded).
struct qzcompress_filling_input {
    // Returns true once input[0 .. end) holds its final bytes; false gives
    // the compression up (CompressLzham then fails without a message: the
    // filler knows why). Called on the compressing thread, with `end`
    // growing to the input's length.
    bool (*ready)(void* context, size_t end) = nullptr;
    void* context = nullptr;
};

// What a decoded block must begin with to be worth decoding whole: a
// document whose first bytes are not a document's is refused there, not
// after gigabytes of them. Before the output grows past the room it
// started with (what the block plausibly holds), its first `bytes` decoded
// bytes are shown to `accept`, once; when it refuses them the decoding
// stops, `refused` is set and the call fails without a message of its own
// (the caller knows what it looked for and says so). Content that fits its
// first room is decoded whole without being shown: the caller judges it
// whole.
struct qzcompress_content_check {
    size_t bytes = 0;
    bool (*accept)(void* context, const uint8_t* first, size_t length) = nullptr;
    void* context = nullptr;
    bool refused = false;
};

struct qzcompress {
    // Sizes that come from files above this are refused rather than allocated;
    // so that every block written can be read back, CompressLzham and
    // Deflate refuse a longer input (logged).
    static constexpr uint64_t kMaxDecodedSize = uint64_t(1) << 31;
    // The most bytes one byte of a stream can decode to: deflate's bound
    // (a 258-byte match in two bits), and a generous one for LZHAM. A size
    // declared beside a stream is held to its stream's own bytes, never to
    // the block around it, which may be padded.
    static constexpr uint64_t kMaxDeflateRatio = 1032;
    static constexpr uint64_t kMaxLzhamRatio = 65536;
    static constexpr uint32_t kDecoderSlots = 16;

    // output := header + LZHAM stream; level index 0-3 = FASTER, DEFAULT,
    // BETTER, UBER (anything else FASTEST). The match search runs on one
    // helper thread, or on as many idle threads of the helper pool (see
    // SetHelperPool) as it can claim, up to kMaxLzhamHelpers; the bytes are
    // the same either way.
    // With `filling`, the input may still be being written: see
    // qzcompress_filling_input; the bytes are the same.
    static bool CompressLzham(const uint8_t* input, size_t length, vecn<uint8_t>& output, int level_index,
                              const qzcompress_filling_input* filling = nullptr);
    // output := zlib stream at level 3, 5, 7 or 9 (index 0, 1, 2, other). Fails
    // when the stream would not be shorter than the input (also when empty).
    static bool Deflate(const uint8_t* input, size_t length, vecn<uint8_t>& output, int level_index);
    // Decodes the block at `offset`: an LZHAM block sizes the output from its
    // header (expected_size unused); anything else is inflated. As for
    // Inflate, a declared size is a limit the output grows towards, and a
    // stream shorter than it is completed with zeros (complete_short) only
    // when a stream of its length could have held that size
    // (kMaxLzhamRatio); otherwise the call fails. With `check`, the first
    // decoded bytes are judged before the rest is decoded.
    static bool Decompress(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                           uint32_t offset, bool complete_short = true, qzcompress_content_check* check = nullptr);
    // Decodes a zlib stream at `offset`. With an expected size the output
    // holds at most that size (a longer stream is cut there); a shorter
    // stream is completed with zeros up to it (complete_short) when its own
    // bytes could have held that size (kMaxDeflateRatio), else the call
    // fails. Without one it is exactly the decoded bytes. An expected size
    // above kMaxDecodedSize is refused. The output grows as the stream
    // yields bytes; memory that cannot be had fails the call and is noted
    // for the job (NoteAllocationFailure) instead of ending the process.
    // With `check`, as for Decompress.
    static bool Inflate(const uint8_t* input, size_t length, vecn<uint8_t>& output, uint32_t expected_size,
                        uint32_t offset, bool complete_short = true, qzcompress_content_check* check = nullptr);
    // Most helper threads one LZHAM compression claims.
    static constexpr uint32_t kMaxLzhamHelpers = 7;
    // The pool whose idle threads LZHAM compressions may claim (null: one
    // helper each). Set by the converter around its run, while no
    // compression runs: not thread safe.
    static void SetHelperPool(qzwork_pool* pool);

    // Logs a message without arguments at error level under "qzcompress".
    static void LogError(const char* message);

    // For tests: how many LZHAM decodes run at this moment.
    static uint32_t GetActiveDecoders();
};
