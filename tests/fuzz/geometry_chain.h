#pragma once
// The steps a converted scene goes through after its import, run by the
// geometry fuzz targets on whatever the import made of their bytes: the
// scene is saved as a ".qzb" file and loaded back.
#include <string>

#include "base/qzreport.h"
#include "geometry/qzxgl_file.h"
#include "geometry/qzxgl_validate.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace qzfuzz {

inline void RunGeometryChain(const qzconversion_context& context, qzxglscene& scene)
{
    // Every later step trusts the patch rules.
    DropInvalidPatches(context, scene, qzpath("fuzz"));
    const std::string path = WriteScratchFile(nullptr, 0, ".qzb");
    if (path.empty())
        return;
    const qzpath qzb(path.c_str());
    // The plain binary form: the reload is what is under test, not the
    // compressor, which would slow every run down.
    if (!SaveGeometryFile(qzb, scene, 0, false))
        return;
    qzxglscene reloaded;
    LoadGeometryFile(context, qzb, reloaded);
}

}  // namespace qzfuzz
