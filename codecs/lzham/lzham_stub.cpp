// Temporary: entry points that fail until the codec lands.
#include "codecs/lzham/lzham.h"

namespace qzlzham {

qzlzham_compressor* CompressInit(const qzlzham_compress_params*) noexcept { return nullptr; }
// Reports no input consumed and no output written, through whichever size pointers are non-null,
// then returns failure.
qzlzham_compress_status Compress(qzlzham_compressor*, const uint8_t*, size_t* in_size, uint8_t*,
                                 size_t* out_size, bool) noexcept
{
    if (in_size) *in_size = 0;
    if (out_size) *out_size = 0;
    return COMP_STATUS_FAILED;
}
uint32_t CompressDeinit(qzlzham_compressor*) noexcept { return 1; }
// Returns failure without touching the output vector.
qzlzham_compress_status CompressMemory(const qzlzham_compress_params*, const uint8_t*, size_t,
                                       std::vector<uint8_t>&) noexcept
{
    return COMP_STATUS_FAILED;
}
} // namespace qzlzham
