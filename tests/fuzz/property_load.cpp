// Property files from arbitrary bytes: LoadFromMemory (text, plain binary and
// compressed forms, with and without a cipher key) ends without reading or
// writing outside its buffers, looping, recursing without bound or
// allocating beyond a fixed multiple of the input; a failed load leaves the
// root record as it was, and a loaded record writes a binary file that loads
// back to the same bytes.
#include <cstdint>

#include "base/qzlog.h"
#include "property/qz2file.h"
#include "tests/fuzz/fuzz_property_roundtrip.h"
#include "tests/property/kitchen_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        LogSetFilePath("/dev/null");
        return true;
    }();
    (void)quiet;
    vecn<uint8_t> input;
    input.Append(data, size);
    qzfuzz::LoadAndRoundTrip<qzkitchen_sink>(input);
    return 0;
}
