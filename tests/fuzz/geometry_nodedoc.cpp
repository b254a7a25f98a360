// Node-document geometry from arbitrary bytes, read as a binary, a text and
// an enciphered document (with test keys): the loader, the merge and the
// steps after it end without reading or writing outside their buffers,
// looping or growing without bound.
#include <cstdint>

#include "geometry/qznodedoc_geometry.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/geometry_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("first test key");
    keys.keys[1] = qzstring8u("second test key");
    keys.keys[2] = qzstring8u("third test key");
    qzconversion_counters counters;
    const qzconversion_context context{&counters, 0, nullptr};
    for (const char* suffix : {".tgb", ".tgt", ".tgc"}) {
        const std::string path = qzfuzz::WriteScratchFile(data, size, suffix);
        if (path.empty())
            return 0;
        qzxglscene scene;
        scene.material_list.Emplace();  // so that the merge shifts material ids
        if (LoadQzfileGeometry(context, qzpath(path.c_str()), scene, keys) > 0)
            qzfuzz::RunGeometryChain(context, scene);
    }
    return 0;
}
