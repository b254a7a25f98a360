/*
 * Writes and reads the .basis container: a fixed header, a table of slice descriptors, then for
 * ETC1S the endpoint codebook, selector codebook and tables, then each slice's bytes.
 * WriteContainer checks its inputs, sums the whole file size first, fills a zeroed buffer in
 * layout order and sets the two CRCs last. ReadContainer reads every header field, checks sizes,
 * counts, flags, CRCs, format and section ranges, then walks the descriptors to check that images
 * and levels come in order. FindSlice searches the descriptors that ReadContainer filled.
 */
#include "codecs/basis/basis_container.h"

#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"

namespace qzbasis {
namespace {

// Rounds up, e.g. a width of 10 in 4-wide blocks gives 3; widths here come from 2-byte fields or
// are checked against kMaxDimension first, so a + b - 1 stays small.
uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    return (a + b - 1) / b;
}

// Block size of the formats this code writes and reads; false for any other format, which both
// callers report as kErrFormat. The ASTC lookup relies on the ASTC formats numbering contiguously
// from kTexFormatAstcFirst.
bool BlockSize(uint8_t tex_format, uint32_t& bw, uint32_t& bh)
{
    if (tex_format == kTexFormatEtc1s || tex_format == kTexFormatUastc4x4) {
        bw = bh = 4;
        return true;
    }
    if (tex_format >= kTexFormatAstcFirst && tex_format <= kTexFormatAstcLast) {
        bw = kAstcDims[tex_format - kTexFormatAstcFirst].w;
        bh = kAstcDims[tex_format - kTexFormatAstcFirst].h;
        return true;
    }
    return false;
}

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
bool InRange(uint64_t offset, uint64_t size, uint64_t total)
{
    // Checking offset first and then comparing size with the room left avoids the overflow that
    // offset + size could cause; e.g. offset 90, size 20, total 100: 20 > 10, so false.
    return offset <= total && size <= total - offset;
}

}  // namespace

