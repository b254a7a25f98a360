// Guarantees: for any bytes, taken as 8-bit text and (two bytes a unit) as
// 16-bit text, the tokenizer, every number reader, the number writers and
// every path operation return without crashing, reading or writing outside
// the strings, or looping; the 8-bit cursor readers always make progress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/numtext.h"
#include "base/qzstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzstring8u bytes;
    for (size_t i = 0; i < size; ++i)
        bytes.Push(static_cast<char>(data[i]));
    qzstring wide;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide.Push(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    const qzstringlist tokens = Tokenize(wide);
    for (const qzstring8u& t : tokens) {
        uint64_t cursor = 0;
        (void)t.ParseFloat(cursor);
        (void)t.ToDouble();
    }
    (void)Tokenize(qzstring(bytes));

    // Every cursor read moves forward or leaves the cursor at or past the end.
    for (int kind = 0; kind < 3; ++kind) {
        uint64_t cursor = 0;
        while (cursor < bytes.Length()) {
            const uint64_t before = cursor;
            if (kind == 0)
                (void)bytes.ParseInt64(cursor);
            if (kind == 1)
                (void)bytes.ParseUInt64(cursor);
            if (kind == 2)
                (void)bytes.ParseFloat(cursor);
            if (cursor <= before)
                std::abort();
        }
    }
    (void)bytes.ToVector3f();
    (void)bytes.ToVector4d();
    (void)bytes.ToUInt32Hex();
    (void)bytes.ToFloat();

    qzstring text;
    text.AppendValue(wide.ToMatrix4d());
    text.AppendValue(wide.ToQuaterniond());
    text.AppendValue(wide.ToVector4f());
    text.AppendValue(wide.ToDouble());
    text.AppendInt64(wide.ToInt64());
    text.AppendUInt64(wide.ToUInt64());

    qzpath path(wide);
    (void)path.GetNormalized();
    (void)path.GetFolder();
    (void)path.GetFileName8u();
    (void)path.GetExtension();
    (void)path.FindNoCase("a/B");
    (void)path.Compare(qzpath(bytes));
    path.ReplaceExtension("ttx");

    qzstring replaced(bytes);
    replaced.ReplaceAll(qzstring("a"), qzstring("aa"));
    vecn<uint8_t> utf8;
    (void)wide.ToUtf8(utf8);
    return 0;
}
