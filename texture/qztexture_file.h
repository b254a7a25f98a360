#pragma once
// ".ttx" texture files: a property file whose root is a qztexturevalue, in
// the binary, compressed or text form. Loading goes through the registry,
// so one file is read once however many materials ask for it.
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "texture/qztexture_registry.h"

// Writes the texture as a ".ttx" file: mode 0 the plain binary form, any
// other mode the compressed form (1 LZHAM, 2 deflate). The names are
// written as they stand (call UpdateTypeNames after changing a code). False,
// with one line and no file, when the texture has no data; false when
// writing fails. Does not lock the value: save from the creating thread.
bool SaveTexture(const qztexture& texture, const qzpath& path, uint8_t mode);
// The same for a value of the caller's own, outside the registry.
bool SaveTextureValue(const qztexturevalue& value, const qzpath& path, uint8_t mode);

// Reads a ".ttx" file into `value`: true when the file parses and gives a
// width and height above 0; the file name is then set to `path` and the
// names parsed into codes. Otherwise logs "(failed to load texture '%s')".
// The caller holds the value's lock.
bool ReadTextureFile(qztexturevalue& value, const qzpath& path);
// The same for the bytes of the file at `path`, read already.
bool ReadTextureBytes(qztexturevalue& value, const vecn<uint8_t>& bytes, const qzpath& path);

// True when `bytes` begin as a ".ttx" file would: the plain binary form with
// a texture value at its root, or the compressed or text form (whose root is
// only known once read). Reads at most the first 32 bytes; says nothing about
// whether the rest parses. Other texture containers never begin this way.
bool LooksLikeTextureFile(const uint8_t* bytes, uint64_t size);

// The shared texture standing for `request` (FindTextureFile), read from its
// ".ttx" file unless a texture of the same path is registered already
// (always read anew with `force_new`). Empty on failure: no file (logged
// when `report_missing` and the request has 5 units or more), a file that
// is not ".ttx" or cannot be read (logged). A lookup that finds the texture
// while another thread reads it waits for the read. Thread safe.
struct qztexture_load_options {
    int32_t load_option = 0;
    int32_t clamp_s = 0;  // 1: clamp, 0: repeat
    int32_t clamp_t = 0;
    float uv_scale = 1.0f;
    bool mipmaps = true;
    bool force_new = false;  // read the file even when the texture is registered
    bool report_missing = true;
    float anisotropy = 16.0f;

    // A texture file read only to be saved again: read anew, never shared,
    // clamped, without mip levels or filtering.
    static qztexture_load_options ForResave();
};
qztexture LoadTexture(const qzpath& request, const qztexture_load_options& options);
