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
#include <cstdlib>

#include "base/qzlog.h"
#include "property/qz2file.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzscenery_place.h"

namespace {

template <typename R>
vecn<uint8_t> ObjectChunk(R& record)
{
    vecn<uint8_t> b;
    qz2file::WriteBinaryObject(b, {&R::GetTypeDescriptor(), &record});
    return b;
}

bool Same(const vecn<uint8_t>& a, const vecn<uint8_t>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (uint64_t i = 0; i < a.Count(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// The plain binary file of a record: root chunk around its object chunk.
template <typename R>
vecn<uint8_t> PlainFile(R& record)
{
    vecn<uint8_t> plain;
    AppendBinary(plain, R::GetTypeDescriptor().TypeId());
    AppendBinary(plain, qz2file_format::kRootHash);
    AppendBinary(plain, 0);
    AppendBinary(plain, 0);
    qz2file::WriteBinaryObject(plain, {&R::GetTypeDescriptor(), &record});
    for (int i = 0; i < 8; ++i)
        plain[16 + i] = static_cast<uint8_t>(plain.Count() >> (8 * i));
    plain[24] = 32;
    return plain;
}

template <typename R>
void LoadAs(const vecn<uint8_t>& input)
{
    const qzproperty_type& type = R::GetTypeDescriptor();
    for (const char* key : {"", "fuzz key"}) {
        R record;
        const vecn<uint8_t> before = ObjectChunk(record);
        qz2file file;
        if (!file.LoadFromMemory(input, qzpath("fuzz.scenery"), {&type, &record}, qzstring8u(key))) {
            if (!Same(ObjectChunk(record), before))
                std::abort();
            continue;
        }
        R again;
        qz2file reader;
        if (!reader.LoadFromMemory(PlainFile(record), qzpath("again.bin"), {&type, &again}, qzstring8u()))
            std::abort();
        if (!Same(ObjectChunk(again), ObjectChunk(record)))
            std::abort();
    }
}

}  // namespace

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
            LoadAs<qzsimulator_scenery_place>(input);
            break;
        case 1:
            LoadAs<qzsimulator_scenery_place_simple>(input);
            break;
        case 2:
            LoadAs<qzlights_config>(input);
            break;
        case 3:
            LoadAs<cultivation>(input);
            break;
        default:
            LoadAs<cultivation_correction>(input);
            break;
    }
    return 0;
}
