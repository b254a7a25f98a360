// Operations on loaded images: halving, channel-count changes, the 16- to
// 8-bit copy and single-pixel access.
#include <cstring>

#include "texture/qzimage.h"
#include "texture/qzimage_log.h"

namespace {

// Samples of 16 bits are stored little-endian, low byte first: the bytes 0x34, 0x12 read as
// 0x1234, and WriteLe16 writes them back in that order.
uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
void WriteLe16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// True when the pixel array holds the rows the numbers promise, so that the
// operations can index it freely.
bool PixelsMatch(const qzimage& image)
{
    // The operations that call this rely on it before indexing: whole-byte samples, and at least
    // RowBytes times height bytes, so no row they read runs past the array.
    return image.IsValid() && image.bits % 8 == 0 && image.pixels.Count() >= image.RowBytes() * image.height;
}

template <size_t N>
void LogUtility(bool is_error, const char (&format)[N], std::initializer_list<qzimage_log::arg> args)
{
    qzimage_log::Write(is_error, qzimage_log::tag::utility, format, N - 1, args);
}

}  // namespace

// Averages each 2x2 block into one pixel, channel by channel, rounding down: 8-bit samples 10, 11,
// 12, 13 sum to 46 and give 11. An empty image returns false without a line; odd dimensions, other
// depths or a short array are logged and leave the image unchanged.
bool qzimage::HalfSize()
{
    if (pixels.IsEmpty())
        return false;
    if (width % 2 != 0 || height % 2 != 0 || (bits != 8 && bits != 16) || !PixelsMatch(*this)) {
        LogImageError("invalid image for resize to half (%dx%d%dx%d)\n",
                      {int64_t(width), int64_t(height), int64_t(components), int64_t(bits)});
        return false;
    }
    const uint32_t half_w = width / 2, half_h = height / 2;
    const uint64_t samples_per_row = uint64_t(width) * components;
    const uint64_t half_samples_per_row = uint64_t(half_w) * components;
    // Half-row samples times half height times bytes per sample: a 4x2 RGB image at 16 bits takes
    // 2 * 3 * 1 * 2 = 12 bytes.
    vecn<uint8_t> half(half_samples_per_row * half_h * (bits / 8));
    uint8_t* out = half.Data();
    const uint8_t* in = pixels.Data();
    for (uint32_t y = 0; y < half_h; ++y) {
        for (uint32_t x = 0; x < half_w; ++x) {
            for (uint32_t c = 0; c < components; ++c) {
                // Indices count samples, not bytes; at 16 bits the byte offset is twice the index,
                // hence 2 * s00 below.
                const uint64_t s00 = (uint64_t(2 * y) * samples_per_row) + uint64_t(2 * x) * components + c;
                const uint64_t s10 = s00 + components;
                const uint64_t s01 = s00 + samples_per_row;
                const uint64_t s11 = s01 + components;
                const uint64_t o = uint64_t(y) * half_samples_per_row + uint64_t(x) * components + c;
                if (bits == 8) {
                    out[o] = uint8_t((uint32_t(in[s00]) + in[s10] + in[s01] + in[s11]) >> 2);
                } else {
                    // Four 16-bit samples sum to at most 262140, well within 32 bits.
                    const uint32_t sum = ReadLe16(in + 2 * s00) + ReadLe16(in + 2 * s10) + ReadLe16(in + 2 * s01) +
                                         ReadLe16(in + 2 * s11);
                    WriteLe16(out + 2 * o, sum >> 2);
                }
            }
        }
    }
    pixels = std::move(half);
    width = half_w;
    height = half_h;
    return true;
}

