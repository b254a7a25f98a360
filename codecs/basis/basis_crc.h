#pragma once
// CRC-16 of the .basis container: polynomial 0x1021, most significant bit
// first, initial value 0xFFFF, final XOR 0xFFFF ("123456789" gives 0xD64E).
#include <cstddef>
#include <cstdint>

namespace qzbasis {

uint16_t Crc16(const uint8_t* data, size_t size);

}  // namespace qzbasis
