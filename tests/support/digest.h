#pragma once
// What a golden file pins of a file a run wrote: the SHA-1 of its bytes in
// hex and its size, "<hex> <size>"; "unreadable" when it cannot be read.
#include <cstdint>
#include <string>
#include <vector>

#include "base/qzsha1.h"
#include "tests/support/paths.h"

namespace qztest {

inline std::string FileDigest(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, bytes))
        return "unreadable";
    qzsha1 sha;
    sha.Input(bytes.data(), bytes.size());
    uint8_t digest[20];
    sha.GetDigest(digest);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text + " " + std::to_string(bytes.size());
}

}  // namespace qztest
