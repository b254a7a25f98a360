/*
 * Adapts loaded images before compression. ScaleTextureImage picks a target size from the settings
 * and resamples once. The Prepare functions decide from the destination name, or from whether an
 * alpha image is there, whether to act; they then join RGB and alpha through CombineRgbAndAlpha or
 * reshape a reflection map through ConvertReflectionMap, changing the caller's image in place.
 * BumpToNormal and NormalToTwoComponents each build a new two-channel image. The helpers in the
 * anonymous namespace only cut paths, pick sizes and load images, and no function keeps state
 * between calls.
 */
#include "texture/texture_prepare.h"

#include <cmath>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "texture/qztexture_plan.h"

namespace {

// Cut at the last '.' when it is not the first unit (folders not looked at).
qzpath WithoutExtension(const qzpath& path)
{
    const char16_t* u = path.Data();
    // Scanning stops before index 0, so a leading dot is kept: ".png" comes back whole, while
    // "rock_specular.png" becomes "rock_specular". A path with no dot is returned unchanged.
    for (uint64_t i = path.Length(); i > 1; --i)
        if (u[i - 1] == u'.')
            return qzpath(path, 0, i - 1);
    return path;
}

// Keeps the first Length - n units, or none when the path is not longer than n: "rock_gloss.png"
// less 4 is "rock_gloss", and "abc" less 4 is empty.
qzpath DropLast(const qzpath& path, uint64_t n)
{
    return qzpath(path, 0, path.Length() > n ? path.Length() - n : 0);
}

uint32_t PowerOfTwoAtLeast(uint32_t v)
{
    // Works in 64 bits so doubling past 2^31 cannot wrap: 5 gives 8, 0 and 1 give 1, and any v
    // above 2^31 reaches 2^32 and is clamped to 0x80000000.
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p > UINT32_MAX ? 0x80000000u : uint32_t(p);
}

// The byte-reading steps see 16-bit images by their high bytes.
const qzimage& As8Bit(const qzimage& image, qzimage& storage)
{
    // The returned reference is either the input or storage, so storage must outlive every use of
    // it; an image that is not 16-bit passes through without a copy.
    if (image.bits != 16)
        return image;
    storage = image.To8Bit();
    return storage;
}

qzimage LoadAlpha(const qzpath& path, const qz_config_texture_settings& settings)
{
    qzimage alpha = qzimage::Load(path, !settings.flip_vertical);
    // Halving begins only when the width exceeds max_size, then continues while either side does;
    // a false HalfSize ends it, so the result can still exceed max_size.
    if (alpha.IsValid() && alpha.width > settings.max_size) {
        while (alpha.width > settings.max_size || alpha.height > settings.max_size)
            if (!alpha.HalfSize())
                break;
    }
    return alpha;
}

void LogCombineFailure(const qzconversion_context& context, const qzhashedname& format, const qzpath& source,
                       const qzimage& image, const qzpath& alpha_path, const qzimage& alpha)
{
    // Arguments follow the format's placeholders: the source path with its width, height and
    // channels, then the same for the alpha image.
    qzlogargs args;
    args.AddPath(source)
        .AddUInt(image.width)
        .AddUInt(image.height)
        .AddUInt(image.components)
        .AddPath(alpha_path)
        .AddUInt(alpha.width)
        .AddUInt(alpha.height)
        .AddUInt(alpha.components);
    ReportError(context, kTagDummy, format, args);
}

}  // namespace

