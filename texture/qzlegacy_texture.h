#pragma once
// Readers of older texture files. Each reads one file whole on the calling
// thread and returns a new registered texture (CreateTexture), or an empty
// handle for a file it refuses; the caller releases the handle and reports
// the refusal. Thread safe: they share only the texture registry.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "texture/qzconfig_texture_settings.h"
#include "texture/qztexture_registry.h"

// A ".qzt" file (32-byte header, then every level of the texture). Refused:
// sizes outside 1 byte .. 1 GiB, a wrong magic, an unsupported format (one
// line under "dummy" quoting the caller's error count), a scrambled payload (one
// line: only plain payloads can be read), a payload shorter than the type,
// size and levels need. Format 3's 3-byte pixels are widened to RGBA. The
// texture is named after the path (lower-cased), no clamping, anisotropy
// 16, full mip chain.
qztexture LoadLegacyTexture(qzpath path, const qzconversion_context& context);

// A ".dds" file with DXT1, DXT3 or DXT5 blocks. Every level is turned
// upside down block row by block row. With settings.dds_remove_alpha a
// DXT3/DXT5 file keeps only its colour halves and becomes a
// type_rgb_s3tc_dxt1 texture. Refused, without a message: files of 128
// bytes or fewer, a wrong magic or FourCC, levels that do not fit the
// payload or sizes above 2^31. The texture is named "aa", clamped, with
// anisotropy 16.
qztexture LoadDdsTexture(qzpath path, const qz_config_texture_settings& settings);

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
