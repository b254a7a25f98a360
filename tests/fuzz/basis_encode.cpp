// Guarantees: for any small image (1..24 pixels each way, 1..4 components,
// any pixel values) the UASTC and ETC1S writers succeed and produce a file
// that the container reader accepts and whose every level decodes; the
// process aborts otherwise.
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/uastc_block.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t w = 1 + data[0] % 24, h = 1 + data[1] % 24;
    const uint32_t comps = 1 + (data[2] & 3);
    const bool etc1s = (data[2] & 4) != 0;
    const bool mips = (data[2] & 8) != 0;
    std::vector<uint8_t> px(size_t(w) * h * comps);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = size > 3 ? data[3 + i % (size - 3)] : 0;

    qzbasis::compressor_params p;
    p.Init();
    p.SetMode(etc1s ? qzbasis::basis_mode::kEtc1s : qzbasis::basis_mode::kUastc);
    p.m_mip_gen = mips;
    p.m_pack_uastc_ldr_4x4_flags = (data[2] >> 4) % 5;
    qzbasis::compressor c;
    if (c.Init(p, qzbasis::source_image{px.data(), w, h, comps}) != qzbasis::kOk || c.Process() != qzbasis::kOk)
        std::abort();
    const std::vector<uint8_t>& file = c.GetOutput();
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(file.data(), file.size(), info) != qzbasis::kOk)
        std::abort();
    for (const auto& s : info.slices) {
        if (etc1s) {
            std::vector<uint8_t> rgba;
            if (qzbasis::DecodeEtc1sFile(file, info, s.level_index, rgba) != qzbasis::kOk)
                std::abort();
        } else {
            uint8_t out[64];
            for (uint32_t b = 0; b < s.blocks_x * s.blocks_y; ++b)
                if (!qzbasis::DecodeUastcBlockBytes(file.data() + s.file_offset + b * 16, out))
                    std::abort();
        }
    }
    return 0;
}
