// Little-endian appends and the binary string form.
#include "property/qzbinaryvalue.h"

namespace qzbinary {

// If needed exceeds the capacity, the new capacity is capacity*3/2 + kGrowStep, unless needed is
// larger still: from a full capacity of 100 with n = 8, needed is 108 and 150 + kGrowStep is
// reserved.
uint8_t* Extend(vecn<uint8_t>& buffer, uint64_t n)
{
    const uint64_t count = buffer.Count();
    const uint64_t needed = count + n;
    if (needed > buffer.Capacity()) {
        const uint64_t grown = buffer.Capacity() * 3 / 2 + vecn<uint8_t>::kGrowStep;
        buffer.Reserve(grown > needed ? grown : needed);
    }
    // The pointer is taken after Resize, so it points into the storage the bytes will really live
    // in.
    buffer.Resize(needed);
    return buffer.Data() + count;
}

namespace {

// Length word and padding around `length` bytes written by `fill`.
template <typename Fill>
void AppendStringWith(vecn<uint8_t>& buffer, uint64_t length, Fill fill)
{
    // The whole 8-byte length word is written, and then the text padded: a length of 5 gives 5
    // text bytes and 3 zero bytes, and a length of 0 gives nothing after the word.
    AppendLE(buffer, length, kStringLengthBytes);
    const uint64_t padded = PadTo8(length);
    uint8_t* out = Extend(buffer, padded);
    fill(out);
    std::memset(out + length, 0, padded - length);
}

// The text bytes of a binary string at `data`: {first byte, count}.
struct StringBytes {
    const uint8_t* bytes;
    uint64_t count;
    uint64_t consumed;
};

StringBytes LocateString(const uint8_t* data, uint64_t size)
{
    const uint64_t n = ReadLE(data, size, 4);  // the low 32 bits of the length word
    const uint8_t* text = data + kStringLengthBytes;
    // The caller has checked that size is at least kStringLengthBytes, so this cannot wrap around.
    const uint64_t present = size - kStringLengthBytes;
    // The count is cut to the bytes present, then at the first zero: with n = 10 and 6 bytes
    // present the count is 6, and "ab" then a 0 gives 2. memchr is skipped for a count of 0, since
    // text may then sit at the end of the data.
    uint64_t count = n < present ? n : present;
    const void* zero = count == 0 ? nullptr : std::memchr(text, 0, count);
    if (zero != nullptr)
        count = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - text);
    // The bytes consumed come from n, not count, so an early zero or a cut text does not change
    // how far the caller moves on.
    return {text, count, kStringLengthBytes + PadTo8(n)};
}

}  // namespace

void AppendString(vecn<uint8_t>& buffer, const char* bytes, uint64_t length)
{
    AppendStringWith(buffer, length, [&](uint8_t* out) {
        if (length != 0)
            std::memcpy(out, bytes, length);
    });
}

void AppendString(vecn<uint8_t>& buffer, const qzstring& text)
{
    AppendStringWith(buffer, text.Length(), [&](uint8_t* out) {
        for (uint64_t i = 0; i < text.Length(); ++i) {
            const char16_t u = text[i];
            out[i] = u < 256 ? static_cast<uint8_t>(u) : static_cast<uint8_t>('?');
        }
    });
}

uint64_t ReadString(const uint8_t* data, uint64_t size, qzstring8u& target)
{
    if (size < kStringLengthBytes)
        return size;
    const StringBytes s = LocateString(data, size);
    target.Assign(s.count, reinterpret_cast<const char*>(s.bytes));
    return s.consumed;
}

uint64_t ReadString(const uint8_t* data, uint64_t size, qzstring& target)
{
    if (size < kStringLengthBytes)
        return size;
    const StringBytes s = LocateString(data, size);
    target.Assign(s.count, reinterpret_cast<const char*>(s.bytes));
    return s.consumed;
}

}  // namespace qzbinary
