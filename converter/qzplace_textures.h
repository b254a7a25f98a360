#pragma once
// The textures of a scenery place: which names count as available, which
// images of the place no geometry uses, and the cleaning of materials and
// patches before a place geometry is saved.
//
// Each call works on scenes owned by the calling thread; counters change by
// atomic increments, unused names go to the context's sink.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "geometry/qzxgl_model.h"

// The place's own images among the folder's file names, in list order: names
// ending (any case) in "bmp", "tif", "png" or "jpg", lower-cased without
// their last 4 characters. With `convert_normals` off, names holding
// "_normal." or "_bump." are left out.
vecn<qzstring8u> ListLocalImageNames(const vecn<qzstring8u>& file_names, bool convert_normals);

// Appends the names (without extension, each pattern sorted) of the "*.bmp",
// "*.png" and "*.tif" files of `folder`; nothing for a missing folder, nor
// for one that cannot be read, which costs a counted line naming it
// (ReportListingFailure).
void ListImageNames(const qzpath& folder, vecn<qzstring8u>& names);

// The names a place's textures may use: the local image names, then the
// images of the shared texture folders three and four levels above the
// source folder, then those of each of the pair's shared folders (the input
// folder text followed by the entry); all lower-cased.
vecn<qzstring8u> ListKnownTextureNames(const vecn<qzstring8u>& local_image_names, const qzpath& source_folder,
                                       const qzstring& input_folder, const vecn<qzstring>& textures_shared);

// True when some texture slot of `scene` uses the local image `image`
// (lower-case): by equal name, a "_normal" slot its "_bump" image, a
// "_specular" slot its "_specular_alpha" image, or a "_color" slot any of its
// companions.
bool IsImageUsedByScene(qzxglscene& scene, const qzstring8u& image);

// Reports every local image that no slot of `scene` uses and whose name holds
// no "__": one counted error "(texture '%s' is not used by any geometry.
// errors=%u)", the name appended to `not_used` and given to the context's
// unused-texture sink. Nothing at all for a source path holding "__low." past
// its start.
void ReportUnusedPlaceImages(const qzconversion_context& context, const qzpath& source,
                             const vecn<qzstring8u>& local_image_names, qzxglscene& scene, vecn<qzstring>& not_used);

// The place's missing textures (CheckPlaceTextures against the known names),
// added to the error counter at once.
void CountMissingPlaceTextures(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene,
                               const vecn<qzstring8u>& known_texture_names, bool continue_on_error);

// The first "normal" slot of each material, when named after a bump map
// ("_bump"), is renamed to "_normal" (logged).
void RenameBumpNormalSlots(qzxglscene& scene);

// Doubled slots go from every material, and the diffuse slots from
// "terrain_ground" materials.
void RemoveDoubleAndTerrainDiffuseSlots(qzxglscene& scene);

// Deletes every patch that cannot be textured, each finding one counted
// error naming the place, geometry, material and face count: a material
// without slots, a diffuse texture without texture coordinates, texture
// coordinates without a diffuse texture (except on "terrain_ground"). A
// patch whose material id lies outside the list counts as a material
// without slots, name or hint.
void CheckPlacePatches(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene);

// Removes every slot of channel "normal" (logged); the last slot fills each
// gap.
void RemoveNormalMaps(qzxglscene& scene);
