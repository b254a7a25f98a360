// The configuration loader from arbitrary bytes, in its three forms: the
// bytes as a file (text, binary or compressed, as their first bytes say),
// as the payload of a compressed file, and as the object chunk of a binary
// file. Every load ends without reading or writing outside its buffers,
// looping or recursing without bound; a configuration that loads survives
// its own binary form unchanged.
#include <cstdint>
#include <cstdlib>

#include "base/qzlog.h"
#include "converter/qzconfig_load.h"
#include "property/qz2file.h"

namespace {

// A binary file around one object chunk of the configuration record.
vecn<uint8_t> BinaryFile(const uint8_t* chunk, uint64_t size)
{
    vecn<uint8_t> file;
    AppendBinary(file, qz_config::GetTypeDescriptor().TypeId());
    AppendBinary(file, qz2file_format::kRootHash);
    AppendBinary(file, qz2file_format::kChunkHeaderSize + size);
    AppendBinary(file, qz2file_format::kChunkHeaderSize);
    file.Append(chunk, size);
    return file;
}

vecn<uint8_t> ObjectChunk(qz_config& config)
{
    vecn<uint8_t> chunk;
    qz2file::WriteBinaryObject(chunk, {&qz_config::GetTypeDescriptor(), &config});
    return chunk;
}

bool Same(const vecn<uint8_t>& a, const vecn<uint8_t>& b)
{
    if (a.Count() != b.Count())
        return false;
    for (uint64_t i = 0; i < a.Count(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

void LoadAndCheck(const vecn<uint8_t>& bytes)
{
    qz_config config;
    if (!LoadConfigBytes(bytes, qzpath("fuzz.qzc"), config))
        return;
    for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
        qz_config_folderpair& pair = config.folder_pairs[k];
        for (uint64_t t = 0; t < pair.texture_settings.Count(); ++t) {
            CompleteTextureType(pair.texture_settings[t], config.texture_base_type);
            (void)IsKnownTextureType(pair.texture_settings[t].type);
        }
        (void)IsKnownFolderType(pair.type);
    }
    const vecn<uint8_t> chunk = ObjectChunk(config);
    qz_config again;
    if (!LoadConfigBytes(BinaryFile(chunk.Data(), chunk.Count()), qzpath("again.qzc"), again))
        std::abort();
    if (!Same(ObjectChunk(again), chunk))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        LogSetFilePath("/dev/null");
        return true;
    }();
    (void)quiet;
    vecn<uint8_t> input;
    input.Append(data, size);
    LoadAndCheck(input);

    vecn<uint8_t> compressed;
    // Deflate: quick to make for every input, read by the same path.
    if (qz2file::MakeCompressed(qzpath("fuzz.qzc"), input, 2, qzstring8u(), compressed))
        LoadAndCheck(compressed);

    LoadAndCheck(BinaryFile(data, size));
    return 0;
}
