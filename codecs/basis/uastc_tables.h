#pragma once
// Fixed tables of the UASTC LDR 4x4 block format: the 19 mode layouts, the
// endpoint unquantisation tables, weight values, partition patterns and the
// ETC1 bias deltas of the transcoding hints.
#include <cstdint>

namespace qzbasis {

// Channel layouts of the modes.
enum uastc_channels : uint8_t { kUastcRgb = 3, kUastcRgba = 4, kUastcLa = 2 };

struct uastc_mode_info {
    uint8_t code;         // prefix value (stream bit 0 = its least significant bit)
    uint8_t code_len;     // prefix length in bits
    uint8_t channels;     // uastc_channels
    uint8_t subsets;      // 1..3 (0 for the solid mode)
    uint8_t planes;       // 1 or 2
    uint8_t weight_bits;  // bits per weight (anchor weights one less)
    uint8_t range;        // endpoint range index (7, 8, 11, 12, 13, 18, 19, 20)
    uint8_t has_h1;       // BC1 hint 1 present
    uint8_t has_bias;     // ETC1 bias present
    uint8_t has_etc2;     // ETC2 alpha hint byte present
    uint8_t part_bits;    // partition number bits (0, 4 or 5)
    uint8_t has_compsel;  // 2-bit plane-1 component selector
};

constexpr uint32_t kUastcModeCount = 19;
constexpr uint32_t kUastcSolidMode = 8;
constexpr uint8_t kUastcReservedCode = 0x45;  // 7-bit reserved prefix
constexpr uint8_t kUastcReservedLen = 7;

constexpr uastc_mode_info kUastcModes[kUastcModeCount] = {
    // code  len ch sub pl wb range h1 bias e2 part sel
    {0x01, 4, kUastcRgb, 1, 1, 4, 19, 1, 1, 0, 0, 0},   // 0
    {0x35, 6, kUastcRgb, 1, 1, 2, 20, 1, 1, 0, 0, 0},   // 1
    {0x1D, 5, kUastcRgb, 2, 1, 3, 8, 1, 1, 0, 5, 0},    // 2
    {0x03, 5, kUastcRgb, 3, 1, 2, 7, 1, 1, 0, 4, 0},    // 3
    {0x13, 5, kUastcRgb, 2, 1, 2, 12, 1, 1, 0, 5, 0},   // 4
    {0x0B, 5, kUastcRgb, 1, 1, 3, 20, 1, 1, 0, 0, 0},   // 5
    {0x1B, 5, kUastcRgb, 1, 2, 2, 18, 1, 1, 0, 0, 1},   // 6
    {0x07, 5, kUastcRgb, 2, 1, 2, 12, 1, 1, 0, 5, 0},   // 7
    {0x17, 5, kUastcRgba, 0, 0, 0, 20, 0, 0, 0, 0, 0},  // 8 solid colour
    {0x0F, 5, kUastcRgba, 2, 1, 2, 8, 1, 1, 1, 5, 0},   // 9
    {0x02, 3, kUastcRgba, 1, 1, 4, 13, 0, 0, 1, 0, 0},  // 10
    {0x00, 2, kUastcRgba, 1, 2, 2, 13, 0, 0, 1, 0, 1},  // 11
    {0x06, 3, kUastcRgba, 1, 1, 3, 19, 0, 0, 1, 0, 0},  // 12
    {0x1F, 5, kUastcRgba, 1, 2, 1, 20, 1, 1, 1, 0, 1},  // 13
    {0x0D, 5, kUastcRgba, 1, 1, 2, 20, 1, 1, 1, 0, 0},  // 14
    {0x05, 7, kUastcLa, 1, 1, 4, 20, 1, 1, 1, 0, 0},    // 15
    {0x15, 6, kUastcLa, 2, 1, 2, 20, 1, 1, 1, 5, 0},    // 16
    {0x25, 6, kUastcLa, 1, 2, 2, 20, 1, 1, 1, 0, 0},    // 17
    {0x09, 4, kUastcRgb, 1, 1, 5, 11, 1, 1, 0, 0, 0},   // 18
};

// Endpoint ranges: number of levels, low bits, and whether a trit (3) or a
// quint (5) digit sits above the low bits (1 for bits only).
struct uastc_range_info {
    uint16_t levels;
    uint8_t low_bits;
    uint8_t digit;
};
constexpr uastc_range_info UastcRange(int range)
{
    switch (range) {
        case 7:
            return {12, 2, 3};
        case 8:
            return {16, 4, 1};
        case 11:
            return {32, 5, 1};
        case 12:
            return {40, 3, 5};
        case 13:
            return {48, 4, 3};
        case 18:
            return {160, 5, 5};
        case 19:
            return {192, 6, 3};
        default:
            return {256, 8, 1};
    }
}

// Unquantised 8-bit value of every encoded endpoint value of the trit and
// quint ranges (ASTC colour unquantisation); bits-only ranges replicate bits.
constexpr uint8_t kUnquant7[12] = {0, 255, 69, 186, 23, 232, 92, 163, 46, 209, 116, 139};
constexpr uint8_t kUnquant12[40] = {0,   255, 32,  223, 65, 190, 97, 158, 6,   249, 39,  216, 71, 184,
                                    104, 151, 13,  242, 45, 210, 78, 177, 110, 145, 19,  236, 52, 203,
                                    84,  171, 117, 138, 26, 229, 58, 197, 91,  164, 123, 132};
constexpr uint8_t kUnquant13[48] = {0,  255, 16, 239, 32, 223, 48, 207, 65, 190, 81, 174, 97,  158, 113, 142,
                                    5,  250, 21, 234, 38, 217, 54, 201, 70, 185, 86, 169, 103, 152, 119, 136,
                                    11, 244, 27, 228, 43, 212, 59, 196, 76, 179, 92, 163, 108, 147, 124, 131};
constexpr uint8_t kUnquant18[160] = {
    0,   255, 8,   247, 16,  239, 24,  231, 32,  223, 40,  215, 48,  207, 56,  199, 64,  191, 72,  183, 80,  175, 88,
    167, 96,  159, 104, 151, 112, 143, 120, 135, 1,   254, 9,   246, 17,  238, 25,  230, 33,  222, 41,  214, 49,  206,
    57,  198, 65,  190, 73,  182, 81,  174, 89,  166, 97,  158, 105, 150, 113, 142, 121, 134, 3,   252, 11,  244, 19,
    236, 27,  228, 35,  220, 43,  212, 51,  204, 59,  196, 67,  188, 75,  180, 83,  172, 91,  164, 99,  156, 107, 148,
    115, 140, 123, 132, 4,   251, 12,  243, 20,  235, 28,  227, 36,  219, 44,  211, 52,  203, 60,  195, 68,  187, 76,
    179, 84,  171, 92,  163, 100, 155, 108, 147, 116, 139, 124, 131, 6,   249, 14,  241, 22,  233, 30,  225, 38,  217,
    46,  209, 54,  201, 62,  193, 70,  185, 78,  177, 86,  169, 94,  161, 102, 153, 110, 145, 118, 137, 126, 129};
constexpr uint8_t kUnquant19[192] = {
    0,  255, 4,   251, 8,   247, 12,  243, 16,  239, 20,  235, 24,  231, 28,  227, 32,  223, 36,  219, 40, 215,
    44, 211, 48,  207, 52,  203, 56,  199, 60,  195, 64,  191, 68,  187, 72,  183, 76,  179, 80,  175, 84, 171,
    88, 167, 92,  163, 96,  159, 100, 155, 104, 151, 108, 147, 112, 143, 116, 139, 120, 135, 124, 131, 1,  254,
    5,  250, 9,   246, 13,  242, 17,  238, 21,  234, 25,  230, 29,  226, 33,  222, 37,  218, 41,  214, 45, 210,
    49, 206, 53,  202, 57,  198, 61,  194, 65,  190, 69,  186, 73,  182, 77,  178, 81,  174, 85,  170, 89, 166,
    93, 162, 97,  158, 101, 154, 105, 150, 109, 146, 113, 142, 117, 138, 121, 134, 125, 130, 2,   253, 6,  249,
    10, 245, 14,  241, 18,  237, 22,  233, 26,  229, 30,  225, 34,  221, 38,  217, 42,  213, 46,  209, 50, 205,
    54, 201, 58,  197, 62,  193, 66,  189, 70,  185, 74,  181, 78,  177, 82,  173, 86,  169, 90,  165, 94, 161,
    98, 157, 102, 153, 106, 149, 110, 145, 114, 141, 118, 137, 122, 133, 126, 129};

// 8-bit value of encoded endpoint value e in `range` (e below the level count).
constexpr uint8_t UastcUnquant(int range, uint32_t e)
{
    switch (range) {
        case 7:
            return kUnquant7[e];
        case 8:
            return static_cast<uint8_t>(e * 17);
        case 11:
            return static_cast<uint8_t>((e << 3) | (e >> 2));
        case 12:
            return kUnquant12[e];
        case 13:
            return kUnquant13[e];
        case 18:
            return kUnquant18[e];
        case 19:
            return kUnquant19[e];
        default:
            return static_cast<uint8_t>(e);
    }
}

// Interpolation weights out of 64, per weight bit count 1..5.
constexpr uint8_t kUastcWeights1[2] = {0, 64};
constexpr uint8_t kUastcWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kUastcWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kUastcWeights4[16] = {0, 4, 8, 12, 17, 21, 25, 29, 35, 39, 43, 47, 52, 56, 60, 64};
constexpr uint8_t kUastcWeights5[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
                                        34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
constexpr const uint8_t* UastcWeightTable(int bits)
{
    return bits == 1   ? kUastcWeights1
           : bits == 2 ? kUastcWeights2
           : bits == 3 ? kUastcWeights3
           : bits == 4 ? kUastcWeights4
                       : kUastcWeights5;
}

// Partition patterns: subset of each pixel in raster order (row strings).
constexpr uint32_t kUastcPart2Count = 30;
constexpr uint32_t kUastcPart3Count = 11;
constexpr uint32_t kUastcPart2m7Count = 19;
constexpr const char* kUastcPart2[kUastcPart2Count] = {
    "0011001100110011", "0001000100010001", "1000100010001000", "0001001100110111", "1111111011101100",
    "0011011101111111", "1110110010000000", "1111111011001000", "0000000000010011", "1100100000000000",
    "0000000101111111", "1111111111101000", "1110100000000000", "1111111100000000", "0000111111111111",
    "1111111111110000", "1000111011111111", "1111111101110001", "0111001100010000", "0011000100000000",
    "0000100011001110", "1111111101110011", "1000110011001110", "0011000100010000", "1111011101110011",
    "0110011001100110", "1111000000001111", "1010101010101010", "1111000011110000", "1001001101101100"};
constexpr const char* kUastcPart3[kUastcPart3Count] = {"0000000011221122", "1111111100002222", "1111000000002222",
                                                       "1111222200000000", "1120112011201120", "0112011201120112",
                                                       "0211021102110211", "2000200021112111", "2012201220122012",
                                                       "1111000022221111", "0022001100110022"};
constexpr const char* kUastcPart2m7[kUastcPart2m7Count] = {
    "0000111100000000", "0010001000100010", "1100110010000000", "0000000100110011", "1111111100001111",
    "0100010001000100", "0001001111111111", "0111001100110011", "1100000000111100", "0111011100000000",
    "0000000011101110", "1100000000001100", "0111001100000000", "0000000111111111", "1111111111110110",
    "1100110011001000", "1111111110001000", "0011011011001000", "1111011100000000"};

// ETC1 bias deltas: [bias][sub-block][R, G, B].
constexpr int8_t kUastcEtc1Bias[32][2][3] = {
    {{-1, -1, -1}, {-1, -1, -1}}, {{0, -1, -1}, {0, -1, -1}}, {{-1, 0, 0}, {0, 0, 0}},      {{-1, 0, -1}, {-1, 0, -1}},
    {{0, 0, -1}, {0, 0, -1}},     {{0, -1, 0}, {0, 0, 0}},    {{0, 0, -1}, {0, 0, 0}},      {{1, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 1}},       {{-1, -1, 0}, {-1, -1, 0}}, {{-2, -2, -2}, {-2, -2, -2}}, {{0, 1, 0}, {0, 0, 0}},
    {{-1, 0, 0}, {-1, 0, 0}},     {{0, 0, 0}, {0, 0, 0}},     {{1, 0, 0}, {1, 0, 0}},       {{0, 0, 1}, {0, 0, 0}},
    {{0, 1, 0}, {0, 1, 0}},       {{1, 1, 0}, {1, 1, 0}},     {{0, 0, 0}, {-1, 0, 0}},      {{0, 0, 0}, {0, -1, 0}},
    {{0, 0, 0}, {0, 0, -1}},      {{0, 0, 0}, {1, 0, 0}},     {{0, 0, 1}, {0, 0, 1}},       {{1, 0, 1}, {1, 0, 1}},
    {{0, 0, 0}, {0, 1, 0}},       {{0, 1, 1}, {0, 1, 1}},     {{1, 1, 1}, {1, 1, 1}},       {{-1, -1, -1}, {0, 0, 0}},
    {{1, 1, 1}, {-1, -1, -1}},    {{0, 0, 0}, {1, 1, 1}},     {{0, 0, 0}, {-1, -1, -1}},    {{1, 1, 1}, {0, 0, 0}}};
constexpr int kUastcNoBias = 13;

}  // namespace qzbasis
