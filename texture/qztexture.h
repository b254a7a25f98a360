#pragma once
// A texture in memory (qztexturevalue): pixel format and target codes with
// their stored names, size, every mip level in one byte array, the sampling
// settings material slots read, and the file it came from. It is the root
// object of a ".ttx" file (registered type "qztexturevalue", stored
// properties "type", "target", "width", "height", "depth", "nummipmap",
// "data" in that order). The codes are never stored: they are derived from
// the names after a read (ParseTypeNames) and turned into names before a
// save (UpdateTypeNames).
//
// Values are moved, never copied, and live inside a shared texture
// (qztexture_registry.h). The value's own lock is held while a file is read
// into it; everything else about it is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

// Pixel format codes; the comment is the name a ".ttx" file stores.
enum qztexture_type : int32_t {
    type_r = 0,
    type_rg = 1,
    type_rgba = 2,
    type_bgra = 3,
    type_r_32f = 4,
    type_rg_32f = 5,
    type_rgb_32f = 6,
    type_rgba_32f = 7,
    type_r_16f = 8,
    type_rg_16f = 9,
    type_rgba_16f = 10,
    type_rgb_s3tc_dxt1 = 11,
    type_rgba_s3tc_dxt3 = 12,
    type_rgba_s3tc_dxt5 = 13,
    type_rgba_s3tc_dxt1 = 14,
    type_r_rgtc1 = 15,
    type_rg_rgtc2 = 16,
    type_rgb_etc2 = 17,
    type_rgba_etc2 = 18,
    type_depthmap = 19,
    type_depthmap_stencil = 20,
    type_r_8ui = 21,
    type_buffer = 22,
    type_basisu = 23,
    type_rgb_bc7 = 24,
    type_rgba_bc7 = 25,
    type_rgb_astc_4x4 = 26,
    type_rgba_astc_4x4 = 27,
    type_rgb_astc_5x4 = 28,
    type_rgba_astc_5x4 = 29,
    type_rgb_astc_5x5 = 30,
    type_rgba_astc_5x5 = 31,
    type_rgb_astc_6x6 = 32,
    type_rgba_astc_6x6 = 33,
    type_rgb_astc_8x8 = 34,
    type_rgba_astc_8x8 = 35,
};
inline constexpr int32_t kTextureTypeCount = 36;

enum qztexture_target : int32_t {
    target_2d = 0,
    target_3d = 1,
    target_cubemap = 2,
    target_2d_array = 3,
    target_1d = 4,
    target_buffer = 5,
};
inline constexpr int32_t kTextureTargetCount = 6;

// The stored name of a type or target code; empty for a code without one.
std::string_view GetTextureTypeName(int32_t type);
std::string_view GetTextureTargetName(int32_t target);

// The code a ".ttx" file's name stands for, or -1 when the name is not
// recognised on read. Six type names are written but never recognised:
// "type_r_32f", "type_rg_32f", "type_r_16f", "type_rg_16f",
// "type_depthmap_stencil" and "type_r_8ui" (a file holding one loads as
// "type_rgba" with a message).
int32_t FindTextureTypeByName(std::string_view name);
int32_t FindTextureTargetByName(std::string_view name);

// Colour components of a type: 1 to 4; 4 for any code without a name.
uint32_t GetTextureTypeComponents(int32_t type);

// Whether a read takes the stored type name `name` without a message: a
// recognised name, or "type_rgb" (whose pixels the read widens).
bool IsReadableTextureTypeName(std::string_view name);

// How a type lays its pixels out: blocks of block_width x block_height
// pixels (1 x 1 for pixel types) of block_bytes bytes each, a level's edge
// blocks covering what is left of it. All 0 for the types whose data the
// size does not fix: depth maps, buffers, Basis Universal files, and codes
// without a name.
struct qztexture_layout {
    uint32_t block_width;
    uint32_t block_height;
    uint32_t block_bytes;
};
qztexture_layout GetTextureTypeLayout(int32_t type);

