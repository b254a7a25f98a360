// JPEG files through libjpeg. The library's fatal errors come back to the
// loader (its standard handler would end the process), so a file it cannot
// decode fails only its own load.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>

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
};

[[noreturn]] void ReturnToLoader(j_common_ptr cinfo)
{
    auto* state = reinterpret_cast<jpeg_error_state*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    longjmp(state->back, 1);
}

// Warnings (corrupt data the library recovers from) are not worth a line
// each; the image still loads.
void DropMessage(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxJpegScans)
            ERREXIT(cinfo, JERR_NOTIMPL);
    }
}

struct jpeg_decode {
    jpeg_decompress_struct cinfo;
    jpeg_error_state error;
    jpeg_progress_mgr progress;
    FILE* file = nullptr;
    qzimage* image = nullptr;
    const qzpath* path = nullptr;
    const qzimage_load_limits* limits = nullptr;
    bool top_first = false;
    bool too_large = false;
    uint32_t width = 0, height = 0;  // as the header gave them, for the message
};

// Returns true when the image was decoded; the only locals are trivially
// destructible, as setjmp requires.
bool DecodeJpeg(jpeg_decode* d)
{
    if (setjmp(d->error.back))
        return false;

    jpeg_stdio_src(&d->cinfo, d->file);
    jpeg_read_header(&d->cinfo, TRUE);
    d->cinfo.dct_method = JDCT_FLOAT;
    jpeg_calc_output_dimensions(&d->cinfo);
    d->width = d->cinfo.output_width;
    d->height = d->cinfo.output_height;
    // Checked before the library sizes its own buffers.
    if (!qzimage_io::SizePixels(*d->image, d->cinfo.output_width, d->cinfo.output_height,
                                uint32_t(d->cinfo.output_components), 8, *d->limits)) {
        d->too_large = true;
        return false;
    }
    jpeg_start_decompress(&d->cinfo);
    if (d->cinfo.output_width != d->image->width || d->cinfo.output_height != d->image->height ||
        uint32_t(d->cinfo.output_components) != d->image->components) {
        d->too_large = true;
        return false;
    }
    const uint64_t row_bytes = d->image->RowBytes();
    uint8_t* base = d->image->pixels.Data();
    const uint32_t height = d->image->height;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        const uint32_t r = d->cinfo.output_scanline;
        JSAMPROW row = base + uint64_t(d->top_first ? r : height - 1 - r) * row_bytes;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1)
            return false;  // suspended: the data ran out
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
    d.error.mgr.output_message = DropMessage;
    d.error.message[0] = 0;
    // Creation itself may fail (out of memory) and jumps back here.
    if (setjmp(d.error.back)) {
        LogImageError("(loading jpeg '%s'= %s)\n", {path, static_cast<const char*>(d.error.message)});
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = long(limits.max_pixel_bytes);
    d.progress.progress_monitor = LimitScans;
    d.cinfo.progress = &d.progress;

    d.file = qzimage_io::OpenRead(path);
    if (!d.file) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    d.image = &image;
    d.path = &path;
    d.limits = &limits;
    d.top_first = top_first;
    const bool ok = DecodeJpeg(&d);
    jpeg_destroy_decompress(&d.cinfo);
    std::fclose(d.file);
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
    return image.IsValid();
}
