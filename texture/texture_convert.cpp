#include "texture/texture_convert.h"

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzlog_tags.h"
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

qzpath DropLast(const qzpath& path, uint64_t n)
{
    return qzpath(path, 0, path.Length() > n ? path.Length() - n : 0);
}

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

bool ResaveTexture(const qztexture& texture, const qzpath& destination, const qz_config_texture_settings& settings,
                   const qzconversion_context& context)
{
    // The write's outcome is not part of the result: the texture was read,
    // and a file system failure shows in the log of the save itself.
    (void)SaveTexture(texture, destination, settings.compress_file ? 1 : 0);
    RaiseCounter(context.counters->textures);
    return true;
}

bool ConvertTtxOrQzt(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                     bool legacy, const qzconversion_context& context)
{
    qztexture texture =
        legacy ? LoadLegacyTexture(source, context) : LoadTexture(source, 1, 1, 1, 1.0f, false, true, true, 0.0f);
    if (texture.IsEmpty())
        return Invalid(context, source);
    ResaveTexture(texture, destination, settings, context);
    texture.Release();
    return true;
}

qztexture_write_options WriteOptions(const qz_config_texture_settings& settings, int code)
{
    qztexture_write_options options;
    options.output_format = code;
    options.mipmaps = settings.mipmaps;
    options.compress_file = settings.compress_file;
    return options;
}

// The texture's first level as RGBA pixels; DXT3 and DXT5 keep their alpha.
bool DecodeDds(const qztexturevalue& value, qzimage& image)
{
    if (value.width <= 0 || value.height <= 0)
        return false;
    const uint32_t w = uint32_t(value.width);
    const uint32_t h = uint32_t(value.height);
    if (!image.Create(w, h, 4, 8, qzstring("dds")))
        return false;
    const uint8_t* blocks = value.data.Data();
    const size_t size = size_t(value.data.Count());
    uint8_t* rgba = image.pixels.Data();
    if (value.type == type_rgb_s3tc_dxt1)
        return DecodeDxt1Blocks(blocks, size, w, h, rgba);
    if (!DecodeDxt35ColorBlocks(blocks, size, w, h, rgba))
        return false;
    if (value.type == type_rgba_s3tc_dxt3)
        return DecodeDxt3AlphaBlocks(blocks, size, w, h, rgba);
    if (value.type == type_rgba_s3tc_dxt5)
        return DecodeDxt5AlphaBlocks(blocks, size, w, h, rgba);
    return true;
}

