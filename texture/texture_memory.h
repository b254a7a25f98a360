#pragma once
// How much memory converting one texture source may take at its peak, told
// from the sizes its header states before anything is decoded, so that a
// run can hold that much of its memory budget while the file converts.
#include <cstdint>

#include "base/qzstring.h"

// Bytes a conversion holds at its peak for each pixel of the source's level
// 0. Measured on the DXT road of an RGBA image (decoded pixels, the float
// plane of a resize, the mip chain and the encoded levels): 17 bytes; the
// other block formats and the alpha-joining steps are given some room.
inline constexpr uint64_t kConversionBytesPerPixel = 20;
// What every conversion holds whatever its size (buffers, tables, the file).
inline constexpr uint64_t kConversionBaseBytes = uint64_t(16) << 20;

// The width and height a texture source's header states: PNG, JPEG, TIFF,
// TGA, BMP, DDS and ttc files. False when the header cannot be read (the
// conversion will then fail early on its own).
bool ReadSourceSize(const qzpath& source, uint64_t& width, uint64_t& height);

// The estimated peak of converting `source`, in bytes: the pixels of its
// header's size times kConversionBytesPerPixel, plus the file's own size and
// kConversionBaseBytes. Sources without a readable size (".ttx" and ".qzt"
// files, damaged headers) count their file size eight times over.
uint64_t EstimateConversionBytes(const qzpath& source);
