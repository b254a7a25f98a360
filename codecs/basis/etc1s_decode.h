#pragma once
// ETC1S reader: the codebooks and tables of a file and its slices decoded to
// RGBA pixels, with every index and run checked.
#include "codecs/basis/basis_container.h"
#include "codecs/basis/etc1s_huffman.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qzbasis {

struct etc1s_endpoint {
    uint8_t r = 0, g = 0, b = 0;  // 5-bit base colour
    uint8_t table = 0;            // intensity table 0..7
};

struct etc1s_codebooks {
    std::vector<etc1s_endpoint> endpoints;
    std::vector<std::array<uint8_t, 4>> selectors;  // byte r = row r, pixel x at bits 2x..2x+1
    huffman_decoder predictor, endpoint_delta, selector, selector_run;
    uint32_t history_size = 0;
    bool grayscale = false;
};

// Reads the endpoint and selector codebooks and the tables section of a
// file ReadContainer accepted. Returns kOk or a negative code.
int ReadEtc1sCodebooks(const std::vector<uint8_t>& file, const file_info& info, etc1s_codebooks& out);

// Decodes slice `index` to width x height RGBA pixels (alpha 255). When
// `blocks` is given it receives each block's endpoint and selector indices,
// raster order, as pairs. Returns kOk or a negative code.
int DecodeEtc1sSlice(const std::vector<uint8_t>& file, const file_info& info, const etc1s_codebooks& cb, uint32_t index,
                     std::vector<uint8_t>& rgba, std::vector<std::pair<uint32_t, uint32_t>>* blocks = nullptr);

// Image 0, `level`, as the transcoder's RGBA output: colour slice, with
// alpha taken from the green channel of the alpha slice when there is one.
int DecodeEtc1sFile(const std::vector<uint8_t>& file, const file_info& info, uint32_t level,
                    std::vector<uint8_t>& rgba);

// The ETC1 block (8 bytes) a block of this endpoint and selector entry
// transcodes to; the reference writer's informational slice CRC covers these.
void MakeEtc1Block(const etc1s_endpoint& e, const std::array<uint8_t, 4>& sel, uint8_t* out);

}  // namespace qzbasis
