/*
 * Prepares a poi folder's place before its other files are converted. ExportPlaces loads every
 * "*.tsc" definition of the folder into one place, holds the last one's ICAO code against the
 * pair's airports filter and rewrites legacy object types. For a place without an ICAO code it
 * takes the location prefix from the mean of the objects' earth-centred positions. It then finds
 * and checks the output folder, claims the place's outputs for the run, and deletes the generated
 * place files as soon as one source is not older than its output. The helpers in the anonymous
 * namespace serve only this path.
 */
#include "converter/qzpoi_place.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/qzgeodesy.h"
#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzpoi_outputs.h"
#include "converter/qzsource_names.h"

namespace {

// 180 divided by pi, for the geodetic result, which is in radians.
constexpr double kRadiansToDegrees = 57.29577951308232;

// Compares the last three UTF-16 units with "tsc", ignoring ASCII case: "Place.TSC" matches. Names
// shorter than three units never match, and any unit of 128 or more becomes '?', so it cannot
// match either.
bool IsDefinitionName(const qzpath& name)
{
    const uint64_t n = name.Length();
    if (n < 3)
        return false;
    const char16_t* tail = name.Data() + n - 3;
    char fold[3];
    for (int i = 0; i < 3; ++i) {
        const char16_t u = tail[i];
        fold[i] = u >= u'A' && u <= u'Z' ? static_cast<char>(u - u'A' + 'a') : (u < 128 ? static_cast<char>(u) : '?');
    }
    return fold[0] == 't' && fold[1] == 's' && fold[2] == 'c';
}

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII-only, case-blind equality: "lszh" and "LSZH" are the same code. Strings of different
// lengths are never equal.
bool SameIcao(const qzstring8u& a, const qzstring8u& b)
{
    if (a.Length() != b.Length())
        return false;
    for (uint64_t i = 0; i < a.Length(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    }
    return true;
}

// An empty filter lets every place through, including one with an empty ICAO code.
bool PassesAirportsFilter(const vecn<qzstring8u>& filter, const qzstring8u& icao)
{
    if (filter.Count() == 0)
        return true;
    for (uint64_t i = 0; i < filter.Count(); ++i) {
        if (SameIcao(filter[i], icao))
            return true;
    }
    return false;
}

// Exact, case-sensitive matches; the first matching row wins. No written name appears in the read
// column, so one pass leaves no legacy type behind.
void ReplaceLegacyTypes(qzsimulator_scenery_place& place)
{
    struct legacy {
        const char* read;
        const char* written;
    };
    static constexpr legacy kLegacyTypes[] = {
        {"object_binary_alpha_cull", "object_transparent_bac"},
        {"object_transparent_ba_cull", "object_transparent_bac"},
        {"object_binary_alpha", "object_transparent_banc"},
        {"object_transparent_ba_nocull", "object_transparent_banc"},
    };
    for (uint64_t i = 0; i < place.objects.Count(); ++i) {
        qzstring8u& type = place.objects[i].type;
        for (const legacy& row : kLegacyTypes) {
            if (type.View() == row.read) {
                type = qzstring8u(row.written);
                break;
            }
        }
    }
}

enum class qzposition_kind { kDegrees, kGrid, kUnknown };

// Exact, case-sensitive comparison: "LonLat" is kUnknown.
qzposition_kind KindOf(const qzstring8u& system)
{
    if (system == "lonlat" || system == "flat")
        return qzposition_kind::kDegrees;
    if (system == "web_mercator")
        return qzposition_kind::kGrid;
    return qzposition_kind::kUnknown;
}

// An object's own coordinate system wins unless it is unknown; the place's system is then used.
// Degree positions are read as x longitude and y latitude in degrees, and z height unchanged. Grid
// positions are converted with a zero origin.
qzvector3d ObjectToEcef(const qzsimulator_scenery_object& object, qzposition_kind place_kind)
{
    qzposition_kind kind = KindOf(object.coordinate_system);
    if (kind == qzposition_kind::kUnknown)
        kind = place_kind;
    const qzvector3d& p = object.position;
    if (kind == qzposition_kind::kGrid)
        return WebMercatorGridToEcef(qzvector3d{0, 0, 0}, p);
    return GeodeticToEcef(qzvector3d{p.x * qzgeodesy::kDegreesToRadians, p.y * qzgeodesy::kDegreesToRadians, p.z});
}

bool IsFinite(const qzvector3d& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

enum class qzprefix_result { kDone, kNoSystem, kNoPosition };

// The counted line after "no valid coordinate system": the values KindOf
// takes, which are matched exactly.
void ReportUnknownCoordinateSystem(const qzpath& place_path, const qzstring8u& system)
{
    qzlogargs args;
    args.AddPath(place_path).AddString(system);
    ReportConverterError("(place '%s' is not exported: its coordinate_system must be exactly 'web_mercator', 'lonlat' "
                         "or 'flat' (case matters) -> '%s' found. errors=%u)\n",
                         args);
}

// The prefix of a place without ICAO code, from the centroid of its objects.
qzprefix_result FindLocationPrefix(const qzsimulator_scenery_place& place, qzstring& prefix)
{
    const qzposition_kind place_kind = KindOf(place.coordinate_system);
    if (place_kind == qzposition_kind::kUnknown)
        return qzprefix_result::kNoSystem;
    // Nothing to take a mean of: the place is named like an airport.
    if (place.objects.Count() == 0)
        return qzprefix_result::kDone;
    // Averaging earth-centred vectors rather than degrees keeps objects on both sides of the 180°
    // meridian from averaging to 0°. The mean lies inside the earth, and EcefToGeodetic gives its
    // longitude and latitude.
    qzvector3d sum{0, 0, 0};
    for (uint64_t i = 0; i < place.objects.Count(); ++i) {
        const qzvector3d p = ObjectToEcef(place.objects[i], place_kind);
        sum = qzvector3d{sum.x + p.x, sum.y + p.y, sum.z + p.z};
    }
    const double scale = 1.0 / static_cast<double>(place.objects.Count());
    const qzvector3d centroid{sum.x * scale, sum.y * scale, sum.z * scale};
    // One object with a non-finite coordinate makes the whole sum, and so the centroid,
    // non-finite.
    if (!IsFinite(centroid))
        return qzprefix_result::kNoPosition;
    const qzvector2d geodetic = EcefToGeodetic(centroid);
    double longitude = geodetic.x * kRadiansToDegrees;
    const double latitude = geodetic.y * kRadiansToDegrees;
    if (!std::isfinite(longitude) || !std::isfinite(latitude))
        return qzprefix_result::kNoPosition;
    // Brings longitude back into range: 190 gives trunc(370 / 360) = 1 and so -170; -190 gives
    // 170. Exactly 180 or -180 is kept.
    if (longitude > 180.0)
        longitude -= 360.0 * std::trunc((longitude + 180.0) / 360.0);
    else if (longitude < -180.0)
        longitude += 360.0 * std::trunc((180.0 - longitude) / 360.0);
    prefix = LocationPrefix(longitude, latitude);
    return qzprefix_result::kDone;
}

// The output the invalidation compares a source with.
qzpath GeneratedName(const qzpath& out_folder, const qzpath& name)
{
    qzpath destination = LowerCasedDestination(out_folder, name);
    qzstring8u extension = name.GetExtension();
    extension.ToLower();
    if (extension == "tgi")
        destination.ReplaceExtension("qzb");
    else if (extension == "png" || extension == "tif" || extension == "bmp" || extension == "jpg")
        destination.ReplaceExtension("ttx");
    return destination;
}

// Deletes the place files written by an earlier run, so that the place is
// exported again. Textures and sounds stay: they have up-to-date tests of
// their own. A file that another source of the run has claimed as its
// destination (another pair's output, another place's) is not the place's.
void DeleteGeneratedPlaceFiles(const qzpath& out_folder, const qzpath& place_path)
{
    // A listing that fails stops the clean-up at that pattern; files of the patterns already
    // handled stay deleted.
    static constexpr const char* kPatterns[] = {"*.tsc", "*.qzb", "*.tll"};
    for (const char* pattern : kPatterns) {
        qzsysfile::qzlisting_failure failure;
        const vecn<qzpath> files = qzsysfile::ListFiles(out_folder, qzstring(pattern), &failure);
        if (failure.Failed()) {
            // What it holds of an earlier export stays: say so.
            ReportListingFailure(failure);
            return;
        }
        for (uint64_t i = 0; i < files.Count(); ++i) {
            const qzpath path = out_folder + files[i];
            // A file claimed by another source or place of the run is left in place.
            if (IsRunDestination(path, place_path))
                continue;
            // A failed deletion is counted, and the loop goes on with the next file.
            if (!qzsysfile::DeleteFile(path))
                ReportDeleteFailure(ConverterContext(), path);
        }
    }
}

}  // namespace

qzstring LocationPrefix(double longitude_degrees, double latitude_degrees)
{
    // Minimum widths pad with zeros. For example, -0.5 and -33.75 give "w00050s3375_".
    qzstring prefix(longitude_degrees < 0 ? "w" : "e");
    prefix.AppendInt64(static_cast<int64_t>(std::trunc(std::fabs(longitude_degrees) * 100.0)), 5);
    prefix.Append(latitude_degrees < 0 ? std::string_view("s") : std::string_view("n"));
    prefix.AppendInt64(static_cast<int64_t>(std::trunc(std::fabs(latitude_degrees) * 100.0)), 4);
    prefix.Append(std::string_view("_"));
    return prefix;
}

bool ExportPlaces(const qz_config_folderpair& pair, const qzpath& folder, const vecn<qzpath>& names,
                  const qzstring& base_output_folder, uint32_t verbose, qzpoi_place_export& result,
                  const qz_config* run)
{
    qzsimulator_scenery_place& place = result.place;
    bool skipped = false;
    // Every definition loads into the same place object. The result is decided by the last
    // definition that matches: `skipped` is overwritten on each pass, and so is place_path.
    for (uint64_t i = 0; i < names.Count(); ++i) {
        if (!IsDefinitionName(names[i]))
            continue;
        const qzpath full = folder + names[i];
        result.place_path = full.GetFolder() + names[i];
        // The first definition that fails to load ends the folder at once; definitions after it
        // are not read.
        if (!LoadSceneryPlace(result.place_path, place)) {
            ReportConverterError("(error loading scenery definition file '%s'. errors=%u)\n\n", result.place_path);
            return false;
        }
        skipped = !PassesAirportsFilter(pair.airports_filter, place.icao);
    }
    if (skipped) {
        qzlogargs args;
        args.AddPath(result.place_path).AddString(place.icao);
        LogConverter(false, "skipping place '%s' due to airports filter. identifier='%s'\n", args);
        result.filtered = true;
        return false;
    }

    // Done after the filter, so skipped places are left untouched, and before the prefix and
    // claims, which may depend on the object types.
    ReplaceLegacyTypes(place);

    qzstring prefix;
    // A place with an ICAO code keeps an empty prefix; GetOutputFolder then gets no location part.
    if (place.icao.IsEmpty()) {
        switch (FindLocationPrefix(place, prefix)) {
            case qzprefix_result::kDone:
                break;
            case qzprefix_result::kNoSystem:
                LogConverterErrorText("(no valid coordinate system specified for '%s')\n", result.place_path);
                // A loaded definition that is not exported is a place lost;
                // a folder without one (no path) is not counted.
                if (!result.place_path.IsEmpty())
                    ReportUnknownCoordinateSystem(result.place_path, place.coordinate_system);
                return false;
            case qzprefix_result::kNoPosition:
                ReportConverterError("(no valid position for place '%s'. errors=%u)\n", result.place_path);
                return false;
        }
    }

    result.out_folder = GetOutputFolder(pair, folder, base_output_folder, prefix);
    // An empty path means the folder could not be made; the reason has already been reported where
    // it was made.
    if (result.out_folder.IsEmpty())
        return false;
    // The pair's input folder itself has no folder part, so the prefix would
    // end the path: its place gets a folder of the prefix's name like any
    // other (GetOutputFolder has made it).
    if (!prefix.IsEmpty() && result.out_folder[result.out_folder.Length() - 1] != u'/')
        result.out_folder.Push(u'/');
    // Writing into the input folder would let the clean-up below delete the author's own
    // definitions and geometry.
    if (qzsysfile::IsSameFolder(result.out_folder, folder)) {
        ReportConverterError("(output folder of poi folder '%s' is its input folder. errors=%u)\n", folder);
        return false;
    }
    if (run != nullptr && RefuseReadOutputFolder(*run, folder, result.out_folder))
        return false;
    // Before the clean-up: a place whose files another place (or source)
    // writes leaves that one's files alone.
    if (run != nullptr && !ClaimPoiOutputs(result.out_folder, result.place_path, place, names, run->write_text_format))
        return false;

    // The moved time is a lower bound. An output older than the folder's move is out of date even
    // when the source file itself is older still.
    const uint64_t moved = SourceFolderMovedTime(pair, folder, base_output_folder);
    for (uint64_t i = 0; i < names.Count(); ++i) {
        const qzpath source = folder + names[i];
        const qzpath destination = GeneratedName(result.out_folder, names[i]);
        // The result is ignored; on failure, read keeps its initial times.
        qzsysfile::qzfile_times read;
        (void)qzsysfile::GetFileTimes(source, read);
        // Equal times count as out of date. One stale source is enough to delete all generated
        // place files, so the loop ends there. Sources after it are neither checked nor logged.
        if (qzsysfile::GetLastWriteTime(destination) <= std::max(read.change, moved)) {
            DeleteGeneratedPlaceFiles(result.out_folder, result.place_path);
            break;
        }
        // At high verbosity, only the files checked before the first stale one are logged as up to
        // date.
        if (verbose >= 2)
            LogConverterInfoText("  (file '%s' is up to date)\n", destination);
    }
    return true;
}
