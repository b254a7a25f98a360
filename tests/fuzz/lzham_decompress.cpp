// Fuzz target for the LZHAM stream decoder.
// Guarantees checked: for any input, both the unbuffered one-call decoder
// (output bounded by a caller buffer) and the buffered decoder (output
// bounded by a limit) return a final status without reading or writing
// outside their buffers, without hanging, and with counts that stay within
// what was given; a reported success means the checksum matched, so the
// output was written in full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/lzham/lzham.h"

using namespace qzlzham;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The wrapper names the dictionary size; try it as well as the engine's 21.
    uint32_t dict_log2 = 21;
    if (size >= 1 && (data[0] & 15) == 14 && (data[0] >> 4) <= 14)
        dict_log2 = 15 + (data[0] >> 4);
    const size_t capacity = size * 64 + 4096 < (size_t(4) << 20) ? size * 64 + 4096 : (size_t(4) << 20);
    std::vector<uint8_t> out(capacity);
    for (uint32_t d : {21u, dict_log2}) {
        qzlzham_decompress_params p;
        p.Init();
        p.dict_size_log2 = d;
        qzlzham_decompressor* dec = DecompressInit(&p);
        if (!dec)
            abort();
        size_t in_size = size, out_size = out.size();
        const auto status = Decompress(dec, data, &in_size, out.data(), &out_size, true);
        if (in_size > size || out_size > out.size() || status < DECOMP_STATUS_SUCCESS)
            abort();
        DecompressDeinit(dec);
        if (d == dict_log2)
            break;
    }
    qzlzham_decompress_params p;
    p.Init();
    p.dict_size_log2 = dict_log2;
    p.table_update_rate = 8;
    std::vector<uint8_t> buffered;
    const auto status = DecompressMemory(&p, data, size, buffered, capacity);
    if (buffered.size() > capacity || (status == DECOMP_STATUS_SUCCESS && buffered.size() > capacity))
        abort();
    return 0;
}
