#pragma once
// The stream decoder core: decodes a whole stream from one input buffer into
// one output buffer of fixed capacity. The public Decompress entry points
// wrap it.
#include <cstddef>
#include <cstdint>

#include "codecs/lzham/lzham.h"
#include "codecs/lzham/lzham_model.h"

namespace qzlzham::detail {

struct DecodeConfig {
    uint32_t dict_log2 = 21;
    RateConfig rate{2048, 384};
    bool zlib_wrapper = true;
    const uint8_t* seed = nullptr;  // preset dictionary, already at out[0 .. seed_len)
    size_t seed_len = 0;
};

struct DecodeResult {
    qzlzham_decompress_status status = DECOMP_STATUS_FAILED_INITIALIZING;
    size_t in_consumed = 0;   // bytes of input read up to the end of the stream
    size_t out_produced = 0;  // bytes written after the preset dictionary
    uint32_t adler = 1;
};

// Decodes in[0 .. in_len) into out[seed_len .. capacity). out[0 .. seed_len)
// must hold the preset dictionary (if any). model is scratch state (large;
// kept by the caller so that it can be reused).
DecodeResult DecodeStream(const DecodeConfig& config, Model& model, const uint8_t* in, size_t in_len, uint8_t* out,
                          size_t capacity);

}  // namespace qzlzham::detail