qzimage ScaleTextureImage(const qzpath& source, qzimage image, const qz_config_texture_settings& settings,
                          const qzconversion_context& context)
{
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    const uint32_t pw = PowerOfTwoAtLeast(w);
    const uint32_t ph = PowerOfTwoAtLeast(h);
    uint32_t tw = w;
    uint32_t th = h;
    bool changed = false;
    // Entered when either side is not a power of two or the sides differ. Without make_square and
    // without the warning flag, the sizes are left as they are here.
    if (w != pw || h != ph || pw != ph) {
        if (settings.texture_warn_non_square) {
            qzlogargs args;
            args.AddPath(source).AddUInt(w).AddUInt(h).AddUInt(image.components);
            ReportError(context, kTagDummy, "(texture is not square and n-power2 '%s' (%ux%ux%u). errors=%u)\n\n",
                        args);
            return qzimage();
        }
        if (settings.make_square) {
            const int64_t m = w > h ? w : h;
            const int64_t u = pw > ph ? pw : ph;
            const int64_t half = u / 2;
            // Picks the larger power of two or its half, whichever is nearer the longer side, with
            // ties going to the larger: 300 x 200 gives m 300, u 512, half 256, and 44 beats 212,
            // so 256 x 256; 384 x 100 ties at 128 and becomes 512 x 512.
            const int64_t side = std::llabs(half - m) < std::llabs(u - m) ? half : u;
            tw = th = uint32_t(side);
            changed = true;
        }
    }
    // Halving stops at 1: a side halved to 0 is no image (a 1024 x 2 image
    // at "max_size" 256 becomes 256 x 1). The loops end once both sides are
    // 1, whatever the settings ask for.
    auto halve = [&]() {
        tw = tw > 1 ? tw >> 1 : 1;
        th = th > 1 ? th >> 1 : 1;
        changed = true;
    };
    // The skip_mipmaps halvings come first, then max_size is applied to what they leave: 2048 x
    // 1024 with one skip and max_size 512 becomes 1024 x 512, then 512 x 256.
    for (int32_t i = 0; i < settings.skip_mipmaps && (tw > 1 || th > 1); ++i)
        halve();
    while ((tw > settings.max_size || th > settings.max_size) && (tw > 1 || th > 1))
        halve();
    // An unchanged size returns the image as passed, without resampling.
    if (!changed)
        return image;
    qzlogargs args;
    args.AddInt(tw).AddInt(th);
    ReportInfo(kTagDummy, "scaleto=%dx%d  ", args);
    return image.Resize(tw, th, 3);
}

int32_t PrepareSpecularTexture(const qzpath& source, const qzpath& destination,
                               const qz_config_texture_settings& settings, qzimage& image,
                               const qzconversion_context& context)
{
    // The name test is on the destination file name without its extension, so "metal_specular.dds"
    // passes; a four-channel image already has alpha and is left alone.
    const qzpath stem = WithoutExtension(destination.GetFileName());
    if (stem.Length() < 9 || !stem.EndsWith("_specular") || image.components == 4)
        return prepare_not_applicable;
    // The alpha image is looked for beside the source with its last 4 units replaced:
    // "metal_specular.png" leads to "metal_specular_alpha".
    const qzpath alpha_path = DropLast(source, 4) + "_alpha";
    const qzimage alpha = LoadAlpha(alpha_path, settings);
    // Joining needs an exact size match and a three-channel image. Every other case, including an
    // alpha image that did not load, is logged and failed, and the image is kept unchanged.
    if (alpha.IsValid() && alpha.width == image.width && alpha.height == image.height && image.components == 3) {
        image = CombineRgbAndAlpha(image, alpha);
        ReportInfo(kTagDummy, "  (specular_alpha_combine)  ");
        return prepare_combined;
    }
    LogCombineFailure(context,
                      "(unable to combine specular_rgb '%s' (%ux%ux%u) and specular_alpha '%s' (%ux%ux%u). "
                      "errors=%u)\n\n",
                      source, image, alpha_path, alpha);
    return prepare_failed;
}

int32_t PrepareColorTexture(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                            qzimage& image, const qzconversion_context& context)
{
    (void)destination;
    if (image.components == 4)
        return prepare_not_applicable;
    // An empty path means there is no alpha image to join, which leaves the image alone rather
    // than failing.
    const qzpath alpha_path = FindColorAlpha(source);
    if (alpha_path.IsEmpty())
        return prepare_not_applicable;
    const qzimage alpha = LoadAlpha(alpha_path, settings);
    if (alpha.IsValid() && alpha.width == image.width && alpha.height == image.height && image.components == 3) {
        image = CombineRgbAndAlpha(image, alpha);
        ReportInfo(kTagDummy, "  (color_alpha_combine)  ");
        return prepare_combined;
    }
    LogCombineFailure(context,
                      "(unable to combine color_rgb '%s' (%ux%ux%u) and color_alpha '%s' (%ux%ux%u). errors=%u)\n\n",
                      source, image, alpha_path, alpha);
    return prepare_failed;
}

