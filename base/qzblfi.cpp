/*
 * Enciphers and deciphers byte buffers in place with a 16-round Feistel block cipher keyed by a
 * string. EncryptBuffer and DecryptBuffer each key a fresh state through KeyFromString and SetKey,
 * then walk the buffer 8 bytes at a time: load two little-endian halves, run EncryptBlock or
 * DecryptBlock, and store them back. SetKey must run before any block call, because it fills the
 * tables that F reads.
 */
#include "base/qzblfi.h"

#include <algorithm>
#include <cstring>

#include "base/qzblfi_tables.h"
#include "base/qzlog.h"

namespace {

constexpr size_t kMaxKeyBytes = 255;  // longer keys are cut, as the cipher allows at most 448 bits anyway

inline uint32_t F(const qzblfi& st, uint32_t x)
{
    // Each byte of x indexes one S-box, high byte first, so every index stays below 256.
    return ((st.s[0][x >> 24] + st.s[1][(x >> 16) & 255]) ^ st.s[2][(x >> 8) & 255]) + st.s[3][x & 255];
}

inline uint32_t LoadLe(const uint8_t* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void StoreLe(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

void KeyFromString(qzblfi& st, const qzstring8u& key)
{
    // An empty key gives length 0, which SetKey treats as no key at all.
    const size_t length = std::min<size_t>(key.Length(), kMaxKeyBytes);
    qzblfi::SetKey(st, reinterpret_cast<const uint8_t*>(key.Data()), length);
}

}  // namespace

void qzblfi::SetKey(qzblfi& st, const uint8_t* key, size_t key_length)
{
    const uint32_t* init = qzblfi_pi_words();
    std::memcpy(st.p, init, sizeof(st.p));
    std::memcpy(st.s, init + 18, sizeof(st.s));
    // This guard keeps the modulo below from dividing by zero, and leaves the tables at their
    // initial words.
    if (key_length > 0) {
        size_t k = 0;
        for (int i = 0; i < 18; ++i) {
            uint32_t word = 0;
            for (int j = 0; j < 4; ++j) {
                // Key bytes fold in big-endian and wrap around. With a 3-byte key abc, the first
                // words are abca and bcab.
                word = (word << 8) | key[k];
                k = (k + 1) % key_length;
            }
            st.p[i] ^= word;
        }
    }
    // One left/right pair runs through all 521 encryptions, so each one uses the entries replaced
    // before it.
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(st, left, right);
        st.p[i] = left;
        st.p[i + 1] = right;
    }
    for (auto& box : st.s)
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(st, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
}

void qzblfi::EncryptBlock(const qzblfi& st, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= st.p[i];
        r ^= F(st, l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= st.p[16];
    l ^= st.p[17];
    left = l;
    right = r;
}

void qzblfi::DecryptBlock(const qzblfi& st, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    // Applies P entries 17 down to 2, then 1 and 0, undoing EncryptBlock's order.
    for (int i = 17; i > 1; --i) {
        l ^= st.p[i];
        r ^= F(st, l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= st.p[1];
    l ^= st.p[0];
    left = l;
    right = r;
}

void qzblfi::EncryptBuffer(vecn<uint8_t>& buffer, const qzstring8u& key)
{
    while (buffer.Count() % 8 != 0)
        buffer.Push(0);
    qzblfi st;
    KeyFromString(st, key);
    uint8_t* data = buffer.Data();
    for (size_t i = 0; i + 8 <= size_t(buffer.Count()); i += 8) {
        uint32_t l = LoadLe(data + i), r = LoadLe(data + i + 4);
        EncryptBlock(st, l, r);
        StoreLe(data + i, l);
        StoreLe(data + i + 4, r);
    }
}

bool qzblfi::DecryptBuffer(uint8_t* data, size_t length, const qzstring8u& key)
{
    // Odd lengths are refused before any keying work is done.
    if (length % 8 != 0) {
        qzlogargs args;
        args.AddUInt(uint32_t(length));
        LogMessage(true, "qzblfi", "(wrong size for dc(%u)\n", args);
        return false;
    }
    qzblfi st;
    KeyFromString(st, key);
    for (size_t i = 0; i < length; i += 8) {
        uint32_t l = LoadLe(data + i), r = LoadLe(data + i + 4);
        DecryptBlock(st, l, r);
        StoreLe(data + i, l);
        StoreLe(data + i + 4, r);
    }
    return true;
}
