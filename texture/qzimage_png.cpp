// PNG files through libpng. Every layout becomes 1 to 4 channels of 8 or
// 16 bits: palettes expand to RGB, grey below 8 bits widens to 8, a
// transparency chunk becomes an alpha channel, 16-bit samples are stored
// little-endian.
#include <png.h>

#include <csetjmp>
#include <cstdlib>

#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

// Bytes of the signature read and checked before libpng takes over.
constexpr size_t kPngSignatureBytes = 4;

// State of one decode, kept out of the frame that calls setjmp so that
// nothing it holds is lost or left dangling when libpng jumps back.
struct png_decode {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    qzimage* image = nullptr;
    const qzpath* path = nullptr;
    const qzimage_load_limits* limits = nullptr;
    bool top_first = false;
};

enum class png_outcome { ok, failed, library_error };

// Reads the header, sizes the image and decodes the rows straight into it.
// The only locals are trivially destructible, as setjmp requires.
png_outcome DecodePng(png_decode* d)
{
    if (setjmp(png_jmpbuf(d->png)))
        return png_outcome::library_error;

    png_init_io(d->png, d->file);
    png_set_sig_bytes(d->png, int(kPngSignatureBytes));
    png_read_info(d->png, d->info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(d->png, d->info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);

    uint32_t channels = 0;
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            channels = 3;
            bit_depth = 8;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            LogImageError("(loading png '%s'= unknown/unsupported color type (%u))\n",
                          {*d->path, unsigned(color_type)});
            return png_outcome::failed;
    }
    const bool grey_below_8 = color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8;
    if (grey_below_8)
        bit_depth = 8;
    const bool has_trns = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    if (has_trns) {
        if (color_type == PNG_COLOR_TYPE_GRAY)
            channels = 2;
        else if (color_type == PNG_COLOR_TYPE_PALETTE || color_type == PNG_COLOR_TYPE_RGB)
            channels = 4;
    }

    png_set_packing(d->png);
    png_set_packswap(d->png);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(d->png);
    if (grey_below_8)
        png_set_expand_gray_1_2_4_to_8(d->png);
    if (has_trns)
        png_set_tRNS_to_alpha(d->png);
    png_set_swap(d->png);
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);

    if (!qzimage_io::SizePixels(*d->image, width, height, channels, uint32_t(bit_depth), *d->limits)) {
        LogImageError("(loading png '%s'= image size %ux%u not supported)\n",
                      {*d->path, unsigned(width), unsigned(height)});
        return png_outcome::failed;
    }
    // The transformations above must give exactly the image's rows; rows
    // are decoded in place, so anything else would overrun them.
    const uint64_t row_bytes = d->image->RowBytes();
    if (png_get_rowbytes(d->png, d->info) != row_bytes || png_get_channels(d->png, d->info) != channels) {
        LogImageError("(loading png '%s'= unexpected row layout)\n", {*d->path});
        return png_outcome::failed;
    }

    d->rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
    if (!d->rows)
        return png_outcome::failed;
    uint8_t* base = d->image->pixels.Data();
    for (png_uint_32 r = 0; r < height; ++r) {
        const png_uint_32 target = d->top_first ? r : height - 1 - r;
        d->rows[r] = base + uint64_t(target) * row_bytes;
    }
    png_read_image(d->png, d->rows);
    png_read_end(d->png, nullptr);
    return png_outcome::ok;
}

}  // namespace

bool qzimage_loaders::LoadPng(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    FILE* file = qzimage_io::OpenRead(path);
    if (!file) {
        LogImageError("(loading png '%s'= open failed)\n", {path});
        return false;
    }
    png_byte signature[kPngSignatureBytes];
    if (std::fread(signature, 1, kPngSignatureBytes, file) != kPngSignatureBytes) {
        LogImageError("(loading png '%s'= unable to read signature)\n", {path});
        std::fclose(file);
        return false;
    }
    if (png_sig_cmp(signature, 0, kPngSignatureBytes) != 0) {
        LogImageError("(loading png '%s'= not a png type)\n", {path});
        std::fclose(file);
        return false;
    }
    png_decode d;
    d.file = file;
    d.image = &image;
    d.path = &path;
    d.limits = &limits;
    d.top_first = top_first;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!d.png) {
        LogImageError("(loading png '%s'= png_ptr invalid)\n", {path});
        std::fclose(file);
        return false;
    }
    d.info = png_create_info_struct(d.png);
    if (!d.info) {
        LogImageError("(loading png '%s'= info_ptr invalid)\n", {path});
        png_destroy_read_struct(&d.png, nullptr, nullptr);
        std::fclose(file);
        return false;
    }
    const png_outcome outcome = DecodePng(&d);
    std::free(d.rows);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    std::fclose(file);
    if (outcome != png_outcome::ok) {
        image.Clear();
        return false;
    }
    return image.IsValid();
}
