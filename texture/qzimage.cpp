// The image record and the choice of loader by file extension.
#include "texture/qzimage.h"

#include <cstring>
#include <utility>

#include "base/qzsysfile.h"
#include "base/qzreport.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

// 2^31 bytes: the largest decoded image any loader accepts.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 31;

// The order of the values is the index into kLoaders in LoadAs, so a new format must be added at
// the same position in both.
enum class image_format { none, png, jpeg, tiff, tga, bmp };

// Extensions tried, in order, for a path without one (a ".gif" loads
// nothing).
constexpr const char* kProbeSuffixes[] = {".png", ".jpg", ".jpeg", ".tif", ".tga", ".gif", ".bmp"};

// Lowercases ASCII letters only, so "JPEG" matches "jpeg". Only "tif" is listed, so "tiff" gives
// none.
image_format FormatOfExtension(const qzstring8u& extension)
{
    std::string lower(extension.Data(), size_t(extension.Length()));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower == "png")
        return image_format::png;
    if (lower == "jpg" || lower == "jpeg")
        return image_format::jpeg;
    if (lower == "tif")
        return image_format::tiff;
    if (lower == "tga")
        return image_format::tga;
    if (lower == "bmp")
        return image_format::bmp;
    return image_format::none;
}

using image_loader = bool (*)(qzimage&, const qzpath&, bool, const qzimage_load_limits&);

// A loader at the production limits.
bool LoadAtDefaultLimits(image_loader loader, qzimage& image, const qzpath& path, bool top_first,
                         const qztask_runner& run_tasks = {})
{
    // Init resets run_tasks to empty, so the caller's runner is set only after Init.
    qzimage_load_limits limits;
    limits.Init();
    limits.run_tasks = run_tasks;
    return loader(image, path, top_first, limits);
}

void LoadAs(image_format format, qzimage& image, const qzpath& path, bool top_first, const qztask_runner& run_tasks)
{
    // Indexed by image_format.
    static constexpr image_loader kLoaders[] = {nullptr,
                                                qzimage_loaders::LoadPng,
                                                qzimage_loaders::LoadJpeg,
                                                qzimage_loaders::LoadTiff,
                                                qzimage_loaders::LoadTga,
                                                qzimage_loaders::LoadBmp};
    // Slot 0 (none) is null, so an unknown extension runs no loader. The image stays invalid and
    // Load then logs the general failure line.
    if (const image_loader loader = kLoaders[size_t(format)])
        LoadAtDefaultLimits(loader, image, path, top_first, run_tasks);
}

}  // namespace

void qzimage_load_limits::Init()
{
    max_pixel_bytes = kMaxPixelBytes;
    run_tasks = {};
}

bool qzimage::IsValid() const
{
    return !pixels.IsEmpty() && width != 0 && height != 0 && components != 0 && bits != 0;
}

uint64_t qzimage::RowBytes() const
{
    // Integer bits/8, so 16-bit samples count 2 bytes each. A 37-pixel RGB row at 8 bits is 37 x 3
    // x 1 = 111 bytes.
    return uint64_t(width) * components * (bits / 8);
}

bool qzimage::Create(uint32_t new_width, uint32_t new_height, uint32_t new_components, uint32_t new_bits,
                     const qzstring& new_name)
{
    qzimage_load_limits limits;
    limits.Init();
    name = new_name;
    return qzimage_io::SizePixels(*this, new_width, new_height, new_components, new_bits, limits);
}

void qzimage::Clear()
{
    width = height = components = bits = 0;
    // The name is left alone, so a cleared image still shows which file it came from.
    pixels = vecn<uint8_t>();
}

void qzimage::FlipVertical()
{
    const uint64_t row = RowBytes();
    // Returns without change for zero-byte rows, a single row, or pixels shorter than row x
    // height, so every memcpy below stays inside the buffer.
    if (row == 0 || height < 2 || pixels.Count() < row * height)
        return;
    uint8_t* p = pixels.Data();
    vecn<uint8_t> temp(row);
    // With an odd height the middle row is its own mirror and is not touched.
    for (uint32_t r = 0; r < height / 2; ++r) {
        uint8_t* a = p + uint64_t(r) * row;
        uint8_t* b = p + uint64_t(height - 1 - r) * row;
        std::memcpy(temp.Data(), a, size_t(row));
        std::memcpy(a, b, size_t(row));
        std::memcpy(b, temp.Data(), size_t(row));
    }
}

