#pragma once
// Layouts of the two older texture inputs: ".qzt" files and DXT ".dds"
// files. All numbers are little-endian.
#include <cstdint>

namespace qzqzt {
constexpr uint32_t kMagic = 12345;
constexpr uint64_t kHeaderBytes = 32;
constexpr uint64_t kOffsetMagic = 0;
constexpr uint64_t kOffsetFormat = 4;
constexpr uint64_t kOffsetWidth = 8;
constexpr uint64_t kOffsetHeight = 12;
constexpr uint64_t kOffsetHeaderSize = 20;  // payload length = file size - this
constexpr uint64_t kOffsetSeed = 24;        // 0: payload stored plain
constexpr uint64_t kOffsetCheck = 28;
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
// Source format codes.
constexpr int32_t kFormatR = 1;
constexpr int32_t kFormatRg = 2;
constexpr int32_t kFormatRgb = 3;  // 3-byte pixels, widened to RGBA on read
constexpr int32_t kFormatRgba = 4;
constexpr int32_t kFormatDxt1 = 12;
constexpr int32_t kFormatDxt3 = 13;
constexpr int32_t kFormatDxt5 = 14;
constexpr int32_t kFormatDxt1Alpha = 18;
constexpr int32_t kFormatRgtc2 = 26;
constexpr int32_t kFormatRgtc1 = 27;
}  // namespace qzqzt

namespace qzdds {
constexpr uint64_t kHeaderBytes = 128;  // "DDS " and the 124-byte header
constexpr uint64_t kOffsetFlags = 8;
constexpr uint64_t kOffsetHeight = 12;
constexpr uint64_t kOffsetWidth = 16;
constexpr uint64_t kOffsetDepth = 24;
constexpr uint64_t kOffsetMipMapCount = 28;
constexpr uint64_t kOffsetPixelFlags = 80;
constexpr uint64_t kOffsetFourCc = 84;
constexpr uint64_t kOffsetRgbBitCount = 88;
constexpr uint64_t kOffsetCaps2 = 112;
constexpr uint64_t kOffsetDxgiFormat = 128;  // first word of the DX10 header
constexpr uint32_t kFlagDepth = 0x800000;
constexpr uint32_t kPixelFlagFourCc = 4;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint64_t kDxt1BlockBytes = 8;
constexpr uint64_t kDxt35BlockBytes = 16;
}  // namespace qzdds

// Largest file, level or texture size either reader accepts.
constexpr uint64_t kLegacyMaxBytes = uint64_t{1} << 31;