// Bytes of `levels` levels of `layout` from width x height down, each level
// half the one before (at least 1), as the compressor lays them out; 0 for
// an unsized layout, UINT64_MAX for a sum that does not fit 64 bits. Any
// level count is cheap.
uint64_t GetTextureChainBytes(const qztexture_layout& layout, uint64_t width, uint64_t height, uint64_t levels);

// Something a texture may carry along; deleted with the value.
class qztexture_attachment {
 public:
    virtual ~qztexture_attachment() = default;
};

struct qztexturevalue {
    int32_t type = type_rgba;
    int32_t target = target_2d;
    qzstring8u type_name;    // "type"
    qzstring8u target_name;  // "target"
    int32_t width = 0;       // "width"
    int32_t height = 0;      // "height"
    int32_t depth = 0;       // "depth"
    // The geometry import loads with 0, the texture converter with 1; nothing
    // reads it.
    int32_t load_option = 0;
    int32_t clamp_s = 0;  // non-zero: clamped; a slot's repeat_s is its negation
    int32_t clamp_t = 0;
    float uv_scale = 1.0f;
    float anisotropy = 0.0f;  // never negative
    bool mipmaps = false;
    int32_t nummipmap = 0;  // "nummipmap"
    // Path the value was read from, or the lower-cased name it was created
    // under.
    qzpath file_name;
    vecn<uint8_t> data;  // "data": every mip level, largest first
    std::mutex lock;
    std::unique_ptr<qztexture_attachment> attachment;

    // A value waiting to be read from a file: "type_rgba", "target_2d", size
    // 0, no data. Negative anisotropy is stored as 0.
    qztexturevalue(int32_t load_option, int32_t clamp_s, int32_t clamp_t, float uv_scale, bool mipmaps,
                   float anisotropy, const qzpath& file_name);
    // A complete value from pixel data: target 2d, height at least 1, depth 1,
    // uv_scale 1. `pixels` is taken over and left empty.
    qztexturevalue(int32_t type, int32_t width, int32_t height, int32_t clamp_s, int32_t clamp_t, bool mipmaps,
                   vecn<uint8_t>& pixels, int32_t nummipmap, float anisotropy, const qzpath& file_name);
    // Takes over the source's bytes, names and attachment (the source keeps
    // none); copies the rest. The new value has its own, unlocked lock.
    qztexturevalue(qztexturevalue&& source) noexcept;
    qztexturevalue(const qztexturevalue&) = delete;
    qztexturevalue& operator=(const qztexturevalue&) = delete;
    qztexturevalue& operator=(qztexturevalue&&) = delete;
    ~qztexturevalue() = default;

    // Sets each name from its code when the code has one; otherwise that name
    // is left as it is. Call after changing a code and before saving.
    void UpdateTypeNames();

    // Sets both codes from the names after a read. An unknown target name
    // gives target 2d silently. An unknown type name gives type_rgba: "type_rgb"
    // has its 3-byte pixels widened to RGBA with alpha 255 (a trailing
    // partial pixel is dropped); any other logs one line under "qzxgl" and
    // leaves the data as it is.
    void ParseTypeNames();

    // The file name without folders and without anything from its first '.'
    // on; units above 255 become '?'.
    qzstring8u GetFileStem() const;

    static const qzproperty_type& GetTypeDescriptor();
};

// A ".ttx" file is only ever read into a value that exists, so the type has
// no create operation.
QZ_TYPE_DESCRIPTOR_EX(qztexturevalue, "qztexturevalue", qztype_options{}.NoCreate(), qzfield("type", &self::type_name),
                      qzfield("target", &self::target_name), qzfield("width", &self::width),
                      qzfield("height", &self::height), qzfield("depth", &self::depth),
                      qzfield("nummipmap", &self::nummipmap), qzfield("data", &self::data))