int WriteContainer(uint8_t tex_format, uint16_t flags, uint32_t total_images, const std::vector<slice_data>& slices,
                   const etc1s_sections* etc1s, std::vector<uint8_t>& out)
{
    // Cleared first so that every failure leaves `out` empty.
    out.clear();
    uint32_t bw = 0, bh = 0;
    if (!BlockSize(tex_format, bw, bh))
        return kErrFormat;
    const bool is_etc1s = tex_format == kTexFormatEtc1s;
    // The ETC1S format and the ETC1S flag must agree; unknown flags and the global-codebook flag
    // are refused.
    if (is_etc1s != ((flags & kFlagEtc1s) != 0) || (flags & ~kKnownFlags) || (flags & kFlagGlobalCodebook))
        return kErrFlags;
    if (is_etc1s && (!etc1s || etc1s->total_endpoints == 0 || etc1s->total_selectors == 0 ||
                     etc1s->endpoint_codebook.empty() || etc1s->selector_codebook.empty() || etc1s->tables.empty()))
        return kErrSections;
    // Every image needs at least one slice, and the slice count must fit its 3-byte field.
    if (slices.empty() || total_images == 0 || total_images > slices.size() || slices.size() > kMax24)
        return kErrCounts;

    // The total grows in layout order: header, descriptors, ETC1S sections, slice bytes; ep_off is
    // where the first section after the descriptors begins.
    uint64_t total = kHeaderSize + uint64_t(kSliceDescSize) * slices.size();
    const uint64_t ep_off = total;
    if (is_etc1s) {
        // Limits follow the field widths: 2-byte counts, 3-byte codebook sizes.
        if (etc1s->total_endpoints > 0xFFFF || etc1s->total_selectors > 0xFFFF ||
            etc1s->endpoint_codebook.size() > kMax24 || etc1s->selector_codebook.size() > kMax24)
            return kErrTooLarge;
        total += etc1s->endpoint_codebook.size() + etc1s->selector_codebook.size() + etc1s->tables.size();
    }
    for (const slice_data& s : slices) {
        if (s.width == 0 || s.height == 0 || s.width > kMaxDimension || s.height > kMaxDimension ||
            s.image_index >= total_images || s.level_index >= kMaxLevels || s.block_w != bw || s.block_h != bh)
            return kErrSliceDesc;
        // Non-ETC1S slices are raw blocks, so their size must be exact, e.g. 10 x 10 pixels in 4 x
        // 4 blocks is 3 x 3 blocks of kBlockBytes each; ETC1S slices are bit streams of any
        // length.
        if (!is_etc1s && s.bytes.size() != uint64_t(CeilDiv(s.width, bw)) * CeilDiv(s.height, bh) * kBlockBytes)
            return kErrSliceDesc;
        total += s.bytes.size();
    }
    // Every offset and the data size are stored in 4 bytes.
    if (total > 0xFFFFFFFFull)
        return kErrTooLarge;

    // Zero-filled, so header fields never written (such as the extended section) read back as
    // zero.
    out.assign(static_cast<size_t>(total), 0);
    uint8_t* h = out.data();
    WriteLe(h + kOffSignature, kSignature, 2);
    WriteLe(h + kOffVersion, kVersion, 2);
    WriteLe(h + kOffHeaderSize, kHeaderSize, 2);
    WriteLe(h + kOffDataSize, static_cast<uint32_t>(total - kHeaderSize), 4);
    WriteLe(h + kOffTotalSlices, static_cast<uint32_t>(slices.size()), 3);
    WriteLe(h + kOffTotalImages, total_images, 3);
    h[kOffTexFormat] = tex_format;
    WriteLe(h + kOffFlags, flags, 2);
    h[kOffTexType] = kTexType2D;
    WriteLe(h + kOffSliceDescOffset, kHeaderSize, 4);

    // pos walks the file in the same order the total was summed, so it ends exactly at out.size().
    uint64_t pos = ep_off;
    if (is_etc1s) {
        // Records a section's offset and size in the header, then copies its bytes at pos.
        auto place = [&](const std::vector<uint8_t>& bytes, uint32_t off_field, uint32_t size_field, int size_bytes) {
            WriteLe(h + off_field, static_cast<uint32_t>(pos), 4);
            WriteLe(h + size_field, static_cast<uint32_t>(bytes.size()), size_bytes);
            std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(pos));
            pos += bytes.size();
        };
        WriteLe(h + kOffTotalEndpoints, etc1s->total_endpoints, 2);
        place(etc1s->endpoint_codebook, kOffEndpointCbOffset, kOffEndpointCbSize, 3);
        WriteLe(h + kOffTotalSelectors, etc1s->total_selectors, 2);
        place(etc1s->selector_codebook, kOffSelectorCbOffset, kOffSelectorCbSize, 3);
        place(etc1s->tables, kOffTablesOffset, kOffTablesSize, 4);
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        const slice_data& s = slices[i];
        uint8_t* d = h + kHeaderSize + i * kSliceDescSize;
        WriteLe(d + kSliceOffImage, s.image_index, 3);
        d[kSliceOffLevel] = static_cast<uint8_t>(s.level_index);
        d[kSliceOffFlags] = s.flags;
        WriteLe(d + kSliceOffWidth, s.width, 2);
        WriteLe(d + kSliceOffHeight, s.height, 2);
        WriteLe(d + kSliceOffBlocksX, CeilDiv(s.width, bw), 2);
        WriteLe(d + kSliceOffBlocksY, CeilDiv(s.height, bh), 2);
        WriteLe(d + kSliceOffFileOffset, static_cast<uint32_t>(pos), 4);
        WriteLe(d + kSliceOffFileSize, static_cast<uint32_t>(s.bytes.size()), 4);
        WriteLe(d + kSliceOffCrc, s.crc, 2);
        std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + static_cast<ptrdiff_t>(pos));
        pos += s.bytes.size();
    }
    // The data CRC covers everything after the header; the header CRC is taken last, once every
    // header field, the data CRC included, is set.
    WriteLe(h + kOffDataCrc, Crc16(h + kHeaderSize, out.size() - kHeaderSize), 2);
    WriteLe(h + kOffHeaderCrc, Crc16(h + kHeaderCrcStart, kHeaderSize - kHeaderCrcStart), 2);
    return kOk;
}

