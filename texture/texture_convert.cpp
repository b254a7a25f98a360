#include "texture/texture_convert.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzmemory_budget.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "texture/qzimage.h"
#include "texture/qzimage_dxt.h"
#include "texture/qzlegacy_texture.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_registry.h"
#include "texture/texture_compress.h"
#include "texture/texture_prepare.h"

namespace {

void LogInfo(const qzhashedname& format, const qzlogargs& args = qzlogargs())
{
    ReportInfo(kTagDummy, format, args);
}

// Counts one failure of `source` and logs it; always false.
bool Fail(const qzconversion_context& context, const qzhashedname& format, const qzpath& source)
{
    qzlogargs args;
    args.AddPath(source);
    ReportError(context, kTagDummy, format, args);
    return false;
}

bool Invalid(const qzconversion_context& context, const qzpath& source)
{
    return Fail(context, "(texture '%s' is invalid. errors=%u)\n\n", source);
}

// A write that failed (a full disk, a folder in the file's place) is that
// file's error: counted, logged with the system's reason, no texture. A
// failed whole-file write leaves nothing of its own, and whatever was at
// the path stays. `write` writes the file; true when it did.
bool WriteOrFail(const qzconversion_context& context, const qzpath& destination, const std::function<bool()>& write)
{
    int error = 0;
    if (qzsysfile::AttemptWrite(write, error))
        return true;
    return qztexture_compress::ReportTextureWriteFailure(context, kTagDummy, destination, error, false);
}

bool ResaveTexture(const qztexturevalue& value, const qzpath& destination, const qz_config_texture_settings& settings,
                   const qzconversion_context& context)
{
    context.BeforeOutputWrite();
    if (!WriteOrFail(context, destination,
                     [&] { return SaveTextureValue(value, destination, settings.compress_file ? 1 : 0); }))
        return false;
    RaiseCounter(context.counters->textures);
    return true;
}

// Whether `held` bytes of data make a whole texture of width x height and
// `levels` levels in `layout`: the data holds the first level, and the
// count does not pass the full chain of the size. Data that ends before
// its declared levels is kept: textures made from ".dds" files of a partial
// chain declare the full chain and hold the levels the file had. Data beyond
// the need (padding, ETC2 chains counted two short) is left alone.
// Otherwise logs the shortfall (uncounted: the road's invalid-file line
// follows and counts).
bool HoldsItsLevels(const qzpath& source, uint64_t held, const qztexture_layout& layout, uint64_t width,
                    uint64_t height, uint64_t levels)
{
    const uint64_t checked = levels > uint64_t(std::bit_width(std::max(width, height))) ? levels : 1;
    const uint64_t need = GetTextureChainBytes(layout, width, height, checked);
    if (held >= need)
        return true;
    qzlogargs args;
    args.AddPath(source).AddUInt(held).AddUInt(width).AddUInt(height).AddUInt(checked).AddUInt(need);
    LogMessage(true, kTagDummy, "(texture '%s' data is too short: %u bytes where size=%ux%u levels=%u needs %u)\n",
               args);
    return false;
}

// A texture read to be saved again goes out as it came in, so it must be
// whole: a type name the read did not know (the read has logged it) would
// go out as RGBA over data of another kind, and data short of its size
// would have the runtime read past it. An empty texture is the save's own
// failure.
bool IsWholeTexture(const qztexturevalue& value, const qzpath& source)
{
    if (!IsReadableTextureTypeName(value.type_name.View()))
        return false;
    if (value.data.IsEmpty())
        return true;
    const uint64_t levels = value.nummipmap > 1 ? uint64_t(value.nummipmap) : 1;
    return HoldsItsLevels(source, value.data.Count(), GetTextureTypeLayout(value.type), uint64_t(value.width),
                          uint64_t(value.height), levels);
}

bool ConvertTtxOrQzt(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                     bool legacy, const qzconversion_context& context)
{
    qztexture texture =
        legacy ? LoadLegacyTexture(source, context) : LoadTexture(source, qztexture_load_options::ForResave());
    if (!texture.IsEmpty() && !IsWholeTexture(*texture, source))
        texture.Release();
    if (texture.IsEmpty())
        return Invalid(context, source);
    const bool saved = ResaveTexture(*texture, destination, settings, context);
    texture.Release();
    return saved;
}

// A ".ttc" file holding ".ttx" content: the types whose images go out as
// ".ttx" content (uncompressed, reflection maps, grey ETC2, re-saved
// textures) keep the ".ttc" name runtimes look for. Saved again as a ".ttx"
// source would be, to the same ".ttc" destination.
bool ConvertTtxInTtc(const qzpath& source, const vecn<uint8_t>& file, const qzpath& destination,
                     const qz_config_texture_settings& settings, const qzconversion_context& context)
{
    const qztexture_load_options o = qztexture_load_options::ForResave();
    qztexturevalue value(o.load_option, o.clamp_s, o.clamp_t, o.uv_scale, o.mipmaps, o.anisotropy, source);
    bool read = false;
    {
        std::lock_guard<std::mutex> hold(value.lock);
        read = ReadTextureBytes(value, file, source);
    }
    if (!read || !IsWholeTexture(value, source))
        return Invalid(context, source);
    return ResaveTexture(value, destination, settings, context);
}

qztexture_write_options WriteOptions(const qz_config_texture_settings& settings, qzoutput_format output)
{
    qztexture_write_options options;
    options.output_format = output;
    options.mipmaps = settings.mipmaps;
    options.compress_file = settings.compress_file;
    return options;
}

// One level of `type` as RGBA pixels; DXT3, DXT5 and DXT1 with transparent
// texels keep their alpha.
bool DecodeDdsLevel(int32_t type, const uint8_t* blocks, size_t size, uint32_t w, uint32_t h, qzimage& image)
{
    if (!image.Create(w, h, 4, 8, qzstring("dds")))
        return false;
    uint8_t* rgba = image.pixels.Data();
    if (type == type_rgb_s3tc_dxt1)
        return DecodeDxt1Blocks(blocks, size, w, h, rgba);
    if (type == type_rgba_s3tc_dxt1)
        return DecodeDxt1Blocks(blocks, size, w, h, rgba) && DecodeDxt1AlphaBlocks(blocks, size, w, h, rgba);
    if (!DecodeDxt35ColorBlocks(blocks, size, w, h, rgba))
        return false;
    if (type == type_rgba_s3tc_dxt3)
        return DecodeDxt3AlphaBlocks(blocks, size, w, h, rgba);
    if (type == type_rgba_s3tc_dxt5)
        return DecodeDxt5AlphaBlocks(blocks, size, w, h, rgba);
    return true;
}

// Every whole level the texture holds, from the first, each half the one
// before: the author's own levels, which a texture decoded to be compressed
// again keeps. False when a level cannot be decoded: a chain cut short
// would go out as a whole one.
bool DecodeDds(const qztexturevalue& value, std::vector<qzimage>& levels)
{
    if (value.width <= 0 || value.height <= 0)
        return false;
    const qztexture_layout layout = GetTextureTypeLayout(value.type);
    const uint64_t count = value.nummipmap > 1 ? uint64_t(value.nummipmap) : 1;
    const uint64_t held = value.data.Count();
    uint32_t w = uint32_t(value.width);
    uint32_t h = uint32_t(value.height);
    uint64_t offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t bytes = GetTextureChainBytes(layout, w, h, 1);
        if (bytes == 0 || bytes > held - offset)
            break;
        qzimage level;
        if (!DecodeDdsLevel(value.type, value.data.Data() + offset, size_t(bytes), w, h, level))
            return false;
        levels.push_back(std::move(level));
        offset += bytes;
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
    }
    return !levels.empty();
}

