#pragma once
// Turning a prepared image into a texture file: the mip chain, the block
// encoders (BC1/3/4/5, ETC2, ASTC, .basis) and the two files they end in, a
// ".ttx" texture property file or a "ttc" file (fixed 256-byte header, then
// the encoded levels, stored or compressed).
//
// What a texture becomes is its output format (qzoutput_format, chosen by
// the plan of its source).
//
// Every call is single-threaded and keeps its state on the stack, so the
// image threads may run many at once; the only shared things touched are
// the caller's error counter (atomic) and the texture registry.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "texture/qzimage.h"
#include "texture/qztexture_types.h"

// Encoded levels, largest first, back to back, with their count and the
// texture type code (qztexture_type) the encoder chose.
struct qzencoded_levels {
    vecn<uint8_t> data;
    uint32_t level_count = 0;
    int32_t texture_type = 2;  // type_rgba until an encoder says otherwise

    // Appends one level's bytes and counts it (growth capacity*3/2 + 64).
    void AppendLevel(const uint8_t* bytes, uint64_t size);
    // Appends and counts a level of `size` zero bytes for an encoder to
    // write in place; its start (valid until the next append).
    uint8_t* AppendSpace(uint64_t size);
    // Takes back the last level, of `size` bytes (an encoder that failed).
    void DropLast(uint64_t size);
};

// How CompressToTextureFile builds and writes a texture.
struct qztexture_write_options {
    qzoutput_format output_format = kOutputBc;
    bool mipmaps = true;              // build the whole level chain
    bool compress_file = true;        // the compressed file form
    bool astc_block_by_code = false;  // four-channel ASTC takes the code's block (else 5x5)
    // The levels after the first that the source brought, each half the one
    // before (at least 1): when given, the texture is the image and these
    // levels, whatever `mipmaps` says, and no level is built. Their pixels
    // are of the image's kind. A .basis file builds its own chain.
    std::span<const qzimage> own_levels;
};

namespace qztexture_compress {

// Bytes of the "ttc" header and its words (little-endian uint32).
constexpr uint32_t kTtcHeaderSize = 256;
constexpr uint32_t kTtcMagic = 12346;
constexpr uint32_t kTtcFormatBase = 0x12345670u;  // + (format - kOutputTtcRaw)
constexpr uint32_t kTtcWordMagic = 0;
constexpr uint32_t kTtcWordHeaderSize = 1;
constexpr uint32_t kTtcWordStoredSize = 3;
constexpr uint32_t kTtcWordRawSize = 4;
constexpr uint32_t kTtcWordWidth = 5;
constexpr uint32_t kTtcWordHeight = 6;
constexpr uint32_t kTtcWordLevels = 7;
constexpr uint32_t kTtcWordFormat = 8;

using ttc_header = std::array<uint8_t, kTtcHeaderSize>;

uint32_t GetHeaderWord(const uint8_t* header, uint32_t word);
void SetHeaderWord(uint8_t* header, uint32_t word, uint32_t value);

// The "ttc" file's path for a destination: cut at the last '.' when that is
// not the first unit and no '/' follows it, then ".ttc" appended.
qzpath TtcPath(const qzpath& destination);

// Writes header + payload: mode 0 stored (words 3 and 4 = payload size),
// mode 2 deflate, any other mode LZHAM with the engine's block header (word
// 3 the compressed size, word 4 the payload size). False when compressing
// or writing fails; a partly written file is removed.
bool WriteTtcFile(const qzpath& path, const ttc_header& header, const vecn<uint8_t>& payload, int mode);

// Counts a texture file that could not be written, under `tag`:
// "(unable to write texture file '<path>': <reason>. errors=<count>)" with
// the system's reason for `error` (the failed write's, taken right after
// it on its own thread), or "(unable to write texture file '<path>'.
// errors=<count>)" when it is 0; the line ends in a blank line when
// `blank_line`. Always false.
bool ReportTextureWriteFailure(const qzconversion_context& context, const qzhashedname& tag, const qzpath& path,
                               int error, bool blank_line);

// One level of the kits. `level` is 8-bit; EncodeBc and EncodeEtc2 read the
// engine's channel order, EncodeAstc three channels as B, G, R (the level
// loop swaps them). Each appends one level and sets
// the type; false (nothing appended) when the kit fails.
// `run` spreads a level's bands of blocks over the caller's threads (empty:
// the calling thread); the bytes are the same either way.
bool EncodeEtc2(const qzimage& level, qzencoded_levels& out, const qztask_runner& run = qztask_runner());
// With slab_done, a large level is encoded in slabs of block rows, and
// slab_done is given the bytes of `out` final after each (the level's bytes
// are the same).
bool EncodeBc(const qzimage& level, int code, qzencoded_levels& out, const qztask_runner& run = qztask_runner(),
              const std::function<void(uint64_t encoded)>& slab_done = {});
bool EncodeAstc(const qzimage& level, int code, bool astc_block_by_code, qzencoded_levels& out,
                const qztask_runner& run = qztask_runner());
// The whole image as one .basis file; the level count becomes the full
// chain 1 + floor(log2(max(w, h))) whatever `mipmaps` says.
bool EncodeBasisu(const qzimage& image, bool mipmaps, int code, qzencoded_levels& out,
                  const qztask_runner& run = qztask_runner());

// ASTC block side for a code: 8 for 13, 6 for 12, 5 for 11, else 4.
uint32_t AstcBlockForCode(int code);

// The line of a written texture, "texture '<destination>':  type=<type
// name>  size=<w>x<h>", under "texture-compress"; every road that writes a
// texture's content gives it.
void LogTextureWritten(const qzpath& destination, int32_t texture_type, uint32_t width, uint32_t height);

// Builds the levels of `image` with the kit of the options' output format
// and writes the ".ttx" at `destination` or the "ttc" beside it. False,
// with the caller's error counter raised and one error line, when the image
// cannot be encoded, a kit fails on any level or the file cannot be written
// (no file is left then). An empty image lost to a failed allocation
// (AllocationFailed on this thread) gives false without a line: the job
// running the step reports it as out of memory.
bool CompressToTextureFile(const qzimage& image, const qzpath& destination, const qztexture_write_options& options,
                           const qzconversion_context& context);

}  // namespace qztexture_compress
