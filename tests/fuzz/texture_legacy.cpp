// Fuzz target for the texture file readers: the first byte picks the
// reader (".qzt", ".dds", ".dds" keeping only colour halves, ".ttx"
// through the registry) and the rest is the file. Guarantees: no crash, no
// read or write outside a buffer, no unbounded allocation, and every
// texture a reader returns leaves the registry again when released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "tests/support/conversion_context.h"
#include "texture/qzlegacy_texture.h"
#include "texture/qztexture_file.h"

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string f = "/tmp/texmodel_fuzz_" + std::to_string(getpid());
        qzsysfile::CreateFolderTree(qzpath(f.c_str()));
        LogSetFilePath(f + "/qz.log");
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t reader = data[0] % 4;
    static const char* const kExtensions[] = {"qzt", "dds", "dds", "ttx"};
    const qzpath path((Folder() + "/input." + kExtensions[reader]).c_str());
    vecn<uint8_t> file;
    file.Append(data + 1, size - 1);
    if (!qzsysfile::WriteFile(path, file))
        return 0;

    qztest::counted_context run(1);
    const uint64_t before = GetTextureRegistryCount();
    qztexture texture;
    qz_config_texture_settings settings;
    settings.dds_remove_alpha = reader == 2;
    switch (reader) {
        case 0:
            texture = LoadLegacyTexture(path, run.context);
            break;
        case 1:
        case 2: {
            // Every refusal says why; a texture has no refusal.
            qzdds_read read;
            texture = LoadDdsTexture(path, settings, &read);
            if (texture.IsEmpty() == read.refusal.empty())
                std::abort();
            break;
        }
        default:
            texture = LoadTexture(path, qztexture_load_options::ForResave());
            break;
    }
    if (texture && texture->data.Count() > (uint64_t{1} << 31))
        std::abort();
    texture.Release();
    if (GetTextureRegistryCount() != before)
        std::abort();
    return 0;
}
