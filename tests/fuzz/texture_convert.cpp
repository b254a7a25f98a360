// Fuzz target for the re-pack and decode roads of the texture conversion:
// the first byte picks a "ttc" source (re-packed) or a ".dds" source with one
// of two settings (decoded and compressed anew, or saved again), the rest is
// the file. Guarantees: no crash, no read or write outside a buffer, no
// unbounded allocation; a successful re-pack writes a header whose stored
// size matches the bytes after it; every texture taken from the registry
// leaves it again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "texture/qztexture_registry.h"
#include "texture/texture_compress.h"
#include "texture/texture_convert.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/support/conversion_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t road = data[0] % 3;
    const std::string source = qzfuzz::WriteScratchFile(data + 1, size - 1, road == 0 ? "_in.ttc" : "_in.dds");
    if (source.empty())
        return 0;
    const std::string destination = source + (road == 0 ? "_out.ttc" : "_out.ttx");
    qz_config_texture_settings settings;
    settings.type = qzstring8u("ttx_dxt");
    settings.mipmaps = road == 1;  // decode road for single-level files
    settings.dds_remove_alpha = (data[0] & 4) != 0;
    qztest::counted_context run(1);
    const uint64_t registered = GetTextureRegistryCount();
    const bool ok = ConvertTextureFile(qzpath(source.c_str()), qzpath(destination.c_str()), settings, run.context);
    if (GetTextureRegistryCount() != registered)
        std::abort();
    if (ok && road == 0) {
        vecn<uint8_t> out;
        if (qzsysfile::ReadFile(qzpath(destination.c_str()), out) > 0 &&
            (out.Count() < qztexture_compress::kTtcHeaderSize ||
             qztexture_compress::GetHeaderWord(out.Data(), qztexture_compress::kTtcWordStoredSize) !=
                 out.Count() - qztexture_compress::kTtcHeaderSize))
            std::abort();
    }
    qzsysfile::DeleteFile(qzpath(destination.c_str()));
    return 0;
}
