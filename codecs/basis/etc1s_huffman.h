#pragma once
// Canonical Huffman codes of the ETC1S sections: building length-limited
// codes from symbol counts, serialising a table through the 21-symbol
// code-length alphabet, and the matching reader and decoder.
#include "codecs/basis/basis_bits.h"

#include <cstdint>
#include <vector>

namespace qzbasis {

struct huffman_code {
    std::vector<uint8_t> lengths;  // per symbol, 0 = unused
    std::vector<uint16_t> codes;   // canonical code per used symbol
};

// Code lengths (at most `limit` bits) for the counts; a table with one used
// symbol (or none: symbol 0 is then taken) gets length 1. The code is
// complete whenever two or more symbols are used.
void BuildHuffman(const std::vector<uint32_t>& counts, uint32_t limit, huffman_code& out);

// Assigns canonical codes to out.lengths. False when the lengths do not form
// a complete prefix code (a single used symbol of length 1 is accepted).
bool AssignCanonicalCodes(huffman_code& out);

// Writes the table in the container's serialised form.
void WriteHuffmanTable(bitwriter& bw, const huffman_code& code);

// Writes one symbol (most significant code bit first).
inline void PutSymbol(bitwriter& bw, const huffman_code& code, uint32_t sym)
{
    bw.PutCode(code.codes[sym], code.lengths[sym]);
}

// Table-less canonical decoder.
class huffman_decoder {
 public:
    // False for lengths over 16 or an incomplete code (one symbol is fine).
    bool Init(const std::vector<uint8_t>& lengths);
    // The next symbol, or -1 when no code matches.
    int Decode(bitreader& br) const;
    uint32_t SymbolCount() const { return static_cast<uint32_t>(count_); }

 private:
    uint32_t first_[18] = {};
    uint32_t num_[18] = {};
    uint32_t offset_[18] = {};
    std::vector<uint16_t> sorted_;
    size_t count_ = 0;
};

// Reads a serialised table. Returns false on any malformed table (bad
// lengths, overlong runs, incomplete codes) and for an empty table.
bool ReadHuffmanTable(bitreader& br, huffman_decoder& out);

// Variable-length integer in chunks of k data bits plus a continuation bit.
void PutVlc(bitwriter& bw, uint32_t value, uint32_t k);
// Reads one; false when it exceeds 32 bits.
bool GetVlc(bitreader& br, uint32_t k, uint32_t& value);

}  // namespace qzbasis
