// TGA files, own reader: true colour (24 or 32 bits), grey (8 bits) and
// colour-mapped (8-bit indices into a map of 15, 16, 24 or 32-bit entries),
// each uncompressed or run-length. The descriptor's origin bits say where
// the file's first row and first column lie. A 32-bit pixel's fourth byte
// is alpha where the descriptor counts alpha bits or, without them, where it
// is not 0 everywhere (as in 32-bit BMP files).
#include <cstring>

#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

constexpr size_t kTgaHeaderBytes = 18;
// Header field offsets.
constexpr size_t kTgaIdLength = 0;
constexpr size_t kTgaMapType = 1;
constexpr size_t kTgaImageType = 2;
constexpr size_t kTgaMapFirst = 3;
constexpr size_t kTgaMapLength = 5;
constexpr size_t kTgaMapEntryBits = 7;
constexpr size_t kTgaWidth = 12;
constexpr size_t kTgaHeight = 14;
constexpr size_t kTgaPixelDepth = 16;
constexpr size_t kTgaDescriptor = 17;
// Image types read; run-length types are the plain ones plus 8.
constexpr uint8_t kTgaMapped = 1;
constexpr uint8_t kTgaTrueColor = 2;
constexpr uint8_t kTgaGrey = 3;
constexpr uint8_t kTgaRle = 8;
// Descriptor bits: the number of attribute (alpha) bits of a pixel, the
// first stored column is the rightmost, the first stored row the top one.
constexpr uint8_t kTgaAlphaBits = 0x0F;
constexpr uint8_t kTgaRightToLeft = 0x10;
constexpr uint8_t kTgaTopToBottom = 0x20;
// A run-length packet header at or above this repeats one value.
constexpr uint8_t kTgaRunPacket = 128;
// Most pixels one packet writes.
constexpr uint64_t kTgaMaxRun = 128;

uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

const char* KindName(uint8_t base_type)
{
    return base_type == kTgaMapped ? "colour-mapped" : base_type == kTgaGrey ? "grey" : "true colour";
}

// How one stored value becomes the image's channels.
struct tga_layout {
    uint32_t value_bytes = 0;  // bytes of one stored pixel value
    uint32_t components = 0;   // channels of the image
    bool swap_red_blue = false;
    // Colour-mapped: the map's entries already as the image's channels,
    // entry i for stored index first + i.
    const uint8_t* map = nullptr;
    uint32_t map_first = 0, map_length = 0;
};

// Writes one stored value as the image's pixel; false for an index
// outside the colour map.
bool PutValue(const tga_layout& l, const uint8_t* v, uint8_t* p)
{
    if (l.map != nullptr) {
        const uint32_t index = l.value_bytes == 2 ? ReadLe16(v) : v[0];
        if (index < l.map_first || index - l.map_first >= l.map_length)
            return false;
        std::memcpy(p, l.map + uint64_t(index - l.map_first) * l.components, l.components);
        return true;
    }
    std::memcpy(p, v, l.components);
    if (l.swap_red_blue) {
        p[0] = v[2];
        p[2] = v[0];
    }
    return true;
}

enum class rle_outcome { ok, data_ended, overrun, bad_index };

// Run-length packets: whether every pixel was written, or the data ended
// early, a packet would write past the image or an index lies outside the
// map. `written` tells how many pixels were.
rle_outcome DecodeRle(const uint8_t* data, size_t size, const tga_layout& l, uint64_t pixel_count, uint8_t* out,
                      uint64_t& written)
{
    size_t pos = 0;
    written = 0;
    while (written < pixel_count) {
        if (pos >= size)
            return rle_outcome::data_ended;
        const uint8_t h = data[pos++];
        const bool run = h >= kTgaRunPacket;
        const uint64_t count = run ? uint64_t(h) - 127 : uint64_t(h) + 1;
        if (count > pixel_count - written)
            return rle_outcome::overrun;
        const size_t value_bytes = run ? l.value_bytes : size_t(count) * l.value_bytes;
        if (value_bytes > size - pos)
            return rle_outcome::data_ended;
        for (uint64_t i = 0; i < count; ++i)
            if (!PutValue(l, data + pos + (run ? 0 : size_t(i) * l.value_bytes), out + (written + i) * l.components))
                return rle_outcome::bad_index;
        pos += value_bytes;
        written += count;
    }
    return rle_outcome::ok;
}

