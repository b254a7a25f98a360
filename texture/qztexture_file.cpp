/*
 * Saves texture values to property files, reads them back from a file or from memory, and loads
 * shared textures through the registry. A save refuses a value without data. Both read paths
 * require the qztexturevalue root type and end in FinishTextureRead, which rejects a size that is
 * not positive, records the path and turns names into codes. LoadTexture resolves the path,
 * returns a registered texture unless force_new is set, and otherwise registers a new value and
 * reads it while holding that value's lock, so a concurrent lookup of the same path waits for the
 * read.
 */
#include "texture/qztexture_file.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "property/qz2file.h"
#include "property/qzbinaryvalue.h"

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
    if (!texture) {
        // A texture handle that holds no value is logged under the same message as an empty value.
        LogPath("(unable to save texture '%s', no memory block exists)\n", path);
        return false;
    }
    return SaveTextureValue(*texture, path, mode);
}

bool SaveTextureValue(const qztexturevalue& value, const qzpath& path, uint8_t mode)
{
    if (value.data.IsEmpty()) {
        LogPath("(unable to save texture '%s', no memory block exists)\n", path);
        return false;
    }
    qz2file file;
    // The property layer takes a mutable record; saving only reads it.
    return file.SaveBinary(path,
                           qzproperty_pair{&qztexturevalue::GetTypeDescriptor(), const_cast<qztexturevalue*>(&value)},
                           mode, qzstring8u());
}

namespace {

// A parsed file is a texture once it gives a size.
bool FinishTextureRead(bool read, qztexturevalue& value, const qzpath& path)
{
    // On failure file_name is not set and the names are not parsed, so the codes keep what they
    // held before the read.
    if (!read || value.width <= 0 || value.height <= 0) {
        LogPath("(failed to load texture '%s')\n", path);
        return false;
    }
    // Set before ParseTypeNames so that an unknown-name message names this file.
    value.file_name = path;
    value.ParseTypeNames();
    return true;
}

}  // namespace

bool ReadTextureFile(qztexturevalue& value, const qzpath& path)
{
    qz2file file;
    file.root_type_required = true;
    const bool read = file.LoadFile(path, qzproperty_pair{&qztexturevalue::GetTypeDescriptor(), &value}, qzstring8u());
    return FinishTextureRead(read, value, path);
}

bool ReadTextureBytes(qztexturevalue& value, const vecn<uint8_t>& bytes, const qzpath& path)
{
    qz2file file;
    file.root_type_required = true;
    const bool read =
        file.LoadFromMemory(bytes, path, qzproperty_pair{&qztexturevalue::GetTypeDescriptor(), &value}, qzstring8u());
    return FinishTextureRead(read, value, path);
}

bool LooksLikeTextureFile(const uint8_t* bytes, uint64_t size)
{
    namespace f = qz2file_format;
    static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    // Text files may start with a UTF-8 byte order mark. Binary files match either the compressed
    // chunk id, or this type's id followed by the root hash in the next 8 bytes.
    const uint64_t skip = size >= 3 && std::memcmp(bytes, kByteOrderMark, 3) == 0 ? 3 : 0;
    if (size - skip >= f::kTextMagicSize && std::memcmp(bytes + skip, f::kTextMagic, f::kTextMagicSize) == 0)
        return true;
    if (size < f::kChunkHeaderSize)
        return false;
    const uint64_t type_id = qzbinary::LoadU64(bytes);
    return type_id == f::kCompressedTypeId ||
           (type_id == qztexturevalue::GetTypeDescriptor().TypeId() && qzbinary::LoadU64(bytes + 8) == f::kRootHash);
}

qztexture_load_options qztexture_load_options::ForResave()
{
    qztexture_load_options options;
    // Same as the texture converter's load option; force_new makes sure a fresh value is read
    // rather than a registered one.
    options.load_option = 1;
    options.clamp_s = 1;
    options.clamp_t = 1;
    options.mipmaps = false;
    options.force_new = true;
    options.anisotropy = 0.0f;
    return options;
}

qztexture LoadTexture(const qzpath& request, const qztexture_load_options& options)
{
    qzpath resolved;
    if (!FindTextureFile(request.GetNormalized(), resolved)) {
        // Only logged when report_missing is set and the lookup gave a path.
        if (options.report_missing && !resolved.IsEmpty())
            LogPath("failed to load texture '%s'\n", request);
        return qztexture();
    }

    // Held across the lookup and the registration, so two loads of one path cannot both miss and
    // register.
    std::unique_lock<std::mutex> registry_lock(GetTextureRegistryLock());
    if (!options.force_new) {
        if (qztexture_registry_entry* entry = FindTextureEntry(resolved)) {
            // May give an empty handle, which is returned as it is.
            qztexture found = entry->texture.Lock();
            if (found) {
                // Wait for a read of this texture that is still running.
                std::lock_guard<std::mutex> wait(found->lock);
            }
            return found;
        }
    }

    qztexture texture =
        qztexture::Make(qztexturevalue(options.load_option, options.clamp_s, options.clamp_t, options.uv_scale,
                                       options.mipmaps, options.anisotropy, resolved));
    RegisterTexture(texture);
    // Taken before the registry lock is let go, so that a lookup of the same
    // path cannot get in ahead of the read and see the value unread.
    std::unique_lock<std::mutex> value_lock(texture->lock);
    registry_lock.unlock();

    // Only a "ttx" extension, in any case, is read; every other extension ends in the failure
    // message below.
    qzstring8u extension = resolved.GetExtension();
    extension.ToLower();
    if (extension == "ttx" && ReadTextureFile(*texture, resolved))
        return texture;

    qzlogargs args;
    args.AddPath(resolved).AddInt(-1);
    LogMessage(true, kTagModel, "failed to load texture '%s' (%d)\n", args);
    // Unlocked before the handle is released, because a std::mutex must not be destroyed while
    // held and the release may drop the last handle.
    value_lock.unlock();
    texture.Release();
    return qztexture();
}
