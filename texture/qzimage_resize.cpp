// Resampling through CImg: each channel becomes a float plane (values
// byte / 255), CImg resizes it, and the results are scaled back to bytes.
#include <cmath>
#include <cstring>
#include <new>

// No console output from the library: failures come back as an empty image.
#define cimg_verbosity 0
// Never a window system: the converter runs headless.
#ifndef cimg_display
#define cimg_display 0
#endif
#include <CImg.h>

#include "base/qzmemory_budget.h"
#include "texture/qzimage.h"

namespace {

// CImg's interpolation codes for the filters 0 nearest, 1 linear, 2 cubic,
// 3 Lanczos; every other filter value means cubic.
constexpr int kCimgNearest = 1;
constexpr int kCimgLinear = 3;
constexpr int kCimgCubic = 5;
constexpr int kCimgLanczos = 6;
// Borders repeat nothing (Dirichlet) and samples are not centred.
constexpr int kCimgBoundary = 0;
constexpr float kCimgCentering = 0.0f;
// Largest result accepted, in bytes, as for loaded images.
constexpr uint64_t kMaxResultBytes = uint64_t(1) << 31;

int InterpolationOf(int filter)
{
    switch (filter) {
        case 0:
            return kCimgNearest;
        case 1:
            return kCimgLinear;
        case 3:
            return kCimgLanczos;
        default:
            return kCimgCubic;
    }
}

}  // namespace

qzimage qzimage::Resize(uint32_t new_width, uint32_t new_height, int filter) const
{
    if (new_width == width && new_height == height)
        return *this;
    qzimage result;
    const uint64_t sample_bytes = bits / 8;
    if (!IsValid() || sample_bytes == 0 || new_width == 0 || new_height == 0 || pixels.Count() < RowBytes() * height)
        return result;
    const uint64_t in_samples = uint64_t(width) * height * components;
    const uint64_t out_samples = uint64_t(new_width) * new_height * components;
    // CImg works in floats: four bytes per sample on both sides.
    if (in_samples * sizeof(float) > kMaxResultBytes * 4 || out_samples > kMaxResultBytes)
        return result;
    try {
        // One channel at a time: CImg resamples channels independently, so
        // this gives the same samples while holding a single float plane
        // (and its intermediates) instead of all of them at once.
        if (!result.Create(new_width, new_height, components, 8, qzstring("img")))
            return qzimage();
        const uint8_t* in = pixels.Data();
        // 16-bit samples contribute their high byte, as the 8-bit copy does.
        const uint64_t stride = sample_bytes;
        const uint64_t high = sample_bytes - 1;
        const uint64_t plane = uint64_t(width) * height;
        const uint64_t out_plane = uint64_t(new_width) * new_height;
        uint8_t* out = result.pixels.Data();
        for (uint32_t c = 0; c < components; ++c) {
            cimg_library::CImg<float> channel(width, height, 1, 1);
            float* data = channel.data();
            for (uint64_t i = 0; i < plane; ++i)
                data[i] = float(in[(i * components + c) * stride + high]) / 255.0f;
            channel.resize(int(new_width), int(new_height), 1, 1, InterpolationOf(filter), kCimgBoundary,
                           kCimgCentering, kCimgCentering, kCimgCentering, kCimgCentering);
            if (channel.width() != int(new_width) || channel.height() != int(new_height) || channel.spectrum() != 1)
                return qzimage();
            const float* resized = channel.data();
            for (uint64_t i = 0; i < out_plane; ++i)
                out[i * components + c] = UnitToByte(resized[i]);
        }
    } catch (const std::bad_alloc&) {
        // The job's failure is told as what it is.
        NoteAllocationFailure();
        return qzimage();
    } catch (const cimg_library::CImgException& e) {
        // The library turns a failed allocation into an exception of its own.
        if (std::strstr(e.what(), "allocate") != nullptr)
            NoteAllocationFailure();
        return qzimage();
    } catch (...) {
        // The library throws on allocation failure and bad sizes; no
        // exception leaves the engine.
        return qzimage();
    }
    return result;
}
