#pragma once
// Fixed values of the property-file forms.
#include <cstdint>

namespace qz2file_format {

// Every chunk starts with {type id, name hash, size, offset}, 8 bytes each.
inline constexpr uint64_t kChunkHeaderSize = 32;
// Name hash of the root chunk, and of the object chunk ("object").
inline constexpr uint64_t kRootHash = 0xec5f6d20cb86e3c3ull;
inline constexpr uint64_t kObjectHash = 0x26d45b846b0825ceull;
// Type id of the compressed wrapper record; the first 8 bytes of every
// compressed file.
inline constexpr uint64_t kCompressedTypeId = 0xb7eb3cb7c724feb5ull;
// Shortest input the form dispatch looks at.
inline constexpr uint64_t kMinFileSize = 12;
// Level index handed to the block compressors.
inline constexpr int kCompressLevel = 3;
// Deeper chunk trees or text element nests than this are refused (binary)
// or skipped (text): real files nest a handful of levels.
inline constexpr uint32_t kMaxChunkDepth = 64;
inline constexpr uint32_t kMaxTextDepth = 64;
// Units reserved for a text file being written.
inline constexpr uint64_t kTextReserve = 32768;

inline constexpr char kTextMagic[] = "<[file][";
inline constexpr uint64_t kTextMagicSize = 8;

}  // namespace qz2file_format
