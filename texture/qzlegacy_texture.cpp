#include "texture/qzlegacy_texture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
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
    if (size < 0 || static_cast<uint64_t>(size) < min_bytes || static_cast<uint64_t>(size) > max_bytes) {
        return false;
    }
    const int64_t read = qzsysfile::ReadFile(path, bytes, 0, static_cast<uint64_t>(size));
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
    const int32_t levels = CountTextureLevels(mapped->type, width, height, false);
    const uint64_t needed = GetTextureChainBytes(mapped->stored, static_cast<uint64_t>(width),
                                                 static_cast<uint64_t>(height), static_cast<uint64_t>(levels));
    if (payload_bytes < needed)
        return qztexture();

    // Bytes the file does not deliver (a header size below 32) stay 0.
    vecn<uint8_t> payload;
    payload.Resize(payload_bytes, 0);
    const uint64_t available = file_bytes - qzqzt::kHeaderBytes;
    const uint64_t take = std::min(available, payload_bytes);
    if (take != 0)
        std::memcpy(payload.Data(), file.Data() + qzqzt::kHeaderBytes, take);
    file.Clear();

    if (format == qzqzt::kFormatRgb) {
        // A trailing partial pixel takes zeros for its missing bytes.
        const uint64_t pixels = (payload_bytes + 2) / 3;
        vecn<uint8_t> rgba;
        rgba.Resize(pixels * 4, 0);
        for (uint64_t i = 0; i < pixels; ++i) {
            for (uint64_t c = 0; c < 3; ++c) {
                const uint64_t from = i * 3 + c;
                rgba[i * 4 + c] = from < payload_bytes ? payload[from] : 0;
            }
            rgba[i * 4 + 3] = 255;
        }
        payload.Swap(rgba);
    }

    return CreateTexture(path.ToString(), mapped->type, width, height, &payload, false, 0, 0, kLegacyAnisotropy);
}

void FlipDxt1BlocksVertically(uint8_t* blocks, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, blocks += qzdds::kDxt1BlockBytes) {
        std::swap(blocks[4], blocks[7]);
        std::swap(blocks[5], blocks[6]);
    }
}

namespace {

void FlipColorHalf(uint8_t* half)
{
    std::swap(half[4], half[7]);
    std::swap(half[5], half[6]);
}

}  // namespace

void FlipDxt3BlocksVertically(uint8_t* blocks, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, blocks += qzdds::kDxt35BlockBytes) {
        std::swap(blocks[0], blocks[6]);
        std::swap(blocks[1], blocks[7]);
        std::swap(blocks[2], blocks[4]);
        std::swap(blocks[3], blocks[5]);
        FlipColorHalf(blocks + 8);
    }
}

void FlipDxt5BlocksVertically(uint8_t* blocks, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, blocks += qzdds::kDxt35BlockBytes) {
        // Sixteen 3-bit indices, 12 bits per pixel row: reverse the rows.
        uint64_t bits = 0;
        for (int b = 0; b < 6; ++b)
            bits |= static_cast<uint64_t>(blocks[2 + b]) << (8 * b);
        uint64_t flipped = 0;
        for (int row = 0; row < 4; ++row) {
            const uint64_t row_bits = (bits >> (12 * row)) & 0xfff;
            flipped |= row_bits << (12 * (3 - row));
        }
        for (int b = 0; b < 6; ++b)
            blocks[2 + b] = static_cast<uint8_t>(flipped >> (8 * b));
        FlipColorHalf(blocks + 8);
    }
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
    void (*flip)(uint8_t*, uint64_t);
};

constexpr dds_format kDdsFormats[] = {
    {{'D', 'X', 'T', '1'}, qzdds::kDxt1BlockBytes, type_rgb_s3tc_dxt1, FlipDxt1BlocksVertically},
    {{'D', 'X', 'T', '3'}, qzdds::kDxt35BlockBytes, type_rgba_s3tc_dxt3, FlipDxt3BlocksVertically},
    {{'D', 'X', 'T', '5'}, qzdds::kDxt35BlockBytes, type_rgba_s3tc_dxt5, FlipDxt5BlocksVertically},
};

// Turns one level upside down: whole block rows change places and every
// block is flipped. Levels under 8 pixels high or 4 pixels wide stay.
void FlipLevel(uint8_t* level, uint64_t width, uint64_t height, const dds_format& f)
{
    const uint64_t rows = height / 4;
    if (rows < 2 || width < 4)
        return;
    // Rows are stored with every block that covers the width, the partial one
    // included; moving fewer would tear the rows apart.
    const uint64_t columns = (width + 3) / 4;
    const uint64_t row_bytes = columns * f.block_bytes;
    for (uint64_t r = 0; r < rows / 2; ++r) {
        uint8_t* top = level + r * row_bytes;
        uint8_t* bottom = level + (rows - 1 - r) * row_bytes;
        f.flip(top, columns);
        f.flip(bottom, columns);
        std::swap_ranges(top, top + row_bytes, bottom);
    }
    if (rows % 2 == 1)
        f.flip(level + (rows / 2) * row_bytes, columns);
}

}  // namespace

qztexture LoadDdsTexture(qzpath path, const qz_config_texture_settings& settings)
{
    vecn<uint8_t> file;
    if (!ReadWholeFile(path, qzdds::kHeaderBytes + 1, kLegacyMaxBytes, file))
        return qztexture();
    const uint8_t* header = file.Data();
    if (std::memcmp(header, "DDS ", 4) != 0)
        return qztexture();
    if ((ReadU32(header + qzdds::kOffsetPixelFlags) & qzdds::kPixelFlagFourCc) == 0)
        return qztexture();
    const dds_format* format = nullptr;
    for (const dds_format& f : kDdsFormats) {
        if (std::memcmp(header + qzdds::kOffsetFourCc, f.fourcc, 4) == 0)
            format = &f;
    }
    if (format == nullptr)
        return qztexture();

    const uint64_t width = ReadU32(header + qzdds::kOffsetWidth);
    const uint64_t height = ReadU32(header + qzdds::kOffsetHeight);
    if (width > INT32_MAX || height > INT32_MAX)
        return qztexture();
    const uint64_t levels = std::max<uint32_t>(ReadU32(header + qzdds::kOffsetMipMapCount), 1);

    vecn<uint8_t> payload;
    payload.Resize(file.Count() - qzdds::kHeaderBytes);
    std::memcpy(payload.Data(), file.Data() + qzdds::kHeaderBytes, payload.Count());
    file.Clear();
    const uint64_t payload_bytes = payload.Count();

    // Check every level fits before flipping any.
    if (width != 0 || height != 0) {
        const qztexture_layout blocks = {4, 4, static_cast<uint32_t>(format->block_bytes)};
        if (GetTextureChainBytes(blocks, width, height, levels) > payload_bytes)
            return qztexture();
        uint64_t w = width;
        uint64_t h = height;
        uint64_t offset = 0;
        for (uint64_t i = 0; i < levels && (w > 1 || h > 1); ++i) {
            FlipLevel(payload.Data() + offset, w, h, *format);
            offset += ((w + 3) / 4) * ((h + 3) / 4) * format->block_bytes;
            w = std::max<uint64_t>(w / 2, 1);
            h = std::max<uint64_t>(h / 2, 1);
        }
    }

    int32_t type = format->type;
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