int ReadContainer(const uint8_t* data, size_t size, file_info& out)
{
    out = file_info{};
    // A buffer no longer than the header is refused before any field is read.
    if (!data || size <= kHeaderSize)
        return kErrTooShort;
    if (ReadLe(data + kOffSignature, 2) != kSignature)
        return kErrSignature;
    if (ReadLe(data + kOffVersion, 2) != kVersion)
        return kErrVersion;
    if (ReadLe(data + kOffHeaderSize, 2) != kHeaderSize)
        return kErrHeaderSize;
    out.header_crc = static_cast<uint16_t>(ReadLe(data + kOffHeaderCrc, 2));
    out.data_size = ReadLe(data + kOffDataSize, 4);
    out.data_crc = static_cast<uint16_t>(ReadLe(data + kOffDataCrc, 2));
    out.total_slices = ReadLe(data + kOffTotalSlices, 3);
    out.total_images = ReadLe(data + kOffTotalImages, 3);
    out.tex_format = data[kOffTexFormat];
    out.flags = static_cast<uint16_t>(ReadLe(data + kOffFlags, 2));
    out.tex_type = data[kOffTexType];
    out.total_endpoints = ReadLe(data + kOffTotalEndpoints, 2);
    out.endpoint_cb_offset = ReadLe(data + kOffEndpointCbOffset, 4);
    out.endpoint_cb_size = ReadLe(data + kOffEndpointCbSize, 3);
    out.total_selectors = ReadLe(data + kOffTotalSelectors, 2);
    out.selector_cb_offset = ReadLe(data + kOffSelectorCbOffset, 4);
    out.selector_cb_size = ReadLe(data + kOffSelectorCbSize, 3);
    out.tables_offset = ReadLe(data + kOffTablesOffset, 4);
    out.tables_size = ReadLe(data + kOffTablesSize, 4);
    out.slice_desc_offset = ReadLe(data + kOffSliceDescOffset, 4);
    out.extended_offset = ReadLe(data + kOffExtendedOffset, 4);
    out.extended_size = ReadLe(data + kOffExtendedSize, 4);

    // The declared data must fit in the buffer; trailing bytes past it are allowed and ignored.
    if (uint64_t(kHeaderSize) + out.data_size > size)
        return kErrTooShort;
    // Each image needs at least one slice.
    if (out.total_images == 0 || out.total_slices == 0 || out.total_images > out.total_slices)
        return kErrCounts;
    const bool is_etc1s = out.tex_format == kTexFormatEtc1s;
    if (is_etc1s != ((out.flags & kFlagEtc1s) != 0) || (out.flags & kFlagGlobalCodebook))
        return kErrFlags;
    // With alpha slices, ETC1S slices come in colour/alpha pairs, so their count must be even.
    if (is_etc1s && (out.flags & kFlagHasAlphaSlices) && (out.total_slices & 1))
        return kErrFlags;
    // Offsets count from the start of the file and must end within header plus data size, not
    // merely within `size`.
    const uint64_t file_end = uint64_t(kHeaderSize) + out.data_size;
    if (!InRange(out.slice_desc_offset, uint64_t(out.total_slices) * kSliceDescSize, file_end))
        return kErrTooShort;
    // The data CRC reads data_size bytes after the header, which the check above keeps inside the
    // buffer.
    if (Crc16(data + kHeaderCrcStart, kHeaderSize - kHeaderCrcStart) != out.header_crc)
        return kErrHeaderCrc;
    if (Crc16(data + kHeaderSize, out.data_size) != out.data_crc)
        return kErrDataCrc;
    if (out.tex_format >= kTexFormatCount || out.tex_type >= kTexTypeCount)
        return kErrFormat;
    if (!BlockSize(out.tex_format, out.block_w, out.block_h))
        return kErrFormat;  // HDR and supercompressed formats are not read here
    if (is_etc1s) {
        if (out.total_endpoints == 0 || out.total_selectors == 0 || out.endpoint_cb_size == 0 ||
            out.selector_cb_size == 0 || out.tables_size == 0 ||
            !InRange(out.endpoint_cb_offset, out.endpoint_cb_size, file_end) ||
            !InRange(out.selector_cb_offset, out.selector_cb_size, file_end) ||
            !InRange(out.tables_offset, out.tables_size, file_end))
            return kErrSections;
    }
    // The extended section is optional; its range is checked only when it has a size.
    if (out.extended_size && !InRange(out.extended_offset, out.extended_size, file_end))
        return kErrSections;

    out.slices.resize(out.total_slices);
    uint32_t levels_in_image = 0;
    // Each descriptor is checked on its own, then against the one before it so the slice order can
    // be verified.
    for (uint32_t i = 0; i < out.total_slices; ++i) {
        const uint8_t* d = data + out.slice_desc_offset + uint64_t(i) * kSliceDescSize;
        slice_desc& s = out.slices[i];
        s.image_index = ReadLe(d + kSliceOffImage, 3);
        s.level_index = d[kSliceOffLevel];
        s.flags = d[kSliceOffFlags];
        s.width = ReadLe(d + kSliceOffWidth, 2);
        s.height = ReadLe(d + kSliceOffHeight, 2);
        s.blocks_x = ReadLe(d + kSliceOffBlocksX, 2);
        s.blocks_y = ReadLe(d + kSliceOffBlocksY, 2);
        s.file_offset = ReadLe(d + kSliceOffFileOffset, 4);
        s.file_size = ReadLe(d + kSliceOffFileSize, 4);
        s.crc = static_cast<uint16_t>(ReadLe(d + kSliceOffCrc, 2));
        if (s.width == 0 || s.height == 0 || s.width > kMaxDimension || s.height > kMaxDimension ||
            s.blocks_x != CeilDiv(s.width, out.block_w) || s.blocks_y != CeilDiv(s.height, out.block_h) ||
            s.image_index >= out.total_images || s.level_index >= kMaxLevels)
            return kErrSliceDesc;
        if (!InRange(s.file_offset, s.file_size, file_end))
            return kErrSliceRange;
        if (!is_etc1s && s.file_size < uint64_t(s.blocks_x) * s.blocks_y * kBlockBytes)
            return kErrSliceRange;
        // Slices of one image are contiguous with levels counting up from 0
        // (alpha slices of ETC1S repeat their colour slice's level).
        const bool alpha_pair = is_etc1s && (out.flags & kFlagHasAlphaSlices);
        // With alpha pairs, a colour slice is compared with the colour slice two places back,
        // skipping the alpha slice between.
        const uint32_t step = alpha_pair ? 2 : 1;
        if (alpha_pair) {
            // Even indices must be colour slices and odd ones alpha slices.
            const bool want_alpha = (i & 1) != 0;
            if (((s.flags & kSliceFlagHasAlpha) != 0) != want_alpha)
                return kErrSliceDesc;
            if (want_alpha) {
                // An alpha slice must mirror the colour slice just before it; continue skips the
                // level counting, which the colour slice already did.
                const slice_desc& c = out.slices[i - 1];
                if (c.image_index != s.image_index || c.level_index != s.level_index || c.blocks_x != s.blocks_x ||
                    c.blocks_y != s.blocks_y)
                    return kErrSliceDesc;
                continue;
            }
        } else if (is_etc1s && (s.flags & kSliceFlagHasAlpha)) {
            return kErrSliceDesc;
        }
        // Same image as the previous slice: the level must rise by one, e.g. 0, 1, 2, and the
        // image may hold at most kMaxLevels levels.
        if (i >= step && out.slices[i - step].image_index == s.image_index) {
            if (s.level_index != out.slices[i - step].level_index + 1)
                return kErrSliceDesc;
            if (++levels_in_image > kMaxLevels)
                return kErrSliceDesc;
        } else {
            // A new image starts at level 0, and image indices may not go down.
            if (s.level_index != 0 || (i >= step && s.image_index < out.slices[i - step].image_index))
                return kErrSliceDesc;
            levels_in_image = 1;
        }
    }
    return kOk;
}

int FindSlice(const file_info& info, uint32_t image, uint32_t level, bool alpha)
{
    // Linear search returning the first match. Only ETC1S slices count as alpha, so for other
    // formats a request for alpha always gives -1.
    for (size_t i = 0; i < info.slices.size(); ++i) {
        const slice_desc& s = info.slices[i];
        const bool is_alpha = info.tex_format == kTexFormatEtc1s && (s.flags & kSliceFlagHasAlpha);
        if (s.image_index == image && s.level_index == level && is_alpha == alpha)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace qzbasis
