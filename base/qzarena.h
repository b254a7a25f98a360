#pragma once
// Pool allocator: hands out the storage of many small instances from a few
// large zero-filled blocks, with a free list of released instance storage
// by size. The create operations of registered types take their instance
// from a load's arena when the load carries one (see TakeStorage) and fall
// back to the general allocator otherwise.
//
// An arena owns its blocks; instances handed out are never released one by
// one but together when the arena is destroyed (their destructors are the
// caller's business). One owner at a time: not thread safe.
#include <cstdint>

// One released instance's storage, offered again to a create operation
// asking for exactly `size` bytes.
struct qzarena_freeblock {
    void* block;
    uint64_t size;
};

class qzarena {
 public:
    // Every block holds `block_size` bytes (at least 16).
    explicit qzarena(uint64_t block_size);
    ~qzarena();
    qzarena(const qzarena&) = delete;
    qzarena& operator=(const qzarena&) = delete;

    // Zero-filled storage for `size` bytes, aligned to 16. A new block opens
    // when the unrounded size does not fit behind the used bytes; the used
    // bytes then grow by the size rounded up to 16. A request larger than the
    // block size gets a block of its own, of exactly that size rounded to 16.
    // Never returns null: an allocation that fails throws std::bad_alloc and
    // leaves the arena as it was.
    void* Allocate(uint64_t size);

    // The create operations' way in: the first free-list entry of exactly
    // `size` bytes is removed (the last entry moves into its place); its
    // storage is returned when it is not null, otherwise (and when no entry
    // matches) Allocate(size) is. The storage is not cleared again.
    void* TakeStorage(uint64_t size);

    // Offers an instance's storage (handed out by this arena) for reuse by a
    // later TakeStorage of the same size.
    void Release(void* block, uint64_t size);

    // Deletes every non-null block of a block table, last entry first
    // (reading the table's capacity from the word in front of it), then frees
    // the table. Null does nothing.
    static void FreeBlockTable(void** table);

    uint64_t BlockCount() const { return block_count_; }
    uint64_t BlockTableCapacity() const { return table_capacity_; }
    uint64_t BlockSize() const { return block_size_; }
    uint64_t Used() const { return used_; }
    uint64_t AllocationCount() const { return allocation_count_; }
    uint64_t Total() const { return total_; }
    uint64_t FreeCount() const { return free_count_; }
    // Block i (below BlockCount()).
    const void* Block(uint64_t i) const { return table_[i]; }

 private:
    uint64_t block_count_ = 0;
    uint64_t table_capacity_ = 0;
    void** table_ = nullptr;  // one capacity word in front of the first entry
    uint64_t block_size_;
    uint64_t used_ = 0;
    uint64_t allocation_count_ = 0;
    uint64_t total_ = 0;
    qzarena_freeblock* free_list_ = nullptr;
    uint64_t free_count_ = 0;
    uint64_t free_capacity_ = 0;
};

// A new block of `size` bytes from the general allocator, zero-filled when
// `zero` is set and size is not 0. Release it with FreeMemory. Never returns
// null (an allocation that fails throws std::bad_alloc).
void* AllocateMemory(uint64_t size, bool zero);
void FreeMemory(void* block);
