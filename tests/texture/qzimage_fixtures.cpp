/*
 * Writes image fixtures for the texture tests: PNG, JPEG and TIFF files on disk through libpng,
 * libjpeg and libtiff, and TGA and BMP files as in-memory byte vectors. Every writer starts from a
 * raster (width, height, components, bits and row-major pixel bytes), which Pattern fills with
 * varying values and Packed fills with a constant for sub-byte layouts. Sixteen-bit samples sit in
 * the raster low byte first, so FileRows swaps them for PNG. log_capture sends the log to a
 * temporary file for its lifetime, and Text reads back what was written there.
 */
#include "tests/texture/qzimage_fixtures.h"

#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>

#include "base/qzlog.h"
#include "tests/support/paths.h"

namespace qzimage_test {

// Copies the raster, then refills each row from its mirror: with height 3, row 0 takes row 2, row
// 1 keeps itself and row 2 takes row 0. The pixel buffer must hold height rows of RowBytes()
// bytes.
raster raster::Flipped() const
{
    raster out = *this;
    const uint64_t row = RowBytes();
    for (uint32_t r = 0; r < height; ++r)
        std::memcpy(out.pixels.data() + r * row, pixels.data() + (height - 1 - r) * row, row);
    return out;
}

namespace {

// A raster of the given numbers without pixels.
raster Shaped(uint32_t width, uint32_t height, uint32_t components, uint32_t bits)
{
    raster r;
    r.width = width;
    r.height = height;
    r.components = components;
    r.bits = bits;
    return r;
}

}  // namespace

raster Pattern(uint32_t width, uint32_t height, uint32_t components, uint32_t bits)
{
    raster r = Shaped(width, height, components, bits);
    r.pixels.resize(r.RowBytes() * height);
    // i runs straight through the buffer with no row padding, one byte per sample at 8 bits and
    // two otherwise.
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c) {
                // The value wraps mod 256, so neighbouring pixels, rows and channels differ. For
                // example, x=1, y=0, c=0 gives 44.
                const uint8_t v = uint8_t(x * 37 + y * 91 + c * 53 + 7);
                if (bits == 8) {
                    r.pixels[i++] = v;
                } else {
                    // Any bits value other than 8 takes this two-byte path. XOR makes the low byte
                    // differ from the high byte, so a byte swap changes the sample: 44 becomes low
                    // 0x76 and high 0x2C.
                    r.pixels[i++] = uint8_t(v ^ 0x5A);  // low byte
                    r.pixels[i++] = v;                  // high byte
                }
            }
    return r;
}

