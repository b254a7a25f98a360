#pragma once
// The textures of a scenery place: which names count as available, which
// images of the place no geometry uses, and the cleaning of materials and
// patches before a place geometry is saved.
//
// Each call works on scenes owned by the calling thread; counters change by
// atomic increments, unused names go to the context's sink.
#include <cstdint>

#include "base/qzfolder_listing.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "converter/qzimage_jobs.h"
#include "geometry/qzplace_texture_check.h"
#include "geometry/qzxgl_model.h"
#include "property/qzfile_document.h"

// Whether the file name is one of the place's own images: it ends (any case)
// in "bmp", "tif", "png" or "jpg", and, with `convert_normals` off, holds
// neither "_normal." nor "_bump.". Then `name` is the file name lower-cased
// without its last 4 characters.
bool GetLocalImageName(const qzstring8u& file_name, bool convert_normals, qzstring8u& name);

// The place's own images among the folder's file names, in list order
// (GetLocalImageName).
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

// Reports the images of `folder` in `unused` that `not_used` does not hold
// yet, each once a folder: the counted error "(texture '%s' is not used by
// any geometry. errors=%u)", then "(texture '%s' is not used by any
// geometry of folder '%s', so it is not converted)"; the name is appended to
// `not_used` and given to the context's unused-texture sink with the folder.
// Names holding "__" are never reported.
void ReportUnusedFolderImages(const qzconversion_context& context, const qzpath& folder, const vecn<qzstring8u>& unused,
                              vecn<qzstring>& not_used);

// ReportUnusedFolderImages for the local images that no slot of `scene`
// uses, in the source's folder. Nothing at all for a source path holding
// "__low." past its start.
void ReportUnusedPlaceImages(const qzconversion_context& context, const qzpath& source,
                             const vecn<qzstring8u>& local_image_names, qzxglscene& scene, vecn<qzstring>& not_used);

// Reads the geometry source `path` into `scene` for its materials alone,
// and quietly: an exchange file's geometry is skipped unread, its slots
// name their images as written; what the reading would log or count is
// dropped (the source's own conversion says it). False when the file could
// not be read so.
bool ReadSourceMaterials(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                         const qzfile_document_keys& keys);

// The entries of `images` (local image names) that no geometry source in
// `sources` uses (IsImageUsedByScene), in their order. Each source is read
// for its materials alone (ReadSourceMaterials). Stops reading once every
// image is found used.
vecn<qzstring8u> FindImagesNoSourceUses(const qzconversion_context& context, const vecn<qzpath>& sources,
                                        const vecn<qzstring8u>& images, const qzfile_document_keys& keys);

// The place's missing textures (CheckPlaceTextures against the known names,
// and the images the run leaves without texture, which may be null), added
// to the error counter at once.
void CountMissingPlaceTextures(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene,
                               const vecn<qzstring8u>& known_texture_names, bool continue_on_error,
                               const vecn<qzwithheld_place_image>* withheld = nullptr);

// What a folder's images become, as the geometry checks of its files need
// it before the images are reached.
struct qzfolder_image_fates {
    const vecn<qzpath>* names = nullptr;  // the folder's listed file names that the driver accepts
    qzpath folder;                        // ends in '/'
    qzpath out_folder;                    // ends in '/'
    qzfolder_image_planner* planner = nullptr;
    const qzfolder_listing* outputs = nullptr;  // of out_folder
    bool convert_normals = true;                // as for ListLocalImageNames
    bool skips_double_underscore = false;       // "poi" folders skip names beginning "__"
};

// The local image names (GetLocalImageName) that the run leaves without a
// texture: none of their images is converted (no settings entry matches it,
// a "poi" folder skips it by name, it is an alpha part or a preview, or a
// normal map its entry does not convert), and no texture of theirs in the
// output folder is newer than the image. With `convert_normals` off, also
// every normal and bump image, whatever becomes of it: the place never
// knows its texture; and so is every image of a kind that gives no local
// image name (".tga", ".dds", ...), unless an image of the same name does.
// Each with why, naming its first image. Claims and logs
// nothing.
vecn<qzwithheld_place_image> ListWithheldPlaceImages(const qzfolder_image_fates& folder);

// `names` less the entries `withheld` holds.
vecn<qzstring8u> WithoutWithheld(const vecn<qzstring8u>& names, const vecn<qzwithheld_place_image>* withheld);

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
