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
#include <functional>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/qzsysfile.h"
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

// Makes the first premade collision geometry that FindPremadeCollision
// names for `geometry` its collision mesh: the mesh built from that
// geometry's patches, logged as "'<name>' -> using premade collmesh
// '<collision name>' (p=<points>  f=<triangles>)". False, nothing logged,
// when none serves. The premade's points lie where its own matrix places
// them: the mesh is carried into the frame the geometry is saved in (its
// matrix when the mesh is made), so that both cover the same world
// positions whether or not the matrices were baked and after the geometry
// was moved or re-centred; a premade sharing its geometry's matrix keeps
// its points as they are. A geometry whose matrix flattens space (a zero
// scale) has no such frame: its mesh stays as stored. The collision
// geometry stays in the list, unchanged: it can serve geometries of
// different frames.
bool UsePremadeCollisionMesh(qzxglgeometry& geometry, bool by_prefix, const vecn_owned<qzxglgeometry>& collisions);

// Runs work(geometry) for every geometry of the list. With `run_tasks` the
// geometries go side by side, the largest started first, each holding back
// the lines it logs, which are then written in list order: the log reads as
// one thread writes it.
// `work` must touch nothing but its geometry and what it only reads, and
// raise no counter whose value a line quotes.
void ForEachGeometry(const qztask_runner& run_tasks, vecn_owned<qzxglgeometry>& geometries,
                     const std::function<void(qzxglgeometry&)>& work);

// What the road reads of the configuration for one folder pair.
struct qzgeometry_convert_options {
    qz_config_geometry_settings settings;  // the pair's "geometry_settings"
    bool write_text = false;               // "write_text_format": also "<destination>.txt"
    qzfile_document_keys keys;             // "document_keys", for enciphered node documents
};

// Seconds one conversion spent in each step, for measurements.
struct qzgeometry_step_times {
    double load = 0;
    double weld = 0;
    double strips = 0;
    double collision = 0;
    double save = 0;
};

// Converts one geometry source into the ".qzb" file `destination`, in this
// order: load (LoadSourceGeometry); separate the premade collision
// geometries; empty every collision mesh; weld and strip-optimise every
// patch with a triangle list (a patch whose strip is kept loses its list);
// with "transform_identity", move each geometry's vertices by its matrix
// and make the matrix the identity, the premade collision geometries' too;
// with "flip_texcoord0_y", y = 1 - y for texture coordinates 0 of two or
// more components; give every geometry its premade collision mesh (exact
// name first, then by stem), else with "create_mesh_max_points" the mesh of
// its own patches reduced to "max_points" points when it has more; drop
// repeated texture roles of the materials; log "  geometry '<destination>':
// geom=<n>  materials=<n>"; write, with write_text, the text copy and then
// the file compressed (the file the up-to-date test reads comes last).
//
// True when the ".qzb" was written; the copied-files counter then rises by
// one. A text copy that cannot be written is counted alone, with the
// system's reason (WriteOrCount): the ".qzb" is still written. A ".qzb"
// written while the conversion counted anything (the copy, parts of the
// source left out) is marked out of date (qzoutput_losses), so that every
// run converts it again and counts it again. False when the source did not
// load (its line logged), or when the ".qzb" could not be written: "(cannot
// write file '<path>'. errors=<n>)" names it. `times` may be null.
bool ConvertGeometryFile(const qzconversion_context& context, const qzpath& source, const qzpath& destination,
                         const qzgeometry_convert_options& options, qzgeometry_step_times* times = nullptr);

// Which premade collision geometry serves the geometry `name`: the position
// in `collisions` of the first one named `name` + "__collision" or `name` +
// "_orig__collision", searched over the whole list; failing that, with
// `by_prefix`, the first whose stem (its name less the last 16 characters,
// the whole name when shorter) is a non-empty beginning of `name`. -1 when
// none serves. An exact match anywhere wins over a prefix match earlier in
// the list, and a name of exactly 16 characters serves nothing by prefix.
int64_t FindPremadeCollision(const qzstring8u& name, const vecn_owned<qzxglgeometry>& collisions, bool by_prefix);

// The scene summary a place geometry road writes beside its ".qzb"
// `destination`: the same folder and name, extension "qzi".
qzpath SceneSummaryPath(const qzpath& destination);

// The files a geometry road writes beside its ".qzb" `destination`: its
// text copy (TextCopyPath) with `write_text`, its scene summary
// (SceneSummaryPath) with `write_summary`. They are the source's
// destinations as much as the ".qzb" is, and claimed with it.
vecn<qzpath> GeometryFilesBeside(const qzpath& destination, bool write_text, bool write_summary);
