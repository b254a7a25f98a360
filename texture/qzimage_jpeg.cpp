// JPEG files through libjpeg. The library's fatal errors come back to the
// loader (its standard handler would end the process), so a file it cannot
// decode fails only its own load. A file that ends early, or whose scan data
// is cut or damaged, fails too: the library would fill the lost rows with
// grey and call it a warning.
// CMYK and YCCK files are turned into RGB, as Adobe's tools write them
// (inverted inks).
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>

#include "base/qzmemory_budget.h"
#include "base/qzreport.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

// Scans a progressive file may hold before the load gives up: every scan
// walks the whole coefficient buffer, so a small file of empty scans could
// otherwise keep a worker busy for hours.
constexpr long kMaxJpegScans = 1000;

struct jpeg_error_state {
    jpeg_error_mgr mgr;  // first, so the library's pointer is ours
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];  // the first warning, reported once per file
};

[[noreturn]] void ReturnToLoader(j_common_ptr cinfo)
{
    auto* state = reinterpret_cast<jpeg_error_state*>(cinfo->err);
    // The job then tells the failure as the run's memory, not the file.
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
        NoteAllocationFailure();
    (*cinfo->err->format_message)(cinfo, state->message);
    longjmp(state->back, 1);
}

// Warnings after which part of the picture is not what the file was made
// from: the data ends, a scan is cut short or damaged, or a scan refines
// coefficients no earlier scan coded. The library fills the loss with grey
// and carries on. Stray bytes before a marker, an unknown JFIF revision, a
// damaged colour profile (not applied) or odd scan parameters lose nothing.
bool LosesPictureData(int code)
{
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
        case JWRN_ARITH_BAD_CODE:
#endif
            return true;
        default:
            return false;
    }
}

// Warnings that lose nothing are not worth a line each: the first is kept
// for one line after the load. One that loses picture data is no warning
// but a failed load, with the library's reason.
void KeepFirstWarning(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    auto* state = reinterpret_cast<jpeg_error_state*>(cinfo->err);
    if (LosesPictureData(cinfo->err->msg_code))
        ReturnToLoader(cinfo);
    if (cinfo->err->num_warnings++ == 0)
        (*cinfo->err->format_message)(cinfo, state->warning);
}

bool IsInkColourSpace(J_COLOR_SPACE space)
{
    return space == JCS_CMYK || space == JCS_YCCK;
}

// One row of inverted C, M, Y, K samples (255 = no ink) as R, G, B.
void InksToRgb(const uint8_t* inks, uint8_t* rgb, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, inks += 4, rgb += 3) {
        const uint32_t k = inks[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = uint8_t((inks[c] * k + 127) / 255);
    }
}

void LimitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxJpegScans)
            ERREXIT(cinfo, JERR_NOTIMPL);
    }
}

// The decompression object and the file are released when the decode
// leaves, whichever way: the image's allocation throws when memory runs
// out.
struct jpeg_decode {
    jpeg_decompress_struct cinfo{};
    jpeg_error_state error;
    jpeg_progress_mgr progress;
    bool created = false;
    qzimage_io::unique_file file;
    qzimage* image = nullptr;
    const qzpath* path = nullptr;
    const qzimage_load_limits* limits = nullptr;
    bool top_first = false;
    bool too_large = false;
    uint32_t width = 0, height = 0;  // as the header gave them, for the message

    jpeg_decode() = default;
    jpeg_decode(const jpeg_decode&) = delete;
    jpeg_decode& operator=(const jpeg_decode&) = delete;
    ~jpeg_decode()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// Returns true when the image was decoded; the only locals are trivially
// destructible, as setjmp requires.
bool DecodeJpeg(jpeg_decode* d)
{
    if (setjmp(d->error.back))
        return false;

    jpeg_stdio_src(&d->cinfo, d->file.get());
    jpeg_read_header(&d->cinfo, TRUE);
    d->cinfo.dct_method = JDCT_FLOAT;
    const bool inks = IsInkColourSpace(d->cinfo.jpeg_color_space);
    if (inks)
        d->cinfo.out_color_space = JCS_CMYK;  // the library turns YCCK into CMYK
    jpeg_calc_output_dimensions(&d->cinfo);
    d->width = d->cinfo.output_width;
    d->height = d->cinfo.output_height;
    const uint32_t decoded_components = uint32_t(d->cinfo.output_components);
    const uint32_t components = inks ? 3 : decoded_components;
    // Checked before the library sizes its own buffers.
    if ((inks && decoded_components != 4) ||
        !qzimage_io::SizePixels(*d->image, d->cinfo.output_width, d->cinfo.output_height, components, 8, *d->limits)) {
        d->too_large = true;
        return false;
    }
    jpeg_start_decompress(&d->cinfo);
    if (d->cinfo.output_width != d->image->width || d->cinfo.output_height != d->image->height ||
        uint32_t(d->cinfo.output_components) != decoded_components) {
        d->too_large = true;
        return false;
    }
    // Ink rows pass through a row of the library's own pool, which the
    // library frees even when it jumps back here.
    JSAMPARRAY ink_row = inks ? (*d->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_IMAGE,
                                                              d->cinfo.output_width * 4, 1)
                              : nullptr;
    const uint64_t row_bytes = d->image->RowBytes();
    uint8_t* base = d->image->pixels.Data();
    const uint32_t height = d->image->height;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const uint32_t r = d->cinfo.output_scanline;
        uint8_t* target = base + uint64_t(d->top_first ? r : height - 1 - r) * row_bytes;
        JSAMPROW row = inks ? ink_row[0] : target;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1)
            return false;  // suspended: the data ran out
        if (inks)
            InksToRgb(row, target, d->image->width);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

}  // namespace

bool qzimage_loaders::LoadJpeg(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    jpeg_decode d;
    d.cinfo.err = jpeg_std_error(&d.error.mgr);
    d.error.mgr.error_exit = ReturnToLoader;
    d.error.mgr.emit_message = KeepFirstWarning;
    d.error.message[0] = 0;
    d.error.warning[0] = 0;
    // Creation itself may fail (out of memory) and jumps back here.
    d.created = true;
    if (setjmp(d.error.back)) {
        LogImageError("(loading jpeg '%s'= %s)\n", {path, static_cast<const char*>(d.error.message)});
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = long(limits.max_pixel_bytes);
    d.progress.progress_monitor = LimitScans;
    d.cinfo.progress = &d.progress;

    d.file = qzimage_io::OpenRead(path);
    if (!d.file) {
        SayWhyNotRead(path);
        LogImageError("(loading jpeg '%s'= open failed)\n", {path});
        return false;
    }
    d.image = &image;
    d.path = &path;
    d.limits = &limits;
    d.top_first = top_first;
    const bool ok = DecodeJpeg(&d);
    if (!ok) {
        if (d.too_large)
            LogImageError("(loading jpeg '%s'= image size %ux%u not supported)\n",
                          {path, unsigned(d.width), unsigned(d.height)});
        else if (d.error.message[0])
            LogImageError("(loading jpeg '%s'= %s)\n", {path, static_cast<const char*>(d.error.message)});
        else
            LogImageError("(loading jpeg '%s'= truncated file)\n", {path});
        image.Clear();
        return false;
    }
    if (d.error.warning[0])
        LogImageInfo("(warning loading jpeg '%s'= %s)\n", {path, static_cast<const char*>(d.error.warning)});
    return image.IsValid();
}
