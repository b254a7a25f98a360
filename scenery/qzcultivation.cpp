/*
 * Validates and saves a cultivation. RemoveFaultyData runs one generic in-place compaction over
 * each record list, logging a line for every record it drops. SaveCultivation runs that validation
 * first and then passes the root record, paired with its descriptor, to either the text writer or
 * the binary writer. HasContent tells whether any list or the packed plants hold data, and
 * SetLightcGroupList replaces the light groups with a copy.
 */
#include "scenery/qzcultivation.h"

#include <cmath>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "property/qz2file.h"

namespace {

bool IsFinite(const qzvector2d& v)
{
    // std::isfinite is false for NaN and for either infinity.
    return std::isfinite(v.x) && std::isfinite(v.y);
}
bool IsFinite(const qzvector3d& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool IsFinite(const qzvector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Drops the records `faulty` picks, reporting each, and keeps the others in
// their order.
template <typename R, typename Faulty, typename Report>
void RemoveFaultyRecords(vecn<R>& list, Faulty faulty, Report report)
{
    // For [A, bad, B]: A stays at 0 (kept 1), bad is reported, B moves to index 1 (kept 2), and
    // the tail loop then removes the one slot left over.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < list.Count(); ++i) {
        if (faulty(list[i])) {
            report(list[i]);
            continue;
        }
        // Skipping i == kept avoids moving a record onto itself.
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    // The slots from kept on hold only moved-from or faulty records, so they are removed from the
    // back.
    while (list.Count() > kept)
        list.RemoveLast();
}

void ReportFaulty(const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(true, kTagCultivation, format, args);
}

// The line of a record reported by its position and direction.
template <typename R>
void ReportPositionAndDirection(const qzhashedname& format, const R& record, const float& direction)
{
    qzlogargs args;
    // The args hold pointers: three doubles from position.x on, and the direction. Taking
    // direction by reference keeps that pointer on the record's own field for the whole call.
    args.AddVector(&record.position.x, 3).AddFloat(&direction);
    ReportFaulty(format, args);
}

// Generic objects and buildings: the fourth component of size_dir is their
// direction.
template <typename R>
void RemoveFaultySized(vecn<R>& list, const qzhashedname& format)
{
    RemoveFaultyRecords(
        list, [](const R& r) { return !IsFinite(r.position) || std::isnan(r.size_dir.w); },
        [&format](const R& r) { ReportPositionAndDirection(format, r, r.size_dir.w); });
}

}  // namespace

void cultivation::RemoveFaultyData()
{
    RemoveFaultyRecords(
        plant_list, [](const plant& p) { return !IsFinite(p.position); },
        [](const plant& p) {
            qzlogargs args;
            args.AddChars(p.group.Data(), p.group.Length())
                .AddChars(p.species.Data(), p.species.Length())
                .AddVector(&p.position.x, 2);
            ReportFaulty("(plant has faulty data:  group=%s  species=%f  pos=%f)\n", args);
        });
    RemoveFaultyRecords(
        light_list,
        [](const light& l) { return !IsFinite(l.position) || !IsFinite(l.direction1) || !IsFinite(l.direction2); },
        [](const light& l) {
            qzlogargs args;
            args.AddVector(&l.position.x, 3);
            ReportFaulty("(light has faulty data:  pos=%f)\n", args);
        });
    RemoveFaultyRecords(
        airport_light_list, [](const airport_light& a) { return !IsFinite(a.position) || std::isnan(a.orientation); },
        [](const airport_light& a) {
            qzlogargs args;
            args.AddVector(&a.position.x, 3);
            ReportFaulty("(airport light has faulty data:  pos=%f)\n", args);
        });
    RemoveFaultySized(generic_object_list, "(generic object has faulty data:  pos=%f  dir=%f)\n");
    RemoveFaultySized(building_shaped_list, "(building shaped has faulty data:  pos=%f  dir=%f)\n");
    RemoveFaultySized(building_complex_list, "(building complex has faulty data:  pos=%f  dir=%f)\n");
    RemoveFaultyRecords(
        xref_list, [](const xref& x) { return !IsFinite(x.position) || std::isnan(x.direction); },
        [](const xref& x) { ReportPositionAndDirection("(xref has faulty data:  pos=%f  dir=%f)\n", x, x.direction); });
}

void cultivation::SetLightcGroupList(const vecn<lightc_group>& groups)
{
    // Assignment ignores the list itself and copies into a block of exactly
    // the new count when the old one is short.
    lightc_group_list = groups;
}

bool cultivation::HasContent() const
{
    // Only num_plants counts for the packed plants, so cells alone with num_plants 0 count as
    // empty; coordinate_system and buildings_texture_folder are not looked at.
    return !plant_list.IsEmpty() || !light_list.IsEmpty() || !lightc_group_list.IsEmpty() ||
           !airport_light_list.IsEmpty() || !generic_object_list.IsEmpty() || !power_lines.IsEmpty() ||
           !building_shaped_list.IsEmpty() || !building_complex_list.IsEmpty() || !xref_list.IsEmpty() ||
           plant_collection_list.num_plants != 0;
}

bool SaveCultivation(cultivation& record, const qzpath& path, bool as_text)
{
    // Validation changes the caller's record, so faulty records are gone from it even when writing
    // fails.
    record.RemoveFaultyData();
    // The pair holds the record's address, so the record has to stay alive until the save returns.
    const qzproperty_pair root{&cultivation::GetTypeDescriptor(), &record};
    if (as_text)
        return qz2file::SaveText(path, root);
    qz2file file;
    return file.SaveBinary(path, root, 1, qzstring8u());
}
