// Fuzz target of the property kinds' readers. Guarantees: for every kind of
// the kitchen-sink record, ReadText of any 16-bit text and ReadBinary of any
// byte range neither crash nor read outside the bytes given, allocate only in
// proportion to the input, and leave a record that writes itself back as
// text and binary and reads its own binary form again.
//
// Input: byte 0 picks the property, byte 1 bit 0 picks text (1) or binary
// (0); the rest is the value (for text, pairs of bytes form 16-bit units, so
// units above 255 occur).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/property/kitchen_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();
    const qzproperty& p = *type.Properties()[data[0] % type.Properties().Count()];
    const bool as_text = (data[1] & 1) != 0;
    // A copy of exactly the value bytes, so that a read past them is seen.
    const std::vector<uint8_t> value(data + 2, data + size);

    qzkitchen_sink sink;
    if (as_text) {
        qzstring text;
        for (size_t i = 0; i + 1 < value.size(); i += 2)
            text.Push(static_cast<char16_t>(value[i] | (value[i + 1] << 8)));
        p.ReadText(&sink, text);
    } else {
        p.ReadBinary(value.data(), value.size(), &sink);
    }

    qzstring written;
    p.WriteText(written, &sink);
    vecn<uint8_t> bytes;
    p.WriteBinary(bytes, &sink);
    const std::vector<uint8_t> exact(bytes.Data(), bytes.Data() + bytes.Count());
    qzkitchen_sink again;
    p.ReadBinary(exact.data(), exact.size(), &again);
    for (uint64_t i = 0; i < p.ElementCount(&sink) && i < 4; ++i)
        p.ElementAddress(&sink, i);
    return 0;
}