int32_t PrepareReflectionTexture(const qzpath& source, const qzpath& destination,
                                 const qz_config_texture_settings& settings, qzimage& image,
                                 const qzconversion_context& context)
{
    const qzpath stem = WithoutExtension(destination.GetFileName());
    // The name is tested before the channel count, so only reflection destinations can fail here.
    if (stem.Length() < 11 || !stem.EndsWith("_reflection"))
        return prepare_not_applicable;
    if ((image.components != 3 && image.components != 4) || !image.IsValid()) {
        qzlogargs args;
        args.AddPath(source).AddUInt(image.width).AddUInt(image.height).AddUInt(image.components);
        ReportError(context, kTagDummy,
                    "(unable to convert reflection map '%s' (%ux%ux%u) wrong number of components. errors=%u)\n\n",
                    args);
        return prepare_failed;
    }
    // Reduced to 8 bits first so the byte loop and the converters below see one byte per channel.
    if (image.bits == 16)
        image = image.To8Bit();
    // For gloss sources, every pixel whose first channel is not 255 has all its channels halved:
    // 200, 100, 50 becomes 100, 50, 25, while a pixel starting with 255 is kept.
    if (DropLast(source, 4).EndsWith("_gloss")) {
        const uint32_t c = image.components;
        uint8_t* p = image.pixels.Data();
        const uint64_t n = uint64_t(image.width) * image.height;
        for (uint64_t i = 0; i < n; ++i) {
            if (p[i * c] == 255)
                continue;
            for (uint32_t k = 0; k < c; ++k)
                p[i * c + k] >>= 1;
        }
    }
    // The kit from the settings picks the conversion. ETC2 and every other kit both reduce the map
    // to one channel and differ only in the logged text; ASTC expands it to RGBA named
    // "reflection".
    const qztexture_kit kit = TextureTypeOf(settings).kit;
    if (kit == qztexture_kit::kEtc2) {
        image = ConvertReflectionMap(image);
        ReportInfo(kTagDummy, "  (reflection_conversion etc/pvr)  ");
    } else if (kit == qztexture_kit::kAstc) {
        image = image.GreyToRgba();
        image.name = qzstring("reflection");
        ReportInfo(kTagDummy, "  (reflection_conversion astc6x6)  ");
    } else {
        image = ConvertReflectionMap(image);
        ReportInfo(kTagDummy, "  (reflection_conversion)  ");
    }
    return prepare_not_applicable;
}

qzimage CombineRgbAndAlpha(const qzimage& rgb_in, const qzimage& alpha_in)
{
    // Each input is read through an 8-bit view, so a 16-bit image can pair with an 8-bit one.
    qzimage rgb_storage, alpha_storage;
    const qzimage& rgb = As8Bit(rgb_in, rgb_storage);
    const qzimage& alpha = As8Bit(alpha_in, alpha_storage);
    qzimage out;
    // The output is created before the checks, so a failed join still returns a four-channel image
    // of the RGB size.
    out.Create(rgb.width, rgb.height, 4, 8, qzstring("specular"));
    const uint64_t n = uint64_t(rgb.width) * rgb.height;
    // The counts are checked against n, so the loop stays inside both buffers even when an image
    // header disagrees with its pixel array.
    if (rgb.width == alpha.width && rgb.height == alpha.height && rgb.components == 3 && alpha.components > 0 &&
        rgb.pixels.Count() >= n * 3 && alpha.pixels.Count() >= n * alpha.components && out.IsValid()) {
        for (uint64_t i = 0; i < n; ++i) {
            out.pixels[i * 4 + 0] = rgb.pixels[i * 3 + 0];
            out.pixels[i * 4 + 1] = rgb.pixels[i * 3 + 1];
            out.pixels[i * 4 + 2] = rgb.pixels[i * 3 + 2];
            // Alpha is the first channel of each alpha pixel; with a two-channel alpha image,
            // pixel i reads byte 2i.
            out.pixels[i * 4 + 3] = alpha.pixels[i * alpha.components];
        }
        return out;
    }
    qzlogargs args;
    args.AddUInt(rgb.width)
        .AddUInt(rgb.height)
        .AddUInt(rgb.components)
        .AddUInt(alpha.width)
        .AddUInt(alpha.height)
        .AddUInt(alpha.components);
    LogMessage(true, kTagTextureCompress, "(unable to combine specular_rgb (%ux%ux%u) and specular_alpha (%ux%ux%u))\n",
               args);
    return out;
}

qzimage ConvertReflectionMap(const qzimage& image_in)
{
    qzimage storage;
    const qzimage& image = As8Bit(image_in, storage);
    qzimage out;
    const uint64_t n = uint64_t(image.width) * image.height;
    // Empty or short input yields an image with the input's size and a one-channel, 8-bit header,
    // without calling Create.
    if (n == 0 || image.components == 0 || image.pixels.Count() < n * image.components) {
        out.name = qzstring("reflection");
        out.width = image.width;
        out.height = image.height;
        out.components = 1;
        out.bits = 8;
        return out;
    }
    out.Create(image.width, image.height, 1, 8, qzstring("reflection"));
    // The loop also stops when Create did not give a valid image.
    for (uint64_t i = 0; i < n && out.IsValid(); ++i)
        out.pixels[i] = image.pixels[i * image.components];
    return out;
}

