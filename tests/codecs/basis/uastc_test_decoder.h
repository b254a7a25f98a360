#pragma once
// A UASTC LDR 4x4 decoder written for the tests alone, apart from the
// encoder's own packing code, so that the two cannot share a mistake.
#include "codecs/basis/basis_container.h"

#include <cstdint>
#include <vector>

namespace qzbasistest {

// What the decoder saw in a block, for the checks on hint and layout rules.
struct uastc_block_view {
    int mode = -1;
    uint32_t used_bits = 0;  // bits the mode defines; the rest must be zero
    int etc1_flip = 0;
    int etc1_diff = 0;
    int etc1_inten0 = 0, etc1_inten1 = 0;
    int etc1_bias = -1;  // -1 when the mode has no bias field
    int solid_inten = 0, solid_sel = 0;
    int solid_r5 = 0, solid_g5 = 0, solid_b5 = 0;
    int etc2_hint = -1;  // -1 when the mode has none
    int partition = -1;
    bool groups_valid = true;  // every trit/quint group below 3^k / 5^k
};

// Decodes one 16-byte block to 16 RGBA pixels. False for the reserved mode
// or an out-of-range partition number.
bool DecodeUastcBlock(const uint8_t* block, uint8_t* rgba, uastc_block_view* view = nullptr);

// Decodes a whole UASTC slice of a file to width x height RGBA pixels.
bool DecodeUastcSlice(const std::vector<uint8_t>& file, const qzbasis::slice_desc& s, std::vector<uint8_t>& rgba);

}  // namespace qzbasistest
