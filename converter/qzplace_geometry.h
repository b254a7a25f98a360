#pragma once
// One geometry file of a scenery place ("poi" folders) or of an "xref"
// folder becomes a ".qzb" geometry file. A check phase loads what the place
// shows together and reports the place's images no geometry uses and its
// missing textures; a conversion phase loads the file again, prepares it by
// its object type, turns its markers into cultivation records, gives it
// collision meshes, welds and strips it and saves it.
//
// Safe on several threads at once for different files: each call owns its
// scenes; the counters are atomic, the unused-texture sink and the texture
// registry lock themselves.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/qzlog.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"
#include "geometry/qzplace_texture_check.h"
#include "geometry/qzxgl_model.h"
#include "property/qzfile_document.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzscenery_place.h"

// What the geometry files of one "poi" or "xref" folder share while they
// are converted or checked: each geometry the place names is found and
// loaded for the check scene once, and the folder's image names and the
// texture names the place may use are listed once, not once per object and
// file. A geometry whose load counted an error is not kept: it is loaded
// again at every use, as each use must count it. Owned by the folder's run
// (one folder, one place, one pair), which writes no image the names are
// listed from before its geometry is done; safe on its threads.
struct qzplace_folder_cache {
    struct geometry {
        qzpath path;            // the file the name stands for
        bool reusable = false;  // loaded, nothing counted: what follows serves every use
        vecn<qzxglmaterial> materials;
        qzlog_held lines;  // what its load logged, logged again at every use
    };
    std::mutex lock;
    // By "o:" (object) or "a:" (animated object) and the geometry name;
    // entries never change once added.
    std::map<std::string, geometry> geometries;
    bool known_listed = false;
    vecn<qzstring8u> local;  // ListLocalImageNames of the folder's files
    vecn<qzstring8u> known;  // ListKnownTextureNames of the folder
};

// Seconds one conversion spent in its two phases, and what its check scene
// held, for measurements.
struct qzplace_step_times {
    double check = 0;    // loading what the place shows together, texture checks
    double convert = 0;  // loading the file again, preparing and saving it
    // Geometries, markers and references the check scene held besides its
    // materials: the checks read materials alone, so none are kept.
    uint64_t check_scene_geometries = 0;
};

struct qzplace_geometry_job {
    qzpath source;
    qzpath destination;  // the ".qzb" to write
    // The folder's file names (with extension) as the driver listed them.
    const vecn<qzstring8u>* files = nullptr;
    const qz_config_folderpair* pair = nullptr;        // input folder, shared folders, geometry settings
    const qzsimulator_scenery_place* place = nullptr;  // empty for an "xref" folder
    cultivation* target = nullptr;                     // markers' records; null: dropped
    bool convert_normals = true;
    bool continue_on_error = false;
    bool write_text = false;
    bool is_xref = false;
    qzfile_document_keys keys;
    // "poi" folders: receives the local images no geometry of the place
    // uses, each once a folder (the driver does not convert them). An
    // "xref" folder finds its unused images itself, over all its files.
    vecn<qzstring>* not_used = nullptr;
    // The folder's images the run leaves without texture
    // (ListWithheldPlaceImages); null: none.
    const vecn<qzwithheld_place_image>* withheld = nullptr;
    qzplace_step_times* times = nullptr;  // measurements: seconds added; null: not measured
    // What the folder's files share; null: each call finds and loads
    // everything for itself.
    qzplace_folder_cache* folder_cache = nullptr;
};

// Converts one file; true when its ".qzb" was written (a text copy or
// summary that cannot be written is counted alone: WriteOrCount), false
// when the file was skipped, a geometry did not load or the ".qzb" could
// not be written (counted; the caller then counts once more). A ".qzb"
// written while the conversion phase counted anything (the file's parts
// left out, its patches or geometries deleted, a file beside it not
// written) is marked out of date (qzoutput_losses): every run converts it
// again until its source is mended. What the check phase finds is not the
// file's loss.
bool ConvertPlaceGeometryFile(const qzconversion_context& context, const qzplace_geometry_job& job);

// The check of an "xref" file whose ".qzb" is up to date: its missing
// textures are counted as its conversion counts them, so that a texture
// removed since it was converted is missing on every run, whichever of the
// folder's files are up to date. The file is read for its materials alone
// (ReadSourceMaterials, quick and quiet); one that does not read so is
// loaded as the conversion loads it, and fails as it does: false (counted;
// the caller then counts once more). Nothing is written. When the check
// logs anything, "  checking the textures of up-to-date geometry file
// '<source>'...\n" comes first.
bool CheckXrefGeometryTextures(const qzconversion_context& context, const qzplace_geometry_job& job);
