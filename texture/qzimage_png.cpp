// PNG files. Every layout becomes 1 to 4 channels of 8 or 16 bits:
// palettes expand to RGB, grey below 8 bits widens to 8, a transparency
// chunk becomes an alpha channel, 16-bit samples are stored little-endian.
//
// The common layouts (grey, grey and alpha, RGB, RGBA of 8 or 16 bits, not
// interlaced, without palette or transparency chunk) of a file that passes
// every check are decoded here directly: the data chunks gathered into one
// zlib stream, decoded whole by libdeflate into the image's own pixels and
// unfiltered there. libpng's inflate (zlib's) was the longest serial step
// in front of a large image's encoding. Everything else, and any file with
// the least fault or a stream libdeflate does not decode to exactly the
// image's rows, goes to libpng, so that what loads and what fails, with
// which message, stays libpng's verdict. (libdeflate, unlike zlib, takes
// the unused codes of a one-code Huffman table as that code: a stream made
// to use them, with a checksum to match, loads here where libpng refuses
// it.)
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qzmemory_budget.h"
#include "base/qzreport.h"
#include "platform/qzplatform_sys.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"
#include "texture/qzimage_png_crc.h"
#include "texture/qzimage_png_unfilter.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkHeaderBytes = 8;  // length, type
constexpr size_t kChunkCrcBytes = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr uint32_t kIhdrLength = 13;
// libpng's default limit on either dimension.
constexpr uint32_t kMaxDimension = 1000000;

