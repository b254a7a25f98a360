#pragma once
// Readers of older texture files. Each reads one file whole on the calling
// thread and returns a new registered texture (CreateTexture), or an empty
// handle for a file it refuses; the caller releases the handle and reports
// the refusal. Thread safe: they share only the texture registry.
#include <cstdint>
#include <string>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "texture/qzconfig_texture_settings.h"
#include "texture/qztexture_registry.h"

// A ".qzt" file (32-byte header, then the levels of the texture). Refused:
// sizes outside 1 byte .. 1 GiB, a wrong magic, an unsupported format (one
// line under "dummy" quoting the caller's error count), a scrambled payload
// (one line: only plain payloads can be read), a size of 0. A payload that
// holds the full chain is taken whole; a shorter one keeps the whole levels
// it holds, or, short of the first level, all of it (which the caller judges
// as it judges any texture it writes again). Format 3's 3-byte pixels are
// widened to RGBA. The texture is named after the path (lower-cased), no
// clamping, anisotropy 16, the full chain's level count.
qztexture LoadLegacyTexture(qzpath path, const qzconversion_context& context);

// What LoadDdsTexture found besides the texture.
struct qzdds_read {
    // Why a file gave no texture, as a clause naming what it holds ("it
    // holds a cube map; ..."); empty when a texture was made.
    std::string refusal;
    // True when the blocks could not be turned upside down whole (a level
    // taller than 4 pixels whose height is not a multiple of 4): the
    // texture's blocks are then as stored, top row first.
    bool unflipped = false;
    // True when the header counts one level (or none): the texture is that
    // level alone, and `chain_bytes` its size.
    bool one_level = false;
    // The header's level count as written (0 is read as one level).
    uint32_t counted_levels = 0;
    // Bytes the file holds after the texture's chain (the full chain of its
    // size, or its one level), left out of the texture, and that chain's
    // size in bytes.
    uint64_t bytes_after_chain = 0;
    uint64_t chain_bytes = 0;
};

// A ".dds" file with DXT1, DXT3 or DXT5 blocks. Every whole level the
// texture holds, those the header does not count included, is turned upside
// down, the rows inside its blocks included (a level under 4 rows keeps its
// padding rows at the bottom of its blocks). A DXT1 file whose levels hold
// transparent texels (three-colour mode) becomes type_rgba_s3tc_dxt1. With
// settings.dds_remove_alpha a DXT3/DXT5 file keeps only its colour halves
// and becomes a type_rgb_s3tc_dxt1 texture, and a DXT1 file stays
// type_rgb_s3tc_dxt1. A header that counts one level (or none) gives a
// texture of that level alone; one that counts more gives the chain of its
// size, with the bytes after the counted levels as its further levels, and
// none after that full chain. Refused, with `read->refusal` saying why:
// files of 128 bytes or fewer, a wrong magic, uncompressed, DX10 and other
// FourCC files, cube maps and volume textures, a size of 0, levels that do
// not fit the payload or sizes above 2^31. The texture is named "aa",
// clamped, with anisotropy 16.
qztexture LoadDdsTexture(qzpath path, const qz_config_texture_settings& settings, qzdds_read* read = nullptr);

// Turn `count` consecutive blocks upside down in place (pixel rows 0 <-> 3
// and 1 <-> 2). DXT1 blocks are 8 bytes, DXT3 and DXT5 blocks 16.
void FlipDxt1BlocksVertically(uint8_t* blocks, uint64_t count);
void FlipDxt3BlocksVertically(uint8_t* blocks, uint64_t count);
void FlipDxt5BlocksVertically(uint8_t* blocks, uint64_t count);

// The colour halves (bytes 8-15) of `count` 16-byte DXT3/DXT5 blocks as
// 8-byte blocks that a DXT1 decoder reads in four-colour mode: a half whose
// first endpoint is below the second has its endpoints exchanged and its
// indices remapped (0<->1, 2<->3); equal endpoints get every index 0.
// `out` holds count * 8 bytes.
void ExtractDxtColorBlocks(const uint8_t* blocks, uint64_t count, uint8_t* out);
