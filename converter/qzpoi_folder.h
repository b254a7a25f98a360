#pragma once
// The folder driver of "poi" folder pairs: one folder holds one scenery
// place (its "*.tsc" definitions) with the place's geometry, images, sounds
// and light configurations. The place is prepared first (qzpoi_place.h),
// then every file is handled by its extension in the order of the pair's
// file types: sounds are converted, runtime geometry, sounds and animations
// saved again, geometry sources converted as place geometry, light
// configurations folded into the place's cultivation, images queued with
// the last texture-settings entry whose pattern matches their name. Nothing
// is copied. The images are converted after the last file, and the place's
// outputs (qzpoi_outputs.h) written last. The first failing sound, re-save
// or geometry conversion ends the folder without outputs.
//
// Runs on one folder job; the state of a call is its own, only the
// converter's counters and what the converters share are shared.
#include <cstdint>

#include "base/qzstring.h"
#include "converter/qzconfig.h"

// Results of ConvertPoiFolder (the folder job hands them back; nothing
// reads them).
inline constexpr int32_t kPoiFolderConverted = 0;         // also: no file of a configured type
inline constexpr int32_t kPoiFolderNotExported = 1;       // the place preparation refused the folder
inline constexpr int32_t kPoiFolderConversionFailed = 2;  // a file failed, or the outputs could not name a bundle

int32_t ConvertPoiFolder(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder);
