// PNG files. Every layout becomes 1 to 4 channels of 8 or 16 bits:
// palettes expand to RGB, grey below 8 bits widens to 8, a transparency
// chunk becomes an alpha channel, 16-bit samples are stored little-endian.
//
// The common layouts (grey, grey and alpha, RGB, RGBA of 8 or 16 bits, not
// interlaced, without palette or transparency chunk) of a file that passes
// every check are decoded here directly, with the engine's own zlib
// decoder: libpng's inflate was the longest serial step in front of a large
// image's encoding. Everything else, and any file with the least fault,
// goes to libpng, so that what loads and what fails, with which message,
// stays libpng's verdict.
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qzinflate.h"
#include "platform/qzplatform_sys.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkHeaderBytes = 8;  // length, type
constexpr size_t kChunkCrcBytes = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr uint32_t kIhdrLength = 13;
// libpng's default limit on either dimension.
constexpr uint32_t kMaxDimension = 1000000;

enum : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };
enum : uint8_t { kColourGrey = 0, kColourRgb = 2, kColourGreyAlpha = 4, kColourRgba = 6 };

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ChunkIs(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Reverses one row's filter into dst. `prior` is the row above, unfiltered
// (zeros above the first row); bpp the bytes of a whole pixel, at least 1.
// False for a filter type the format does not have.
bool Unfilter(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp)
{
    switch (type) {
        case kFilterNone:
            std::memcpy(dst, src, n);
            return true;
        case kFilterSub:
            for (size_t i = 0; i < bpp; ++i)
                dst[i] = src[i];
            for (size_t i = bpp; i < n; ++i)
                dst[i] = uint8_t(src[i] + dst[i - bpp]);
            return true;
        case kFilterUp:
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(src[i] + prior[i]);
            return true;
        case kFilterAverage:
            for (size_t i = 0; i < bpp; ++i)
                dst[i] = uint8_t(src[i] + (prior[i] >> 1));
            for (size_t i = bpp; i < n; ++i)
                dst[i] = uint8_t(src[i] + ((dst[i - bpp] + prior[i]) >> 1));
            return true;
        case kFilterPaeth:
            for (size_t i = 0; i < bpp; ++i)
                dst[i] = uint8_t(src[i] + prior[i]);
            for (size_t i = bpp; i < n; ++i) {
                const int a = dst[i - bpp], b = prior[i], c = prior[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                dst[i] = uint8_t(src[i] + pred);
            }
            return true;
        default:
            return false;
    }
}

// The rows of one image as the decoder hands out their filtered bytes:
// straight from the decoder's piece when a whole row lies in it, else
// gathered. 16-bit rows are unfiltered apart and stored swapped, since the
// next row's filter needs them as the file has them.
class row_sink {
 public:
    row_sink(qzimage& image, bool top_first, uint32_t depth)
        : row_bytes_(size_t(image.RowBytes())), bpp_(size_t(image.components) * depth / 8), height_(image.height),
          depth_(depth), top_first_(top_first), pixels_(image.pixels.Data()), gathered_(row_bytes_ + 1),
          zero_row_(row_bytes_, 0), wide_rows_(depth == 16 ? 2 * row_bytes_ : 0, 0), prior_(zero_row_.data())
    {}

    // False when a row has an unknown filter or comes after the last.
    bool Take(const uint8_t* data, size_t len)
    {
        const size_t stride = row_bytes_ + 1;
        while (len > 0) {
            if (gathered_len_ == 0 && len >= stride) {
                if (!PutRow(data))
                    return false;
                data += stride;
                len -= stride;
                continue;
            }
            const size_t take = std::min(len, stride - gathered_len_);
            std::memcpy(gathered_.data() + gathered_len_, data, take);
            gathered_len_ += take;
            data += take;
            len -= take;
            if (gathered_len_ == stride) {
                if (!PutRow(gathered_.data()))
                    return false;
                gathered_len_ = 0;
            }
        }
        return true;
    }

    bool Complete() const { return row_ == height_ && gathered_len_ == 0; }

 private:
    bool PutRow(const uint8_t* filtered)
    {
        if (row_ == height_)
            return false;
        uint8_t* dst = pixels_ + uint64_t(top_first_ ? row_ : height_ - 1 - row_) * row_bytes_;
        if (depth_ == 16) {
            uint8_t* unfiltered = wide_rows_.data() + (row_ & 1) * row_bytes_;
            if (!Unfilter(filtered[0], filtered + 1, prior_, unfiltered, row_bytes_, bpp_))
                return false;
            for (size_t i = 0; i < row_bytes_; i += 2) {
                dst[i] = unfiltered[i + 1];
                dst[i + 1] = unfiltered[i];
            }
            prior_ = unfiltered;
        } else {
            if (!Unfilter(filtered[0], filtered + 1, prior_, dst, row_bytes_, bpp_))
                return false;
            prior_ = dst;
        }
        ++row_;
        return true;
    }

    const size_t row_bytes_;
    const size_t bpp_;
    const uint32_t height_;
    const uint32_t depth_;
    const bool top_first_;
    uint8_t* const pixels_;
    std::vector<uint8_t> gathered_;
    std::vector<uint8_t> zero_row_;
    std::vector<uint8_t> wide_rows_;
    const uint8_t* prior_;
    size_t gathered_len_ = 0;
    uint32_t row_ = 0;
};

// Reads one chunk's length and type; false at the end of the file or for a
// length or type the format does not allow.
bool ReadChunkHead(FILE* file, uint32_t& length, uint8_t type[4])
{
    uint8_t head[kChunkHeaderBytes];
    if (std::fread(head, 1, sizeof(head), file) != sizeof(head))
        return false;
    length = Be32(head);
    std::memcpy(type, head + 4, 4);
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return length <= kMaxChunkLength;
}

bool CrcMatches(FILE* file, uLong crc)
{
    uint8_t stored[kChunkCrcBytes];
    return std::fread(stored, 1, sizeof(stored), file) == sizeof(stored) && Be32(stored) == uint32_t(crc);
}

// Faults in the image's pages on a thread of its own, in the order the rows
// are decoded and ahead of them, until the decoding is finished: on a
// virtual machine a fresh page's first touch costs several times the row
// written into it, and would otherwise fall on the decoding thread.
void PopulateAhead(qzimage& image, bool top_first, const std::atomic<bool>& finished)
{
    constexpr size_t kStep = size_t(2) << 20;
    uint8_t* const base = image.pixels.Data();
    const size_t total = size_t(image.pixels.Count());
    for (size_t done = 0; done < total && !finished.load(std::memory_order_relaxed);) {
        const size_t n = std::min(kStep, total - done);
        uint8_t* const from = top_first ? base + done : base + total - done - n;
        if (!qzplatform::PopulatePages(from, n))
            return;
        done += n;
    }
}

// Images from this size on have their pages populated beside the decoding
// when an idle thread is there to do it.
constexpr uint64_t kPopulateAheadBytes = uint64_t(8) << 20;

// Decodes the file (read from its start) into `image` when it is of a
// layout this path handles and free of faults: every chunk's CRC matches,
// the header comes first, the data chunks follow one another and hold one
// zlib stream of exactly the image's rows, the end chunk is there. False
// (image unspecified) leaves the file to libpng.
bool DecodeDirect(FILE* file, bool top_first, const qzimage_load_limits& limits, qzimage& image)
{
    uint8_t signature[sizeof(kSignature)];
    if (std::fread(signature, 1, sizeof(signature), file) != sizeof(signature) ||
        std::memcmp(signature, kSignature, sizeof(kSignature)) != 0)
        return false;

    uint32_t length = 0;
    uint8_t type[4];
    uint8_t header[kIhdrLength];
    if (!ReadChunkHead(file, length, type) || !ChunkIs(type, "IHDR") || length != kIhdrLength ||
        std::fread(header, 1, sizeof(header), file) != sizeof(header) ||
        !CrcMatches(file, crc32_z(crc32_z(0, type, 4), header, sizeof(header))))
        return false;
    const uint32_t width = Be32(header), height = Be32(header + 4), depth = header[8], colour = header[9];
    const bool layout =
        colour == kColourGrey || colour == kColourRgb || colour == kColourGreyAlpha || colour == kColourRgba;
    // compression, filter method, interlace
    if (!layout || (depth != 8 && depth != 16) || header[10] != 0 || header[11] != 0 || header[12] != 0 || width == 0 ||
        height == 0 || width > kMaxDimension || height > kMaxDimension)
        return false;
    const uint32_t channels = colour == kColourGrey ? 1 : colour == kColourGreyAlpha ? 2 : colour == kColourRgb ? 3 : 4;
    // Every byte is written before a decoding counts as done.
    if (!qzimage_io::SizePixelsUnwritten(image, width, height, channels, depth, limits))
        return false;

    row_sink rows(image, top_first, depth);
    qzinflate inflater;
    uint64_t stream_bytes = 0;
    bool stream_done = false;
    // Hands the decoder's output to the rows until it needs input or ends.
    const auto drain = [&] {
        for (;;) {
            const uint8_t* piece = nullptr;
            size_t len = 0;
            const qzinflate::status st = inflater.Next(&piece, &len);
            if (st == qzinflate::status::failed || !rows.Take(piece, len))
                return false;
            if (st == qzinflate::status::done)
                stream_done = true;
            if (st != qzinflate::status::more)
                return true;
        }
    };
    // The chunks after the header, up to the end chunk.
    const auto decode_rest = [&] {
        bool in_data = false, data_ended = false;
        for (;;) {
            if (!ReadChunkHead(file, length, type))
                return false;
            uLong crc = crc32_z(0, type, 4);
            const bool is_data = ChunkIs(type, "IDAT");
            if (in_data && !is_data) {
                // The stream's input is complete: it must end here, whole.
                in_data = false;
                data_ended = true;
                inflater.InputEnded();
                if (!drain() || !stream_done)
                    return false;
            }
            if (is_data) {
                if (data_ended)
                    return false;
                in_data = true;
                stream_bytes += length;
                for (uint32_t left = length; left > 0;) {
                    size_t room = 0;
                    uint8_t* space = inflater.InputSpace(&room);
                    const size_t n = std::min<size_t>(room, left);
                    if (std::fread(space, 1, n, file) != n)
                        return false;
                    crc = crc32_z(crc, space, n);
                    inflater.InputAdded(n);
                    left -= uint32_t(n);
                    if (!drain())
                        return false;
                }
                if (!CrcMatches(file, crc))
                    return false;
            } else if (ChunkIs(type, "IEND")) {
                return length == 0 && CrcMatches(file, crc) && data_ended && rows.Complete() &&
                       inflater.Consumed() == stream_bytes;
            } else if ((type[0] & 0x20) == 0 || ChunkIs(type, "tRNS")) {
                return false;  // a palette, transparency or a critical chunk this path does not know: libpng's
            } else {
                uint8_t skipped[4096];
                for (uint32_t left = length; left > 0;) {
                    const size_t n = std::min<size_t>(sizeof(skipped), left);
                    if (std::fread(skipped, 1, n, file) != n)
                        return false;
                    crc = crc32_z(crc, skipped, n);
                    left -= uint32_t(n);
                }
                if (!CrcMatches(file, crc))
                    return false;
            }
        }
    };

    if (!limits.run_tasks || image.pixels.Count() < kPopulateAheadBytes)
        return decode_rest();
    // Without an idle thread the calling thread decodes first; the pages
    // are then there and the second task ends at once.
    bool decoded = false;
    std::atomic<bool> finished{false};
    limits.run_tasks(2, [&](uint32_t task) {
        if (task == 0) {
            decoded = decode_rest();
            finished.store(true, std::memory_order_relaxed);
        } else {
            PopulateAhead(image, top_first, finished);
        }
    });
    return decoded;
}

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

// libpng's own handlers print to standard error, where the text lands in
// the middle of another line; the failed load has its line in the log
// already. An error still leaves through the decode's return point.
[[noreturn]] void ReturnToDecode(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// A warning is about data libpng reads past (a damaged ancillary chunk,
// say): the picture loads as the library reads it.
void DropWarning(png_structp, png_const_charp) {}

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
    if (FILE* file = qzimage_io::OpenRead(path)) {
        const bool decoded = DecodeDirect(file, top_first, limits, image);
        std::fclose(file);
        if (decoded)
            return true;
    }
    return LoadPngWithLibpng(image, path, top_first, limits);
}

bool qzimage_loaders::LoadPngWithLibpng(qzimage& image, const qzpath& path, bool top_first,
                                        const qzimage_load_limits& limits)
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
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ReturnToDecode, DropWarning);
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
