#pragma once
// Reversing the row filters of PNG image data (filter method 0: None, Sub,
// Up, Average, Paeth), in place. Internal to texture/.
#include <cstddef>
#include <cstdint>

namespace qzpng {

enum : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// Reverses one row's filter into dst, byte for byte as the format defines
// it. `prior` is the row above, unfiltered (zeros above the first row); bpp
// the bytes of a whole pixel, 1 to 8. dst may lie below src, overlapping
// it: every byte of src is read before the byte of dst that covers it is
// written, and nothing past dst + n is written. False for a filter type the
// format does not have.
bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp);

// The same as UnfilterRow, a byte at a time: the definition the faster
// paths are held to.
bool UnfilterRowPlain(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp);

// Reverses the filters of every row in place. `base` holds the decoded
// stream: `height` rows, each a filter type byte and `row_bytes` bytes; on
// return the first height x row_bytes bytes are the rows, unfiltered, top
// row first (16-bit samples, depth 16, little-endian). Each row moves down
// by one byte more than the row before. False (rows unspecified) for a
// filter type the format does not have. `instructions` may hold it to the
// baseline's vector instructions, as on a processor without the later
// ones: tests reach the paths such processors take that way.
enum class instructions { best, baseline };
bool UnfilterRows(uint8_t* base, uint32_t height, size_t row_bytes, size_t bpp, uint32_t depth,
                  instructions instructions = instructions::best);

}  // namespace qzpng