qzimage BumpToNormal(const qzimage& image, double strength)
{
    qzimage out;
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    // 16-bit samples take two bytes, which height_at reads low byte first.
    const uint32_t bytes = image.bits == 16 ? 2 : 1;
    const uint32_t c = image.components;
    // An invalid image, another bit depth, a short pixel buffer or a failed Create returns out as
    // it stands.
    if (!image.IsValid() || (image.bits != 8 && image.bits != 16) ||
        image.pixels.Count() < uint64_t(w) * h * c * bytes || !out.Create(w, h, 2, 8, qzstring("normal")))
        return out;
    // The height is the second channel; a grey image has only its first.
    const uint32_t channel = c >= 2 ? 1 : 0;
    const uint8_t* p = image.pixels.Data();
    auto height_at = [&](uint32_t x, uint32_t y) -> int64_t {
        const uint64_t at = ((uint64_t(y) * w + x) * c + channel) * bytes;
        return bytes == 2 ? int64_t(p[at] | p[at + 1] << 8) : int64_t(p[at]);
    };
    const double z = bytes == 2 ? 65280.0 : 255.0;
    for (uint32_t y = 0; y < h; ++y) {
        // Neighbours wrap: row 0 takes row h - 1 as the row above, and the last row takes row 0 as
        // the row below. With a width of 1, xm and xp are both 0 and gx is 0.
        const uint32_t ym = y == 0 ? h - 1 : y - 1;
        const uint32_t yp = y + 1 == h ? 0 : y + 1;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t xm = x == 0 ? w - 1 : x - 1;
            const uint32_t xp = x + 1 == w ? 0 : x + 1;
            // Sobel sums weighted 1, 2, 1: gx is the left column minus the right column, and gy is
            // the row below minus the row above.
            const int64_t gx = 2 * (height_at(xm, y) - height_at(xp, y)) + height_at(xm, ym) + height_at(xm, yp) -
                               height_at(xp, ym) - height_at(xp, yp);
            const int64_t gy = 2 * (height_at(x, yp) - height_at(x, ym)) + height_at(xm, yp) + height_at(xp, yp) -
                               height_at(xm, ym) - height_at(xp, ym);
            const double a = double(gx) * strength;
            const double b = double(gy) * strength;
            // l normalises (a, b, z), so a larger strength tilts the normal further from z.
            const double l = std::sqrt(a * a + b * b + z * z);
            uint8_t* d = out.pixels.Data() + (uint64_t(y) * w + x) * 2;
            // Each component in -1..1 maps to 0..255 with truncation, so a flat pixel (a = 0)
            // gives 127.
            d[0] = uint8_t(int(((a / l) + 1.0) * 0.5 * 255.0));
            d[1] = uint8_t(int(((b / l) + 1.0) * 0.5 * 255.0));
        }
    }
    return out;
}

qzimage NormalToTwoComponents(const qzimage& image)
{
    qzimage out;
    if (!image.IsValid() || !out.Create(image.width, image.height, 2, 8, qzstring("normal")))
        return out;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const qzvector4d v = image.GetPixel(x, y);
            // Channels the image lacks count as 0, alpha included.
            const double r = v.x;
            const double g = image.components >= 2 ? v.y : 0.0;
            const double b = image.components >= 3 ? v.z : 0.0;
            // Each channel value c becomes 2c - 1, so a missing channel counts as -1 and a value
            // of 0.5 as 0.
            const double nx = 2 * r - 1, ny = 2 * g - 1, nz = 2 * b - 1;
            const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
            uint8_t* d = out.pixels.Data() + (uint64_t(y) * image.width + x) * 2;
            // The negated test also catches a NaN length.
            if (!(l > 0.0)) {  // no direction to keep: a flat normal
                d[0] = d[1] = 127;
                continue;
            }
            // Only x and y of the unit vector are kept: an input of (1, 0.5, 0.5) gives 255 and
            // 127.
            d[0] = uint8_t(int(((nx / l) + 1.0) * 0.5 * 255.0));
            d[1] = uint8_t(int(((ny / l) + 1.0) * 0.5 * 255.0));
        }
    }
    return out;
}