raster Packed(uint32_t width, uint32_t height, uint32_t components, uint32_t bits)
{
    raster r = Shaped(width, height, components, bits);
    // Each row is rounded up to whole bytes and every byte is 0x5A. For example, width 5 with 1
    // component at 1 bit gives (5+7)/8 = 1 byte per row.
    r.pixels.assign(size_t((uint64_t(width) * components * bits + 7) / 8 * height), 0x5A);
    return r;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty vector writes nothing and counts as written. fclose still runs when the write falls
    // short, and the result is false if either step fails.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

namespace {

// Holds the file and both libpng handles together, so the error branch below can free all of them.
struct png_writer {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Writes rows already in the file's layout (16-bit samples big-endian).
bool WritePngRows(const std::string& path, uint32_t width, uint32_t height, int depth, int color_type,
                  const std::vector<std::vector<uint8_t>>& rows, const std::vector<uint8_t>* palette,
                  const std::vector<uint8_t>* trns_alpha, const png_color_16* trns_color, bool interlaced)
{
    png_writer w;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file)
        return false;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    w.info = png_create_info_struct(w.png);
    // Any libpng error after this point jumps back here. The branch frees the structs, closes the
    // file and reports failure.
    if (setjmp(png_jmpbuf(w.png))) {
        png_destroy_write_struct(&w.png, &w.info);
        std::fclose(w.file);
        return false;
    }
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, width, height, depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> entries;
    if (palette) {
        // The palette is read in RGB triples, and a trailing partial triple is ignored. For
        // example, 7 bytes give 2 entries.
        for (size_t i = 0; i + 2 < palette->size(); i += 3)
            entries.push_back(png_color{(*palette)[i], (*palette)[i + 1], (*palette)[i + 2]});
        png_set_PLTE(w.png, w.info, entries.data(), int(entries.size()));
    }
    // An empty alpha list adds no tRNS chunk at all.
    if (trns_alpha && !trns_alpha->empty())
        png_set_tRNS(w.png, w.info, trns_alpha->data(), int(trns_alpha->size()), nullptr);
    // This sets the single-colour key form of tRNS, used for grey and RGB images instead of
    // palette alphas.
    if (trns_color)
        png_set_tRNS(w.png, w.info, nullptr, 0, const_cast<png_color_16*>(trns_color));
    png_write_info(w.png, w.info);
    std::vector<png_bytep> pointers;
    for (const auto& row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(w.png, pointers.data());
    png_write_end(w.png, nullptr);
    png_destroy_write_struct(&w.png, &w.info);
    return std::fclose(w.file) == 0;
}

// Splits the raster into one vector per file row. Sixteen-bit rows are byte-swapped pairwise:
// Pattern's bytes 0x76, 0x2C become 0x2C, 0x76, giving the sample 0x2C76.
std::vector<std::vector<uint8_t>> FileRows(const raster& image)
{
    std::vector<std::vector<uint8_t>> rows(image.height);
    const uint64_t row = image.RowBytes();
    for (uint32_t r = 0; r < image.height; ++r) {
        rows[r].assign(image.pixels.begin() + r * row, image.pixels.begin() + (r + 1) * row);
        if (image.bits == 16)
            for (size_t i = 0; i + 1 < rows[r].size(); i += 2)
                std::swap(rows[r][i], rows[r][i + 1]);  // PNG samples are big-endian
    }
    return rows;
}

int PngColorType(uint32_t components)
{
    switch (components) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        // Four components and any other count outside 1 to 3 are written as RGBA.
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

}  // namespace

bool WritePng(const std::string& path, const raster& image, bool interlaced)
{
    // bits goes straight to the PNG bit depth, so the raster should be 8 or 16 bits.
    return WritePngRows(path, image.width, image.height, int(image.bits), PngColorType(image.components),
                        FileRows(image), nullptr, nullptr, nullptr, interlaced);
}

// indices are one byte per pixel, row-major, width*height of them. The file depth is always 8
// bits.
bool WritePalettePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                     const std::vector<uint8_t>& palette_rgb, const std::vector<uint8_t>& trns_alpha)
{
    std::vector<std::vector<uint8_t>> rows(height);
    for (uint32_t r = 0; r < height; ++r)
        rows[r].assign(indices.begin() + r * width, indices.begin() + (r + 1) * width);
    return WritePngRows(path, width, height, 8, PNG_COLOR_TYPE_PALETTE, rows, &palette_rgb, &trns_alpha, nullptr,
                        false);
}

bool WriteLowBitGreyPng(const std::string& path, uint32_t width, uint32_t height, int depth,
                        const std::vector<uint8_t>& levels)
{
    // depth is 1, 2 or 4, and per_byte pixels share one byte. At depth 2, per_byte is 4 and a
    // width of 5 needs 2 bytes per row.
    const uint32_t per_byte = 8 / uint32_t(depth);
    std::vector<std::vector<uint8_t>> rows(height);
    for (uint32_t r = 0; r < height; ++r) {
        rows[r].assign((width + per_byte - 1) / per_byte, 0);
        for (uint32_t x = 0; x < width; ++x) {
            // At depth 2, x=0 shifts by 6 and x=3 by 0, then x=4 starts the next byte at shift 6
            // again. Each level is expected to fit in depth bits.
            const uint32_t shift = 8 - uint32_t(depth) * (x % per_byte + 1);  // first pixel in the high bits
            rows[r][x / per_byte] |= uint8_t(levels[r * width + x] << shift);
        }
    }
    return WritePngRows(path, width, height, depth, PNG_COLOR_TYPE_GRAY, rows, nullptr, nullptr, nullptr, false);
}

// transparent needs one entry for a one-component image and three otherwise, in the image's own
// sample range.
bool WriteTrnsPng(const std::string& path, const raster& image, const std::vector<uint16_t>& transparent)
{
    png_color_16 colour{};
    if (image.components == 1) {
        colour.gray = transparent[0];
    } else {
        colour.red = transparent[0];
        colour.green = transparent[1];
        colour.blue = transparent[2];
    }
    return WritePngRows(path, image.width, image.height, int(image.bits), PngColorType(image.components),
                        FileRows(image), nullptr, nullptr, &colour, false);
}

namespace {

// stored: the colour space written; JCS_UNKNOWN keeps the library's choice.
// restart_interval: MCUs between restart markers, 0 for none.
bool WriteJpegAs(const std::string& path, const raster& image, J_COLOR_SPACE input, J_COLOR_SPACE stored, int quality,
                 unsigned restart_interval = 0)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // Errors go through libjpeg's standard handler; there is no setjmp recovery here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = int(image.components);
    cinfo.in_color_space = input;
    // jpeg_set_defaults picks its settings from in_color_space, so the input fields must be set
    // before it.
    jpeg_set_defaults(&cinfo);
    if (stored != JCS_UNKNOWN) {
        // Setting the stored colour space also resets sampling factors, which is why the override
        // to 1x1 follows it.
        jpeg_set_colorspace(&cinfo, stored);
        // Full-size chroma, so flat blocks keep their colours to the edge.
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.restart_interval = restart_interval;
    jpeg_start_compress(&cinfo, TRUE);
    const uint64_t row = image.RowBytes();
    // Feeds one scanline per call at next_scanline, which the library advances.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * row);
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

}  // namespace

bool WriteJpeg(const std::string& path, const raster& image, int quality)
{
    // JCS_UNKNOWN leaves the stored colour space to the defaults chosen from the input.
    return WriteJpegAs(path, image, image.components == 1 ? JCS_GRAYSCALE : JCS_RGB, JCS_UNKNOWN, quality);
}

bool WriteRestartJpeg(const std::string& path, const raster& image, unsigned restart_interval)
{
    // Restart markers are the point of this fixture, so quality is fixed at 90.
    return WriteJpegAs(path, image, image.components == 1 ? JCS_GRAYSCALE : JCS_RGB, JCS_UNKNOWN, 90, restart_interval);
}

bool WriteInkJpeg(const std::string& path, const raster& inks, bool ycck, int quality)
{
    // Only four-component rasters are accepted; anything else returns false before a file is
    // opened.
    return inks.components == 4 && WriteJpegAs(path, inks, JCS_CMYK, ycck ? JCS_YCCK : JCS_CMYK, quality);
}

bool WriteTiff(const std::string& path, const raster& image, uint32_t tile_w, uint32_t tile_h)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.components));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Three or more components are tagged RGB, and fewer are tagged grey.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.components >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (image.components == 2 || image.components >= 4) {
        // One extra sample for grey plus alpha, and components minus 3 beyond RGB. For example, 5
        // components give 2.
        const uint16_t extra = uint16_t(image.components == 2 ? 1 : image.components - 3);
        // Associated alpha: the RGBA reader would premultiply unassociated
        // alpha, and the tests compare exact samples.
        std::vector<uint16_t> kinds(extra, image.components == 4 ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra, kinds.data());
    }
    bool ok = true;
    if (tile_w == 0) {
        // Two rows per strip, so images taller than two rows span several strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        // Packed samples (bits not a multiple of 8): the row is the
        // library's scanline, and the raster holds height of them.
        const uint64_t row = image.bits % 8 ? uint64_t(TIFFScanlineSize(tif)) : image.RowBytes();
        // Each row is copied into a scratch line, since TIFFWriteScanline takes a non-const
        // buffer.
        std::vector<uint8_t> line(row);
        for (uint32_t r = 0; r < image.height && ok; ++r) {
            std::memcpy(line.data(), image.pixels.data() + r * row, row);
            // ok stops the loop at the first failed row and becomes the result.
            ok = TIFFWriteScanline(tif, line.data(), r, 0) >= 0;
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_w);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_h);
        // Tiles assume whole-byte samples, so pixel is components times bits/8 bytes.
        const uint64_t pixel = uint64_t(image.components) * (image.bits / 8);
        std::vector<uint8_t> tile(size_t(tile_w) * tile_h * pixel);
        for (uint32_t ty = 0; ty < image.height && ok; ty += tile_h)
            for (uint32_t tx = 0; tx < image.width && ok; tx += tile_w) {
                // Edge tiles are cleared first, so the part past the image is zero. For example,
                // 20x12 with 16x16 tiles gives two tiles, and the second holds only 4 columns.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < tile_h && ty + y < image.height; ++y)
                    for (uint32_t x = 0; x < tile_w && tx + x < image.width; ++x)
                        std::memcpy(tile.data() + (uint64_t(y) * tile_w + x) * pixel,
                                    image.pixels.data() + (uint64_t(ty + y) * image.width + tx + x) * pixel, pixel);
                ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

bool WriteTiffLayout(const std::string& path, const raster& samples, const tiff_layout& layout)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint32_t c = samples.components;
    // A negative layout.photometric means the choice follows from the component count, as in
    // WriteTiff.
    const uint16_t photometric =
        layout.photometric >= 0 ? uint16_t(layout.photometric) : (c >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, samples.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, samples.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(samples.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(c));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
    // 1x1 subsampling keeps one Cb and Cr per pixel, so the samples can be copied without
    // resampling.
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    // Only 2 or 4 components get one extra sample of layout.alpha. In separated (ink) images, the
    // fourth sample is an ink rather than alpha.
    if ((c == 2 || c == 4) && photometric != PHOTOMETRIC_SEPARATED) {
        const uint16_t kind = layout.alpha;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    const uint32_t sample = samples.bits / 8;
    // Separate planar gives one plane per component with one sample each. Contiguous gives a
    // single plane holding all components.
    const uint32_t planes = layout.planar == PLANARCONFIG_SEPARATE ? c : 1;
    // For separate RGB, plane 1 copies the sample at ((pixel*3) + 1)*sample, the green of each
    // pixel.
    const uint32_t per_plane = c / planes;
    // One plane's samples of a block of rows x cols at (x0, y0), w wide.
    auto fill = [&](std::vector<uint8_t>& block, uint32_t plane, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows,
                    uint32_t w) {
        std::fill(block.begin(), block.end(), 0);
        for (uint32_t y = 0; y < rows && y0 + y < samples.height; ++y)
            for (uint32_t x = 0; x < cols && x0 + x < samples.width; ++x)
                for (uint32_t s = 0; s < per_plane; ++s)
                    std::memcpy(
                        &block[((uint64_t(y) * w + x) * per_plane + s) * sample],
                        &samples.pixels[((uint64_t(y0 + y) * samples.width + x0 + x) * c + plane * per_plane + s) *
                                        sample],
                        sample);
    };
    bool ok = true;
    if (layout.tile == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        std::vector<uint8_t> line(uint64_t(samples.width) * per_plane * sample);
        // Planes go outer, so all of plane 0's rows are written before plane 1's. The plane index
        // is the sample argument.
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t r = 0; r < samples.height && ok; ++r) {
                fill(line, p, 0, r, samples.width, 1, samples.width);
                ok = TIFFWriteScanline(tif, line.data(), r, uint16_t(p)) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        std::vector<uint8_t> block(uint64_t(layout.tile) * layout.tile * per_plane * sample);
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < samples.height && ok; ty += layout.tile)
                for (uint32_t tx = 0; tx < samples.width && ok; tx += layout.tile) {
                    // Tiles past the right or bottom edge keep the zeroes from fill.
                    fill(block, p, tx, ty, layout.tile, layout.tile, layout.tile);
                    ok = TIFFWriteTile(tif, block.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
    }
    TIFFClose(tif);
    return ok;
}

bool WritePaletteTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits,
                      const std::vector<uint8_t>& indices, const std::vector<uint8_t>& rgb, uint32_t widen,
                      uint32_t tile)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The colour map always has 2^bits entries per channel.
    const uint32_t entries = 1u << bits;
    std::vector<uint16_t> map[3];
    for (int c = 0; c < 3; ++c) {
        map[c].assign(entries, 0);
        // Each 8-bit channel is scaled by widen; widen 257 maps 255 to 65535. Entries past the end
        // of rgb stay 0.
        for (uint32_t i = 0; i < entries && i * 3 < rgb.size(); ++i)
            map[c][i] = uint16_t(rgb[i * 3 + c] * widen);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    // Indices packed from the high bits of each byte; rows start on a byte.
    auto pack = [&](uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
        // Rows round up to whole bytes, so each row of a strip or tile starts on a byte boundary.
        const uint32_t row_bytes = (cols * bits + 7) / 8;
        std::vector<uint8_t> out(uint64_t(row_bytes) * rows, 0);
        for (uint32_t y = 0; y < rows && y0 + y < height; ++y)
            for (uint32_t x = 0; x < cols && x0 + x < width; ++x) {
                const uint32_t bit = x * bits;
                // At 4 bits, x=0 shifts by 4 and x=1 by 0. At 1 bit, x=0 lands in bit 7.
                out[y * row_bytes + bit / 8] |= uint8_t(indices[(y0 + y) * width + x0 + x] << (8 - bits - bit % 8));
            }
        return out;
    };
    bool ok = true;
    if (tile == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        for (uint32_t r = 0; r < height && ok; ++r) {
            std::vector<uint8_t> line = pack(0, r, width, 1);
            ok = TIFFWriteScanline(tif, line.data(), r, 0) >= 0;
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        for (uint32_t ty = 0; ty < height && ok; ty += tile)
            for (uint32_t tx = 0; tx < width && ok; tx += tile) {
                // Edge tiles are packed at full tile size, with the part outside the image left
                // zero.
                std::vector<uint8_t> block = pack(tx, ty, tile, tile);
                ok = TIFFWriteTile(tif, block.data(), tx, ty, 0, 0) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// Writes the low byte first and drops anything above 16 bits.
void AppendLe16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Built from two 16-bit halves, low half first.
void AppendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    AppendLe16(out, v & 0xFFFF);
    AppendLe16(out, v >> 16);
}

namespace {

// One pixel in the file's B, G, R(, A) order.
void PutStoredPixel(std::vector<uint8_t>& out, const uint8_t* p, uint32_t components)
{
    // Grey and grey-alpha pixels are copied unchanged; only colour is reordered.
    if (components < 3) {
        out.insert(out.end(), p, p + components);
        return;
    }
    out.push_back(p[2]);
    out.push_back(p[1]);
    out.push_back(p[0]);
    if (components == 4)
        out.push_back(p[3]);
}

}  // namespace

std::vector<uint8_t> MakeTga(const raster& image, bool rle)
{
    std::vector<uint8_t> out;
    out.push_back(0);  // identifier length
    out.push_back(0);  // no colour map
    // Type 10 for run-length packets; otherwise 3 for one component and 2 for more.
    out.push_back(rle ? 10 : (image.components == 1 ? 3 : 2));
    out.insert(out.end(), 9, 0);  // colour map spec, origin
    AppendLe16(out, image.width);
    AppendLe16(out, image.height);
    out.push_back(uint8_t(image.components * 8));
    // With the origin bit clear the file is bottom-up, which is why rows are emitted from the last
    // upward.
    out.push_back(image.components == 4 ? 8 : 0);  // descriptor: alpha bits, bottom-left origin
    const uint32_t c = image.components;
    for (uint32_t r = image.height; r-- > 0;) {
        const uint8_t* row = image.pixels.data() + uint64_t(r) * image.width * c;
        if (!rle) {
            for (uint32_t x = 0; x < image.width; ++x)
                PutStoredPixel(out, row + x * c, c);
            continue;
        }
        uint32_t x = 0;
        while (x < image.width) {
            uint32_t run = 1;
            // Counts pixels identical to the one at x, capped at 128, the most a packet can hold.
            while (x + run < image.width && run < 128 && std::memcmp(row + x * c, row + (x + run) * c, c) == 0)
                ++run;
            if (run >= 2) {
                // The header is 0x80 plus run-1, so a run of 5 writes 132, followed by the one
                // pixel.
                out.push_back(uint8_t(127 + run));
                PutStoredPixel(out, row + x * c, c);
                x += run;
                continue;
            }
            uint32_t raw = 1;
            // A raw packet grows while the next pixel differs from its follower, so it stops
            // before a pair that can start a run. For row A B C C, raw is 2 (A B) and a run of 2
            // (C C) follows.
            while (x + raw < image.width && raw < 128 &&
                   (x + raw + 1 >= image.width || std::memcmp(row + (x + raw) * c, row + (x + raw + 1) * c, c) != 0))
                ++raw;
            // A raw header holds the count minus one, then the pixels follow.
            out.push_back(uint8_t(raw - 1));
            for (uint32_t i = 0; i < raw; ++i)
                PutStoredPixel(out, row + (x + i) * c, c);
            x += raw;
        }
    }
    return out;
}

std::vector<uint8_t> MakeBmp(const raster& image, bool bottom_up)
{
    const uint32_t bits = image.components * 8;
    // Rows are padded to 4-byte multiples. For example, width 5 at 24 bits gives (120+31)/32*4 =
    // 16 bytes.
    const uint32_t row_bytes = (bits * image.width + 31) / 32 * 4;
    // A 14-byte file header plus a 40-byte info header come before the pixels.
    const uint32_t data_offset = 14 + 40;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    AppendLe32(out, data_offset + row_bytes * image.height);
    AppendLe32(out, 0);
    AppendLe32(out, data_offset);
    AppendLe32(out, 40);
    AppendLe32(out, image.width);
    // A negative height, stored as its two's complement, marks a top-down image.
    AppendLe32(out, bottom_up ? image.height : uint32_t(-int32_t(image.height)));
    AppendLe16(out, 1);
    AppendLe16(out, bits);
    AppendLe32(out, 0);  // no compression
    AppendLe32(out, row_bytes * image.height);
    // These are the horizontal and vertical resolution fields, followed by zero palette counts.
    AppendLe32(out, 2835);
    AppendLe32(out, 2835);
    AppendLe32(out, 0);
    AppendLe32(out, 0);
    for (uint32_t i = 0; i < image.height; ++i) {
        // Bottom-up files store the last raster row first.
        const uint32_t r = bottom_up ? image.height - 1 - i : i;
        const uint8_t* row = image.pixels.data() + uint64_t(r) * image.width * image.components;
        const size_t start = out.size();
        for (uint32_t x = 0; x < image.width; ++x)
            PutStoredPixel(out, row + x * image.components, image.components);
        // Pads the row to row_bytes with zero bytes.
        out.resize(start + row_bytes, 0);
    }
    return out;
}

// Sends the log to a file in a new temporary directory for as long as this object lives.
log_capture::log_capture() : path_(qztest::MakeTempDir("qzimage_log") + "/test.log")
{
    LogSetFilePath(path_);
}

log_capture::~log_capture()
{
    // Points the log at qz.log on destruction, whatever path was set before construction.
    LogSetFilePath("qz.log");
}

std::string log_capture::Text() const
{
    std::vector<uint8_t> bytes;
    // Returns the whole file's bytes as text.
    qztest::ReadBytes(path_, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qzimage_test