bool ConvertDds(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                qzoutput_format output, const qzconversion_context& context)
{
    const bool verbose = context.Verbose();
    qzdds_read read;
    qztexture texture = LoadDdsTexture(source, settings, &read);
    if (texture.IsEmpty()) {
        Invalid(context, source);
        // The counted line above has no room for the reason.
        if (!read.refusal.empty()) {
            qzlogargs args;
            args.AddPath(source).AddText(read.refusal);
            LogMessage(true, kTagDummy, "(dds texture '%s' not read: %s)\n", args);
        }
        return false;
    }
    const qztexturevalue& value = *texture;
    if (verbose && read.bytes_after_chain != 0) {
        qzlogargs args;
        args.AddPath(source).AddUInt(read.bytes_after_chain).AddUInt(read.chain_bytes);
        if (read.one_level && read.counted_levels == 0)
            LogInfo("  (dds texture '%s': its header counts no level, so it is read as one; the %u bytes after that "
                    "level of %u bytes are left out)\n",
                    args);
        else if (read.one_level)
            LogInfo("  (dds texture '%s': its header counts one level; the %u bytes after that level of %u bytes are "
                    "left out)\n",
                    args);
        else
            LogInfo("  (dds texture '%s': the %u bytes after its full chain of %u bytes are left out)\n", args);
    }
    if (verbose) {
        qzlogargs args;
        args.AddPath(source)
            .AddUInt(uint32_t(value.width))
            .AddUInt(uint32_t(value.height))
            .AddUInt(GetTextureTypeComponents(value.type))
            .AddUInt(uint32_t(value.nummipmap))
            .AddUInt(settings.mipmaps ? 1 : 0)
            .AddUInt(settings.compress_file ? 1 : 0);
        LogInfo("  ttx '%s':  size=%ux%u  c=%u  nummip=%u  usemip=%u  cf=%u  ", args);
    }
    bool decode = false;
    if (read.unflipped) {
        // Blocks hold four rows; a height that does not fill them cannot be
        // turned upside down by moving blocks, only by their pixels.
        decode = true;
        if (verbose)
            LogInfo("(flipped as pixels: height not in whole blocks!)  ");
    } else if (value.nummipmap <= 1 && settings.mipmaps) {
        decode = true;
        if (verbose)
            LogInfo("(low quality mipmap generation!)  ");
    } else if (output == kOutputEtc2) {
        decode = true;
        if (verbose)
            LogInfo("(low quality generation! dds -> etc2!)  ");
    }
    if (!decode) {
        if (!ResaveTexture(value, destination, settings, context)) {
            texture.Release();
            return false;
        }
        qztexture_compress::LogTextureWritten(destination, value.type, uint32_t(value.width), uint32_t(value.height));
    } else {
        // Each level of its own: levels built from the first would lose the
        // author's, which the levels written back block for block keep.
        std::vector<qzimage> levels;
        bool ok = DecodeDds(value, levels);
        for (qzimage& level : levels) {
            if (read.unflipped)
                level.FlipVertical();
            if (value.type == type_rgb_s3tc_dxt1 || settings.dds_remove_alpha)
                level.ToRgb();
        }
        qztexture_write_options options = WriteOptions(settings, output);
        if (levels.size() > 1)
            options.own_levels = std::span<const qzimage>(levels).subspan(1);
        ok = ok && qztexture_compress::CompressToTextureFile(levels[0], destination, options, context);
        if (!ok) {
            texture.Release();
            return Fail(context, "(texture '%s' issue compressing. errors=%u)\n\n", source);
        }
        RaiseCounter(context.counters->textures);
    }
    LogInfo("\n");
    texture.Release();
    return true;
}

