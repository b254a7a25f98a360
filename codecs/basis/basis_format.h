#pragma once
// Constants of the .basis container (version 0x13) and of the block formats
// it carries. Every number a reader or writer compares against lives here.
#include <cstdint>

namespace qzbasis {

// --- File header -----------------------------------------------------------
constexpr uint16_t kSignature = 0x4273;  // bytes "sB"
constexpr uint16_t kVersion = 0x13;      // the only version readers accept
constexpr uint32_t kHeaderSize = 77;     // fixed header length in bytes
constexpr uint32_t kHeaderCrcStart = 8;  // header CRC covers bytes 8..76
constexpr uint32_t kSliceDescSize = 23;  // bytes per slice descriptor

// Header field offsets (all little-endian, unaligned).
constexpr uint32_t kOffSignature = 0;
constexpr uint32_t kOffVersion = 2;
constexpr uint32_t kOffHeaderSize = 4;
constexpr uint32_t kOffHeaderCrc = 6;
constexpr uint32_t kOffDataSize = 8;
constexpr uint32_t kOffDataCrc = 12;
constexpr uint32_t kOffTotalSlices = 14;  // 24 bits
constexpr uint32_t kOffTotalImages = 17;  // 24 bits
constexpr uint32_t kOffTexFormat = 20;
constexpr uint32_t kOffFlags = 21;  // 16 bits
constexpr uint32_t kOffTexType = 23;
constexpr uint32_t kOffUsPerFrame = 24;  // 24 bits
constexpr uint32_t kOffReserved = 27;
constexpr uint32_t kOffUserData0 = 31;
constexpr uint32_t kOffUserData1 = 35;
constexpr uint32_t kOffTotalEndpoints = 39;  // 16 bits
constexpr uint32_t kOffEndpointCbOffset = 41;
constexpr uint32_t kOffEndpointCbSize = 45;  // 24 bits
constexpr uint32_t kOffTotalSelectors = 48;  // 16 bits
constexpr uint32_t kOffSelectorCbOffset = 50;
constexpr uint32_t kOffSelectorCbSize = 54;  // 24 bits
constexpr uint32_t kOffTablesOffset = 57;
constexpr uint32_t kOffTablesSize = 61;
constexpr uint32_t kOffSliceDescOffset = 65;
constexpr uint32_t kOffExtendedOffset = 69;
constexpr uint32_t kOffExtendedSize = 73;

// Header flags.
constexpr uint16_t kFlagEtc1s = 0x01;           // set exactly when the format is ETC1S
constexpr uint16_t kFlagYFlipped = 0x02;        // informational only
constexpr uint16_t kFlagHasAlphaSlices = 0x04;  // ETC1S: an alpha slice follows every colour slice
constexpr uint16_t kFlagGlobalCodebook = 0x08;  // codebooks in another file: never written, rejected
constexpr uint16_t kFlagSrgb = 0x10;            // colour data is sRGB
constexpr uint16_t kKnownFlags = 0x1F;

// Slice descriptor field offsets.
constexpr uint32_t kSliceOffImage = 0;  // 24 bits
constexpr uint32_t kSliceOffLevel = 3;
constexpr uint32_t kSliceOffFlags = 4;
constexpr uint32_t kSliceOffWidth = 5;
constexpr uint32_t kSliceOffHeight = 7;
constexpr uint32_t kSliceOffBlocksX = 9;
constexpr uint32_t kSliceOffBlocksY = 11;
constexpr uint32_t kSliceOffFileOffset = 13;
constexpr uint32_t kSliceOffFileSize = 17;
constexpr uint32_t kSliceOffCrc = 21;

constexpr uint8_t kSliceFlagHasAlpha = 0x01;  // ETC1S: alpha slice; others: image has alpha
constexpr uint8_t kSliceFlagIFrame = 0x02;    // video only

// Texture formats (header offset 20).
constexpr uint8_t kTexFormatEtc1s = 0;
constexpr uint8_t kTexFormatUastc4x4 = 1;
constexpr uint8_t kTexFormatAstc4x4 = 19;
constexpr uint8_t kTexFormatAstc5x5 = 21;
constexpr uint8_t kTexFormatAstc6x6 = 23;
constexpr uint8_t kTexFormatAstc8x8 = 28;
constexpr uint8_t kTexFormatAstcFirst = 19;
constexpr uint8_t kTexFormatAstcLast = 32;
constexpr uint8_t kTexFormatCount = 34;  // formats at or above are rejected

// Texture types (header offset 23).
constexpr uint8_t kTexType2D = 0;
constexpr uint8_t kTexTypeVideo = 3;  // changes ETC1S decoding: never written
constexpr uint8_t kTexTypeCount = 5;

// --- Limits ----------------------------------------------------------------
constexpr uint32_t kMaxDimension = 16384;  // per slice, in pixels
constexpr uint32_t kMaxLevels = 16;        // per image
constexpr uint32_t kMax24 = 0xFFFFFF;      // largest value of a 24-bit field
constexpr uint32_t kBlockBytes = 16;       // UASTC and ASTC block size

// Block width and height of an ASTC texture format 19..32 (0 for others).
struct astc_dims {
    uint8_t w, h;
};
constexpr astc_dims kAstcDims[14] = {{4, 4},  {5, 4},  {5, 5}, {6, 5},  {6, 6},   {8, 5},   {8, 6},
                                     {10, 5}, {10, 6}, {8, 8}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// --- ETC1S ------------------------------------------------------------------
constexpr uint32_t kEtc1sMaxCodebook = 16128;  // endpoint/selector entries
constexpr uint32_t kHuffMaxSymbols = 16383;    // 14-bit symbol count
constexpr uint32_t kHuffMaxCodeLen = 16;
constexpr uint32_t kHuffMaxLenCodeLen = 7;  // code-length alphabet limit
constexpr uint32_t kHuffLenAlphabet = 21;
constexpr uint32_t kEtc1sHistorySize = 64;  // selector history entries written
constexpr uint32_t kEtc1sPredRepeat = 256;  // predictor symbol: repeat the last group
constexpr uint32_t kEtc1sPredSymbols = 257;
constexpr uint32_t kEtc1sRunSymbols = 64;
constexpr uint32_t kEtc1sRunEscape = 63;
constexpr uint32_t kEtc1sMinRun = 3;

// Order in which code lengths of the code-length alphabet are stored.
constexpr uint8_t kHuffLenOrder[kHuffLenAlphabet] = {17, 18, 19, 20, 0,  8, 7,  9, 6,  10, 5,
                                                     11, 4,  12, 3,  13, 2, 14, 1, 15, 16};

// ETC1 intensity modifiers in ETC1S selector order (-large, -small, +small, +large).
constexpr int kEtc1Modifiers[8][4] = {{-8, -2, 2, 8},       {-17, -5, 5, 17},    {-29, -9, 9, 29},
                                      {-42, -13, 13, 42},   {-60, -18, 18, 60},  {-80, -24, 24, 80},
                                      {-106, -33, 33, 106}, {-183, -47, 47, 183}};

// EAC alpha modifier tables (ETC2 alpha hint of UASTC blocks).
constexpr int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

}  // namespace qzbasis
