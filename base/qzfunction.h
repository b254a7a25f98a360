#pragma once
// qzfunction: the engine's callable object. It holds any copyable function
// object by value and calls it with the arguments it is given; thread-pool
// tasks and the parallel loop carry their work in it.
//
// Objects of up to 32 bytes (16-byte alignment at most) that can be moved
// without throwing lie in the inline storage, so the usual small closures
// cost no allocation; larger ones get a heap block of their own. Objects are
// only ever copied or moved through their own constructors: an object that
// keeps a pointer into itself stays valid when the function is swapped or
// moved. Not thread safe; copies are independent.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <typename Signature>
class qzfunction;

template <typename R, typename... Args>
class qzfunction<R(Args...)> {
 public:
    // Room of the inline storage in bytes.
    static constexpr size_t kInlineBytes = 32;
    static constexpr size_t kInlineAlign = 16;

    qzfunction() = default;

    // Stores a copy of f (moved in when given as an rvalue).
    template <typename F, typename D = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<D, qzfunction> && std::is_invocable_v<D&, Args...>>>
    qzfunction(F&& f)
    {
        static_assert(std::is_copy_constructible_v<D>, "qzfunction holds copyable objects");
        size_ = sizeof(D);
        if constexpr (FitsInline<D>()) {
            target_ = ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
        } else {
            target_ = new D(std::forward<F>(f));
        }
        invoker_ = &Invoke<D>;
        manager_ = &Manage<D>;
    }

    // The copy has its own object (and its own heap block for large ones).
    qzfunction(const qzfunction& other)
    {
        if (other.manager_) {
            target_ = other.manager_(kCopy, storage_, other.target_);
            invoker_ = other.invoker_;
            manager_ = other.manager_;
            size_ = other.size_;
        }
    }

    // Takes over the object of other, which is left empty.
    qzfunction(qzfunction&& other) noexcept { TakeFrom(other); }

    qzfunction& operator=(const qzfunction& other)
    {
        if (this != &other) {
            qzfunction copy(other);
            Swap(copy);
        }
        return *this;
    }

    qzfunction& operator=(qzfunction&& other) noexcept
    {
        if (this != &other) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }

    ~qzfunction() { Reset(); }

    // Exchanges the stored objects, invokers, managers and sizes. Inline
    // objects move through their move constructors, heap objects change
    // hands.
    void Swap(qzfunction& other) noexcept
    {
        if (this == &other)
            return;
        qzfunction temp(std::move(other));
        other.TakeFrom(*this);
        TakeFrom(temp);
    }

    // Destroys the stored object; the function is empty afterwards.
    void Reset() noexcept
    {
        if (manager_)
            manager_(kDestroy, nullptr, target_);
        target_ = nullptr;
        invoker_ = nullptr;
        manager_ = nullptr;
        size_ = 0;
    }

    bool IsEmpty() const { return manager_ == nullptr; }
    explicit operator bool() const { return manager_ != nullptr; }
    // Size in bytes of the stored object; 0 when empty.
    uint64_t Size() const { return size_; }
    // True when the stored object lies in the inline storage.
    bool IsInline() const { return target_ != nullptr && target_ == static_cast<const void*>(storage_); }

    // Calls the stored object; an empty function does nothing and returns a
    // value-initialised result.
    R operator()(Args... args) const
    {
        if (!invoker_) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return invoker_(target_, std::forward<Args>(args)...);
    }

 private:
    enum Operation { kCopy, kMove, kDestroy };
    // Copy: constructs a copy of the object at source, in the storage at
    // destination when it fits there, and returns its address. Move: the
    // same by move, then destroys the source (inline objects only). Destroy:
    // destroys the object at source and frees its heap block.
    using Manager = void* (*)(Operation op, void* destination, void* source);
    using Invoker = R (*)(void* target, Args&&... args);

    template <typename D>
    static constexpr bool FitsInline()
    {
        return sizeof(D) <= kInlineBytes && alignof(D) <= kInlineAlign && std::is_nothrow_move_constructible_v<D>;
    }

    template <typename D>
    static R Invoke(void* target, Args&&... args)
    {
        return (*static_cast<D*>(target))(std::forward<Args>(args)...);
    }

    template <typename D>
    static void* Manage(Operation op, void* destination, void* source)
    {
        D* object = static_cast<D*>(source);
        switch (op) {
            case kCopy:
                if constexpr (FitsInline<D>())
                    return ::new (destination) D(*object);
                else
                    return new D(*object);
            case kMove:
                if constexpr (FitsInline<D>()) {
                    D* moved = ::new (destination) D(std::move(*object));
                    object->~D();
                    return moved;
                } else {
                    return object;  // heap objects change hands
                }
            case kDestroy:
                if constexpr (FitsInline<D>())
                    object->~D();
                else
                    delete object;
                return nullptr;
        }
        return nullptr;
    }

    // Moves the object of other (emptied afterwards) into this empty one.
    void TakeFrom(qzfunction& other) noexcept
    {
        if (!other.manager_)
            return;
        target_ = other.manager_(kMove, storage_, other.target_);
        invoker_ = other.invoker_;
        manager_ = other.manager_;
        size_ = other.size_;
        other.target_ = nullptr;
        other.invoker_ = nullptr;
        other.manager_ = nullptr;
        other.size_ = 0;
    }

    alignas(kInlineAlign) unsigned char storage_[kInlineBytes] = {};
    void* target_ = nullptr;
    uint64_t size_ = 0;
    Invoker invoker_ = nullptr;
    Manager manager_ = nullptr;
};
