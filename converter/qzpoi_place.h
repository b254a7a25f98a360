#pragma once
// The first step of every folder of a "poi" folder pair: the folder's scenery
// place definitions ("*.tsc") are read into one place, the place is held
// against the pair's airports filter, its legacy object types are replaced,
// its output folder is found (a place without an ICAO code gets a location
// prefix from the centroid of its objects, such as "e00712n4683_") and, when
// any file of the folder is newer than its output, the generated place files
// of the output folder are deleted so that they are written again.
//
// Runs inside one folder job: everything it fills belongs to the caller; only
// the converter's counters are shared.
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"
#include "scenery/qzscenery_place.h"

// What ExportPlaces fills for the folder driver.
struct qzpoi_place_export {
    // The folder the place's files are written to (ends in '/').
    qzpath out_folder;
    // The last definition file read; empty when the folder holds none.
    qzpath place_path;
    // Comes in as constructed; leaves loaded and edited.
    qzsimulator_scenery_place place;
    // Set when the airports filter skipped the place: a choice of the
    // configuration, not a failure.
    bool filtered = false;
};

// The location prefix of a centroid given in degrees: "e"/"w", the hundredths
// of the longitude (at least 5 digits), "n"/"s", the hundredths of the
// latitude (at least 4 digits), "_". Both are cut towards zero, never
// rounded: 7.1234, 46.8391 gives "e00712n4683_".
qzstring LocationPrefix(double longitude_degrees, double latitude_degrees);

// Prepares the place of `folder` (a folder of `pair`, ending in '/').
// `names` are the folder's file names of the pair's file types, with
// extension, in the driver's order. True when the folder is to be
// converted. False, with the reason logged, for: a definition that does not
// load (counted), a place the airports filter skips (information; `filtered`
// set), a place
// without ICAO code whose coordinate system is unknown (not counted) or
// whose objects give no finite position (counted), an output folder that
// cannot be made (counted where it is made) or that is the input folder
// itself or, with `run`, a folder another pair of the run reads
// (FindReadingPair; counted: the deletion of generated files would reach
// the author's own definitions and geometry). The deletion leaves the
// files that other sources of the run have claimed as their destinations.
bool ExportPlaces(const qz_config_folderpair& pair, const qzpath& folder, const vecn<qzpath>& names,
                  const qzstring& base_output_folder, uint32_t verbose, qzpoi_place_export& result,
                  const qz_config* run = nullptr);