qzimage qzimage::Load(const qzpath& path, bool top_first, const qztask_runner& run_tasks)
{
    qzimage image;
    const qzstring8u extension = path.GetExtension();
    if (!extension.IsEmpty()) {
        // A negative size means the file could not be sized. SayWhyNotRead decides whether it
        // exists but is unreadable (reason logged) or is not there.
        const int64_t size = qzsysfile::GetFileSize(path);
        if (size > 0) {
            LoadAs(FormatOfExtension(extension), image, path, top_first, run_tasks);
        } else if (size == 0) {
            LogImageError("(image '%s' is empty)\n", {path});
        } else if (!SayWhyNotRead(path)) {
            LogImageError("(image '%s' not found)\n", {path});
            // Returns early, so a missing file gets only the "not found" line, without the general
            // "unable to load" line.
            return image;
        }
        // A file that is there but is empty or cannot be opened is no
        // missing image: why, then the line of an image that could not be
        // loaded.
    } else {
        qzpath empty;
        bool named = false;
        for (const qzpath& candidate : ProbeCandidates(path)) {
            const int64_t size = qzsysfile::GetFileSize(candidate);
            // The first non-empty candidate is the one loaded, and the search stops there even if
            // that load then fails.
            if (size > 0) {
                LoadAs(FormatOfExtension(candidate.GetExtension()), image, candidate, top_first, run_tasks);
                named = true;
                break;
            }
            // Only the first empty candidate is kept, for the one "is empty" line logged if
            // nothing else names the image.
            if (size == 0 && empty.IsEmpty())
                empty = candidate;
            // One that is there but cannot be opened is the image: a later
            // candidate would stand in for it.
            if (SayWhyNotRead(candidate)) {
                named = true;
                break;
            }
        }
        // An empty file stands in for no image, as none stood for it; when
        // no other is one, it is why none loads.
        if (!named && !empty.IsEmpty())
            LogImageError("(image '%s' is empty)\n", {empty});
    }
    if (image.IsValid()) {
        // The name is the path as given, without the suffix a probe may have added.
        image.name = path.ToString();
    } else {
        // Reached for every failure except a missing file with an extension, including an
        // extensionless path where no candidate exists.
        LogImageError("(unable to load image '%s')\n", {path});
        image.Clear();
    }
    return image;
}

vecn<qzpath> qzimage::ProbeCandidates(const qzpath& path)
{
    vecn<qzpath> candidates;
    for (const char* suffix : kProbeSuffixes)
        candidates.Push(path + std::string_view(suffix));
    return candidates;
}

bool qzimage::LoadPng(qzimage& image, const qzpath& path, bool top_first)
{
    // Each static loader runs its format's loader at the production cap with no task runner, so it
    // decodes on the calling thread only.
    return LoadAtDefaultLimits(qzimage_loaders::LoadPng, image, path, top_first);
}

bool qzimage::LoadJpeg(qzimage& image, const qzpath& path, bool top_first)
{
    return LoadAtDefaultLimits(qzimage_loaders::LoadJpeg, image, path, top_first);
}

bool qzimage::LoadTiff(qzimage& image, const qzpath& path, bool top_first)
{
    return LoadAtDefaultLimits(qzimage_loaders::LoadTiff, image, path, top_first);
}

bool qzimage::LoadTga(qzimage& image, const qzpath& path, bool top_first)
{
    return LoadAtDefaultLimits(qzimage_loaders::LoadTga, image, path, top_first);
}

bool qzimage::LoadBmp(qzimage& image, const qzpath& path, bool top_first)
{
    return LoadAtDefaultLimits(qzimage_loaders::LoadBmp, image, path, top_first);
}
