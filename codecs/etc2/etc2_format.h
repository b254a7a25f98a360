#pragma once
// Constants of the ETC2 RGB8 and ETC2 RGBA8 (EAC alpha) block formats.
// Blocks are 4x4 texels stored row-major over the level; inside a block the
// texels are numbered down the columns (texel (x, y) is 4 * x + y), and every
// 64-bit half is read big-endian.
#include <cstdint>

namespace qzetc2 {

constexpr int kBlockDim = 4;               // texels per block side
constexpr int kBlockTexels = 16;           // texels per block
constexpr uint32_t kRgb8BlockBytes = 8;    // one colour block
constexpr uint32_t kRgba8BlockBytes = 16;  // EAC alpha block then colour block
constexpr uint32_t kMaxDimension = 32768;  // largest accepted level side

// Colour block: the diff bit that separates individual from the other modes.
constexpr int kDiffBit = 33;
constexpr int kFlipBit = 32;

// Intensity modifier tables of individual and differential modes: the small
// and large magnitudes (a, b) of each table; a texel index selects
// 0 -> +a, 1 -> +b, 2 -> -a, 3 -> -b.
constexpr int kIntensityTable[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

// T and H mode distances, selected by a 3-bit index.
constexpr int kThDistance[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// EAC alpha modifier tables; the decoded alpha is
// clamp255(base + table[index] * multiplier).
constexpr int kAlphaTable[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// A flat alpha block: multiplier 1, table 13, index 4 (modifier 0). A zero
// multiplier is legal to decode but must not be written.
constexpr int kAlphaFlatTable = 13;
constexpr int kAlphaFlatIndex = 4;

// Bit replication from n-bit fields to 8 bits.
constexpr int Extend4(int c)
{
    return (c << 4) | c;
}
constexpr int Extend5(int c)
{
    return (c << 3) | (c >> 2);
}
constexpr int Extend6(int c)
{
    return (c << 2) | (c >> 4);
}
constexpr int Extend7(int c)
{
    return (c << 1) | (c >> 6);
}
constexpr int Clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace qzetc2
