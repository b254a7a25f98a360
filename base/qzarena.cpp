#include "base/qzarena.h"

#include <cstdlib>
#include <cstring>

#include "base/vecn.h"

namespace {

// Instances are aligned to 16 inside their block.
constexpr uint64_t kArenaAlignment = 16;
// The smallest block table, and the smallest free list.
constexpr uint64_t kMinTableCapacity = 4;

inline uint64_t RoundUp16(uint64_t size)
{
    if (size > UINT64_MAX - (kArenaAlignment - 1))
        qzvecn_detail::AllocationFailed(size, 1);
    return (size + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
}

// A table of `capacity` zero entries with its capacity in the word in front.
void** NewBlockTable(uint64_t capacity)
{
    uint64_t* words =
        static_cast<uint64_t*>(AllocateMemory(qzvecn_detail::ByteCount(capacity + 1, sizeof(uint64_t)), true));
    words[0] = capacity;
    return reinterpret_cast<void**>(words + 1);
}

}  // namespace

void* AllocateMemory(uint64_t size, bool zero)
{
    void* block = qzvecn_detail::Allocate(size, 1);
    if (zero && size != 0)
        std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void FreeMemory(void* block)
{
    std::free(block);
}

qzarena::qzarena(uint64_t block_size) : block_size_(block_size < kArenaAlignment ? kArenaAlignment : block_size) {}

qzarena::~qzarena()
{
    FreeBlockTable(table_);
    std::free(free_list_);
}

void qzarena::FreeBlockTable(void** table)
{
    if (table == nullptr)
        return;
    uint64_t* words = reinterpret_cast<uint64_t*>(table) - 1;
    for (uint64_t i = words[0]; i > 0; --i) {
        if (table[i - 1] != nullptr)
            FreeMemory(table[i - 1]);
    }
    FreeMemory(words);
}

void* qzarena::Allocate(uint64_t size)
{
    // The fit test uses the unrounded size: the last instance of a block may
    // leave `used` above the block size, and the next request opens a block.
    if (block_count_ == 0 || block_size_ < used_ + size || used_ + size < used_) {
        // A request larger than the block size gets a block of its own size.
        const uint64_t bytes = size > block_size_ ? RoundUp16(size) : block_size_;
        // The table grows first: a block that the table then could not
        // take would be lost when an allocation fails.
        if (block_count_ == table_capacity_) {
            uint64_t capacity = table_capacity_ + table_capacity_ / 2;
            if (capacity < kMinTableCapacity)
                capacity = kMinTableCapacity;
            void** table = NewBlockTable(capacity);
            for (uint64_t i = 0; i < block_count_; ++i) {
                table[i] = table_[i];
                table_[i] = nullptr;
            }
            FreeBlockTable(table_);
            table_ = table;
            table_capacity_ = capacity;
        }
        table_[block_count_++] = AllocateMemory(bytes, true);
        used_ = 0;
    }
    void* result = static_cast<char*>(table_[block_count_ - 1]) + used_;
    ++allocation_count_;
    used_ += RoundUp16(size);
    total_ += size;
    return result;
}

void* qzarena::TakeStorage(uint64_t size)
{
    for (uint64_t i = 0; i < free_count_; ++i) {
        if (free_list_[i].size != size)
            continue;
        void* block = free_list_[i].block;
        free_list_[i] = free_list_[free_count_ - 1];
        --free_count_;
        if (block != nullptr)
            return block;
        break;
    }
    return Allocate(size);
}

void qzarena::Release(void* block, uint64_t size)
{
    if (free_count_ == free_capacity_) {
        uint64_t capacity = free_capacity_ * 3 / 2 + qzvecn_detail::kGrowStep<qzarena_freeblock>;
        free_list_ =
            static_cast<qzarena_freeblock*>(qzvecn_detail::Reallocate(free_list_, capacity, sizeof(qzarena_freeblock)));
        free_capacity_ = capacity;
    }
    free_list_[free_count_++] = qzarena_freeblock{block, size};
}
