#pragma once
// The check that every texture a place's geometry uses can be found: among
// the place's own texture names or among the simulator's default textures,
// which every place may use without shipping them.
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "geometry/qzxgl_model.h"

// The simulator's default texture names, in a fixed order. Built before the
// main routine and never changed: safe to read from any thread.
const vecn<qzstring8u>& GetDefaultTextureNames();

// An image of the place that the run leaves without a texture (no setting
// converts it and no texture made earlier is up to date): a slot found only
// through it is missing all the same.
struct qzwithheld_place_image {
    qzstring8u name;    // as the place texture names: lower-case, without extension
    qzstring8u reason;  // why, naming the image: ends the line below
};

// Checks the texture name of every slot of every material of `scene`, in
// order. A name is found when a place texture name equals it byte for unit
// (case-sensitive; a name ending "_normal" also matches a place name ending
// "_bump" with the same stem), or when a default texture name occurs in it,
// ASCII letters compared case-insensitively. Each missing texture adds one
// to `errors` (the caller's own count) and logs "(place '<place>' ->
// texture '<name>' is missing. errors=<errors>)" under "dummy", or, when an
// entry of `withheld` (may be null) would have been found as a place name,
// "(place '<place>' -> texture '<name>' is missing: <reason>.
// errors=<errors>)"; without `continue_after_missing` the check stops there
// and returns false. Otherwise true. Reads the slots' names (refreshing them
// from their textures), changes nothing else.
bool CheckPlaceTextures(const qzstring8u& place_name, qzxglscene& scene, const vecn<qzstring8u>& place_texture_names,
                        bool continue_after_missing, uint32_t& errors,
                        const vecn<qzwithheld_place_image>* withheld = nullptr);
