#include "texture/qztexture_file.h"

#include <mutex>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "property/qz2file.h"

namespace {

void LogPath(const qzhashedname& format, const qzpath& path)
{
    qzlogargs args;
    args.AddPath(path);
    LogMessage(true, kTagModel, format, args);
}

}  // namespace

bool SaveTexture(const qztexture& texture, const qzpath& path, uint8_t mode)
{
    if (!texture || texture->data.IsEmpty()) {
        LogPath("(unable to save texture '%s', no memory block exists)\n", path);
        return false;
    }
    qz2file file;
    return file.SaveBinary(path, qzproperty_pair{&qztexturevalue::GetTypeDescriptor(), texture.Get()}, mode,
                           qzstring8u());
}

bool ReadTextureFile(qztexturevalue& value, const qzpath& path)
{
    qz2file file;
    const bool read = file.LoadFile(path, qzproperty_pair{&qztexturevalue::GetTypeDescriptor(), &value}, qzstring8u());
    if (!read || value.width <= 0 || value.height <= 0) {
        LogPath("(failed to load texture '%s')\n", path);
        return false;
    }
    value.file_name = path;
    value.ParseTypeNames();
    return true;
}

qztexture LoadTexture(const qzpath& request, int32_t load_option, int32_t clamp_s, int32_t clamp_t, float uv_scale,
                      bool mipmaps, bool force_new, bool report_missing, float anisotropy)
{
    qzpath resolved;
    if (!FindTextureFile(request.GetNormalized(), resolved)) {
        if (report_missing && !resolved.IsEmpty())
            LogPath("failed to load texture '%s'\n", request);
        return qztexture();
    }

    std::unique_lock<std::mutex> registry_lock(GetTextureRegistryLock());
    if (!force_new) {
        if (qztexture_registry_entry* entry = FindTextureEntry(resolved)) {
            qztexture found = entry->texture.Lock();
            if (found) {
                // Wait for a read of this texture that is still running.
                std::lock_guard<std::mutex> wait(found->lock);
            }
            return found;
        }
    }

    qztexture texture =
        qztexture::Make(qztexturevalue(load_option, clamp_s, clamp_t, uv_scale, mipmaps, anisotropy, resolved));
    RegisterTexture(texture);
    // Taken before the registry lock is let go, so that a lookup of the same
    // path cannot get in ahead of the read and see the value unread.
    std::unique_lock<std::mutex> value_lock(texture->lock);
    registry_lock.unlock();

    qzstring8u extension = resolved.GetExtension();
    extension.ToLower();
    if (extension == "ttx" && ReadTextureFile(*texture, resolved))
        return texture;

    qzlogargs args;
    args.AddPath(resolved).AddInt(-1);
    LogMessage(true, kTagModel, "failed to load texture '%s' (%d)\n", args);
    value_lock.unlock();
    texture.Release();
    return qztexture();
}
