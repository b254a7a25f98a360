#include "texture/qzlegacy_texture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "texture/qzimage_dxt.h"
#include "texture/qzlegacy_format.h"

namespace {

constexpr float kLegacyAnisotropy = 16.0f;

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads the whole file when its size lies in [min_bytes, max_bytes]; false
// otherwise or when it cannot be read completely.
bool ReadWholeFile(const qzpath& path, uint64_t min_bytes, uint64_t max_bytes, vecn<uint8_t>& bytes)
{
    const int64_t size = qzsysfile::GetFileSize(path);
    if (size < 0) {
        SayWhyNotRead(path);
        return false;
    }
    if (static_cast<uint64_t>(size) < min_bytes || static_cast<uint64_t>(size) > max_bytes)
        return false;
    const int64_t read = qzsysfile::ReadFile(path, bytes, 0, static_cast<uint64_t>(size));
    if (read < 0)
        SayWhyNotRead(path);
    return read == size;
}

struct legacy_format {
    int32_t format;
    int32_t type;
    // How the stored payload lays out its pixels.
    qztexture_layout stored;
};

constexpr qztexture_layout kFourByFourBlocks8 = {4, 4, 8};
constexpr qztexture_layout kFourByFourBlocks16 = {4, 4, 16};

constexpr legacy_format kLegacyFormats[] = {
    {qzqzt::kFormatR, type_r, {1, 1, 1}},
    {qzqzt::kFormatRg, type_rg, {1, 1, 2}},
    {qzqzt::kFormatRgb, type_rgba, {1, 1, 3}},
    {qzqzt::kFormatRgba, type_rgba, {1, 1, 4}},
    {qzqzt::kFormatDxt1, type_rgb_s3tc_dxt1, kFourByFourBlocks8},
    {qzqzt::kFormatDxt3, type_rgba_s3tc_dxt3, kFourByFourBlocks16},
    {qzqzt::kFormatDxt5, type_rgba_s3tc_dxt5, kFourByFourBlocks16},
    {qzqzt::kFormatDxt1Alpha, type_rgba_s3tc_dxt1, kFourByFourBlocks8},
    {qzqzt::kFormatRgtc2, type_rg_rgtc2, kFourByFourBlocks16},
    {qzqzt::kFormatRgtc1, type_r_rgtc1, kFourByFourBlocks8},
};

const legacy_format* FindLegacyFormat(int32_t format)
{
    for (const legacy_format& f : kLegacyFormats) {
        if (f.format == format)
            return &f;
    }
    return nullptr;
}

// The bytes of a payload of `held` bytes that the texture keeps: all of
// them when they hold the full chain of the size (bytes past it included,
// as they always were); otherwise the whole levels they hold, so that a
// level cut short is not taken for one. A payload short of the first level
// is kept as it is: the road that writes the texture again refuses it, with
// its reason, as it refuses any texture short of its first level.
uint64_t WholeLevelBytes(const legacy_format& f, uint64_t width, uint64_t height, uint64_t held)
{
    const auto levels = static_cast<uint64_t>(
        CountTextureLevels(f.type, static_cast<int32_t>(width), static_cast<int32_t>(height), false));
    if (held >= GetTextureChainBytes(f.stored, width, height, levels))
        return held;
    uint64_t whole = 0;
    for (uint64_t n = 1; n <= levels; ++n) {
        const uint64_t bytes = GetTextureChainBytes(f.stored, width, height, n);
        if (bytes > held)
            break;
        whole = bytes;
    }
    return whole != 0 ? whole : held;
}

}  // namespace