bool ConvertDds(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings, int code,
                const qzconversion_context& context)
{
    const bool verbose = context.Verbose();
    qztexture texture = LoadDdsTexture(source, settings);
    if (texture.IsEmpty())
        return Invalid(context, source);
    const qztexturevalue& value = *texture;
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
    if (value.nummipmap <= 1 && settings.mipmaps) {
        decode = true;
        if (verbose)
            LogInfo("(low quality mipmap generation!)  ");
    } else if (code == 16) {
        decode = true;
        if (verbose)
            LogInfo("(low quality generation! dds -> etc2!)  ");
    }
    if (!decode) {
        ResaveTexture(texture, destination, settings, context);
    } else {
        qzimage image;
        bool ok = DecodeDds(value, image);
        if (ok && (value.type == type_rgb_s3tc_dxt1 || settings.dds_remove_alpha))
            image.ToRgb();
        ok = ok && qztexture_compress::CompressToTextureFile(image, destination, WriteOptions(settings, code), context);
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
    vecn<uint8_t> packed;
    if (!qzcompress::CompressLzham(payload.Data(), payload.Count(), packed, 3) || packed.Count() > UINT32_MAX)
        return invalid();
    vecn<uint8_t> out;
    out.Reserve(tc::kTtcHeaderSize + packed.Count());
    out.Append(h, tc::kTtcHeaderSize);
    tc::SetHeaderWord(out.Data(), tc::kTtcWordStoredSize, uint32_t(packed.Count()));
    tc::SetHeaderWord(out.Data(), tc::kTtcWordRawSize, uint32_t(payload.Count()));
    out.Append(packed.Data(), packed.Count());
    (void)qzsysfile::WriteFile(destination, out);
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

bool ConvertImage(const qzpath& source, qzpath destination, const qz_config_texture_settings& settings, int code,
                  const qzconversion_context& context)
{
    const bool verbose = context.Verbose();
    // 1-2: bump and normal maps, and whether their output is up to date.
    const qzpath normal_destination = DropLast(destination, 9) + "_normal." + destination.GetExtension();
    const int64_t b = destination.Find("_bump.");
    const int64_t n = destination.Find("_normal.");
    const bool is_map = b > 0 || n > 0;
    const bool is_normal = n > 0;
    if (is_map && qzsysfile::GetLastWriteTime(normal_destination) > qzsysfile::GetLastWriteTime(source))
        return true;

    // 3: images that are combined into others, and previews.
    qzpath stem = source.GetFileName();
    for (uint64_t i = stem.Length(); i > 1; --i) {
        if (stem.Data()[i - 1] == u'.') {
            stem = qzpath(stem, 0, i - 1);
            break;
        }
    }
    if ((stem.EndsWith("_alpha") && !stem.EndsWith("decal_alpha")) || source.FindNoCase("preview_") >= 0) {
        if (verbose) {
            qzlogargs args;
            args.AddPath(source);
            LogInfo("  (skipping texture '%s')\n", args);
        }
        return true;
    }

    // 4-5: load; an all-white alpha of a PNG is no alpha.
    qzimage image = qzimage::Load(source, !settings.flip_vertical);
    if (!image.IsValid())
        return Invalid(context, source);
    if (source.GetExtension().View() == "png" && image.components == 4 && image.bits == 8 && AlphaAllWhite(image)) {
        qzlogargs args;
        args.AddPath(source);
        LogInfo("image '%s' has 4 components but alpha channel is only white. converting to RGB\n", args);
        image.ToRgb();
    }
    // Only the normal-map conversions read 16-bit samples; every other step
    // takes bytes as 8-bit samples.
    if (image.bits == 16 && !is_map) {
        image = image.To8Bit();
        if (!image.IsValid())
            return Invalid(context, source);
    }

    // 6: mip chains need a power-of-two width.
    if (!settings.make_square && settings.mipmaps && !IsPowerOfTwo(image.width)) {
        qzlogargs args;
        args.AddPath(source).AddUInt(image.width).AddUInt(image.height);
        ReportError(context, kTagDummy, "(image '%s' dimensions is not power of two -> %u x %u. errors=%u)\n\n", args);
        return false;
    }

    // 7: the verbose report.
    qzstring info;
    info.Append("  image '");
    info.Append(qzstring(source.ToString8u()));
    info.Append("':  size=").AppendUInt64(image.width).Append("x").AppendUInt64(image.height);
    info.Append("  c=").AppendUInt64(image.components);
    info.Append("  compr=").AppendUInt64(settings.compressed ? 1 : 0);
    info.Append("  flipv=").AppendUInt64(settings.flip_vertical ? 0 : 1);
    info.Append("  mip=").AppendUInt64(settings.mipmaps ? 1 : 0);
    info.Append("  cf=").AppendUInt64(settings.compress_file ? 1 : 0);

    // 8: size.
    qzimage prepared = ScaleTextureImage(source, image, settings, context);
    bool astc_block_by_code = false;

    if (settings.expand_alpha_to_white_rgba_alpha) {
        // 9: grey becomes the alpha of white.
        if (prepared.components != 1) {
            qzlogargs args;
            args.AddPath(source).AddUInt(image.width).AddUInt(image.height);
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
    }
    if (is_map) {
        // 10: bump and normal maps go out as two-channel normals.
        if (!is_normal) {
            prepared = BumpToNormal(prepared, 1.0);
            destination = normal_destination;
            info.Append("  (bump2normal '").Append(destination.ToString()).Append("')");
        } else {
            prepared = NormalToTwoComponents(prepared);
            info.Append("  (normal2comp '").Append(destination.ToString()).Append("')");
        }
        const std::string_view type = settings.type.View();
        if (type == "ttx_bu_uastc")
            code = 3;
        else if (type == "ttx_bu_xuastc4x4" || type == "ttx_bu_xuastc5x5" || type == "ttx_bu_xuastc6x6" ||
                 type == "ttx_bu_xuastc8x8")
            code = 4;
        else
            code = 14;
    } else if (!settings.expand_alpha_to_white_rgba_alpha) {
        // 11: alpha files, gloss and reflection maps.
        const int32_t specular = PrepareSpecularTexture(source, destination, settings, prepared, context);
        if (specular == prepare_failed)
            return false;
        int32_t color = prepare_not_applicable;
        if (specular != prepare_combined) {
            color = PrepareColorTexture(source, destination, settings, prepared, context);
            if (color == prepare_failed)
                return false;
        }
        if (specular != prepare_combined && color != prepare_combined) {
            if (stem.EndsWith("_gloss")) {
                destination = DropLast(destination, 10) + "_reflection" + destination.Right(4);
                if (qzsysfile::GetLastWriteTime(destination) > qzsysfile::GetLastWriteTime(source))
                    return true;
            }
            if (PrepareReflectionTexture(source, destination, settings, prepared, code, context) == prepare_failed)
                return false;
            astc_block_by_code = true;
        }
    }

    // 12: the texture file.
    qztexture_write_options options = WriteOptions(settings, code);
    options.astc_block_by_code = astc_block_by_code;
    if (!qztexture_compress::CompressToTextureFile(prepared, destination, options, context))
        return false;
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

bool ConvertTextureFile(qzpath source, qzpath destination, const qz_config_texture_settings& settings,
                        const qzconversion_context& context)
{
    const int code = qztexture_compress::OutputFormatFromType(settings.compressed, settings.type.View());
    const qzstring8u extension = source.GetExtension();
    const std::string_view ext = extension.Length() == 3 ? extension.View() : std::string_view();
    if (ext == "ttx")
        return ConvertTtxOrQzt(source, destination, settings, false, context);
    if (ext == "qzt")
        return ConvertTtxOrQzt(source, destination, settings, true, context);
    if (ext == "dds")
        return ConvertDds(source, destination, settings, code, context);
    if (ext == "ttc")
        return ConvertTtc(source, destination, settings, context);
    return ConvertImage(source, std::move(destination), settings, code, context);
}