// Whether a "ttc" payload of `held` bytes holds the levels its header
// states. The header does not tell which DXT or ETC2 variant its blocks
// are, nor how many bytes an uncompressed pixel has, so each level is
// taken at the least it can be: 8 bytes a 4 x 4 block, 1 byte a pixel. A
// Basis Universal payload is a file whose length the size does not fix,
// and a format word this system does not write is not judged.
bool HoldsTtcLevels(const qzpath& source, const uint8_t* header, uint64_t held)
{
    namespace tc = qztexture_compress;
    const uint32_t format = tc::GetHeaderWord(header, tc::kTtcWordFormat);
    const auto is = [format](qzoutput_format output) {
        return format == tc::kTtcFormatBase + (output - kOutputTtcRaw);
    };
    qztexture_layout least;
    if (is(kOutputTtcRaw))
        least = {1, 1, 1};
    else if (is(kOutputTtcBc) || is(kOutputTtcEtc2))
        least = {4, 4, 8};
    else
        return true;
    const uint64_t width = tc::GetHeaderWord(header, tc::kTtcWordWidth);
    const uint64_t height = tc::GetHeaderWord(header, tc::kTtcWordHeight);
    const uint64_t levels = tc::GetHeaderWord(header, tc::kTtcWordLevels);
    return HoldsItsLevels(source, held, least, width, height, levels);
}

