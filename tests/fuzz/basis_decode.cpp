// Guarantees: any byte string that passes ReadContainer can be handed to the
// ETC1S reader and the UASTC block decoder without a crash, a read outside
// the input or a write outside the pixel buffers; bad codebooks, tables,
// runs and indices come back as error codes.
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/uastc_block.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    // Mend both CRCs first so that mutations reach the decoders instead of
    // stopping at the checksum.
    std::vector<uint8_t> file(input, input + size);
    if (size > qzbasis::kHeaderSize) {
        const uint32_t data_size = qzbasis::ReadLe(file.data() + qzbasis::kOffDataSize, 4);
        if (uint64_t(data_size) + qzbasis::kHeaderSize <= size)
            qzbasis::WriteLe(file.data() + qzbasis::kOffDataCrc,
                             qzbasis::Crc16(file.data() + qzbasis::kHeaderSize, data_size), 2);
        qzbasis::WriteLe(
            file.data() + qzbasis::kOffHeaderCrc,
            qzbasis::Crc16(file.data() + qzbasis::kHeaderCrcStart, qzbasis::kHeaderSize - qzbasis::kHeaderCrcStart), 2);
    }
    const uint8_t* data = file.data();
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(data, size, info) != qzbasis::kOk)
        return 0;
    // Keep the pixel buffers small: the format allows 16384 x 16384 slices.
    constexpr uint64_t kMaxPixels = 1u << 20;
    for (const auto& s : info.slices)
        if (uint64_t(s.width) * s.height > kMaxPixels)
            return 0;
    if (info.tex_format == qzbasis::kTexFormatEtc1s) {
        std::vector<uint8_t> rgba;
        for (const auto& s : info.slices)
            (void)qzbasis::DecodeEtc1sFile(file, info, s.level_index, rgba);
    } else if (info.tex_format == qzbasis::kTexFormatUastc4x4) {
        uint8_t px[64];
        for (const auto& s : info.slices)
            for (uint64_t b = 0; b < uint64_t(s.blocks_x) * s.blocks_y; ++b)
                (void)qzbasis::DecodeUastcBlockBytes(data + s.file_offset + b * 16, px);
    }
    return 0;
}
