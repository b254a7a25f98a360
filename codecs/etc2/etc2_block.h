#pragma once
// Block-level encoders shared by the level driver (internal to the codec).
// Texels are held in block order (texel (x, y) at 4 * x + y) as 0..255 ints.
#include <cstdint>

#include "codecs/etc2/etc2_format.h"

namespace qzetc2 {

// One block's colour texels and how much each texel's error counts.
struct ColourBlock {
    int r[kBlockTexels];
    int g[kBlockTexels];
    int b[kBlockTexels];
    int w[kBlockTexels];  // error weight 0..254 (0: outside the level);
                          // all 1 when !weighted
    bool weighted;
    int search;  // 0: no refinement, 1: default, 2: wider search
};

// A candidate colour block: the 64-bit word (bit 63 is the MSB of byte 0)
// and its weighted squared RGB error.
struct Candidate {
    uint64_t bits;
    int64_t error;
};

// Each mode family replaces *best when it finds a lower error. Not every
// family may beat *best; start from error INT64_MAX to force a result.
void TryIndividualDifferential(const ColourBlock& block, Candidate* best);
// For a block of one colour only (else false, *best untouched): the best
// differential block with one base and one modifier for all texels.
bool TryFlatColour(const ColourBlock& block, Candidate* best);
void TryPlanar(const ColourBlock& block, Candidate* best);
// wide: try every split of the texels along their principal axis and
// step each colour channel, for blocks the other modes fit badly.
void TryTAndH(const ColourBlock& block, bool wide, Candidate* best);

// The best colour block over all five modes.
Candidate EncodeColourBlock(const ColourBlock& block);

// The EAC alpha block for 16 alpha values in block order.
uint64_t EncodeAlphaBlock(const uint8_t alpha[kBlockTexels]);

// Squared RGB error of texel i against a colour (unweighted).
inline int TexelError(const ColourBlock& block, int i, int r, int g, int b)
{
    const int dr = block.r[i] - r, dg = block.g[i] - g, db = block.b[i] - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace qzetc2