enum : uint8_t { kColourGrey = 0, kColourRgb = 2, kColourGreyAlpha = 4, kColourRgba = 6 };

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ChunkIs(const uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Reads a chunk's length and type at `at` of `file`, of `size` bytes; false
// at the end of the file or for a length or type the format does not allow,
// or a chunk that runs past the end.
bool ChunkAt(const uint8_t* file, size_t size, size_t at, uint32_t& length, const uint8_t*& type)
{
    if (size - at < kChunkHeaderBytes + kChunkCrcBytes)
        return false;
    length = Be32(file + at);
    type = file + at + 4;
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return length <= kMaxChunkLength && length <= size - at - kChunkHeaderBytes - kChunkCrcBytes;
}

// The CRC of a chunk: its type and data.
bool CrcMatches(const uint8_t* type, uint32_t length)
{
    const uint32_t crc = qzpng::Crc32(qzpng::Crc32(0, type, 4), type + 4, length);
    return Be32(type + 4 + length) == crc;
}

// A data chunk whose CRC is checked later: where its data lies in the
// gathered stream, and the CRC stored after it.
struct data_chunk {
    size_t at = 0;
    uint32_t length = 0;
    uint32_t crc = 0;
};

// Gathers the data chunks of the file's chunks after the header, from `at`
// on, to the start of `file`, one stream; checks every chunk up to the end
// chunk, except that with `deferred` the data chunks' CRCs are left there
// for DataCrcsMatch. False for a chunk out of place, a CRC that does not
// match, a palette, transparency or critical chunk this path does not know.
bool GatherStream(uint8_t* file, size_t size, size_t at, size_t& stream_bytes, std::vector<data_chunk>* deferred)
{
    stream_bytes = 0;
    bool in_data = false, data_ended = false;
    for (;;) {
        uint32_t length = 0;
        const uint8_t* type = nullptr;
        if (!ChunkAt(file, size, at, length, type))
            return false;
        const bool is_data = ChunkIs(type, "IDAT");
        if (is_data && deferred != nullptr)
            deferred->push_back({stream_bytes, length, Be32(type + 4 + length)});
        else if (!CrcMatches(type, length))
            return false;
        if (in_data && !is_data) {
            in_data = false;
            data_ended = true;
        }
        if (is_data) {
            if (data_ended)
                return false;
            in_data = true;
            // The stream moves down over the chunk heads already read.
            std::memmove(file + stream_bytes, type + 4, length);
            stream_bytes += length;
        } else if (ChunkIs(type, "IEND")) {
            return length == 0 && data_ended;
        } else if ((type[0] & 0x20) == 0 || ChunkIs(type, "tRNS")) {
            return false;  // a palette, transparency or a critical chunk this path does not know: libpng's
        }
        at += kChunkHeaderBytes + length + kChunkCrcBytes;
    }
}

// The deferred CRCs of the data chunks, over the gathered stream.
bool DataCrcsMatch(const uint8_t* stream, const std::vector<data_chunk>& chunks)
{
    static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    const uint32_t of_type = qzpng::Crc32(0, kType, 4);
    for (const data_chunk& chunk : chunks)
        if (qzpng::Crc32(of_type, stream + chunk.at, chunk.length) != chunk.crc)
            return false;
    return true;
}

// Faults in the image's pages on a thread of its own, in the order the
// stream is decoded into them and ahead of it, until the decoding is
// finished: on a virtual machine a fresh page's first touch costs several
// times the bytes written into it, and would otherwise fall on the decoding
// thread.
void PopulateAhead(uint8_t* base, size_t total, const std::atomic<bool>& finished)
{
    constexpr size_t kStep = size_t(2) << 20;
    for (size_t done = 0; done < total && !finished.load(std::memory_order_relaxed);) {
        const size_t n = std::min(kStep, total - done);
        if (!qzplatform::PopulatePages(base + done, n))
            return;
        done += n;
    }
}

// Images from this size on have their pages populated beside the decoding
// when an idle thread is there to do it.
constexpr uint64_t kPopulateAheadBytes = uint64_t(8) << 20;

// A file this much larger than its decoded rows holds more than image data
// (large ancillary chunks, a stream that does not compress): libpng, which
// reads it piece by piece, takes it rather than a buffer of its size.
constexpr uint64_t kMaxFileOverDecoded = uint64_t(16) << 20;

// zlib streams whose header declares a window below 32 KiB: libpng decodes
// them with the window declared, refusing distances beyond it that a
// decoder with the whole output at hand would take.
constexpr uint8_t kFullWindowCinfo = 7;

// Decodes the file (read from its start) into `image` when it is of a
// layout this path handles and free of faults: every chunk's CRC matches,
// the header comes first, the data chunks follow one another and hold one
// zlib stream of exactly the image's rows, the end chunk is there. False
// (image unspecified) leaves the file to libpng.
bool DecodeDirect(FILE* file, bool top_first, const qzimage_load_limits& limits, qzimage& image)
{
    uint8_t head[sizeof(kSignature) + kChunkHeaderBytes + kIhdrLength + kChunkCrcBytes];
    if (std::fread(head, 1, sizeof(head), file) != sizeof(head) ||
        std::memcmp(head, kSignature, sizeof(kSignature)) != 0)
        return false;
    uint32_t length = 0;
    const uint8_t* type = nullptr;
    if (!ChunkAt(head, sizeof(head), sizeof(kSignature), length, type) || !ChunkIs(type, "IHDR") ||
        length != kIhdrLength || !CrcMatches(type, length))
        return false;
    const uint8_t* header = type + 4;
    const uint32_t width = Be32(header), height = Be32(header + 4), depth = header[8], colour = header[9];
    const bool layout =
        colour == kColourGrey || colour == kColourRgb || colour == kColourGreyAlpha || colour == kColourRgba;
    // compression, filter method, interlace
    if (!layout || (depth != 8 && depth != 16) || header[10] != 0 || header[11] != 0 || header[12] != 0 || width == 0 ||
        height == 0 || width > kMaxDimension || height > kMaxDimension)
        return false;
    const uint32_t channels = colour == kColourGrey ? 1 : colour == kColourGreyAlpha ? 2 : colour == kColourRgb ? 3 : 4;
    const size_t row_bytes = size_t(width) * channels * depth / 8;
    const uint64_t decoded = uint64_t(height) * (row_bytes + 1);

    // The rows are decoded into the pixels, with room for their filter type
    // bytes, and unfiltered where they lie. Every byte is written before a
    // decoding counts as done.
    if (!qzimage_io::SizePixelsUnwritten(image, width, height, channels, depth, limits, height))
        return false;

    // The rest of the file, whole.
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long end = std::ftell(file);
    if (end < long(sizeof(head)) || uint64_t(end) > decoded + decoded / 4 + kMaxFileOverDecoded ||
        std::fseek(file, long(sizeof(head)), SEEK_SET) != 0)
        return false;
    const size_t rest = size_t(end) - sizeof(head);
    vecn<uint8_t> chunks(rest, vecn<uint8_t>::kUninitialized);
    size_t stream_bytes = 0;
    // With an idle thread beside the decoding, the data chunks' CRCs are
    // checked there while the stream decodes: a decoding whose CRCs do not
    // match is thrown away, as one that never started.
    const bool helped = limits.run_tasks && decoded >= kPopulateAheadBytes;
    std::vector<data_chunk> deferred;
    if (std::fread(chunks.Data(), 1, rest, file) != rest ||
        !GatherStream(chunks.Data(), rest, 0, stream_bytes, helped ? &deferred : nullptr) || stream_bytes < 2 ||
        (chunks[0] >> 4) != kFullWindowCinfo)
        return false;

    uint8_t* const pixels = image.pixels.Data();
    // Freed on every way out: the helper task may hand back an exception.
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> owned_inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    libdeflate_decompressor* const inflater = owned_inflater.get();
    if (inflater == nullptr)
        return false;
    const auto inflate = [&] {
        size_t in_used = 0, out_made = 0;
        return libdeflate_zlib_decompress_ex(inflater, chunks.Data(), stream_bytes, pixels, size_t(decoded), &in_used,
                                             &out_made) == LIBDEFLATE_SUCCESS &&
               in_used == stream_bytes && out_made == decoded;
    };
    bool inflated = false;
    if (!helped) {
        inflated = inflate();
    } else {
        // Without an idle thread the calling thread decodes first; the
        // pages are then there and the second task goes straight to the
        // CRCs.
        std::atomic<bool> finished{false};
        bool crcs_match = false;
        limits.run_tasks(2, [&](uint32_t task) {
            if (task == 0) {
                inflated = inflate();
                finished.store(true, std::memory_order_relaxed);
            } else {
                PopulateAhead(pixels, size_t(decoded), finished);
                crcs_match = DataCrcsMatch(chunks.Data(), deferred);
            }
        });
        inflated = inflated && crcs_match;
    }
    chunks = vecn<uint8_t>();
    if (!inflated || !qzpng::UnfilterRows(pixels, height, row_bytes, size_t(channels) * depth / 8, depth))
        return false;
    image.pixels.Resize(uint64_t(height) * row_bytes);
    if (!top_first)
        image.FlipVertical();
    return true;
}

// Bytes of the signature read and checked before libpng takes over.
constexpr size_t kPngSignatureBytes = 4;

// True when every chunk up to "IEND" lies within the file. libpng allocates
// (and clears) an ancillary chunk's declared length before it reads a byte
// of it, and takes a limit on that length only as a warning: a few bytes
// declaring a gigabyte would cost that much. Such a file fails all the same
// once its bytes run out; here it fails before anything is allocated. The
// file is left at the end of the signature bytes libpng is told of.
bool ChunksLieWithinTheFile(std::FILE* file)
{
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0)
        return false;
    const uint64_t size = uint64_t(st.st_size);
    uint64_t at = sizeof(kSignature);
    for (;;) {
        uint8_t head[kChunkHeaderBytes];
        if (size - std::min(size, at) < kChunkHeaderBytes + kChunkCrcBytes ||
            std::fseek(file, long(at), SEEK_SET) != 0 || std::fread(head, 1, sizeof(head), file) != sizeof(head))
            return false;
        const uint64_t length = Be32(head);
        if (length > kMaxChunkLength || length > size - at - kChunkHeaderBytes - kChunkCrcBytes)
            return false;
        if (ChunkIs(head + 4, "IEND"))
            break;
        at += kChunkHeaderBytes + length + kChunkCrcBytes;
    }
    return std::fseek(file, long(kPngSignatureBytes), SEEK_SET) == 0;
}

