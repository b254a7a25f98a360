#pragma once
// The geometry road of "default" folders: a ".tgi" exchange file or a
// ".tgb"/"tgc" node document becomes a ".qzb" geometry file whose patches
// are welded and strip-optimised and whose geometries carry collision
// meshes, premade ones (separate "<name>__collision" geometries of the
// source) before built ones.
//
// The steps run in the geometry library; this file fixes their order, the
// rules that choose between them, and every line and counter of the road.
// Safe on several threads at once: each call owns its scene, and the shared
// state touched is the context's counters (atomic).
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "converter/qzconfig.h"
#include "geometry/qzxgl_model.h"
#include "property/qzfile_document.h"
#include "property/qzvecn_owned.h"

// Suffix of a premade collision geometry's name, and the longer form that
// names the geometry it was made from ("rock_orig__collision").
inline constexpr std::string_view kCollisionSuffix = "__collision";
inline constexpr std::string_view kOriginalCollisionSuffix = "_orig__collision";

// The keys of enciphered node documents: the configuration's first three
// "document_keys" (missing ones stay empty, so such documents do not read).
qzfile_document_keys DocumentKeys(const qz_config& config);

// Loads a geometry source into the empty `scene`. The extension decides, by
// an exact comparison: "tgi" is an exchange file (its marked faces smoothed
// with the distance 0.001, verbose from verbose_mode 2), anything else a
// node document (enciphered ones read with `keys`). A ".tgi" with neither
// geometries nor virtual geometries, or a node document that gives nothing,
// raises the error counter and logs "(loading '<path>' failed.
// errors=<n>)"; the result is then false and the scene may hold partial
// content for the caller to delete.
bool LoadSourceGeometry(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                        const qzfile_document_keys& keys);

// Moves every geometry whose name ends in "__collision" (at least 11
// characters) from the scene into `collisions`: the scene's last geometry
// takes the place of each one moved, so the rest keep their order only up
// to the first one. Returns how many moved.
uint32_t ExtractCollisionGeometries(qzxglscene& scene, vecn_owned<qzxglgeometry>& collisions);

// Frees the geometry's collision mesh lists; the sphere's radius becomes -1
// and the box empty.
void ClearCollisionMesh(qzxglgeometry& geometry);

// Which premade collision geometry serves the geometry `name`: the position
// in `collisions` of the first one named `name` + "__collision" or `name` +
// "_orig__collision", searched over the whole list; failing that, with
// `by_prefix`, the first whose stem (its name less the last 16 characters,
// the whole name when shorter) is a non-empty beginning of `name`. -1 when
// none serves. An exact match anywhere wins over a prefix match earlier in
// the list, and a name of exactly 16 characters serves nothing by prefix.
int64_t FindPremadeCollision(const qzstring8u& name, const vecn_owned<qzxglgeometry>& collisions, bool by_prefix);
