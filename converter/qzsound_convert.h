#pragma once
// The sound roads of the folder drivers: "wav" files become ".tsb" sound
// files, ".tsb" files are loaded and written again compressed. Both take
// the source and the destination path, raise the context's counters
// (errors on failure; copied files and sounds, or sounds, on success) and
// return true on success. A source saved again while it is converted
// leaves its output marked out of date (qzsource_watch). Safe on several
// threads at once.
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "converter/qzconverter_state.h"

// The output is the destination's folder + the source's name with ".tsb";
// the destination's own file name plays no part.
bool ConvertWavFile(qzpath source, qzpath destination, const qzconversion_context& context = ConverterContext());

// An unreadable source costs two errors (two lines), a missing one logs a
// third line before them.
bool ResaveSoundFile(qzpath source, qzpath destination, const qzconversion_context& context = ConverterContext());