// Spreads the first channel into R, G and B; with two components the second becomes alpha, with
// any other count alpha is 255 and further channels are ignored. Anything but 8 bits, zero
// components, a short array or a failed Create gives the empty image.
qzimage qzimage::GreyToRgba() const
{
    qzimage out;
    const uint64_t n = uint64_t(width) * height;
    if (bits != 8 || components == 0 || pixels.Count() < n * components || !out.Create(width, height, 4, 8, name))
        return out;
    const uint8_t* s = pixels.Data();
    uint8_t* d = out.pixels.Data();
    const uint32_t c = components;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t g = s[i * c];
        d[i * 4 + 0] = g;
        d[i * 4 + 1] = g;
        d[i * 4 + 2] = g;
        d[i * 4 + 3] = c == 2 ? s[i * c + 1] : 255;
    }
    return out;
}

// A four-component image comes back as a copy whatever its depth; only 3-component 8- or 16-bit
// images gain an opaque alpha, and anything else, or a failed Create, gives an empty image.
qzimage qzimage::ToRgba() const
{
    if (components == 4)
        return *this;
    qzimage rgba;
    if (components != 3 || (bits != 8 && bits != 16) || !PixelsMatch(*this))
        return rgba;
    if (!rgba.Create(width, height, 4, bits, qzstring("img_rgba")))
        return qzimage();
    const uint64_t count = uint64_t(width) * height;
    const uint8_t* in = pixels.Data();
    uint8_t* out = rgba.pixels.Data();
    const uint32_t sample = bits / 8;
    for (uint64_t i = 0; i < count; ++i) {
        std::memcpy(out + i * 4 * sample, in + i * 3 * sample, 3 * sample);
        std::memset(out + i * 4 * sample + 3 * sample, 0xFF, sample);  // 255 or 65535
    }
    return rgba;
}

// Keeps the first three channels of each pixel and drops the rest; an invalid image is logged and
// left as it is, and a 3-component image is left untouched.
void qzimage::ToRgb()
{
    if (pixels.IsEmpty() || width == 0 || height == 0 || bits == 0 || components < 3 || !PixelsMatch(*this)) {
        LogImageError("(image '%s'  size=%ux%u  components=%u  bpc=%u  invalid for convertorgb)\n",
                      {name, unsigned(width), unsigned(height), unsigned(components), unsigned(bits)});
        return;
    }
    if (components == 3)
        return;
    const uint64_t count = uint64_t(width) * height;
    const uint32_t sample = bits / 8;
    const uint64_t in_pixel = uint64_t(components) * sample, out_pixel = 3ull * sample;
    // At 8-bit RGBA, pixel 1 moves from bytes 4..6 to 3..5: source and destination overlap, which
    // memmove allows and memcpy does not.
    uint8_t* p = pixels.Data();
    // In place: each output pixel lies at or before its input.
    for (uint64_t i = 0; i < count; ++i)
        std::memmove(p + i * out_pixel, p + i * in_pixel, size_t(out_pixel));
    // Only count times three samples are kept; the tail left behind by the moves is cut off.
    pixels.Resize(count * out_pixel);
    components = 3;
}

// Keeps the high byte of each little-endian sample, truncating rather than rounding: 0x12FF
// becomes 0x12. The result's byte count equals the source's sample count, so in[2 * i + 1] stays
// inside the source.
qzimage qzimage::To8Bit() const
{
    if (pixels.IsEmpty() || width == 0 || height == 0 || components == 0 || bits != 16 || !PixelsMatch(*this)) {
        LogUtility(true, "(invalid image for 16 to 8bit conversion '%s' -> %dx%dx%d)\n",
                   {name, int64_t(width), int64_t(height), int64_t(bits)});
        return qzimage();
    }
    LogUtility(false, "converting image '%s' %ux%ux%ux to 8bit per component\n",
               {name, unsigned(width), unsigned(height), unsigned(components)});
    qzimage result;
    if (!result.Create(width, height, components, 8, name))
        return qzimage();
    const uint64_t count = result.pixels.Count();
    const uint8_t* in = pixels.Data();
    uint8_t* out = result.pixels.Data();
    for (uint64_t i = 0; i < count; ++i)
        out[i] = in[2 * i + 1];
    return result;
}

