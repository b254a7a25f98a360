// Property files from arbitrary bytes: LoadFromMemory (text, plain binary and
// compressed forms, with and without a cipher key) ends without reading or
// writing outside its buffers, looping, recursing without bound or
// allocating beyond a fixed multiple of the input; a failed load leaves the
// root record as it was, and a loaded record writes a binary file that loads
// back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "base/qzlog.h"
#include "property/qz2file.h"
#include "tests/property/kitchen_sink.h"

namespace {

vecn<uint8_t> ObjectChunk(qzkitchen_sink& sink)
{
    vecn<uint8_t> b;
    qz2file::WriteBinaryObject(b, {&qzkitchen_sink::GetTypeDescriptor(), &sink});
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        LogSetFilePath("/dev/null");
        return true;
    }();
    (void)quiet;
    vecn<uint8_t> input;
    input.Append(data, size);
    const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();

    for (const char* key : {"", "fuzz key"}) {
        qzkitchen_sink sink;
        const vecn<uint8_t> before = ObjectChunk(sink);
        qz2file file;
        if (!file.LoadFromMemory(input, qzpath("fuzz.bin"), {&type, &sink}, qzstring8u(key))) {
            if (!Same(ObjectChunk(sink), before))
                std::abort();
            continue;
        }
        // What was loaded survives its own binary form.
        vecn<uint8_t> plain;
        AppendBinary(plain, type.TypeId());
        AppendBinary(plain, qz2file_format::kRootHash);
        AppendBinary(plain, 0);
        AppendBinary(plain, 0);
        qz2file::WriteBinaryObject(plain, {&type, &sink});
        for (int i = 0; i < 8; ++i)
            plain[16 + i] = static_cast<uint8_t>(plain.Count() >> (8 * i));
        plain[24] = 32;
        qzkitchen_sink again;
        qz2file reader;
        if (!reader.LoadFromMemory(plain, qzpath("again.bin"), {&type, &again}, qzstring8u()))
            std::abort();
        if (!Same(ObjectChunk(again), ObjectChunk(sink)))
            std::abort();
    }
    return 0;
}
