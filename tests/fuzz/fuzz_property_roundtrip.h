#pragma once
// For fuzz targets of property files: loads arbitrary bytes into a fresh
// record of a registered type in every form, with and without a cipher key,
// and aborts when a failed load changed the record or when a loaded record
// does not survive its own binary form.
#include <cstdint>
#include <cstdlib>

#include "base/vecn.h"
#include "property/qz2file.h"

namespace qzfuzz {

inline vecn<uint8_t> ObjectChunk(qzproperty_pair root)
{
    vecn<uint8_t> bytes;
    qz2file::WriteBinaryObject(bytes, root);
    return bytes;
}

inline bool SameBytes(const vecn<uint8_t>& a, const vecn<uint8_t>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (uint64_t i = 0; i < a.Count(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// The plain binary file of a record: the root chunk around its object chunk.
inline vecn<uint8_t> PlainFile(qzproperty_pair root)
{
    vecn<uint8_t> plain;
    AppendBinary(plain, root.type->TypeId());
    AppendBinary(plain, qz2file_format::kRootHash);
    AppendBinary(plain, 0);
    AppendBinary(plain, 0);
    qz2file::WriteBinaryObject(plain, root);
    for (int i = 0; i < 8; ++i)
        plain[16 + i] = static_cast<uint8_t>(plain.Count() >> (8 * i));
    plain[24] = 32;
    return plain;
}

template <typename R>
void LoadAndRoundTrip(const vecn<uint8_t>& input)
{
    const qzproperty_type& type = R::GetTypeDescriptor();
    // A text holding a value that does not read is refused by one load and
    // read whole by the other, so both reach the reader.
    for (const qzunreadable_values values : {qzunreadable_values::kRefuse, qzunreadable_values::kTake}) {
        for (const char* key : {"", "fuzz key"}) {
            R record;
            const qzproperty_pair root{&type, &record};
            const vecn<uint8_t> before = ObjectChunk(root);
            qz2file file;
            file.unreadable_values = values;
            if (!file.LoadFromMemory(input, qzpath("fuzz.bin"), root, qzstring8u(key))) {
                if (!SameBytes(ObjectChunk(root), before))
                    std::abort();
                continue;
            }
            R again;
            const qzproperty_pair again_root{&type, &again};
            qz2file reader;
            if (!reader.LoadFromMemory(PlainFile(root), qzpath("again.bin"), again_root, qzstring8u()))
                std::abort();
            if (!SameBytes(ObjectChunk(again_root), ObjectChunk(root)))
                std::abort();
        }
    }
}

}  // namespace qzfuzz
