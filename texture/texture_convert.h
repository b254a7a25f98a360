#pragma once
// The texture conversion of one source file, as the converter's image jobs
// call it. The source's extension (exact, three units) picks the road:
// "ttx" and "qzt" textures are read and saved again, "dds" textures are
// saved again or decoded and compressed anew (each level the file brought
// of its own, or the chain built from a single level), "ttc" files are
// re-packed, and anything else is loaded as an image, prepared by its name
// and the settings, and compressed into the destination.
//
// Adds one to the caller's texture counter for every texture it writes and
// one to its error counter for each failure it reports (log tag "dummy").
// Thread safe: calls share only the counters, the texture registry, the log
// and the file system.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "texture/qzconfig_texture_settings.h"
#include "texture/qztexture_plan.h"

// True for 1, 2, 4, ..., 2^31; false for 0.
bool IsPowerOfTwo(uint32_t x);

// True when the file was written, found up to date or skipped by a name
// rule; false when its conversion failed (the message is logged here or by
// the step that failed; the caller adds its own count and line).
bool ConvertTextureFile(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                        const qzconversion_context& context);

// The same for the plan of `source` and `destination` (PlanTexture).
bool ConvertTextureFile(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings,
                        const qzconversion_context& context);
