/*
 * These helpers open image files through the system file layer, with the path cut to at most
 * kMaxPathUnits units. PixelBytes works out pixel byte counts in 64 bits and saturates on
 * overflow. Size backs both SizePixels and SizePixelsUnwritten: it clears the image, checks the
 * count against the load limit, and only then sets the dimensions and allocates.
 * MakeUnusedAlphaOpaque turns an all-zero fourth channel opaque.
 */
#include "texture/qzimage_io.h"

#include "base/qzsysfile.h"

namespace qzimage_io {

namespace {

uint64_t CutLength(const qzpath& path)
{
    // All three openers cut the path with this function, so they resolve the same name.
    return path.Length() < kMaxPathUnits ? path.Length() : kMaxPathUnits;
}

}  // namespace

unique_file OpenRead(const qzpath& path)
{
    return unique_file(qzsysfile::OpenForReading(qzpath(path, 0, CutLength(path))));
}

int OpenReadDescriptor(const qzpath& path)
{
    return qzsysfile::OpenDescriptorForReading(qzpath(path, 0, CutLength(path)));
}

std::string SystemPath(const qzpath& path)
{
    return qzsysfile::ResolveInputPath(qzpath(path, 0, CutLength(path)));
}

uint64_t PixelBytes(uint32_t width, uint32_t height, uint32_t components, uint32_t bits)
{
    // Each factor is below 2^32 and bits/8 below 2^29: the product of the
    // first two fits, and the rest is checked against that before use.
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t per_pixel = uint64_t(components) * (bits / 8);
    // bits / 8 truncates, so bits below 8 give 0, as does any zero dimension.
    if (pixels == 0 || per_pixel == 0)
        return 0;
    // Saturating to UINT64_MAX makes every limit check reject the size.
    if (pixels > UINT64_MAX / per_pixel)
        return UINT64_MAX;
    return pixels * per_pixel;
}

namespace {

bool Size(qzimage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
          const qzimage_load_limits& limits, bool written, uint64_t room = 0)
{
    // The image is cleared first, so every false return leaves it empty.
    image.Clear();
    const uint64_t bytes = PixelBytes(width, height, components, bits);
    // The room check stops bytes + room from wrapping.
    if (bytes == 0 || bytes > limits.max_pixel_bytes || room > UINT64_MAX - bytes)
        return false;
    image.width = width;
    image.height = height;
    image.components = components;
    image.bits = bits;
    if (written) {
        image.pixels = vecn<uint8_t>(bytes);
    } else {
        // Storage is allocated for the pixels plus room, then the count is cut back to the pixel
        // bytes so that Count() matches the image.
        image.pixels = vecn<uint8_t>(bytes + room, vecn<uint8_t>::kUninitialized);
        image.pixels.Resize(bytes);
    }
    return true;
}

}  // namespace

bool MakeUnusedAlphaOpaque(qzimage& image)
{
    if (image.components != 4 || image.bits != 8)
        return false;
    const uint64_t n = uint64_t(image.width) * image.height;
    if (image.pixels.Count() < n * 4)
        return false;
    uint8_t* alpha = image.pixels.Data() + 3;
    // Every alpha byte is checked before any is written, so one nonzero alpha leaves the image
    // unchanged.
    for (uint64_t i = 0; i < n; ++i)
        if (alpha[i * 4] != 0)
            return false;
    for (uint64_t i = 0; i < n; ++i)
        alpha[i * 4] = 255;
    return true;
}

bool SizePixels(qzimage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
                const qzimage_load_limits& limits)
{
    return Size(image, width, height, components, bits, limits, true);
}

bool SizePixelsUnwritten(qzimage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
                         const qzimage_load_limits& limits, uint64_t room)
{
    return Size(image, width, height, components, bits, limits, false, room);
}

}  // namespace qzimage_io
