/*
 * Maps texture type and target codes to the names a stored texture carries and back, through one
 * constant table per kind indexed by code. The type table also gives each code's component count,
 * a flag that decides whether a read takes the name back, and its block layout.
 * GetTextureChainBytes sizes a whole mip chain from such a layout, clamping at UINT64_MAX instead
 * of wrapping. In qztexturevalue, UpdateTypeNames writes names from codes before a save, and
 * ParseTypeNames turns names back into codes after a read, widening 3-byte "type_rgb" data to RGBA
 * on the way.
 */
#include "texture/qztexture.h"

#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"

namespace {

struct type_info {
    std::string_view name;
    uint32_t components;
    // Older readers knew only part of the table; files naming one of the
    // others have always loaded as RGBA, and stored files rely on that.
    bool recognised;
    // Block size and bytes per block; kUnsized for types whose byte count the size does not fix,
    // for which GetTextureChainBytes gives 0.
    qztexture_layout layout;
};

// Pixel types are blocks of one pixel.
constexpr qztexture_layout Pixels(uint32_t bytes)
{
    return {1, 1, bytes};
}
constexpr qztexture_layout Blocks(uint32_t width, uint32_t height, uint32_t bytes)
{
    return {width, height, bytes};
}
// Depth and buffer contents are the runtime's own, and a Basis Universal
// payload is a file whose length its size does not fix.
constexpr qztexture_layout kUnsized = {0, 0, 0};

// Indexed by type code, so entries must stay in the order of the qztexture_type values. An entry's
// name is what UpdateTypeNames writes, but FindTextureTypeByName takes it back only when
// recognised is set.
constexpr type_info kTypes[kTextureTypeCount] = {
    {"type_r", 1, true, Pixels(1)},
    {"type_rg", 2, true, Pixels(2)},
    {"type_rgba", 4, true, Pixels(4)},
    {"type_bgra", 4, true, Pixels(4)},
    {"type_r_32f", 1, false, Pixels(4)},
    {"type_rg_32f", 2, false, Pixels(8)},
    {"type_rgb_32f", 3, true, Pixels(12)},
    {"type_rgba_32f", 4, true, Pixels(16)},
    {"type_r_16f", 1, false, Pixels(2)},
    {"type_rg_16f", 2, false, Pixels(4)},
    {"type_rgba_16f", 4, true, Pixels(8)},
    {"type_rgb_s3tc_dxt1", 3, true, Blocks(4, 4, 8)},
    {"type_rgba_s3tc_dxt3", 4, true, Blocks(4, 4, 16)},
    {"type_rgba_s3tc_dxt5", 4, true, Blocks(4, 4, 16)},
    {"type_rgba_s3tc_dxt1", 4, true, Blocks(4, 4, 8)},
    {"type_r_rgtc1", 1, true, Blocks(4, 4, 8)},
    {"type_rg_rgtc2", 2, true, Blocks(4, 4, 16)},
    {"type_rgb_etc2", 3, true, Blocks(4, 4, 8)},
    {"type_rgba_etc2", 4, true, Blocks(4, 4, 16)},
    {"type_depthmap", 1, true, kUnsized},
    {"type_depthmap_stencil", 2, false, kUnsized},
    {"type_r_8ui", 1, false, Pixels(1)},
    {"type_buffer", 1, true, kUnsized},
    {"type_basisu", 4, true, kUnsized},
    {"type_rgb_bc7", 3, true, Blocks(4, 4, 16)},
    {"type_rgba_bc7", 4, true, Blocks(4, 4, 16)},
    {"type_rgb_astc_4x4", 3, true, Blocks(4, 4, 16)},
    {"type_rgba_astc_4x4", 4, true, Blocks(4, 4, 16)},
    {"type_rgb_astc_5x4", 3, true, Blocks(5, 4, 16)},
    {"type_rgba_astc_5x4", 4, true, Blocks(5, 4, 16)},
    {"type_rgb_astc_5x5", 3, true, Blocks(5, 5, 16)},
    {"type_rgba_astc_5x5", 4, true, Blocks(5, 5, 16)},
    {"type_rgb_astc_6x6", 3, true, Blocks(6, 6, 16)},
    {"type_rgba_astc_6x6", 4, true, Blocks(6, 6, 16)},
    {"type_rgb_astc_8x8", 3, true, Blocks(8, 8, 16)},
    {"type_rgba_astc_8x8", 4, true, Blocks(8, 8, 16)},
};

// Indexed by target code in the order of qztexture_target; unlike types, every target name is
// found again on read.
constexpr std::string_view kTargets[kTextureTargetCount] = {
    "target_2d", "target_3d", "target_cubemap", "target_2d_array", "target_1d", "target_buffer",
};

// Older files store 24-bit pixels under this name; it has no code.
constexpr std::string_view kPackedRgbName = "type_rgb";

// Assigns by length and pointer, so a view that is not null-terminated is still taken whole.
void SetName(qzstring8u& name, std::string_view text)
{
    name.Assign(text.size(), text.data());
}

}  // namespace