bool ConvertTtc(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                const qzconversion_context& context)
{
    namespace tc = qztexture_compress;
    const qzstring8u extension = source.GetExtension();
    auto invalid = [&]() {
        qzlogargs args;
        args.AddString(extension).AddPath(source);
        ReportError(context, kTagDummy, "(%s file '%s' is invalid. errors=%u)\n\n", args);
        return false;
    };
    vecn<uint8_t> file;
    const int64_t read = qzsysfile::ReadFile(source, file, 0, 0);
    if (read <= 0)
        SayWhyNotRead(source);
    if (read > 0 && LooksLikeTextureFile(file.Data(), file.Count()))
        return ConvertTtxInTtc(source, file, destination, settings, context);
    if (read <= int64_t(tc::kTtcHeaderSize) || file.Count() <= tc::kTtcHeaderSize)
        return invalid();
    const uint8_t* h = file.Data();
    if (tc::GetHeaderWord(h, tc::kTtcWordMagic) != tc::kTtcMagic ||
        tc::GetHeaderWord(h, tc::kTtcWordHeaderSize) != tc::kTtcHeaderSize)
        return invalid();
    const uint32_t stored = tc::GetHeaderWord(h, tc::kTtcWordStoredSize);
    const uint32_t raw = tc::GetHeaderWord(h, tc::kTtcWordRawSize);
    vecn<uint8_t> payload;
    if (stored == raw) {
        // A header may announce more than the file holds.
        if (uint64_t(raw) > file.Count() - tc::kTtcHeaderSize)
            return invalid();
        payload.Append(h + tc::kTtcHeaderSize, raw);
    } else {
        // The raw size is only a claim until the payload is decoded; bound
        // it before anything is sized by it: no level chain of the stated
        // size holds more than four bytes a pixel over 4/3 of level 0, and a
        // zlib stream cannot expand more than 1032 times.
        const uint64_t w = tc::GetHeaderWord(h, tc::kTtcWordWidth);
        const uint64_t hh = tc::GetHeaderWord(h, tc::kTtcWordHeight);
        const uint64_t chain_bound = 4 * (2 * w * hh + 2 * (w + hh) + 64);
        const uint64_t packed_size = file.Count() - tc::kTtcHeaderSize;
        const uint8_t* block = h + tc::kTtcHeaderSize;
        const bool lzham = packed_size >= qzcompress_header::kSize &&
                           tc::GetHeaderWord(block, 0) == qzcompress_header::kSize &&
                           tc::GetHeaderWord(block, 1) == qzcompress_header::kMagic;
        if (raw > chain_bound || raw > qzcompress::kMaxDecodedSize ||
            (!lzham && uint64_t(raw) > packed_size * 1032 + 64))
            return invalid();
        if (!qzcompress::Decompress(file.Data(), file.Count(), payload, raw, tc::kTtcHeaderSize) ||
            payload.Count() != raw)
            return invalid();
    }
    if (!HoldsTtcLevels(source, h, payload.Count()))
        return invalid();
    vecn<uint8_t> packed;
    if (!qzcompress::CompressLzham(payload.Data(), payload.Count(), packed, 3) || packed.Count() > UINT32_MAX)
        return invalid();
    vecn<uint8_t> out;
    out.Reserve(tc::kTtcHeaderSize + packed.Count());
    out.Append(h, tc::kTtcHeaderSize);
    tc::SetHeaderWord(out.Data(), tc::kTtcWordStoredSize, uint32_t(packed.Count()));
    tc::SetHeaderWord(out.Data(), tc::kTtcWordRawSize, uint32_t(payload.Count()));
    out.Append(packed.Data(), packed.Count());
    context.BeforeOutputWrite();
    if (!WriteOrFail(context, destination, [&] { return qzsysfile::WriteFile(destination, out); }))
        return false;
    if (context.Verbose()) {
        const double saving =
            100.0 - 100.0 * double(qzsysfile::GetFileSize(destination)) / double(qzsysfile::GetFileSize(source));
        qzlogargs args;
        args.AddString(extension)
            .AddPath(source)
            .AddUInt(tc::GetHeaderWord(h, tc::kTtcWordWidth))
            .AddUInt(tc::GetHeaderWord(h, tc::kTtcWordHeight))
            .AddUInt(uint32_t(payload.Count()))
            .AddUInt(settings.compress_file ? 1 : 0)
            .AddDouble(&saving);
        LogInfo("  %s '%s':  size=%ux%u  sizeb=%u  cf=%u  compressed=%.0f\n", args);
    }
    RaiseCounter(context.counters->textures);
    return true;
}

