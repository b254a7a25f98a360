// ".tgi" exchange files from arbitrary bytes: the import, normal smoothing
// of every geometry with marked faces, the conversion into the runtime model
// and the steps after it end without reading or writing outside their
// buffers, looping or growing without bound.
#include <cstdint>

#include "geometry/qzimpexp_import.h"
#include "geometry/qznormal_smoothing.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/geometry_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qzfuzz::WriteScratchFile(data, size, ".tgi");
    if (path.empty())
        return 0;
    qzconversion_counters counters;
    const qzconversion_context context{&counters, 0, nullptr};
    qzxglscene_impexp exchange = LoadImpexpScene(context, qzpath(path.c_str()));
    for (qzxglgeometry_impexp& geometry : exchange.geometry_list) {
        if (HasMarkedFaces(geometry))
            ProcessNormalSmoothing(geometry, 0.001, true);
    }
    qzxglscene scene;
    exchange.ConvertToScene(scene);
    qzfuzz::RunGeometryChain(context, scene);
    return 0;
}