// One colour-map entry of 15, 16, 24 or 32 bits as R, G, B(, A).
void MapEntry(const uint8_t* e, uint32_t entry_bits, uint8_t* p)
{
    if (entry_bits <= 16) {
        // 5 bits each of blue, green, red from the low end; the top bit is
        // no alpha that writers agree on.
        const uint32_t v = ReadLe16(e);
        const auto widen = [](uint32_t five) { return uint8_t(five << 3 | five >> 2); };
        p[0] = widen(v >> 10 & 31);
        p[1] = widen(v >> 5 & 31);
        p[2] = widen(v & 31);
        return;
    }
    p[0] = e[2];
    p[1] = e[1];
    p[2] = e[0];
    if (entry_bits == 32)
        p[3] = e[3];
}

void MirrorRows(qzimage& image)
{
    const uint32_t c = image.components;
    for (uint32_t r = 0; r < image.height; ++r) {
        uint8_t* row = image.pixels.Data() + uint64_t(r) * image.RowBytes();
        for (uint32_t a = 0, b = image.width - 1; a < b; ++a, --b)
            for (uint32_t k = 0; k < c; ++k) {
                const uint8_t t = row[uint64_t(a) * c + k];
                row[uint64_t(a) * c + k] = row[uint64_t(b) * c + k];
                row[uint64_t(b) * c + k] = t;
            }
    }
}

}  // namespace

