#include "property/qzsysfile_bundle.h"

const qzsysfile_bundle_file* qzsysfile_bundle::FindFile(const qzsysfile_bundle& bundle, const qzpath& name)
{
    for (const qzsysfile_bundle_file& file : bundle.files) {
        if (file.filename.Length() != name.Length())
            continue;
        bool same = true;
        for (uint64_t i = 0; i < name.Length() && same; ++i) {
            same = static_cast<char16_t>(static_cast<unsigned char>(file.filename[i])) == name[i];
        }
        if (same)
            return &file;
    }
    return nullptr;
}
