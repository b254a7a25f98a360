#pragma once
// Helpers shared by the image loaders: opening files by engine path,
// checked pixel allocation and the loaders' log lines. Internal to texture/.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "texture/qzimage.h"

namespace qzimage_io {

// Units of a path the loaders hand to the system (longer paths are cut).
constexpr uint32_t kMaxPathUnits = 1023;

// A file that closes when its owner leaves, on every path: a loader that
// throws (memory running out) must not keep the descriptor that the next
// file's open needs.
struct file_close {
    void operator()(FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_close>;

// Opens the file for reading as bytes: the first 1023 units of the path as
// UTF-8, resolved like every engine path. Null for an empty path or a file
// that cannot be opened.
unique_file OpenRead(const qzpath& path);

// OpenRead as a descriptor (-1 when it cannot be opened), for a library
// that reads through one (TIFF); the caller closes it.
int OpenReadDescriptor(const qzpath& path);

// The first 1023 units of the path in its system form (UTF-8), resolved
// like every engine path: the name OpenRead opens, for a library that opens
// files itself (TIFF). Empty for an empty path and for anything that is not
// a regular file (a pipe would hold the library's open up for ever).
std::string SystemPath(const qzpath& path);

// Routes libtiff's errors and warnings, process-wide, to the TIFF loader's
// handlers, which keep them for the load running on the same thread (and
// drop them outside a load), and lets the loader see the tags of every
// directory the library reads (a tag extender: the photometric as the file
// states it). Every use of libtiff calls it first: the library's own
// handlers print to standard error. Thread safe.
void InstallTiffHandlers();

// Decoded pixel bytes of width x height x components x bits/8, computed in
// 64 bits; 0 when any number is 0 or bits is below 8.
uint64_t PixelBytes(uint32_t width, uint32_t height, uint32_t components, uint32_t bits);

// Sets the four numbers and sizes the pixels to PixelBytes zero bytes.
// False, leaving the image empty, when the size is 0 or above the limit.
bool SizePixels(qzimage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
                const qzimage_load_limits& limits);
// The same with the pixel bytes unwritten, for a decoder that writes every
// one of them (or clears the image), and with `room` bytes more of storage
// past them that the decoder may use on the way.
bool SizePixelsUnwritten(qzimage& image, uint32_t width, uint32_t height, uint32_t components, uint32_t bits,
                         const qzimage_load_limits& limits, uint64_t room = 0);

// A four-channel 8-bit image whose fourth bytes are all 0, from a file that
// does not say they are alpha, takes them as opaque: many tools write 32-bit
// pixels with an unused fourth byte, which read as alpha would make the
// picture invisible. Returns whether it changed the image.
bool MakeUnusedAlphaOpaque(qzimage& image);

}  // namespace qzimage_io