// Codes out of range give an empty view, which UpdateTypeNames reads as "no name" and so keeps the
// stored name.
std::string_view GetTextureTypeName(int32_t type)
{
    return type >= 0 && type < kTextureTypeCount ? kTypes[type].name : std::string_view();
}

std::string_view GetTextureTargetName(int32_t target)
{
    return target >= 0 && target < kTextureTargetCount ? kTargets[target] : std::string_view();
}

// Linear search over the table; an entry whose recognised flag is false is skipped even on an
// exact match, so "type_r_16f" gives -1.
int32_t FindTextureTypeByName(std::string_view name)
{
    for (int32_t i = 0; i < kTextureTypeCount; ++i) {
        if (kTypes[i].recognised && kTypes[i].name == name)
            return i;
    }
    return -1;
}

int32_t FindTextureTargetByName(std::string_view name)
{
    for (int32_t i = 0; i < kTextureTargetCount; ++i) {
        if (kTargets[i] == name)
            return i;
    }
    return -1;
}

// Out-of-range codes count as 4 components, the same as the default type_rgba.
uint32_t GetTextureTypeComponents(int32_t type)
{
    return type >= 0 && type < kTextureTypeCount ? kTypes[type].components : 4;
}

// "type_rgb" has no table entry, but ParseTypeNames converts its data, so it is readable without a
// message.
bool IsReadableTextureTypeName(std::string_view name)
{
    return FindTextureTypeByName(name) >= 0 || name == kPackedRgbName;
}

// Out-of-range codes give kUnsized, so their chain size comes out as 0.
qztexture_layout GetTextureTypeLayout(int32_t type)
{
    return type >= 0 && type < kTextureTypeCount ? kTypes[type].layout : kUnsized;
}

