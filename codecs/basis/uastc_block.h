#pragma once
// The logical content of a UASTC LDR 4x4 block (mode, hints, encoded
// endpoint values, weights), its 128-bit packing and its pixel decode.
#include <cstdint>

namespace qzbasis {

struct uastc_block {
    uint8_t mode = 0;
    // Transcoding hints.
    uint8_t bc1_h0 = 0, bc1_h1 = 0;
    uint8_t etc1_flip = 0, etc1_diff = 1, etc1_inten0 = 2, etc1_inten1 = 2;
    uint8_t etc1_bias = 13;
    uint8_t etc2_hint = 0x1D;
    uint8_t partition = 0;
    uint8_t compsel = 0;          // plane-1 channel of modes 6, 11, 13
    uint8_t endpoints[18] = {};   // encoded values, subset by subset, channel by channel, low then high
    uint8_t weights[16][2] = {};  // per pixel and plane
    // Solid mode (8): colour and its ETC1 hints.
    uint8_t solid[4] = {};
    uint8_t solid_diff = 1, solid_inten = 0, solid_sel = 0;
    uint8_t solid_etc1[3] = {};
};

// Subset of every pixel for a mode and partition number (all 0 for
// single-subset modes); the caller keeps the partition within its table.
const uint8_t* UastcSubsets(int mode, int partition);
// Anchor pixel of every subset of that pattern.
const uint8_t* UastcAnchors(int mode, int partition);
// Partition count of the pattern table a mode uses (1 when it has none).
int UastcPartitionCount(int mode);

// Packs the block into 16 bytes. The anchor weights must already fit in one
// bit less than the others (see NormaliseUastcAnchors).
void PackUastcBlock(const uastc_block& b, uint8_t* out);

// Flips the weights of every subset/plane whose anchor weight has its top
// bit set, swapping the endpoints it drives; the decoded pixels are unchanged.
void NormaliseUastcAnchors(uastc_block& b);

// Decodes the logical block to 16 RGBA pixels, as the transcoder does.
void DecodeUastcLogical(const uastc_block& b, uint8_t* rgba);

// Reads a packed block back. False for the reserved mode, a partition
// number outside its table or a trit/quint group out of range.
bool UnpackUastcBlock(const uint8_t* in, uastc_block& b);

// Unpack and decode in one step; false as UnpackUastcBlock.
bool DecodeUastcBlockBytes(const uint8_t* in, uint8_t* rgba);

}  // namespace qzbasis
