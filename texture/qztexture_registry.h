#pragma once
// Shared textures and the process-wide texture registry.
//
// A qztexture is a reference-counted handle to one qztexturevalue that
// lives, with its counts, in a single allocation. The registry lists every
// texture alive under a key (the path it was loaded from or the lower-cased
// name it was created under), so that a file referenced by many materials
// is read once, and a texture leaves the list when its last handle goes.
//
// Locking: the registry lock guards the list and every lookup; a value's
// own lock is held while a file is read into it. The order is always the
// registry lock first, then a value's lock. Dropping the last handle of a
// texture happens under the registry lock, so a lookup never finds an entry
// whose texture is gone and two threads releasing the same texture never
// leave an entry behind.
//
// Code that builds a texture by hand: construct the value completely
// (codes, names, file name), lock GetTextureRegistryLock(), make the handle
// with qztexture::Make, RegisterTexture it, unlock; then drop handles only
// by Release or destruction.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "texture/qztexture.h"

struct qztexture_block;

class qztexture {
 public:
    qztexture() = default;
    qztexture(const qztexture& other);
    qztexture(qztexture&& other) noexcept;
    qztexture& operator=(const qztexture& other);
    qztexture& operator=(qztexture&& other) noexcept;
    ~qztexture() { Release(); }

    // A new shared texture holding `value` (moved in); strong and weak count
    // 1. Not registered: see RegisterTexture.
    static qztexture Make(qztexturevalue&& value);

    // Drops this handle and leaves it empty. When it was the last handle, the
    // texture leaves the registry and the value is destroyed. Thread safe;
    // must not be called while holding the registry lock or a value's lock.
    void Release();

    bool IsEmpty() const { return value_ == nullptr; }
    explicit operator bool() const { return value_ != nullptr; }
    qztexturevalue* Get() const { return value_; }
    qztexturevalue* operator->() const { return value_; }
    qztexturevalue& operator*() const { return *value_; }
    // Handles alive for this texture (0 for an empty handle); for tests.
    int64_t StrongCount() const;

 private:
    friend class qztexture_weak;
    qztexture(qztexture_block* block, qztexturevalue* value) : block_(block), value_(value) {}

    qztexture_block* block_ = nullptr;
    qztexturevalue* value_ = nullptr;
};

// A registry entry's reference: keeps the allocation, not the value.
class qztexture_weak {
 public:
    qztexture_weak() = default;
    explicit qztexture_weak(const qztexture& texture);
    qztexture_weak(qztexture_weak&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    qztexture_weak& operator=(qztexture_weak&& other) noexcept;
    qztexture_weak(const qztexture_weak&) = delete;
    qztexture_weak& operator=(const qztexture_weak&) = delete;
    ~qztexture_weak() { Reset(); }

    // A strong handle, or an empty one when the texture is gone. Call with
    // the registry lock held.
    qztexture Lock() const;
    void Reset();

 private:
    qztexture_block* block_ = nullptr;
};

struct qztexture_registry_entry {
    qztexturevalue* value = nullptr;  // identifies the texture; never read through
    qztexture_weak texture;
    qzpath key;  // the value's file name when it was registered
};

// The registry lock. Held around RegisterTexture and every lookup.
std::mutex& GetTextureRegistryLock();

// Appends an entry for `texture` keyed by its value's current file name and
// returns it (valid until the next change of the registry). The caller holds
// the registry lock. Capacity grows to capacity * 3 / 2 + 4 (4, 10, 19, ...)
// and never shrinks.
qztexture_registry_entry& RegisterTexture(const qztexture& texture);

// The first entry whose key equals `key` exactly (16-bit units,
// case-sensitive), or null. The caller holds the registry lock.
qztexture_registry_entry* FindTextureEntry(const qzpath& key);

// Registry size and capacity (take the lock for a stable answer); for tests
// and diagnostics.
uint64_t GetTextureRegistryCount();
uint64_t GetTextureRegistryCapacity();

// A new registered texture from pixels. The name is lower-cased ('A'..'Z')
// and becomes the file name and key; `pixels`, when given, is copied. The
// level count is 1 with `no_mipmaps`; otherwise 1 + floor(log2(max(width,
// height))), less 2 for the ETC2 types (which may leave 0 or -1: the ETC2
// encoder stops at 4 x 4 blocks). Every call adds an entry, even for a name
// already registered. Never fails.
qztexture CreateTexture(qzstring name, int32_t type, int32_t width, int32_t height, const vecn<uint8_t>* pixels,
                        bool no_mipmaps, int32_t clamp_s, int32_t clamp_t, float anisotropy);

// The level count CreateTexture records.
int32_t CountTextureLevels(int32_t type, int32_t width, int32_t height, bool no_mipmaps);

// Which file stands for a requested texture: the request with its extension
// replaced by "ttx", "bmp", "png", "tif", "tga" in that order, the first
// that exists with at least one byte. A request of 4 units or fewer gives
// false and leaves `found` untouched; otherwise `found` is the request
// again when nothing exists.
bool FindTextureFile(const qzpath& request, qzpath& found);
