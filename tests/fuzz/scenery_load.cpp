// Scenery files from arbitrary bytes. The first byte picks the root record
// (scenery place, simple place, light configuration, cultivation,
// cultivation correction); the rest is handed to LoadFromMemory in every
// form, with and without a cipher key. The load ends without reading or
// writing outside its buffers and allocates no more than the bytes present
// call for (fixed strings, point lists and arrays keep to their capacity;
// lists grow by the elements the file holds); a failed load leaves the
// record as it was, and a loaded record writes a binary file that loads
// back to the same bytes.
#include <cstdint>

#include "base/qzlog.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzscenery_place.h"
#include "tests/fuzz/fuzz_property_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        LogSetFilePath("/dev/null");
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    vecn<uint8_t> input;
    input.Append(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            qzfuzz::LoadAndRoundTrip<qzsimulator_scenery_place>(input);
            break;
        case 1:
            qzfuzz::LoadAndRoundTrip<qzsimulator_scenery_place_simple>(input);
            break;
        case 2:
            qzfuzz::LoadAndRoundTrip<qzlights_config>(input);
            break;
        case 3:
            qzfuzz::LoadAndRoundTrip<cultivation>(input);
            break;
        default:
            qzfuzz::LoadAndRoundTrip<cultivation_correction>(input);
            break;
    }
    return 0;
}
