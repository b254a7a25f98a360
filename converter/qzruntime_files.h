#pragma once
// The road both folder drivers give sounds and runtime files: "wav" files
// are converted into ".tsb" sound files, ".tsb", ".qzb" and "qza" files are
// saved again compressed, each when its destination is out of date and as a
// job of the run pool (ConvertOnRunPool). A failure is counted once more
// here (the converter has counted and logged its own), with
// "(cannot convert wav file '%s'. errors=%u)" for a sound, and ends the
// folder. A file written while its conversion counted anything (a runtime
// geometry read with parts left out) is marked out of date
// (qzoutput_losses), so that every run makes it again and counts it again.
#include "base/qzfolder_listing.h"
#include "base/qzstring.h"
#include "converter/qzsource_names.h"

enum class qzruntime_file_result {
    kOtherRoad,  // the extension is not one of this road's
    kDone,       // converted, or left alone (claimed elsewhere, up to date)
    kFailed,     // counted and logged: the folder ends
};

// `extension` is the source's, lower-cased; `destination` the source's name
// in its output folder (a sound's takes the extension "tsb").
qzruntime_file_result ConvertRuntimeFile(const qzstring8u& extension, const qzpath& source, qzpath destination,
                                         qzdestination_claims& claims, qzfolder_listing& outputs, uint32_t verbose);