qztexture LoadLegacyTexture(qzpath path, const qzconversion_context& context)
{
    vecn<uint8_t> file;
    if (!ReadWholeFile(path, 1, qzqzt::kMaxFileBytes, file))
        return qztexture();
    if (file.Count() < qzqzt::kHeaderBytes)
        return qztexture();
    const uint8_t* header = file.Data();
    if (ReadU32(header + qzqzt::kOffsetMagic) != qzqzt::kMagic)
        return qztexture();

    const auto format = static_cast<int32_t>(ReadU32(header + qzqzt::kOffsetFormat));
    const legacy_format* mapped = FindLegacyFormat(format);
    if (mapped == nullptr) {
        qzlogargs args;
        args.AddPath(path).AddInt(format).AddUInt(context.counters->errors.load(std::memory_order_relaxed));
        LogMessage(true, kTagDummy, "(unsupported texture type for '%s'' -> %d. errors=%u)\n", args);
        return qztexture();
    }

    const uint64_t file_bytes = file.Count();
    const uint64_t header_size = ReadU32(header + qzqzt::kOffsetHeaderSize);
    if (header_size > file_bytes)
        return qztexture();
    const uint64_t payload_bytes = file_bytes - header_size;

    // The scrambler's constants were never kept with the files we convert, so
    // only plain payloads can be read.
    if (ReadU32(header + qzqzt::kOffsetSeed) != 0) {
        qzlogargs args;
        args.AddPath(path);
        LogMessage(true, kTagModel, "(texture '%s' is scrambled and cannot be read)\n", args);
        return qztexture();
    }

    const auto width = static_cast<int32_t>(ReadU32(header + qzqzt::kOffsetWidth));
    const auto height = static_cast<int32_t>(ReadU32(header + qzqzt::kOffsetHeight));
    if (width <= 0 || height <= 0)
        return qztexture();
    const uint64_t kept =
        WholeLevelBytes(*mapped, static_cast<uint64_t>(width), static_cast<uint64_t>(height), payload_bytes);

    // Bytes the file does not deliver (a header size below 32) stay 0.
    vecn<uint8_t> payload;
    payload.Resize(kept, 0);
    const uint64_t available = file_bytes - qzqzt::kHeaderBytes;
    const uint64_t take = std::min(available, kept);
    if (take != 0)
        std::memcpy(payload.Data(), file.Data() + qzqzt::kHeaderBytes, take);
    file.Clear();

    if (format == qzqzt::kFormatRgb) {
        // A trailing partial pixel takes zeros for its missing bytes.
        const uint64_t pixels = (kept + 2) / 3;
        vecn<uint8_t> rgba;
        rgba.Resize(pixels * 4, 0);
        for (uint64_t i = 0; i < pixels; ++i) {
            for (uint64_t c = 0; c < 3; ++c) {
                const uint64_t from = i * 3 + c;
                rgba[i * 4 + c] = from < kept ? payload[from] : 0;
            }
            rgba[i * 4 + 3] = 255;
        }
        payload.Swap(rgba);
    }

    return CreateTexture(path.ToString(), mapped->type, width, height, &payload, false, 0, 0, kLegacyAnisotropy);
}

namespace {

// Exchange pixel rows a and b of one block: each format keeps a row's
// indices (and DXT3 its alpha) apart from the others, while the endpoints
// serve the whole block.
void SwapDxt1Rows(uint8_t* block, unsigned a, unsigned b)
{
    std::swap(block[4 + a], block[4 + b]);
}

void SwapDxt3Rows(uint8_t* block, unsigned a, unsigned b)
{
    std::swap(block[2 * a], block[2 * b]);
    std::swap(block[2 * a + 1], block[2 * b + 1]);
    SwapDxt1Rows(block + 8, a, b);
}

void SwapDxt5Rows(uint8_t* block, unsigned a, unsigned b)
{
    // Sixteen 3-bit indices, 12 bits per pixel row.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    const uint64_t row_a = (bits >> (12 * a)) & 0xfff;
    const uint64_t row_b = (bits >> (12 * b)) & 0xfff;
    bits &= ~((uint64_t{0xfff} << (12 * a)) | (uint64_t{0xfff} << (12 * b)));
    bits |= row_a << (12 * b) | row_b << (12 * a);
    for (int i = 0; i < 6; ++i)
        block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    SwapDxt1Rows(block + 8, a, b);
}

// Turns the first `rows` pixel rows of `count` blocks upside down.
void FlipBlockRows(uint8_t* blocks, uint64_t count, uint64_t block_bytes, unsigned rows,
                   void (*swap_rows)(uint8_t*, unsigned, unsigned))
{
    for (uint64_t i = 0; i < count; ++i, blocks += block_bytes) {
        for (unsigned r = 0; r < rows / 2; ++r)
            swap_rows(blocks, r, rows - 1 - r);
    }
}

}  // namespace

void FlipDxt1BlocksVertically(uint8_t* blocks, uint64_t count)
{
    FlipBlockRows(blocks, count, qzdds::kDxt1BlockBytes, 4, SwapDxt1Rows);
}

