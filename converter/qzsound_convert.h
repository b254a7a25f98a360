#pragma once
// The sound roads of the folder drivers: "wav" files become ".tsb" sound
// files, ".tsb" files are loaded and written again compressed. Both take
// the source and the destination path, raise the converter's counters
// (errors on failure; copied files and sounds, or sounds, on success) and
// return true on success. Safe on several threads at once.
#include "base/qzstring.h"

// The output is the destination's folder + the source's name with ".tsb";
// the destination's own file name plays no part.
bool ConvertWavFile(qzpath source, qzpath destination);

// An unreadable source costs two errors (two lines), a missing one logs a
// third line before them.
bool ResaveSoundFile(qzpath source, qzpath destination);
