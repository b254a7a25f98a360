/*
 * Re-saves geometry and animation files that are already in runtime form. Each function starts a
 * source watch, loads the source, calls the context's BeforeOutputWrite, then writes the
 * destination compressed through WriteOrSayWhy. A failed load or write reports one counted error
 * line and returns false. On success the watch marks the destination if the source changed
 * meanwhile, and a statistics line is logged; only geometry raises a counter.
 */
#include "converter/qzresave_convert.h"

#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "converter/qzsource_watch.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"

namespace {

// LZHAM block compression, the form every runtime file is shipped in.
constexpr uint8_t kCompressedMode = 1;

}  // namespace

// Both sizes are read after the write. For example, a 1000-byte source and a 250-byte output give
// 75; a 1200-byte output gives -20.
double CompressedPercent(const qzpath& source, const qzpath& destination)
{
    const double source_size = static_cast<double>(qzsysfile::GetFileSize(source));
    const double destination_size = static_cast<double>(qzsysfile::GetFileSize(destination));
    if (source_size <= 0)
        return 0;
    return 100.0 - destination_size * 100.0 / source_size;
}

bool ResaveGeometryFile(const qzpath& source, const qzpath& destination, const qzconversion_context& context)
{
    // Created before the load, so a save of the source at any time during the conversion is caught
    // by MarkIfChanged.
    const qzsource_watch watch(source);
    qzxglscene scene;
    // A negative result from the loader means failure; zero or more is accepted.
    if (LoadGeometryFile(context, source, scene) < 0) {
        ReportError(context, kTagConverter, "(qzb file '%s' is invalid. errors=%u)\n\n", qzlogargs().AddPath(source));
        return false;
    }
    context.BeforeOutputWrite();
    if (!WriteOrSayWhy(destination, [&] { return SaveGeometryFile(destination, scene, kCompressedMode, false); })) {
        ReportError(context, kTagConverter, "(qzb file save '%s' failed. errors=%u)\n",
                    qzlogargs().AddPath(destination));
        return false;
    }
    watch.MarkIfChanged(destination);
    // Taken from the files on disk, so it measures the written destination, not the loaded scene.
    const double compressed = CompressedPercent(source, destination);
    qzlogargs args;
    args.AddPath(destination)
        .AddUInt(scene.geometry_list.Count())
        .AddUInt(scene.material_list.Count())
        .AddDouble(&compressed);
    ReportInfo(kTagConverter, "  geometry file '%s':  geom=%u  materials=%u  compressed=%.0f\n", args);
    RaiseCounter(context.counters->geometries);
    return true;
}

bool ResaveAnimationFile(const qzpath& source, const qzpath& destination, const qzconversion_context& context)
{
    // Created before the load, for the same reason as in ResaveGeometryFile.
    const qzsource_watch watch(source);
    qzxgl_animation animation;
    if (!LoadAnimationFile(animation, source, nullptr)) {
        ReportError(context, kTagConverter, "(animation file '%s' is invalid. errors=%u)\n\n",
                    qzlogargs().AddPath(source));
        return false;
    }
    context.BeforeOutputWrite();
    // The empty path passed as the last argument is the only extra the animation save receives.
    if (!WriteOrSayWhy(destination, [&] { return SaveAnimationFile(animation, destination, qzpath()); })) {
        ReportError(context, kTagConverter, "(animation file save '%s' failed. errors=%u)\n\n",
                    qzlogargs().AddPath(destination));
        return false;
    }
    watch.MarkIfChanged(destination);
    qzlogargs args;
    args.AddPath(destination).AddDouble(&animation.duration);
    ReportInfo(kTagConverter, "  animation file '%s':  duration=%.2fs\n", args);
    return true;
}