// State of one decode, kept out of the frame that calls setjmp so that
// nothing it holds is lost or left dangling when libpng jumps back, and
// released when the decode leaves, whichever way (the image's allocation
// throws when memory runs out).
struct png_decode {
    qzimage_io::unique_file file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    qzimage* image = nullptr;
    const qzpath* path = nullptr;
    const qzimage_load_limits* limits = nullptr;
    bool top_first = false;
    // libpng's reason for an error, and its first warning while the header
    // was read: an invalid header's error is general ("Invalid IHDR data")
    // and its warnings say which field is wrong.
    char error[256] = {};
    char header_warning[256] = {};
    bool header_read = false;

    png_decode() = default;
    png_decode(const png_decode&) = delete;
    png_decode& operator=(const png_decode&) = delete;
    ~png_decode()
    {
        std::free(rows);
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

enum class png_outcome { ok, failed, library_error };

void KeepText(char (&to)[256], png_const_charp text)
{
    std::snprintf(to, sizeof to, "%s", text != nullptr ? text : "");
}

// libpng's own handlers print to standard error, where the text lands in
// the middle of another line; the reason is kept for the failed load's
// line. An error still leaves through the decode's return point.
[[noreturn]] void ReturnToDecode(png_structp png, png_const_charp message)
{
    if (auto* d = static_cast<png_decode*>(png_get_error_ptr(png)))
        KeepText(d->error, message);
    png_longjmp(png, 1);
}

// libpng's own allocations: one that fails ends the decode through the
// error return point, and is noted so that the job tells the failure as
// the run's memory, not the file.
png_voidp Allocate(png_structp, png_alloc_size_t size)
{
    void* p = std::malloc(size);
    if (p == nullptr)
        NoteAllocationFailure();
    return p;
}

void Free(png_structp, png_voidp p)
{
    std::free(p);
}

// A warning is about data libpng reads past (a damaged ancillary chunk,
// say): the picture loads as the library reads it. Only the first warning
// of the header is kept, for the line of a header libpng then refuses.
void KeepHeaderWarning(png_structp png, png_const_charp message)
{
    auto* d = static_cast<png_decode*>(png_get_error_ptr(png));
    if (d != nullptr && !d->header_read && d->header_warning[0] == 0)
        KeepText(d->header_warning, message);
}

// Reads the header, sizes the image and decodes the rows straight into it.
// The only locals are trivially destructible, as setjmp requires.
png_outcome DecodePng(png_decode* d)
{
    if (setjmp(png_jmpbuf(d->png)))
        return png_outcome::library_error;

    png_init_io(d->png, d->file.get());
    png_set_sig_bytes(d->png, int(kPngSignatureBytes));
    png_read_info(d->png, d->info);
    d->header_read = true;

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
    if (const qzimage_io::unique_file file = qzimage_io::OpenRead(path)) {
        if (DecodeDirect(file.get(), top_first, limits, image))
            return true;
    }
    return LoadPngWithLibpng(image, path, top_first, limits);
}

bool qzimage_loaders::LoadPngWithLibpng(qzimage& image, const qzpath& path, bool top_first,
                                        const qzimage_load_limits& limits)
{
    image.Clear();
    png_decode d;
    d.file = qzimage_io::OpenRead(path);
    if (!d.file) {
        SayWhyNotRead(path);
        LogImageError("(loading png '%s'= open failed)\n", {path});
        return false;
    }
    png_byte signature[kPngSignatureBytes];
    if (std::fread(signature, 1, kPngSignatureBytes, d.file.get()) != kPngSignatureBytes) {
        LogImageError("(loading png '%s'= unable to read signature)\n", {path});
        return false;
    }
    if (png_sig_cmp(signature, 0, kPngSignatureBytes) != 0) {
        LogImageError("(loading png '%s'= not a png type)\n", {path});
        return false;
    }
    if (!ChunksLieWithinTheFile(d.file.get())) {
        LogImageError("(loading png '%s'= truncated file: it ends before its end chunk)\n", {path});
        return false;
    }
    d.image = &image;
    d.path = &path;
    d.limits = &limits;
    d.top_first = top_first;
    d.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, ReturnToDecode, KeepHeaderWarning, nullptr, Allocate, Free);
    if (!d.png) {
        LogImageError("(loading png '%s'= png_ptr invalid)\n", {path});
        return false;
    }
    d.info = png_create_info_struct(d.png);
    if (!d.info) {
        LogImageError("(loading png '%s'= info_ptr invalid)\n", {path});
        return false;
    }
    if (DecodePng(&d) != png_outcome::ok) {
        image.Clear();
        if (d.error[0] != 0 && d.header_warning[0] != 0 && !d.header_read)
            LogImageError("(loading png '%s'= %s: %s)\n",
                          {path, static_cast<const char*>(d.error), static_cast<const char*>(d.header_warning)});
        else if (d.error[0] != 0)
            LogImageError("(loading png '%s'= %s)\n", {path, static_cast<const char*>(d.error)});
        return false;
    }
    return image.IsValid();
}
