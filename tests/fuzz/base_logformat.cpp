// Fuzz target for the message log's formatter: any format text with any mix
// of integer and text slots (text slots point into the input with in-range
// lengths) is formatted and written without reading past the format, the
// slots or the texts, and without writing past any buffer. Conversions the
// runtime's formatter would take as its own ("%n", "*", length modifiers)
// never reach it.
#include "base/qzlog.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        // No console echo (LogInit is never called) and no file to grow.
        LogSetFilePath("/dev/null");
        LogSetShowTag(false);
        LogSetTextColumn(16);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    size_t pos = 0;
    const unsigned slots = data[pos++] % (qzlogargs::kMaxSlots + 2);
    // The text the text slots point into: a copy, so its end is exact.
    const std::string text(reinterpret_cast<const char*>(data), size);
    qzlogargs args;
    for (unsigned i = 0; i < slots && pos < size; ++i) {
        const uint8_t kind = data[pos++];
        const uint64_t value = pos < size ? data[pos] * 0x0101010101010101ull : 0;
        switch (kind % 6) {
            case 0:
                args.AddInt(static_cast<int64_t>(value));
                break;
            case 1:
                args.AddUInt(value);
                break;
            case 2:
                args.AddBool(value & 1);
                break;
            case 3:
                args.AddChars(text.data() + pos, static_cast<uint32_t>((size - pos) % 40));
                break;
            case 4:
                args.AddBytes(text.data(), size % 50);
                break;
            default:
                args.AddText(static_cast<const char*>(nullptr));
                break;
        }
    }
    // The format is a copy without a NUL after it, so a read past its
    // length is caught.
    const std::string format(text, pos);
    const qzhashedname name(format.data(), static_cast<uint32_t>(format.size()));
    LogMessage((size & 1) != 0, "dummy", name, args);
    LogMessage(false, "dummy", "\n");
    return 0;
}
