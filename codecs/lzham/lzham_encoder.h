#pragma once
// The stream encoder core: turns a whole input buffer into a complete
// stream. The public Compress entry points wrap it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/lzham/lzham.h"
#include "codecs/lzham/lzham_model.h"

namespace qzlzham::detail {

struct EncodeConfig {
    uint32_t dict_log2 = 21;
    RateConfig rate{2048, 384};
    qzlzham_compress_level level = COMP_LEVEL_UBER;
    bool zlib_wrapper = true;
    bool rate_resets = true;  // may emit table-rate resets at block starts
    bool extreme = false;     // deeper match search
    // Threads that search matches beside the caller (price-driven levels);
    // the bytes never depend on it.
    uint32_t helper_threads = 0;
    // Asked between blocks for more helpers (may be null); see
    // SetCompressHelperClaim.
    qzlzham_helper_claim claim_helpers = nullptr;
    void* claim_context = nullptr;
    // Asked before input past what it last said is read (may be null); see
    // SetCompressInputReady.
    qzlzham_input_ready input_ready = nullptr;
    void* input_context = nullptr;
};

// Largest input one stream may hold.
constexpr size_t kMaxEncodeInput = 0xFFFFFFF0u;

// Appends the stream for data[0 .. size) to out, and sets *adler (when
// given) to the input's Adler-32. False when memory runs out or the input
// is larger than kMaxEncodeInput.
bool EncodeStream(const EncodeConfig& config, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                  uint32_t* adler = nullptr);

}  // namespace qzlzham::detail
