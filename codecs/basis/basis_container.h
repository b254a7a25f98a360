#pragma once
// Writing and reading the .basis container: the 77-byte header, the slice
// descriptors, the ETC1S sections and the two CRCs. Block contents are the
// business of the format encoders; this layer only places bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzbasis {

// One slice as the writer receives it.
struct slice_data {
    uint32_t image_index = 0;
    uint32_t level_index = 0;
    uint8_t flags = 0;   // kSliceFlag*
    uint32_t width = 0;  // pixels of this level, 1..16384
    uint32_t height = 0;
    uint32_t block_w = 4;  // block size of the format
    uint32_t block_h = 4;
    std::vector<uint8_t> bytes;  // the slice's data
    uint16_t crc = 0;            // informational slice CRC
};

// The shared ETC1S sections; empty for other formats.
struct etc1s_sections {
    uint32_t total_endpoints = 0;
    uint32_t total_selectors = 0;
    std::vector<uint8_t> endpoint_codebook;
    std::vector<uint8_t> selector_codebook;
    std::vector<uint8_t> tables;
};

// Lays out header | descriptors | [ETC1S sections] | slices and fills in the
// CRCs. `etc1s` may be null for formats other than ETC1S. Returns kOk or a
// negative result code; `out` is replaced.
int WriteContainer(uint8_t tex_format, uint16_t flags, uint32_t total_images, const std::vector<slice_data>& slices,
                   const etc1s_sections* etc1s, std::vector<uint8_t>& out);

// A slice descriptor as read from a file, offsets checked against it.
struct slice_desc {
    uint32_t image_index = 0;
    uint32_t level_index = 0;
    uint8_t flags = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t blocks_x = 0;
    uint32_t blocks_y = 0;
    uint32_t file_offset = 0;
    uint32_t file_size = 0;
    uint16_t crc = 0;
};

// The header fields of a file and its descriptors.
struct file_info {
    uint16_t header_crc = 0;
    uint32_t data_size = 0;
    uint16_t data_crc = 0;
    uint32_t total_slices = 0;
    uint32_t total_images = 0;
    uint8_t tex_format = 0;
    uint16_t flags = 0;
    uint8_t tex_type = 0;
    uint32_t total_endpoints = 0;
    uint32_t endpoint_cb_offset = 0;
    uint32_t endpoint_cb_size = 0;
    uint32_t total_selectors = 0;
    uint32_t selector_cb_offset = 0;
    uint32_t selector_cb_size = 0;
    uint32_t tables_offset = 0;
    uint32_t tables_size = 0;
    uint32_t slice_desc_offset = 0;
    uint32_t extended_offset = 0;
    uint32_t extended_size = 0;
    uint32_t block_w = 4;
    uint32_t block_h = 4;
    std::vector<slice_desc> slices;
};

// Validates a whole file the way the transcoder does before it decodes
// (signature, version, sizes, both CRCs, counts, flags, formats, every
// descriptor, slice and section ranges, level grouping). Safe on any input;
// returns kOk or a negative result code.
int ReadContainer(const uint8_t* data, size_t size, file_info& out);

// Finds the slice of image `image`, level `level` (alpha slice when `alpha`).
// Returns its index in info.slices or -1.
int FindSlice(const file_info& info, uint32_t image, uint32_t level, bool alpha);

// Little-endian helpers shared by the codec's writers and readers.
inline uint32_t ReadLe(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
inline void WriteLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qzbasis