namespace {

// Returns UINT64_MAX when a * b would overflow; b == 0 gives 0 without dividing by zero.
uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

uint64_t SaturatingSum(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

// Each level's size is rounded up to whole blocks. For 4 x 4 blocks of 16 bytes from 10 x 6 over 3
// levels: 3 x 2 blocks give 96 bytes, then 5 x 3 gives 2 x 1 blocks for 32 bytes, then 2 x 1 gives
// 1 block for 16 bytes, 144 in all.
uint64_t GetTextureChainBytes(const qztexture_layout& layout, uint64_t width, uint64_t height, uint64_t levels)
{
    // Also keeps unsized layouts, whose block sides are 0, out of the divisions below.
    if (layout.block_bytes == 0)
        return 0;
    uint64_t total = 0;
    for (uint64_t level = 0; level < levels; ++level) {
        const uint64_t blocks = SaturatingProduct((width + layout.block_width - 1) / layout.block_width,
                                                  (height + layout.block_height - 1) / layout.block_height);
        const uint64_t bytes = SaturatingProduct(blocks, layout.block_bytes);
        // Once both sides are at most 1 they stay there, so a count such as 1000000 levels from 1
        // x 1 costs one multiplication.
        if (width <= 1 && height <= 1) {
            // The rest of the chain is 1 x 1 levels: counted at once, so
            // that a level count read from a file costs no loop of its size.
            return SaturatingSum(total, SaturatingProduct(levels - level, bytes));
        }
        total = SaturatingSum(total, bytes);
        // Halving rounds down and stops at 1: 5 becomes 2, then 1.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

// A NaN anisotropy also fails the > 0 test and becomes 0. The type and target stay at their
// defaults, so UpdateTypeNames sets "type_rgba" and "target_2d".
qztexturevalue::qztexturevalue(int32_t load_option_in, int32_t clamp_s_in, int32_t clamp_t_in, float uv_scale_in,
                               bool mipmaps_in, float anisotropy_in, const qzpath& file_name_in)
    : load_option(load_option_in), clamp_s(clamp_s_in), clamp_t(clamp_t_in), uv_scale(uv_scale_in),
      anisotropy(anisotropy_in > 0.0f ? anisotropy_in : 0.0f), mipmaps(mipmaps_in), file_name(file_name_in)
{
    UpdateTypeNames();
}

// Only height is raised to at least 1; width is kept as given. The swap leaves the caller's vector
// holding this value's empty data.
qztexturevalue::qztexturevalue(int32_t type_in, int32_t width_in, int32_t height_in, int32_t clamp_s_in,
                               int32_t clamp_t_in, bool mipmaps_in, vecn<uint8_t>& pixels, int32_t nummipmap_in,
                               float anisotropy_in, const qzpath& file_name_in)
    : type(type_in), width(width_in), height(height_in > 1 ? height_in : 1), depth(1), clamp_s(clamp_s_in),
      clamp_t(clamp_t_in), uv_scale(1.0f), anisotropy(anisotropy_in > 0.0f ? anisotropy_in : 0.0f), mipmaps(mipmaps_in),
      nummipmap(nummipmap_in), file_name(file_name_in)
{
    data.Swap(pixels);
    UpdateTypeNames();
}

// data starts empty and is swapped, so the source ends with no bytes. lock is not listed, so the
// new value gets its own unlocked mutex.
qztexturevalue::qztexturevalue(qztexturevalue&& source) noexcept
    : type(source.type), target(source.target), type_name(std::move(source.type_name)),
      target_name(std::move(source.target_name)), width(source.width), height(source.height), depth(source.depth),
      load_option(source.load_option), clamp_s(source.clamp_s), clamp_t(source.clamp_t), uv_scale(source.uv_scale),
      anisotropy(source.anisotropy), mipmaps(source.mipmaps), nummipmap(source.nummipmap),
      file_name(std::move(source.file_name)), attachment(std::move(source.attachment))
{
    data.Swap(source.data);
}

void qztexturevalue::UpdateTypeNames()
{
    const std::string_view target_text = GetTextureTargetName(target);
    if (!target_text.empty())
        SetName(target_name, target_text);
    const std::string_view type_text = GetTextureTypeName(type);
    if (!type_text.empty())
        SetName(type_name, type_text);
}

void qztexturevalue::ParseTypeNames()
{
    const int32_t found_target = FindTextureTargetByName(target_name.View());
    target = found_target >= 0 ? found_target : target_2d;

    const int32_t found_type = FindTextureTypeByName(type_name.View());
    // Set before the search so that every path that finds no code ends with type_rgba.
    type = type_rgba;
    if (found_type >= 0) {
        type = found_type;
        return;
    }
    if (type_name.View() == kPackedRgbName) {
        // A trailing partial pixel has no complete colour; it is dropped.
        const uint64_t pixels = data.Count() / 3;
        vecn<uint8_t> rgba;
        rgba.Resize(pixels * 4);
        const uint8_t* from = data.Data();
        uint8_t* to = rgba.Data();
        for (uint64_t i = 0; i < pixels; ++i, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
        data.Swap(rgba);
        return;
    }
    // The data is left as stored; the message names file_name, which the read sets beforehand.
    qzlogargs args;
    args.AddString(type_name).AddPath(file_name);
    LogMessage(true, kTagModel, "(unknown typename '%s' for texture '%s')\n", args);
}

qzstring8u qztexturevalue::GetFileStem() const
{
    qzstring8u stem;
    const uint64_t n = file_name.Length();
    // Returning here keeps n - 1 below from wrapping for an empty name.
    if (n == 0)
        return stem;
    uint64_t start = 0;
    // Scans back for the last '/' or '\\'. For "dir/a.b.c" the stem starts at 'a' and stops at the
    // first '.', giving "a".
    for (uint64_t i = n - 1; i >= 1; --i) {
        if (file_name[i] == u'/' || file_name[i] == u'\\') {
            start = i + 1;
            break;
        }
    }
    for (uint64_t i = start; i < n && file_name[i] != u'.'; ++i) {
        const char16_t unit = file_name[i];
        stem.Push(unit < 256 ? static_cast<char>(unit) : '?');
    }
    return stem;
}
