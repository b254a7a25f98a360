#pragma once
// Points-of-interest lists (".tpi" files): places of the world with an
// identifier, a display name, a type, a country code and a position. The
// converter only reads, merges and writes them; it never interprets one.
#include <string_view>

#include "base/qzfunction.h"
#include "base/qzmath.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/qzsysfile.h"
#include "base/vecn.h"
#include "property/qzregister.h"

struct qzsimulator_poi_info {
    qzstring8u name;
    // 16-bit text: survives characters beyond Latin-1.
    qzstring display_name;
    qzstring8u type;
    qzstring8u country_code;
    qzvector2d position{0, 0};

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_poi_info, "qzsimulator_poi_info", qzfield("name", &self::name),
                   qzfield("display_name", &self::display_name), qzfield("type", &self::type),
                   qzfield("country_code", &self::country_code), qzfield("position", &self::position))

// The root of a ".tpi" file.
struct qzsimulator_poi_infos {
    vecn<qzsimulator_poi_info> pois;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_poi_infos, "qzsimulator_poi_infos", qzfield("pois", &self::pois))

// Writes the list as a text property file (text set) or as a compressed
// binary one (LZHAM, no key). The writer's result; logs nothing itself.
bool SavePoiInfos(const qzsimulator_poi_infos& list, const qzpath& path, bool text);

// Why a listed "*.tpi" file added nothing to the merged list.
enum class qzpoi_list_failure {
    kNotLoaded,    // missing, unreadable or not a property file (its loader has said why)
    kSpecialFile,  // a named pipe, socket or device: never opened (qzsysfile::IsSpecialFile)
    kOutOfMemory,  // its points of interest need more memory than the run can have
};

// Appends every point of interest of the "*.tpi" files found in `folder`
// and four levels below it to `merged`, in listing order. A file that does
// not load adds nothing; `failed` (when given) is told of it. A file for
// which `left_out` (when given) is true, or that lies in a folder below
// `folder` for which it is true (or below such a folder), is passed over:
// the run's own outputs, say, which would otherwise be merged again on
// every run. A file whose entries cannot all be had (a failed allocation,
// std::bad_alloc) adds none of them; the others are merged. The folders
// that could not be listed, whose lists are missing, go to `not_listed`
// (when given), but for those `left_out` passes over.
void AppendPoiLists(const qzpath& folder, qzsimulator_poi_infos& merged,
                    const qzfunction<bool(const qzpath&)>& left_out = {},
                    const qzfunction<void(const qzpath&, qzpoi_list_failure)>& failed = {},
                    vecn<qzsysfile::qzlisting_failure>* not_listed = nullptr);

// The names of the merged lists in the base output folder.
inline constexpr std::string_view kMergedPoiListName = "pois.tpi";
inline constexpr std::string_view kMergedPoiTextName = "pois.tpi.txt";

// Writes `merged` as base + "pois.tpi" (compressed) and base +
// "pois.tpi.txt" (text) when it holds at least one point of interest;
// otherwise writes nothing. A file that cannot be written is counted in the
// context's error counter with one line naming it (the text with the
// system's reason, WriteOrCount), and the other file is still written.
// False when a write failed.
bool WriteMergedPois(const qzsimulator_poi_infos& merged, const qzstring& base, const qzconversion_context& context);