// Returns up to four channels as doubles: 8- and 16-bit samples scaled to 0..1, 32-bit floats as
// stored, a 64-bit image as one double in x. A pixel outside the image gives all zeros; an
// unreadable pixel or depth gives (0, 0, 0, 1); absent channels read 0, alpha 1.
qzvector4d qzimage::GetPixel(uint32_t x, uint32_t y) const
{
    if (x >= width || y >= height || components == 0)
        return qzvector4d(0, 0, 0, 0);
    const uint64_t bytes_per_sample = bits / 8;
    // For x 2, y 1, width 4 and three components at 16 bits: (1 * 4 + 2) * 3 * 2 = 36.
    const uint64_t offset = (uint64_t(y) * width + x) * components * bytes_per_sample;
    // Reading at 64 bits only touches the first channel.
    const uint64_t needed = (bits == 64 ? 1 : (components < 4 ? components : 4)) * bytes_per_sample;
    if (bytes_per_sample == 0 || offset + needed > pixels.Count())
        return qzvector4d(0, 0, 0, 1);
    const uint8_t* p = pixels.Data() + offset;
    double s[4] = {0, 0, 0, 0};
    const uint32_t n = components < 4 ? components : 4;
    switch (bits) {
        case 8:
            for (uint32_t c = 0; c < n; ++c)
                s[c] = p[c] / 255.0;
            break;
        case 16:
            for (uint32_t c = 0; c < n; ++c)
                s[c] = ReadLe16(p + 2 * c) / 65535.0;
            break;
        case 32:
            for (uint32_t c = 0; c < n; ++c) {
                float f;
                std::memcpy(&f, p + 4 * c, sizeof f);
                s[c] = f;
            }
            break;
        case 64: {
            double d;
            std::memcpy(&d, p, sizeof d);
            return qzvector4d(d, 0, 0, 1);
        }
        default:
            return qzvector4d(0, 0, 0, 1);
    }
    switch (n) {
        case 1:
            return qzvector4d(s[0], 0, 0, 1);
        case 2:
            return qzvector4d(s[0], s[1], 0, 1);
        case 3:
            return qzvector4d(s[0], s[1], s[2], 1);
        default:
            return qzvector4d(s[0], s[1], s[2], s[3]);
    }
}

// Writes only 8- and 16-bit images, up to the first four channels; any other depth, a pixel
// outside the image or a short array leaves the pixels unchanged.
void qzimage::SetPixel(uint32_t x, uint32_t y, const qzvector4d& v)
{
    if (x >= width || y >= height || components == 0 || (bits != 8 && bits != 16))
        return;
    const uint32_t sample = bits / 8;
    const uint32_t n = components < 4 ? components : 4;
    const uint64_t offset = (uint64_t(y) * width + x) * components * sample;
    if (offset + uint64_t(n) * sample > pixels.Count())
        return;
    const double values[4] = {v.x, v.y, v.z, v.w};
    uint8_t* p = pixels.Data() + offset;
    for (uint32_t c = 0; c < n; ++c) {
        // Truncated toward zero, then wrapped into the sample: the
        // conversion goes through a 64-bit integer so that no value is
        // undefined to convert (out-of-range and NaN inputs give 0).
        const double scaled = values[c] * (bits == 8 ? 255.0 : 65535.0);
        // Both bounds lie inside int64's range, and NaN fails both comparisons. At 8 bits 0.5
        // gives 127; 1.5 gives 382, which wraps to 126; -0.5 gives -127, whose low byte is 129.
        const int64_t t = (scaled > -9.2e18 && scaled < 9.2e18) ? int64_t(scaled) : 0;
        if (bits == 8)
            p[c] = uint8_t(uint64_t(t));
        else
            WriteLe16(p + 2 * c, uint32_t(uint64_t(t) & 0xFFFF));
    }
}
