#pragma once
// The re-saving roads of the folder drivers for files already in runtime
// form: ".qzb" geometry files and "qza" animations are loaded and written
// again, compressed, to the output folder. Each takes the source and the
// destination path and returns true on success; a failure raises the run's
// error counter once and logs one line naming the file (the driver then
// counts the failed file again and ends the folder), through the context
// given. A source saved again while it is converted leaves its output marked
// out of date (qzsource_watch). Safe on several threads at once: every call
// owns its scene or animation.
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "converter/qzconverter_state.h"

// Saving in per cent from the two file sizes: 100 - destination * 100 /
// source, negative when the output is larger; 0 when the source is empty or
// missing.
double CompressedPercent(const qzpath& source, const qzpath& destination);

// Loads the geometry file and writes it compressed. Success logs
// "  geometry file '<destination>':  geom=<n>  materials=<n>  compressed=<%>"
// and raises the geometries counter. An unloadable source logs "(qzb file
// '<source>' is invalid. errors=<n>)", a failed write "(qzb file save
// '<destination>' failed. errors=<n>)".
bool ResaveGeometryFile(const qzpath& source, const qzpath& destination,
                        const qzconversion_context& context = ConverterContext());

// Loads the animation (no file bundle) and writes it compressed, without a
// text copy. Success logs "  animation file '<destination>':
// duration=<seconds>s" and raises no counter. An unloadable source logs
// "(animation file '<source>' is invalid. errors=<n>)", a failed write
// "(animation file save '<destination>' failed. errors=<n>)".
bool ResaveAnimationFile(const qzpath& source, const qzpath& destination,
                         const qzconversion_context& context = ConverterContext());
