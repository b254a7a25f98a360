// Fuzz target for the LZHAM stream encoder.
// Guarantees checked: any input compresses (first byte picks the level and
// dictionary size), the stream decodes with our decoder to exactly the
// input, and compressing again gives the same bytes, also when helper
// threads search the matches (bit 0x20 of the first byte; they take part
// once the input spans more than one block, 4 KiB with the small window).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/lzham/lzham.h"

using namespace qzlzham;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    qzlzham_compress_params cp;
    cp.Init();
    cp.level = static_cast<qzlzham_compress_level>(data[0] % 5);
    cp.dict_size_log2 = (data[0] & 0x80) ? 15 : 21;
    cp.table_update_rate = (data[0] & 0x40) ? 8 : 20;
    const bool helpers = (data[0] & 0x20) != 0;
    ++data;
    --size;
    std::vector<uint8_t> stream, again;
    if (CompressMemory(&cp, data, size, stream) != COMP_STATUS_SUCCESS)
        abort();
    cp.max_helper_threads = helpers ? 2 : 0;
    if (CompressMemory(&cp, data, size, again) != COMP_STATUS_SUCCESS || again != stream)
        abort();
    qzlzham_decompress_params dp;
    dp.Init();
    dp.dict_size_log2 = cp.dict_size_log2;
    dp.table_update_rate = cp.table_update_rate;
    qzlzham_decompressor* dec = DecompressInit(&dp);
    if (!dec)
        abort();
    std::vector<uint8_t> out(size);
    size_t in_size = stream.size(), out_size = out.size();
    const auto status = Decompress(dec, stream.data(), &in_size, out.data(), &out_size, true);
    DecompressDeinit(dec);
    if (status != DECOMP_STATUS_SUCCESS || in_size != stream.size() || out_size != size ||
        (size && std::vector<uint8_t>(data, data + size) != out))
        abort();
    return 0;
}
