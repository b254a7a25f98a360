#pragma once
// The enciphered form of a binary node document, as the tests write it: a
// 64-byte header {plain size, block size} enciphered with key 1, then the
// compressed document (deflate or LZHAM) enciphered with key 3 and then key
// 2 (deciphering runs key 2, then key 3). Empty when compression fails.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/qzblfi.h"
#include "base/qzcompress.h"
#include "property/qzfile_document.h"

namespace qztest {

inline std::vector<uint8_t> EncipherNodeDocument(const std::vector<uint8_t>& inner, const qzfile_document_keys& keys,
                                                 bool deflate)
{
    vecn<uint8_t> block;
    const bool packed = deflate ? qzcompress::Deflate(inner.data(), inner.size(), block, 3)
                                : qzcompress::CompressLzham(inner.data(), inner.size(), block, 1);
    if (!packed)
        return {};
    qzblfi::EncryptBuffer(block, keys.keys[2]);
    qzblfi::EncryptBuffer(block, keys.keys[1]);
    vecn<uint8_t> header;
    header.Assign(64, 0);
    const uint32_t plain = uint32_t(inner.size()), stored = uint32_t(block.Count());
    std::memcpy(header.Data(), &plain, 4);
    std::memcpy(header.Data() + 4, &stored, 4);
    qzblfi::EncryptBuffer(header, keys.keys[0]);
    std::vector<uint8_t> out(64 + block.Count());
    std::memcpy(out.data(), header.Data(), 64);
    std::memcpy(out.data() + 64, block.Data(), block.Count());
    return out;
}

}  // namespace qztest