bool AlphaAllWhite(const qzimage& image)
{
    const uint64_t n = uint64_t(image.width) * image.height;
    if (image.pixels.Count() < n * 4)
        return false;
    for (uint64_t i = 0; i < n; ++i)
        if (image.pixels[i * 4 + 3] != 255)
            return false;
    return true;
}

// The settings' verbose line of an image.
qzstring ImageInfo(const qzpath& source, const qzimage& image, const qz_config_texture_settings& settings)
{
    qzstring info;
    info.Append("  image '");
    info.Append(qzstring(source.ToString8u()));
    info.Append("':  size=").AppendUInt64(image.width).Append("x").AppendUInt64(image.height);
    info.Append("  c=").AppendUInt64(image.components);
    info.Append("  compr=").AppendUInt64(settings.compressed ? 1 : 0);
    info.Append("  flipv=").AppendUInt64(settings.flip_vertical ? 0 : 1);
    info.Append("  mip=").AppendUInt64(settings.mipmaps ? 1 : 0);
    info.Append("  cf=").AppendUInt64(settings.compress_file ? 1 : 0);
    return info;
}

// Loads the source as the texture road reads images: PNG alpha that is all
// white is no alpha, and only the normal-map conversions keep 16-bit
// samples. False (counted and logged) when the image cannot be read or its
// width rules out the mip chain.
bool LoadSourceImage(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                     const qzconversion_context& context, qzimage& image)
{
    image = qzimage::Load(source, !settings.flip_vertical, context.run_tasks);
    if (!image.IsValid())
        return Invalid(context, source);
    if (source.GetExtension().View() == "png" && image.components == 4 && image.bits == 8 && AlphaAllWhite(image)) {
        qzlogargs args;
        args.AddPath(source);
        LogInfo("image '%s' has 4 components but alpha channel is only white. converting to RGB\n", args);
        image.ToRgb();
    }
    const bool map = plan.role == qztexture_role::kNormal || plan.role == qztexture_role::kBump;
    if (image.bits == 16 && !map) {
        image = image.To8Bit();
        if (!image.IsValid())
            return Invalid(context, source);
    }
    // A mip chain halves the width down to 1.
    if (!settings.make_square && settings.mipmaps && !IsPowerOfTwo(image.width)) {
        qzlogargs args;
        args.AddPath(source).AddUInt(image.width).AddUInt(image.height);
        ReportError(context, kTagDummy, "(image '%s' dimensions is not power of two -> %u x %u. errors=%u)\n\n", args);
        return false;
    }
    return true;
}

// A grey image as the alpha of white ("expand_alpha_to_white_rgba_alpha").
bool ExpandToWhiteAlpha(const qzpath& source, uint32_t loaded_width, uint32_t loaded_height,
                        const qzconversion_context& context, qzimage& prepared)
{
    if (prepared.components != 1) {
        qzlogargs args;
        args.AddPath(source).AddUInt(loaded_width).AddUInt(loaded_height);
        ReportError(context, kTagDummy,
                    "(expand alpha to white_alpha. image '%s' is not a one component image. size=%u x %u. "
                    "errors=%u)\n\n",
                    args);
        return false;
    }
    qzlogargs args;
    args.AddPath(source).AddUInt(prepared.width).AddUInt(prepared.height);
    LogInfo("converting one component image '%s' %ux%u to white alpha\n", args);
    qzimage white;
    if (white.Create(prepared.width, prepared.height, 4, 8, prepared.name)) {
        for (uint32_t y = 0; y < prepared.height; ++y)
            for (uint32_t x = 0; x < prepared.width; ++x)
                white.SetPixel(x, y, qzvector4d(1, 1, 1, prepared.GetPixel(x, y).x));
    }
    prepared = std::move(white);
    return true;
}

