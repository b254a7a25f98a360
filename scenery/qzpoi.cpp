/*
 * Saves a list of points of interest, merges the lists found below a folder into one, and writes
 * the merged list in binary and text form. AppendPoiLists lists the "*.tpi" files and skips those
 * the caller leaves out, either the file itself or any folder between the start folder and it. It
 * refuses special files, loads each remaining file into a local list and appends that to the
 * merged one, trimming a partial append when memory runs out. WriteMergedPois saves the result
 * under the base folder through WriteOrCount, and Root wraps a list as the property pair both
 * writers take.
 */
#include "scenery/qzpoi.h"

#include "base/qzsysfile.h"
#include "property/qz2file.h"

#include <new>

namespace {

qzproperty_pair Root(const qzsimulator_poi_infos& list)
{
    // The writers only read the object.
    return {&qzsimulator_poi_infos::GetTypeDescriptor(), const_cast<qzsimulator_poi_infos*>(&list)};
}

}  // namespace

bool SavePoiInfos(const qzsimulator_poi_infos& list, const qzpath& path, bool text)
{
    if (text)
        return qz2file::SaveText(path, Root(list));
    qz2file file;
    return file.SaveBinary(path, Root(list), 1, qzstring8u());
}

namespace {

// True when a folder between `start` and the file (start itself not
// included) is left out.
bool InLeftOutFolder(const qzpath& start, const qzpath& file, const qzfunction<bool(const qzpath&)>& left_out)
{
    // Scanning starts at the start folder's length, and that folder ends in '/', so its own
    // slashes are never tested. For start "a/" and file "a/b/c/x.tpi", the slashes at 3 and 5 test
    // "a/b/" and "a/b/c/".
    for (uint64_t k = start.Length(); k < file.Length(); ++k) {
        if (file[k] == u'/' && left_out(qzpath(file, 0, k + 1)))
            return true;
    }
    return false;
}

}  // namespace

void AppendPoiLists(const qzpath& folder, qzsimulator_poi_infos& merged,
                    const qzfunction<bool(const qzpath&)>& left_out,
                    const qzfunction<void(const qzpath&, qzpoi_list_failure)>& failed,
                    vecn<qzsysfile::qzlisting_failure>* not_listed)
{
    // Wraps the optional callback so that an empty one is never called.
    const auto fail = [&failed](const qzpath& path, qzpoi_list_failure why) {
        if (failed)
            failed(path, why);
    };
    qzpath start = folder;
    // InLeftOutFolder relies on this trailing slash. An empty folder becomes "/".
    if (start.IsEmpty() || start[start.Length() - 1] != u'/')
        start.Push(u'/');
    vecn<qzpath> files;
    vecn<qzsysfile::qzlisting_failure> unlisted;
    qzsysfile::ListFilesRecursive(start, qzstring("*.tpi"), 4, 0, files, &unlisted);
    for (const qzsysfile::qzlisting_failure& failure : unlisted) {
        // A listing failure inside a left-out folder is dropped, just as that folder's files would
        // be.
        if (not_listed != nullptr &&
            !(left_out && (left_out(failure.folder) || InLeftOutFolder(start, failure.folder, left_out))))
            not_listed->Push(failure);
    }
    for (uint64_t i = 0; i < files.Count(); ++i) {
        if (left_out && (left_out(files[i]) || InLeftOutFolder(start, files[i], left_out)))
            continue;
        // A pipe is never opened: with no writer, that would wait for ever.
        if (qzsysfile::IsSpecialFile(files[i])) {
            fail(files[i], qzpoi_list_failure::kSpecialFile);
            continue;
        }
        // The count before this file lets the catch block trim back exactly what this file
        // appended.
        const uint64_t before = merged.pois.Count();
        try {
            // Loading into a local list keeps a failed load from touching merged.
            qzsimulator_poi_infos loaded;
            qz2file file;
            file.root_type_required = true;
            if (!file.LoadFile(files[i], {&qzsimulator_poi_infos::GetTypeDescriptor(), &loaded}, qzstring8u())) {
                fail(files[i], qzpoi_list_failure::kNotLoaded);
                continue;
            }
            for (uint64_t k = 0; k < loaded.pois.Count(); ++k)
                merged.pois.Push(loaded.pois[k]);
        } catch (const std::bad_alloc&) {
            // What was loaded is released by now; a part of the file is no
            // list of it.
            while (merged.pois.Count() > before)
                merged.pois.RemoveAt(merged.pois.Count() - 1);
            fail(files[i], qzpoi_list_failure::kOutOfMemory);
        }
    }
}

bool WriteMergedPois(const qzsimulator_poi_infos& merged, const qzstring& base, const qzconversion_context& context)
{
    // An empty list writes no files and counts as success.
    if (merged.pois.Count() == 0)
        return true;
    const qzpath folder(base);
    const qzpath binary_path = folder + kMergedPoiListName;
    const qzpath text_path = folder + kMergedPoiTextName;
    const bool binary = WriteOrCount(context, binary_path, [&] { return SavePoiInfos(merged, binary_path, false); });
    const bool text = WriteOrCount(context, text_path, [&] { return qz2file::SaveText(text_path, Root(merged)); });
    // Both results are computed before they are combined, so a failed binary write cannot
    // short-circuit the text write.
    return binary && text;
}
