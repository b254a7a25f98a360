#pragma once
// The folder driver: converts the files of one folder of a "default",
// "place" or "xref" folder pair. Files are handled by extension in the order
// of the pair's file types: sounds are converted, geometry, sound and
// animation files in runtime form saved again compressed, images queued with
// the first texture settings entry whose pattern matches their whole name
// (and converted in parallel at the end), geometry sources of "default"
// folders converted into ".qzb" files, those of "xref" folders as objects
// of a place (the images no geometry of the folder uses are then not
// converted), those of "place" folders left alone, every other file copied
// when it is newer than its copy ("qzc" files on every run). The first
// failing file ends the folder.
#include <cstdint>

#include "base/qzstring.h"
#include "converter/qzconfig.h"

// 0 when the folder was handled (also when it holds no file of a configured
// type), 2 when the output folder cannot be made or a file fails.
int ConvertFolder(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder);
