#include "texture/qztexture_registry.h"

#include <new>
#include <string_view>
#include <utility>

#include "base/qzreport.h"
#include "base/qzsysfile.h"

// The count block and the value share one allocation. `strong` counts
// handles; `weak` counts registry entries plus one for all handles together,
// so the allocation outlives the value while an entry still points at it.
struct qztexture_block {
    std::atomic<int64_t> strong{1};
    std::atomic<int64_t> weak{1};
    std::optional<qztexturevalue> value;
};

namespace {

void DropWeak(qztexture_block* block)
{
    if (block->weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete block;
}

// Called when the strong count has reached 0.
void DestroyValue(qztexture_block* block)
{
    block->value.reset();
    DropWeak(block);
}

class registry {
 public:
    ~registry()
    {
        // Whatever is still registered at exit: drop the entries' references.
        entries_.Clear();
    }

    std::mutex lock;

    qztexture_registry_entry& Append(const qztexture& texture)
    {
        if (entries_.Count() == entries_.Capacity())
            entries_.Reserve(entries_.Capacity() * 3 / 2 + 4);
        qztexture_registry_entry& entry = entries_.Emplace();
        entry.value = texture.Get();
        entry.texture = qztexture_weak(texture);
        if (texture)
            entry.key = texture->file_name;
        return entry;
    }

    qztexture_registry_entry* FindByValue(const qztexturevalue* value)
    {
        for (qztexture_registry_entry& entry : entries_) {
            if (entry.value == value)
                return &entry;
        }
        return nullptr;
    }

    qztexture_registry_entry* FindByKey(const qzpath& key)
    {
        for (qztexture_registry_entry& entry : entries_) {
            if (entry.key == key)
                return &entry;
        }
        return nullptr;
    }

    // Unordered removal: the last entry fills the hole.
    void Remove(qztexture_registry_entry* entry)
    {
        qztexture_registry_entry& last = entries_.Back();
        if (entry != &last)
            std::swap(*entry, last);
        entries_.RemoveLast();
    }

    uint64_t Count() const { return entries_.Count(); }
    uint64_t Capacity() const { return entries_.Capacity(); }

 private:
    vecn<qztexture_registry_entry> entries_;
};

registry& Registry()
{
    static registry instance;
    return instance;
}

}  // namespace

qztexture_registry_entry* FindTextureEntry(const qzpath& key)
{
    return Registry().FindByKey(key);
}

qztexture::qztexture(const qztexture& other) : block_(other.block_), value_(other.value_)
{
    if (block_ != nullptr)
        block_->strong.fetch_add(1, std::memory_order_relaxed);
}

qztexture::qztexture(qztexture&& other) noexcept : block_(other.block_), value_(other.value_)
{
    other.block_ = nullptr;
    other.value_ = nullptr;
}

qztexture& qztexture::operator=(const qztexture& other)
{
    if (this == &other || block_ == other.block_)
        return *this;
    qztexture copy(other);
    Release();
    std::swap(block_, copy.block_);
    std::swap(value_, copy.value_);
    return *this;
}

qztexture& qztexture::operator=(qztexture&& other) noexcept
{
    if (this == &other)
        return *this;
    Release();
    std::swap(block_, other.block_);
    std::swap(value_, other.value_);
    return *this;
}

qztexture qztexture::Make(qztexturevalue&& value)
{
    auto* block = new qztexture_block;
    block->value.emplace(std::move(value));
    return qztexture(block, &*block->value);
}

int64_t qztexture::StrongCount() const
{
    return block_ != nullptr ? block_->strong.load(std::memory_order_acquire) : 0;
}

void qztexture::Release()
{
    qztexture_block* block = block_;
    if (block == nullptr)
        return;
    block_ = nullptr;
    value_ = nullptr;

    // Not the last handle: drop it without the lock. Only the holder of the
    // last handle can copy it and lookups raise the count under the registry
    // lock, so once the count is 1 it can rise again only under that lock.
    int64_t count = block->strong.load(std::memory_order_acquire);
    while (count > 1) {
        if (block->strong.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return;
    }

    registry& r = Registry();
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        last = block->strong.fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (last) {
            qztexturevalue* value = &*block->value;
            if (qztexture_registry_entry* entry = r.FindByValue(value)) {
                // Wait for anyone still inside the value (a read of its file).
                {
                    std::lock_guard<std::mutex> wait(value->lock);
                }
                r.Remove(entry);
            }
        }
    }
    if (last)
        DestroyValue(block);
}

qztexture_weak::qztexture_weak(const qztexture& texture) : block_(texture.block_)
{
    if (block_ != nullptr)
        block_->weak.fetch_add(1, std::memory_order_relaxed);
}

qztexture_weak& qztexture_weak::operator=(qztexture_weak&& other) noexcept
{
    if (this != &other) {
        Reset();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

qztexture qztexture_weak::Lock() const
{
    if (block_ == nullptr)
        return qztexture();
    int64_t count = block_->strong.load(std::memory_order_acquire);
    while (count > 0) {
        if (block_->strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
            return qztexture(block_, &*block_->value);
        }
    }
    return qztexture();
}

void qztexture_weak::Reset()
{
    if (block_ != nullptr)
        DropWeak(block_);
    block_ = nullptr;
}

std::mutex& GetTextureRegistryLock()
{
    return Registry().lock;
}

qztexture_registry_entry& RegisterTexture(const qztexture& texture)
{
    return Registry().Append(texture);
}

uint64_t GetTextureRegistryCount()
{
    return Registry().Count();
}
uint64_t GetTextureRegistryCapacity()
{
    return Registry().Capacity();
}

int32_t CountTextureLevels(int32_t type, int32_t width, int32_t height, bool no_mipmaps)
{
    if (no_mipmaps)
        return 1;
    int32_t levels = 1;
    int64_t w = width;
    int64_t h = height;
    for (;;) {
        if (w > 1) {
            w /= 2;
            if (h > 1)
                h /= 2;
        } else if (h > 1) {
            h /= 2;
        } else {
            break;
        }
        ++levels;
    }
    if (type == type_rgb_etc2 || type == type_rgba_etc2)
        levels -= 2;
    return levels;
}

qztexture CreateTexture(qzstring name, int32_t type, int32_t width, int32_t height, const vecn<uint8_t>* pixels,
                        bool no_mipmaps, int32_t clamp_s, int32_t clamp_t, float anisotropy)
{
    name.ToLower();
    vecn<uint8_t> bytes;
    if (pixels != nullptr)
        bytes = *pixels;
    qztexturevalue value(type, width, height, clamp_s, clamp_t, !no_mipmaps, bytes,
                         CountTextureLevels(type, width, height, no_mipmaps), anisotropy, qzpath(name));
    std::lock_guard<std::mutex> guard(GetTextureRegistryLock());
    qztexture texture = qztexture::Make(std::move(value));
    RegisterTexture(texture);
    return texture;
}

namespace {

constexpr std::string_view kProbeExtensions[] = {"ttx", "bmp", "png", "tif", "tga"};
constexpr uint64_t kShortestRequest = 5;

// Cuts at the last '.' when it lies after the first unit and no '/'
// follows it, then appends '.' and the extension. A '.' in a folder name is
// not an extension.
void SetExtension(qzpath& path, std::string_view extension)
{
    for (uint64_t i = path.Length(); i-- > 1;) {
        if (path[i] == u'/')
            break;
        if (path[i] == u'.') {
            path.Resize(i);
            break;
        }
    }
    path.Push(u'.');
    path.Append(extension);
}

}  // namespace

bool FindTextureFile(const qzpath& request, qzpath& found)
{
    if (request.Length() < kShortestRequest)
        return false;
    found = request;
    for (std::string_view extension : kProbeExtensions) {
        SetExtension(found, extension);
        if (qzsysfile::GetFileSize(found) >= 1)
            return true;
        // One that is there but cannot be opened is the texture: a later
        // extension would stand in for it.
        if (SayWhyNotRead(found))
            break;
    }
    found = request;
    return false;
}