void FlipDxt3BlocksVertically(uint8_t* blocks, uint64_t count)
{
    FlipBlockRows(blocks, count, qzdds::kDxt35BlockBytes, 4, SwapDxt3Rows);
}

void FlipDxt5BlocksVertically(uint8_t* blocks, uint64_t count)
{
    FlipBlockRows(blocks, count, qzdds::kDxt35BlockBytes, 4, SwapDxt5Rows);
}

void ExtractDxtColorBlocks(const uint8_t* blocks, uint64_t count, uint8_t* out)
{
    for (uint64_t i = 0; i < count; ++i, blocks += qzdds::kDxt35BlockBytes, out += qzdds::kDxt1BlockBytes) {
        std::memcpy(out, blocks + 8, qzdds::kDxt1BlockBytes);
        const uint32_t c0 = out[0] | static_cast<uint32_t>(out[1]) << 8;
        const uint32_t c1 = out[2] | static_cast<uint32_t>(out[3]) << 8;
        if (c0 == c1) {
            // Every palette entry of four-colour mode is this colour.
            std::memset(out + 4, 0, 4);
        } else if (c0 < c1) {
            // Exchanging the endpoints swaps entries 0/1 and 2/3 of the palette;
            // flipping the low bit of every 2-bit index follows them.
            std::swap(out[0], out[2]);
            std::swap(out[1], out[3]);
            for (int b = 4; b < 8; ++b)
                out[b] ^= 0x55;
        }
    }
}

