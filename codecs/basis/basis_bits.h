#pragma once
// Least-significant-bit-first bit streams, as every .basis bit stream is laid
// out: stream bit k is bit k%8 of byte k/8.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzbasis {

class bitwriter {
 public:
    // Appends the low `count` bits of `value` (count 0..32).
    void Put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            if ((bits_ & 7) == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= static_cast<uint8_t>(1u << (bits_ & 7));
            ++bits_;
        }
    }
    // Appends a Huffman code of `len` bits, most significant bit first.
    void PutCode(uint32_t code, uint32_t len)
    {
        for (uint32_t i = len; i-- > 0;)
            Put((code >> i) & 1, 1);
    }
    uint64_t BitCount() const { return bits_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Reads past the end yield zero bits, as the format defines; Overrun() tells
// whether that happened.
class bitreader {
 public:
    bitreader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Get(uint32_t count)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t byte = pos_ >> 3;
            uint32_t bit = 0;
            if (byte < size_)
                bit = (data_[byte] >> (pos_ & 7)) & 1;
            else
                overrun_ = true;
            v |= bit << i;
            ++pos_;
        }
        return v;
    }
    uint64_t Position() const { return pos_; }
    bool Overrun() const { return overrun_; }

 private:
    const uint8_t* data_;
    size_t size_;
    uint64_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace qzbasis