bool qzimage_loaders::LoadTga(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    vecn<uint8_t> file;
    if (qzsysfile::ReadFile(path, file, 0, 0) <= 0 || file.Count() == 0) {
        SayWhyNotRead(path);
        LogImageError("loading tga '%s'= open failed\n", {path});
        return false;
    }
    const uint8_t* bytes = file.Data();
    const size_t size = file.Count();
    if (size < kTgaHeaderBytes) {
        LogImageError("(loading tga '%s'= truncated file: %u bytes where its header takes 18)\n", {path, size});
        return false;
    }
    const uint8_t type = bytes[kTgaImageType];
    const uint8_t base_type = type & ~kTgaRle;
    const bool rle = (type & kTgaRle) != 0;
    const uint32_t width = ReadLe16(bytes + kTgaWidth);
    const uint32_t height = ReadLe16(bytes + kTgaHeight);
    const uint32_t depth = bytes[kTgaPixelDepth];
    const uint8_t descriptor = bytes[kTgaDescriptor];
    const bool known_type = base_type == kTgaMapped || base_type == kTgaTrueColor || base_type == kTgaGrey;
    if (!known_type || (type & ~(kTgaRle | 3)) != 0) {
        LogImageError("(loading tga '%s'= image type %u not supported)\n", {path, unsigned(type)});
        return false;
    }
    if (width == 0 || height == 0) {
        LogImageError("(loading tga '%s'= size %ux%u not supported)\n", {path, width, height});
        return false;
    }

    const bool mapped = base_type == kTgaMapped;
    const uint32_t map_first = ReadLe16(bytes + kTgaMapFirst);
    const uint32_t map_length = ReadLe16(bytes + kTgaMapLength);
    const uint32_t map_entry_bits = bytes[kTgaMapEntryBits];
    // A map is stored whenever the map type says so, whatever the image
    // type: the pixels follow it.
    const uint64_t map_bytes = bytes[kTgaMapType] == 1 ? uint64_t(map_length) * ((map_entry_bits + 7) / 8) : 0;

    tga_layout layout;
    layout.value_bytes = depth / 8;
    if (mapped) {
        const bool entries_read =
            map_entry_bits == 15 || map_entry_bits == 16 || map_entry_bits == 24 || map_entry_bits == 32;
        if (bytes[kTgaMapType] != 1 || !entries_read || (depth != 8 && depth != 16) || map_length == 0) {
            LogImageError("(loading tga '%s'= colour-mapped image of %u-bit indices into %u entries of %u bits not "
                          "supported)\n",
                          {path, unsigned(depth), unsigned(map_length), unsigned(map_entry_bits)});
            return false;
        }
        layout.components = map_entry_bits == 32 ? 4 : 3;
    } else {
        // Grey is one byte; true colour three or four (B, G, R(, A)).
        // Depths such as 15 or 16 are packed: no byte per channel.
        const uint32_t bytes_per_pixel = (depth >> 3) & 31;
        const bool read =
            depth == bytes_per_pixel * 8 &&
            (base_type == kTgaGrey ? (bytes_per_pixel == 1 || (!rle && bytes_per_pixel >= 3))
                                   : (bytes_per_pixel == 3 || bytes_per_pixel == 4 || (!rle && bytes_per_pixel == 1)));
        if (!read || bytes_per_pixel == 2) {
            LogImageError("(loading tga '%s'= %s image of %u bits per pixel not supported)\n",
                          {path, KindName(base_type), unsigned(depth)});
            return false;
        }
        layout.components = bytes_per_pixel;
        layout.swap_red_blue = base_type == kTgaTrueColor && bytes_per_pixel >= 3;
    }

    const uint64_t data_start = kTgaHeaderBytes + bytes[kTgaIdLength] + map_bytes;
    if (data_start > size) {
        LogImageError("(loading tga '%s'= truncated file: %u bytes where its header, name and colour map take %u)\n",
                      {path, size, data_start});
        return false;
    }
    vecn<uint8_t> map;
    if (mapped) {
        map = vecn<uint8_t>(uint64_t(map_length) * layout.components);
        const uint8_t* entries = bytes + kTgaHeaderBytes + bytes[kTgaIdLength];
        const uint32_t entry_bytes = (map_entry_bits + 7) / 8;
        for (uint32_t i = 0; i < map_length; ++i)
            MapEntry(entries + uint64_t(i) * entry_bytes, map_entry_bits, map.Data() + uint64_t(i) * layout.components);
        layout.map = map.Data();
        layout.map_first = map_first;
        layout.map_length = map_length;
    }
    const uint8_t* data = bytes + data_start;
    const size_t data_size = size - size_t(data_start);
    const uint64_t pixel_count = uint64_t(width) * height;

    if (rle) {
        // One run packet of 1 + value bytes covers at most 128 pixels:
        // refuse files that cannot fill the image before sizing it.
        if (pixel_count > uint64_t(data_size) * kTgaMaxRun) {
            LogImageError("(loading tga '%s'= truncated file: %u bytes of run-length data cannot hold %ux%u pixels)\n",
                          {path, data_size, width, height});
            return false;
        }
    } else if (pixel_count * layout.value_bytes > data_size) {
        LogImageError("(loading tga '%s'= truncated file: its pixel data holds %u of %ux%u pixels)\n",
                      {path, uint64_t(data_size / layout.value_bytes), width, height});
        return false;
    }
    if (!qzimage_io::SizePixels(image, width, height, layout.components, 8, limits)) {
        LogImageError("(loading tga '%s'= image size %ux%u not supported)\n", {path, width, height});
        return false;
    }
    uint8_t* out = image.pixels.Data();
    rle_outcome outcome = rle_outcome::ok;
    uint64_t written = 0;
    if (rle) {
        outcome = DecodeRle(data, data_size, layout, pixel_count, out, written);
    } else if (!mapped && !layout.swap_red_blue) {
        std::memcpy(out, data, size_t(pixel_count * layout.value_bytes));
    } else {
        for (uint64_t i = 0; i < pixel_count && outcome == rle_outcome::ok; ++i)
            if (!PutValue(layout, data + i * layout.value_bytes, out + i * layout.components))
                outcome = rle_outcome::bad_index;
    }
    if (outcome != rle_outcome::ok) {
        image.Clear();
        if (outcome == rle_outcome::bad_index)
            LogImageError("(loading tga '%s'= a colour index lies outside the colour map)\n", {path});
        else if (outcome == rle_outcome::overrun)
            LogImageError("(loading tga '%s'= a run-length packet runs past the last of its %ux%u pixels)\n",
                          {path, width, height});
        else
            LogImageError("(loading tga '%s'= truncated file: its run-length data ends after %u of %ux%u pixels)\n",
                          {path, written, width, height});
        return false;
    }
    // With no alpha bits in the descriptor, a fourth byte that is 0 in every
    // pixel is no alpha but padding (as a 32-bit BMP's).
    if ((descriptor & kTgaAlphaBits) == 0)
        qzimage_io::MakeUnusedAlphaOpaque(image);
    if ((descriptor & kTgaRightToLeft) != 0)
        MirrorRows(image);
    const bool top_stored_first = (descriptor & kTgaTopToBottom) != 0;
    if (top_first != top_stored_first)
        image.FlipVertical();
    return true;
}