// An image source: load, prepare by the plan's role, encode and write.
bool ConvertImage(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                  const qzconversion_context& context)
{
    const bool verbose = context.Verbose();
    if (!plan.writes) {
        if (verbose) {
            qzlogargs args;
            args.AddPath(source);
            LogInfo("  (skipping texture '%s')\n", args);
        }
        return true;
    }
    // Maps written under another name are up to date when that file is newer
    // than their readable source (one that cannot be read fails below).
    if (plan.role == qztexture_role::kBump || plan.role == qztexture_role::kGloss) {
        qzsysfile::qzfile_times read;
        (void)qzsysfile::GetFileTimes(source, read);
        const uint64_t source_time = read.change;
        if (source_time != 0 && qzsysfile::GetLastWriteTime(plan.destination) > source_time)
            return true;
    }

    qzimage image;
    if (!LoadSourceImage(source, plan, settings, context, image))
        return false;
    qzstring info = ImageInfo(source, image, settings);

    const uint32_t loaded_width = image.width;
    const uint32_t loaded_height = image.height;
    const uint32_t loaded_components = image.components;
    qzimage prepared = ScaleTextureImage(source, std::move(image), settings, context);
    if (settings.expand_alpha_to_white_rgba_alpha &&
        !ExpandToWhiteAlpha(source, loaded_width, loaded_height, context, prepared))
        return false;

    // Four-channel ASTC blocks take the type's block size, but for images
    // joined with their alpha file or expanded to white alpha (5x5).
    bool astc_block_by_code = false;
    if (plan.role == qztexture_role::kBump) {
        prepared = BumpToNormal(prepared, 1.0);
        info.Append("  (bump2normal '").Append(plan.destination.ToString()).Append("')");
    } else if (plan.role == qztexture_role::kNormal) {
        prepared = NormalToTwoComponents(prepared);
        info.Append("  (normal2comp '").Append(plan.destination.ToString()).Append("')");
    } else if (!settings.expand_alpha_to_white_rgba_alpha) {
        const int32_t specular = PrepareSpecularTexture(source, plan.destination, settings, prepared, context);
        if (specular == prepare_failed)
            return false;
        int32_t color = prepare_not_applicable;
        if (specular != prepare_combined) {
            color = PrepareColorTexture(source, plan.destination, settings, prepared, context);
            if (color == prepare_failed)
                return false;
        }
        if (specular != prepare_combined && color != prepare_combined) {
            if (PrepareReflectionTexture(source, plan.destination, settings, prepared, context) == prepare_failed)
                return false;
            astc_block_by_code = true;
        }
    }

    qztexture_write_options options = WriteOptions(settings, plan.output);
    options.astc_block_by_code = astc_block_by_code;
    if (!qztexture_compress::CompressToTextureFile(prepared, plan.destination, options, context)) {
        // The compressor names only the component count of what it was
        // given: 0, when a step above refused the image.
        if (!prepared.IsValid() && !AllocationFailed()) {
            qzlogargs args;
            args.AddPath(source).AddUInt(loaded_width).AddUInt(loaded_height).AddUInt(loaded_components);
            LogMessage(true, kTagDummy,
                       "(image '%s' of %ux%u pixels and %u components was refused above: nothing is left to "
                       "compress)\n",
                       args);
        }
        return false;
    }
    RaiseCounter(context.counters->textures);
    if (verbose) {
        qzlogargs args;
        args.AddString(info);
        LogInfo("%s\n", args);
    }
    return true;
}

}  // namespace

bool IsPowerOfTwo(uint32_t x)
{
    return x != 0 && (x & (x - 1)) == 0;
}

bool ConvertTextureFile(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                        const qzconversion_context& context)
{
    switch (plan.road) {
        case qztexture_road::kResave:
            return ConvertTtxOrQzt(source, plan.destination, settings, false, context);
        case qztexture_road::kLegacy:
            return ConvertTtxOrQzt(source, plan.destination, settings, true, context);
        case qztexture_road::kDds:
            return ConvertDds(source, plan.destination, settings, plan.output, context);
        case qztexture_road::kRepack:
            return ConvertTtc(source, plan.destination, settings, context);
        case qztexture_road::kImage:
            break;
    }
    return ConvertImage(source, plan, settings, context);
}

bool ConvertTextureFile(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                        const qzconversion_context& context)
{
    return ConvertTextureFile(source, PlanTexture(source, destination, settings), settings, context);
}
