#pragma once
// BC1, BC3, BC4 and BC5 block encoder.
//
// One call encodes one image level: a described 8-bit source goes in, the
// level's blocks come out (row by row of 4x4 blocks, as the block formats lay
// them out), and a result code says whether it worked. The encoder holds no
// state between calls and touches no global data, so any number of calls may
// run at once on different threads. It never logs; the caller turns a
// negative result into its own message with ErrorString.
//
// What is produced is portable: BC1 and the colour half of BC3 always use
// four-colour order (color0 > color1, or color0 == color1 with every code 0),
// so decoders that treat BC1 as "BC1 with alpha" or apply the BC1 rules to
// BC3 read the same colours as every other decoder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qzbcn {

// Byte order of one source pixel. Channels that a format lacks read as 0,
// a missing alpha as 255.
enum class SourceFormat : int {
    kR8 = 0,     // 1 byte: red
    kRG8 = 1,    // 2 bytes: red, green (the first byte is the first channel)
    kBGR8 = 2,   // 3 bytes: blue, green, red
    kRGBA8 = 3,  // 4 bytes: red, green, blue, alpha
    kRGB8 = 4,   // 3 bytes: red, green, blue
    kGR8 = 5,    // 2 bytes: green, red (the second byte is the first channel)
};

enum class BlockFormat : int {
    kBC1 = 0,  // 8 bytes a block: red, green, blue (source alpha ignored)
    kBC3 = 1,  // 16 bytes: alpha as BC4, then red, green, blue as BC1
    kBC4 = 2,  // 8 bytes: red
    kBC5 = 3,  // 16 bytes: red as BC4, then green as BC4
};

// Result codes: 0 is success, failures are negative.
enum Result : int {
    kOk = 0,
    kErrorNullPointer = -1,          // pixels (or the destination) is null
    kErrorBadDimensions = -2,        // width or height is 0 or above kMaxDimension
    kErrorBadFormat = -3,            // unknown SourceFormat or BlockFormat value
    kErrorBadPitch = -4,             // pitch is smaller than one row of pixels
    kErrorSourceTooSmall = -5,       // source_size does not cover height rows
    kErrorDestinationTooSmall = -6,  // destination_size < LevelSize()
    kErrorOutOfMemory = -7,          // the output vector could not grow
};

// Largest width or height accepted (the texture formats go no further).
constexpr uint32_t kMaxDimension = 65536;

// Describes one 8-bit source level. Nothing is owned.
struct SourceImage {
    const uint8_t* pixels = nullptr;  // first byte of the top row
    size_t source_size = 0;           // bytes readable from pixels
    uint32_t width = 0;               // 1 .. kMaxDimension
    uint32_t height = 0;              // 1 .. kMaxDimension
    size_t pitch = 0;                 // bytes from one row to the next; 0 = packed rows
    SourceFormat format = SourceFormat::kRGBA8;
};

// Bytes a source pixel of the format takes (1 to 4), 0 for an unknown value.
uint32_t BytesPerPixel(SourceFormat format);
// Bytes of one 4x4 block (8 or 16), 0 for an unknown value.
uint32_t BlockBytes(BlockFormat format);
// ceil(width/4) * ceil(height/4) * BlockBytes(format): the bytes of a level,
// also for levels below 4x4, which take one whole block. 0 when the format
// is unknown or a dimension is 0 or above kMaxDimension.
size_t LevelSize(BlockFormat format, uint32_t width, uint32_t height);

// Encodes one level into destination[0 .. LevelSize()). Texels outside the
// image in the last block row and column take no part in the fit.
// Returns kOk or a negative Result; on failure destination is not written.
// Single-threaded; safe to call from several threads at once.
int EncodeLevel(const SourceImage& source, BlockFormat format, uint8_t* destination, size_t destination_size);

// The same, appending the level's bytes to out (kept as it was on failure).
int EncodeLevel(const SourceImage& source, BlockFormat format, std::vector<uint8_t>& out);

// Parallel encoding: the caller's way of running work on its threads. It
// must call task(0) .. task(count - 1) once each, in any order and on any
// threads (the calling one included), and return when all have returned.
// An empty function runs everything on the calling thread.
using RunTasks = std::function<void(uint32_t count, const std::function<void(uint32_t)>& task)>;

// Block rows per task of the parallel entry points: enough work per task
// to pay for handing it out.
constexpr uint32_t kBandBlockRows = 16;

// EncodeLevel with the level's block rows encoded in bands through run.
// The bytes are the same whatever the split and the threads.
int EncodeLevel(const SourceImage& source, BlockFormat format, uint8_t* destination, size_t destination_size,
                const RunTasks& run);
int EncodeLevel(const SourceImage& source, BlockFormat format, std::vector<uint8_t>& out, const RunTasks& run);

// Text for a Result value; never null ("unknown error" for other values).
const char* ErrorString(int result);

}  // namespace qzbcn
