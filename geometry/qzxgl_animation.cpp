/*
 * Loads and saves animation records through the property-file reader and writers, handing them the
 * record's type descriptor as the root. Loading tries the bundle before the disk and lower-cases
 * names only after a successful read; saving writes each requested file independently.
 */
#include "geometry/qzxgl_animation.h"

#include "property/qz2file.h"

namespace {

// Compressed form of the saved files: LZHAM.
constexpr int kCompressLzham = 1;

qzproperty_pair Root(const qzxgl_animation& animation)
{
    // The writers only read the object.
    return {&qzxgl_animation::GetTypeDescriptor(), const_cast<qzxgl_animation*>(&animation)};
}

// Geometry names match the lower-cased names of the geometry files.
void LowerGeometryNames(qzxgl_animation& animation)
{
    for (qzxgl_animation_sequence& sequence : animation.sequence_list) {
        sequence.geometry_name.ToLower();
        for (qzstring8u& name : sequence.geometry_name_list)
            name.ToLower();
    }
}

}  // namespace

bool LoadAnimationFile(qzxgl_animation& animation, const qzpath& path, const qzsysfile_bundle* bundle)
{
    bool loaded = false;
    if (bundle != nullptr) {
        // The bundle is searched by the file name alone; the path's folders play no part in the
        // lookup.
        const qzpath name(path.GetFileName8u());
        if (const qzsysfile_bundle_file* entry = qzsysfile_bundle::FindFile(*bundle, name)) {
            qz2file file;
            file.root_type_required = true;
            loaded = file.LoadFromMemory(entry->data, name, Root(animation), qzstring8u());
        }
    }
    // Reached when there is no bundle, no matching entry, or the entry failed to parse; a fresh
    // reader is set up for the disk attempt.
    if (!loaded) {
        qz2file file;
        file.root_type_required = true;
        loaded = file.LoadFile(path, Root(animation), qzstring8u());
    }
    if (loaded)
        LowerGeometryNames(animation);
    return loaded;
}

bool SaveAnimationFile(const qzxgl_animation& animation, const qzpath& binary_path, const qzpath& text_path)
{
    bool written = true;
    if (!binary_path.IsEmpty()) {
        vecn<uint8_t> payload;
        qz2file::WriteBinaryObject(payload, Root(animation));
        written = qz2file::SaveCompressed(binary_path, payload, kCompressLzham, qzstring8u()) && written;
    }
    // The save is on the left of `&&`, so the text file is still written when the binary write
    // already failed.
    if (!text_path.IsEmpty())
        written = qz2file::SaveText(text_path, Root(animation)) && written;
    return written;
}