namespace {

struct dds_format {
    char fourcc[4];
    uint64_t block_bytes;
    int32_t type;
    void (*swap_rows)(uint8_t*, unsigned, unsigned);
};

constexpr dds_format kDdsFormats[] = {
    {{'D', 'X', 'T', '1'}, qzdds::kDxt1BlockBytes, type_rgb_s3tc_dxt1, SwapDxt1Rows},
    {{'D', 'X', 'T', '3'}, qzdds::kDxt35BlockBytes, type_rgba_s3tc_dxt3, SwapDxt3Rows},
    {{'D', 'X', 'T', '5'}, qzdds::kDxt35BlockBytes, type_rgba_s3tc_dxt5, SwapDxt5Rows},
};

// Whether a level can be turned upside down by moving whole blocks: its
// height fills its block rows, or it has one block row whose rows are
// exchanged inside each block. Other heights would shift pixel rows across
// blocks of other endpoints.
bool FlipsWhole(uint64_t height)
{
    return height % 4 == 0 || height < 4;
}

// Turns one level upside down: whole block rows change places and every
// block is flipped; a level under 4 rows has its rows exchanged inside its
// blocks.
void FlipLevel(uint8_t* level, uint64_t width, uint64_t height, const dds_format& f)
{
    // Rows are stored with every block that covers the width, the partial one
    // included; moving fewer would tear the rows apart.
    const uint64_t columns = (width + 3) / 4;
    if (height < 4) {
        FlipBlockRows(level, columns, f.block_bytes, static_cast<unsigned>(height), f.swap_rows);
        return;
    }
    const uint64_t rows = height / 4;
    const uint64_t row_bytes = columns * f.block_bytes;
    for (uint64_t r = 0; r < rows / 2; ++r) {
        uint8_t* top = level + r * row_bytes;
        uint8_t* bottom = level + (rows - 1 - r) * row_bytes;
        FlipBlockRows(top, columns, f.block_bytes, 4, f.swap_rows);
        FlipBlockRows(bottom, columns, f.block_bytes, 4, f.swap_rows);
        std::swap_ranges(top, top + row_bytes, bottom);
    }
    if (rows % 2 == 1)
        FlipBlockRows(level + (rows / 2) * row_bytes, columns, f.block_bytes, 4, f.swap_rows);
}

bool IsPrintable(const uint8_t* four)
{
    return std::all_of(four, four + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
}

const char* const kOnlyFlatDxt = "; only flat DXT1, DXT3 and DXT5 textures are read";

// What a file holds that the reader does not take, from its pixel format.
std::string DescribeOtherFormat(const uint8_t* header, uint64_t file_bytes)
{
    std::string what = "it holds ";
    if ((ReadU32(header + qzdds::kOffsetPixelFlags) & qzdds::kPixelFlagFourCc) == 0) {
        what += "uncompressed pixels of " + std::to_string(ReadU32(header + qzdds::kOffsetRgbBitCount)) + " bits";
        return what + kOnlyFlatDxt;
    }
    const uint8_t* fourcc = header + qzdds::kOffsetFourCc;
    const std::string name(reinterpret_cast<const char*>(fourcc), IsPrintable(fourcc) ? 4 : 0);
    static constexpr struct {
        const char* fourcc;
        const char* holds;
    } kKnown[] = {{"ATI1", "BC4 blocks"},
                  {"BC4U", "BC4 blocks"},
                  {"BC4S", "BC4 blocks"},
                  {"ATI2", "BC5 blocks"},
                  {"BC5U", "BC5 blocks"},
                  {"BC5S", "BC5 blocks"},
                  {"DXT2", "premultiplied DXT3 blocks"},
                  {"DXT4", "premultiplied DXT5 blocks"}};
    if (name == "DX10") {
        what += "a DX10 header";
        if (file_bytes >= qzdds::kOffsetDxgiFormat + 4)
            what += " (DXGI format " + std::to_string(ReadU32(header + qzdds::kOffsetDxgiFormat)) + ")";
        return what + kOnlyFlatDxt;
    }
    for (const auto& known : kKnown) {
        if (name == known.fourcc)
            return what + known.holds + " (FourCC '" + name + "')" + kOnlyFlatDxt;
    }
    if (name.empty())
        what += "pixels of format code " + std::to_string(ReadU32(fourcc));
    else
        what += "blocks of FourCC '" + name + "'";
    return what + kOnlyFlatDxt;
}

// Why a file was refused before its header could be looked at.
std::string DescribeUnreadable(const qzpath& path)
{
    const int64_t size = qzsysfile::GetFileSize(path);
    if (size >= 0 && static_cast<uint64_t>(size) <= qzdds::kHeaderBytes)
        return "it is too short for the 128-byte header and a payload";
    if (size > 0 && static_cast<uint64_t>(size) > kLegacyMaxBytes)
        return "it is larger than 2 GiB";
    return "it cannot be read";
}

std::string SizeText(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

qztexture LoadDdsTexture(qzpath path, const qz_config_texture_settings& settings, qzdds_read* read)
{
    qzdds_read local;
    qzdds_read& out = read != nullptr ? *read : local;
    out = qzdds_read();
    const auto refuse = [&out](std::string why) {
        out.refusal = std::move(why);
        return qztexture();
    };
    vecn<uint8_t> file;
    if (!ReadWholeFile(path, qzdds::kHeaderBytes + 1, kLegacyMaxBytes, file))
        return refuse(DescribeUnreadable(path));
    const uint8_t* header = file.Data();
    if (std::memcmp(header, "DDS ", 4) != 0)
        return refuse("it does not begin with \"DDS \"");
    // Faces and slices follow one another in the payload; read as one 2D
    // chain the later ones would be taken for levels or written as extra
    // bytes.
    const uint32_t caps2 = ReadU32(header + qzdds::kOffsetCaps2);
    const uint32_t depth = ReadU32(header + qzdds::kOffsetDepth);
    if ((caps2 & qzdds::kCaps2CubeMap) != 0)
        return refuse(std::string("it holds a cube map") + kOnlyFlatDxt);
    if (depth > 1 &&
        ((caps2 & qzdds::kCaps2Volume) != 0 || (ReadU32(header + qzdds::kOffsetFlags) & qzdds::kFlagDepth) != 0))
        return refuse("it holds a volume texture of depth " + std::to_string(depth) + kOnlyFlatDxt);
    const dds_format* format = nullptr;
    if ((ReadU32(header + qzdds::kOffsetPixelFlags) & qzdds::kPixelFlagFourCc) != 0) {
        for (const dds_format& f : kDdsFormats) {
            if (std::memcmp(header + qzdds::kOffsetFourCc, f.fourcc, 4) == 0)
                format = &f;
        }
    }
    if (format == nullptr)
        return refuse(DescribeOtherFormat(header, file.Count()));

    const uint64_t width = ReadU32(header + qzdds::kOffsetWidth);
    const uint64_t height = ReadU32(header + qzdds::kOffsetHeight);
    if (width == 0 || height == 0)
        return refuse("its size is " + SizeText(width, height));
    if (width > INT32_MAX || height > INT32_MAX)
        return refuse("its size " + SizeText(width, height) + " is too large");
    out.counted_levels = ReadU32(header + qzdds::kOffsetMipMapCount);
    const uint64_t levels = std::max<uint32_t>(out.counted_levels, 1);

    // Check every level fits before flipping any.
    const uint64_t file_payload_bytes = file.Count() - qzdds::kHeaderBytes;
    const qztexture_layout blocks = {4, 4, static_cast<uint32_t>(format->block_bytes)};
    const uint64_t need = GetTextureChainBytes(blocks, width, height, levels);
    if (need > file_payload_bytes) {
        return refuse("its " + std::to_string(levels) + " levels of " + SizeText(width, height) + " need " +
                      std::to_string(need) + " bytes and it holds " + std::to_string(file_payload_bytes));
    }
    // The texture's chain is what CreateTexture counts: one level when the
    // header counts one (or none), else the full chain of the size. A header
    // that counts one level is read as it says, whatever follows that level:
    // the texture declares that level alone, so bytes after it would go out
    // as data nothing reads (and, left as stored, upside down against it).
    // Levels a longer chain holds beyond the header's count still arrive,
    // as levels of the chain, and what follows the full chain is no level
    // of it: other data a tool appended would go out inside the texture.
    const uint64_t chain_levels =
        levels <= 1 ? 1
                    : static_cast<uint64_t>(CountTextureLevels(format->type, static_cast<int32_t>(width),
                                                               static_cast<int32_t>(height), false));
    out.one_level = levels <= 1;
    out.chain_bytes = GetTextureChainBytes(blocks, width, height, chain_levels);
    const uint64_t payload_bytes = std::min(file_payload_bytes, out.chain_bytes);
    out.bytes_after_chain = file_payload_bytes - payload_bytes;
    vecn<uint8_t> payload;
    payload.Resize(payload_bytes);
    std::memcpy(payload.Data(), file.Data() + qzdds::kHeaderBytes, payload.Count());
    file.Clear();
    // Calls fn(offset, width, height) for each whole level the texture
    // holds, from the largest: every one of them, counted by the header or
    // not, is turned, so that no level lies upside down against another.
    const auto for_each_level = [&](auto fn) {
        uint64_t w = width;
        uint64_t h = height;
        uint64_t offset = 0;
        for (uint64_t i = 0; i < chain_levels; ++i) {
            const uint64_t bytes = ((w + 3) / 4) * ((h + 3) / 4) * format->block_bytes;
            if (bytes > payload_bytes - offset)
                break;
            fn(offset, w, h);
            offset += bytes;
            w = std::max<uint64_t>(w / 2, 1);
            h = std::max<uint64_t>(h / 2, 1);
        }
    };
    for_each_level([&](uint64_t, uint64_t, uint64_t h) { out.unflipped = out.unflipped || !FlipsWhole(h); });
    int32_t type = format->type;
    for_each_level([&](uint64_t offset, uint64_t w, uint64_t h) {
        uint8_t* level = payload.Data() + offset;
        if (!out.unflipped)
            FlipLevel(level, w, h, *format);
        // The transparent texels of three-colour blocks are the alpha of an
        // RGBA image, unless the settings drop alpha.
        if (type == type_rgb_s3tc_dxt1 && !settings.dds_remove_alpha &&
            Dxt1BlocksHoldTransparency(level, size_t(payload_bytes - offset), uint32_t(w), uint32_t(h)))
            type = type_rgba_s3tc_dxt1;
    });

    if (settings.dds_remove_alpha && format->block_bytes == qzdds::kDxt35BlockBytes) {
        // A partial block at the end has no complete colour half; it is dropped.
        const uint64_t blocks = payload_bytes / qzdds::kDxt35BlockBytes;
        vecn<uint8_t> colors;
        colors.Resize(blocks * qzdds::kDxt1BlockBytes);
        ExtractDxtColorBlocks(payload.Data(), blocks, colors.Data());
        payload.Swap(colors);
        type = type_rgb_s3tc_dxt1;
    }

    return CreateTexture(qzstring("aa"), type, static_cast<int32_t>(width), static_cast<int32_t>(height), &payload,
                         levels <= 1, 1, 1, kLegacyAnisotropy);
}
