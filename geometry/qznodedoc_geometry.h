#pragma once
// Geometry from older node documents: ".tgb" (binary), "tgt" (text) and
// "tgc" (enciphered) files, merged into a runtime scene.
//
// The document's keys and kinds are read leniently: a key that is absent
// or of another kind counts as a miss, the load goes on with its default,
// and the misses are logged once at the end ("(file errors=%d) ", then on
// the same line "(in geometry file '<path>': keys missing or of another
// type)", information). Every message goes under "ostev-exporter".
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "geometry/qzxgl_model.h"
#include "property/qzfile_document.h"

// Results of LoadQzfileGeometry; the caller treats 0 or less as failed.
inline constexpr int32_t kNodeGeometryLoaded = 1;
inline constexpr int32_t kNodeGeometryMissing = -1;     // "(loading geometry '%s' failed)\n"
inline constexpr int32_t kNodeGeometryUnreadable = -2;  // "(error loading geometry '%s')\n"
inline constexpr int32_t kNodeGeometryEmpty = -20;      // no geometry, virtual geometry or material

// Reads the document at `path` (the form chosen by its extension, compared
// lower-cased: "tgt" text, "tgc" enciphered with `keys`, anything else
// binary) and merges its geometries, used materials, references and
// virtual geometries into `scene` (qzxglscene::Merge).
//
// Patches are named "dummy_patch_name_<n>" (n counting every patch of the
// document from 1) and take the position of their material in the
// document's material list (-1 when no material node has their id; of two
// nodes with one id the last wins). Material texture slots are registered
// by name (the file name's lower-cased stem, nothing read); a diffuse
// texture whose stem holds "_color" gets the "_reflection" texture beside
// the document when one of ".bmp", ".tif", ".png", ".ttx" exists. Patches
// that break the model's rules are dropped before the merge with one
// counted line (DropInvalidPatches).
int32_t LoadQzfileGeometry(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                           const qzfile_document_keys& keys);
