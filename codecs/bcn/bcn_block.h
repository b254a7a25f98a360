#pragma once
// Encoders of single 4x4 blocks, used by EncodeLevel and by the tests.
//
// Texels are given row-major (texel t = 4*y + x). Bit t of valid_mask says
// texel t lies inside the image; only those texels steer the fit and the
// error. Texels outside should hold a copy of a nearby inside texel so that
// the code they get is harmless; their decoded value is undefined anyway.
// valid_mask must have at least one bit set.
#include <cstdint>

namespace qzbcn {

// Four-colour BC1 colour block (also the colour half of BC3) from 16 RGB
// triples: color0 > color1, or color0 == color1 with every code 0.
// Minimises the squared RGB error against a decoder that expands endpoints
// by bit replication and truncates the interpolated thirds.
void EncodeColourBlock(const uint8_t rgb[16][3], uint32_t valid_mask, uint8_t out[8]);

// The same with a say in the vector kernels: allow_avx2 false keeps to the
// SSE2 ones where the processor has AVX2. Both write the same bytes (the
// kernels compute exactly); this exists so that the tests can hold them to it.
void EncodeColourBlockWith(const uint8_t rgb[16][3], uint32_t valid_mask, bool allow_avx2, uint8_t out[8]);

// BC4 block (also the alpha half of BC3 and each half of BC5) from 16 values.
// Tries the 8-value and the 6-value palettes and keeps the smaller squared
// error against a decoder that truncates the interpolated values.
void EncodeChannelBlock(const uint8_t values[16], uint32_t valid_mask, uint8_t out[8]);

}  // namespace qzbcn
