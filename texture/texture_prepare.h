#pragma once
// Adapting a loaded image to what the simulator expects of a texture before
// it is compressed: scaling to the texture size, joining a colour or
// specular image with its separate alpha image, reflection and gloss maps,
// and the two normal-map conversions. The texture conversion of one file
// decides from names and settings which of them run.
//
// Failures are logged (tag "dummy", error flag) after the caller's error
// counter has been raised, and the message quotes the new count. Nothing
// here keeps state; calls run on the image threads, several at once.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "texture/qzconfig_texture_settings.h"
#include "texture/qzimage.h"

// Results of the Prepare* operations.
enum qzprepare_result : int32_t {
    prepare_combined = 0,        // the image was replaced by the combination
    prepare_failed = 1,          // logged and counted
    prepare_not_applicable = 2,  // image unchanged (reflection: also after converting)
};

// The image resampled (Lanczos) to the texture size the settings ask for:
// squared when "make_square" (to the nearer power of two, a tie taking the
// larger), halved "skip_mipmaps" times and then until no side exceeds
// "max_size". With "texture_warn_non_square" an image that is not a square
// power of two is an error and the result is empty. The image itself when
// nothing changes (move it in to spare a copy).
qzimage ScaleTextureImage(const qzpath& source, qzimage image, const qz_config_texture_settings& settings,
                          const qzconversion_context& context);

// A "_specular" destination of other than four channels takes its alpha
// from "<source less 4 units>_alpha" (any image extension). A missing or
// ill-sized alpha image is a failure.
int32_t PrepareSpecularTexture(const qzpath& source, const qzpath& destination,
                               const qz_config_texture_settings& settings, qzimage& image,
                               const qzconversion_context& context);

// A "_color" source of other than four channels takes its alpha from
// "<source stem>_alpha.tif", else ".png", else ".bmp" when one exists
// (FindColorAlpha); no alpha file is not a failure, one that is there but
// cannot be read is.
int32_t PrepareColorTexture(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                            qzimage& image, const qzconversion_context& context);

// A "_reflection" destination: gloss sources are darkened where their first
// channel is below 255, then the map becomes one channel or, for the ASTC
// types, grey RGBA (the plan writes them raw or as 6x6 ASTC blocks).
// Returns 1 or 2.
int32_t PrepareReflectionTexture(const qzpath& source, const qzpath& destination,
                                 const qz_config_texture_settings& settings, qzimage& image,
                                 const qzconversion_context& context);

// RGB of the first image and alpha from the first channel of the second, as
// "specular"; all zero (and an error line) when the sizes differ or the
// first image is not RGB.
qzimage CombineRgbAndAlpha(const qzimage& rgb, const qzimage& alpha);

// The first channel of every pixel as a one-channel image "reflection".
qzimage ConvertReflectionMap(const qzimage& image);

// A two-channel normal map "normal" from the heights in the second channel
// (the only channel of a grey image), by a Sobel filter that wraps around
// the borders; 8- or 16-bit input.
qzimage BumpToNormal(const qzimage& image, double strength);

// A two-channel normal map "normal" from an RGB normal map: renormalised,
// z dropped.
qzimage NormalToTwoComponents(const qzimage& image);
