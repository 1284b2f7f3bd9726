// Shared ownership: control blocks with atomic use and weak counts, strong, weak and intrusive references.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_block_cache.h"

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace qor
{
namespace hidden
{
// The control block: {virtual table; use count; weak count}. The strong references together hold
// one weak reference, so a new block starts with both counts at 1.
class basic_shared_info
{
public:
    basic_shared_info(const basic_shared_info&) = delete;
    basic_shared_info& operator=(const basic_shared_info&) = delete;
    virtual ~basic_shared_info() = default;

    // Destroys the managed object; runs once, on the thread that drops the last strong reference.
    virtual void dispose() noexcept = 0;

    void add_reference() noexcept { m_use_count.fetch_add(1, std::memory_order_relaxed); }
    void add_weak_reference() noexcept { m_weak_count.fetch_add(1, std::memory_order_relaxed); }

    // Raises the use count unless it has reached zero; a disposed object is never revived.
    bool try_add_reference() noexcept
    {
        int32_t count = m_use_count.load(std::memory_order_relaxed);
        while (count != 0) {
            if (m_use_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // The strong release: the last one disposes of the object and drops the strong side's weak reference.
    void release() noexcept
    {
        if (m_use_count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        dispose();
        release_weak();
    }
    void release_weak() noexcept
    {
        if (m_weak_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    int32_t use_count() const noexcept { return m_use_count.load(std::memory_order_relaxed); }
    int32_t weak_count() const noexcept { return m_weak_count.load(std::memory_order_relaxed); }

protected:
    basic_shared_info() noexcept = default;

private:
    std::atomic<int32_t> m_use_count{1};
    std::atomic<int32_t> m_weak_count{1};
};

static_assert(sizeof(basic_shared_info) == sizeof(void*) + 8);

// A control block that owns a separately allocated object.
template <typename T>
class shared_info final : public basic_shared_info
{
public:
    explicit shared_info(auto_ptr<T>&& object) noexcept : m_object(std::move(object)) {}

    void dispose() noexcept override { m_object.reset(); }
    T* get() const noexcept { return m_object.get(); }

private:
    auto_ptr<T> m_object;
};

// A control block with the object inside it: one allocation for both.
template <typename T>
class in_place_shared_info final : public basic_shared_info
{
public:
    template <typename... Args>
    explicit in_place_shared_info(std::in_place_t, Args&&... args)
    {
        new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }

    void dispose() noexcept override { get()->~T(); }
    T* get() noexcept { return std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

// As in_place_shared_info, in a block carved from a block carver; the block goes back to its slab.
template <typename T>
class carved_shared_info final : public basic_shared_info
{
public:
    static_assert(alignof(T) <= 8);
    static constexpr bool fits = block_carver::slab_link_size + sizeof(basic_shared_info) + sizeof(T) + alignof(T) <=
                                 block_carver::largest_carved_block;

    template <typename... Args>
    explicit carved_shared_info(std::in_place_t, Args&&... args)
    {
        new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }

    void dispose() noexcept override { get()->~T(); }
    T* get() noexcept { return std::launder(reinterpret_cast<T*>(m_storage)); }

    static void* operator new(size_t size, block_carver& carver)
    {
        return static_cast<unsigned char*>(carver.carve(block_carver::slab_link_size + size)) +
               block_carver::slab_link_size;
    }
    // When the object's constructor throws.
    static void operator delete(void* block, block_carver&) noexcept { release(block, sizeof(carved_shared_info)); }
    static void operator delete(void* block, size_t size) noexcept { release(block, size); }

private:
    static void release(void* block, size_t size) noexcept
    {
        release_carved_block(static_cast<unsigned char*>(block) - block_carver::slab_link_size,
                             block_carver::slab_link_size + size);
    }

    alignas(T) unsigned char m_storage[sizeof(T)];
};
} // namespace hidden

template <typename T>
class weak_ptr;
template <typename T>
class shared_ptr_intrusive;
class handle2;

// A strong reference {object; control block}. The pointer object itself is not shared between
// threads; copies of it may be made and dropped on any thread.
template <typename T>
class shared_ptr
{
public:
    shared_ptr() noexcept = default;
    shared_ptr(std::nullptr_t) noexcept {}
    // Takes the object; if the control block cannot be allocated the object is deleted.
    explicit shared_ptr(T* object) : shared_ptr(auto_ptr<T>(object)) {}
    // The owner keeps the object if the control block cannot be allocated.
    template <typename U>
        requires std::convertible_to<U*, T*>
    explicit shared_ptr(auto_ptr<U>&& object)
    {
        if (!object)
            return;
        U* raw = object.get();
        m_info = new hidden::shared_info<U>(std::move(object));
        m_object = raw;
    }
    shared_ptr(const shared_ptr& other) noexcept : m_object(other.m_object), m_info(other.m_info) { add(); }
    template <typename U>
        requires std::convertible_to<U*, T*> shared_ptr(const shared_ptr<U>& other)
    noexcept : m_object(other.m_object), m_info(other.m_info) { add(); }
    shared_ptr(shared_ptr&& other) noexcept : m_object(other.m_object), m_info(other.m_info) { other.forget(); }
    template <typename U>
        requires std::convertible_to<U*, T*> shared_ptr(shared_ptr<U>&& other)
    noexcept : m_object(other.m_object), m_info(other.m_info) { other.forget(); }
    ~shared_ptr()
    {
        if (m_info)
            m_info->release();
    }

    // The new reference is taken before the old one goes, so assigning a pointer to itself keeps the object.
    shared_ptr& operator=(const shared_ptr& other) noexcept
    {
        assign(other.m_object, other.m_info);
        return *this;
    }
    template <typename U>
    requires std::convertible_to<U*, T*> shared_ptr& operator=(const shared_ptr<U>& other) noexcept
    {
        assign(other.m_object, other.m_info);
        return *this;
    }
    shared_ptr& operator=(shared_ptr&& other) noexcept
    {
        if (this != &other)
            take(other.m_object, other.m_info, other);
        return *this;
    }
    template <typename U>
    requires std::convertible_to<U*, T*> shared_ptr& operator=(shared_ptr<U>&& other) noexcept
    {
        take(other.m_object, other.m_info, other);
        return *this;
    }
    shared_ptr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    void reset() noexcept
    {
        hidden::basic_shared_info* previous = m_info;
        forget();
        if (previous)
            previous->release();
    }
    void swap(shared_ptr& other) noexcept
    {
        std::swap(m_object, other.m_object);
        std::swap(m_info, other.m_info);
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    // 0 for a null pointer; 1 when this is the only strong reference left.
    int32_t use_count() const noexcept { return m_info ? m_info->use_count() : 0; }

    template <typename U>
    friend bool operator==(const shared_ptr& a, const shared_ptr<U>& b) noexcept
    {
        return a.get() == b.get();
    }
    friend bool operator==(const shared_ptr& p, std::nullptr_t) noexcept { return p.m_object == nullptr; }

private:
    template <typename U>
    friend class shared_ptr;
    template <typename U>
    friend class weak_ptr;
    template <typename U>
    friend class shared_ptr_intrusive;
    template <typename U, typename... Args>
    friend shared_ptr<U> make_shared(Args&&... args);
    template <typename U, typename... Args>
    friend shared_ptr<U> make_shared_scoped(Args&&... args);
    template <typename U, typename V>
    friend shared_ptr<U> static_pointer_cast(const shared_ptr<V>& other) noexcept;
    friend class handle2;

    // Takes over one strong reference that the caller already holds on the block.
    shared_ptr(T* object, hidden::basic_shared_info* info) noexcept : m_object(object), m_info(info) {}

    void add() const noexcept
    {
        if (m_info)
            m_info->add_reference();
    }
    void forget() noexcept
    {
        m_object = nullptr;
        m_info = nullptr;
    }
    void assign(T* object, hidden::basic_shared_info* info) noexcept
    {
        if (info)
            info->add_reference();
        hidden::basic_shared_info* previous = m_info;
        m_object = object;
        m_info = info;
        if (previous)
            previous->release();
    }
    template <typename U>
    void take(T* object, hidden::basic_shared_info* info, shared_ptr<U>& source) noexcept
    {
        source.forget();
        hidden::basic_shared_info* previous = m_info;
        m_object = object;
        m_info = info;
        if (previous)
            previous->release();
    }

    T* m_object = nullptr;
    hidden::basic_shared_info* m_info = nullptr;
};

// Builds the object inside its control block: one allocation.
template <typename T, typename... Args>
shared_ptr<T> make_shared(Args&&... args)
{
    auto* info = new hidden::in_place_shared_info<T>(std::in_place, std::forward<Args>(args)...);
    return shared_ptr<T>(info->get(), info);
}

// As make_shared, carved from the carver of the thread's carving scope when one is open, for the many small
// objects of a structure built at once.
template <typename T, typename... Args>
shared_ptr<T> make_shared_scoped(Args&&... args)
{
    if constexpr (hidden::carved_shared_info<T>::fits) {
        if (block_carver* carver = carving_scope::current()) {
            auto* info = new (*carver) hidden::carved_shared_info<T>(std::in_place, std::forward<Args>(args)...);
            return shared_ptr<T>(info->get(), info);
        }
    }
    return make_shared<T>(std::forward<Args>(args)...);
}

// The same object and control block under another static type, as a new strong reference.
template <typename U, typename V>
shared_ptr<U> static_pointer_cast(const shared_ptr<V>& other) noexcept
{
    other.add();
    return shared_ptr<U>(static_cast<U*>(other.m_object), other.m_info);
}

// A weak reference {object; control block}: keeps the block, not the object.
template <typename T>
class weak_ptr
{
public:
    weak_ptr() noexcept = default;
    template <typename U>
        requires std::convertible_to<U*, T*> weak_ptr(const shared_ptr<U>& strong)
    noexcept : m_object(strong.m_object), m_info(strong.m_info) { add(); }
    weak_ptr(const weak_ptr& other) noexcept : m_object(other.m_object), m_info(other.m_info) { add(); }
    weak_ptr(weak_ptr&& other) noexcept : m_object(other.m_object), m_info(other.m_info) { other.forget(); }
    ~weak_ptr()
    {
        if (m_info)
            m_info->release_weak();
    }

    weak_ptr& operator=(const weak_ptr& other) noexcept
    {
        assign(other.m_object, other.m_info);
        return *this;
    }
    template <typename U>
    requires std::convertible_to<U*, T*> weak_ptr& operator=(const shared_ptr<U>& strong) noexcept
    {
        assign(strong.m_object, strong.m_info);
        return *this;
    }
    weak_ptr& operator=(weak_ptr&& other) noexcept
    {
        if (this != &other) {
            hidden::basic_shared_info* previous = m_info;
            m_object = other.m_object;
            m_info = other.m_info;
            other.forget();
            if (previous)
                previous->release_weak();
        }
        return *this;
    }

    void reset() noexcept
    {
        hidden::basic_shared_info* previous = m_info;
        forget();
        if (previous)
            previous->release_weak();
    }

    // A strong reference while the object lives, else null; the weak reference is unchanged.
    shared_ptr<T> lock() const noexcept
    {
        if (m_info && m_info->try_add_reference())
            return shared_ptr<T>(m_object, m_info);
        return shared_ptr<T>();
    }
    bool expired() const noexcept { return !m_info || m_info->use_count() == 0; }
    int32_t use_count() const noexcept { return m_info ? m_info->use_count() : 0; }

private:
    void add() const noexcept
    {
        if (m_info)
            m_info->add_weak_reference();
    }
    void forget() noexcept
    {
        m_object = nullptr;
        m_info = nullptr;
    }
    void assign(T* object, hidden::basic_shared_info* info) noexcept
    {
        if (info)
            info->add_weak_reference();
        hidden::basic_shared_info* previous = m_info;
        m_object = object;
        m_info = info;
        if (previous)
            previous->release_weak();
    }

    T* m_object = nullptr;
    hidden::basic_shared_info* m_info = nullptr;
};

// A strong reference to an object that is its own control block (T derives from basic_shared_info).
template <typename T>
class shared_ptr_intrusive
{
public:
    shared_ptr_intrusive() noexcept = default;
    shared_ptr_intrusive(std::nullptr_t) noexcept {}
    // Adds a reference to an object that is already counted, for example from inside its own members.
    explicit shared_ptr_intrusive(T* object) noexcept : m_object(object) { add(); }
    // Takes over the reference that a newly made object starts with.
    static shared_ptr_intrusive adopt(T* object) noexcept
    {
        shared_ptr_intrusive p;
        p.m_object = object;
        return p;
    }
    shared_ptr_intrusive(const shared_ptr_intrusive& other) noexcept : m_object(other.m_object) { add(); }
    template <typename U>
        requires std::convertible_to<U*, T*> shared_ptr_intrusive(const shared_ptr_intrusive<U>& other)
    noexcept : m_object(other.get()) { add(); }
    shared_ptr_intrusive(shared_ptr_intrusive&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~shared_ptr_intrusive() { drop(m_object); }

    shared_ptr_intrusive& operator=(const shared_ptr_intrusive& other) noexcept
    {
        T* previous = m_object;
        m_object = other.m_object;
        add();
        drop(previous);
        return *this;
    }
    shared_ptr_intrusive& operator=(shared_ptr_intrusive&& other) noexcept
    {
        if (this != &other) {
            T* previous = m_object;
            m_object = other.m_object;
            other.m_object = nullptr;
            drop(previous);
        }
        return *this;
    }
    shared_ptr_intrusive& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    void reset() noexcept
    {
        T* previous = m_object;
        m_object = nullptr;
        drop(previous);
    }

    // A strong reference of the general form over the object's own counts; weak references start from it.
    shared_ptr<T> to_shared() const noexcept
    {
        add();
        return shared_ptr<T>(m_object, m_object ? info(m_object) : nullptr);
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    friend bool operator==(const shared_ptr_intrusive& a, const shared_ptr_intrusive& b) noexcept
    {
        return a.m_object == b.m_object;
    }
    friend bool operator==(const shared_ptr_intrusive& p, std::nullptr_t) noexcept { return p.m_object == nullptr; }

private:
    static hidden::basic_shared_info* info(T* object) noexcept
    {
        static_assert(std::is_base_of_v<hidden::basic_shared_info, T>);
        return object;
    }
    void add() const noexcept
    {
        if (m_object)
            info(m_object)->add_reference();
    }
    static void drop(T* object) noexcept
    {
        if (object)
            info(object)->release();
    }

    T* m_object = nullptr;
};

// Makes a counted object and takes over its first reference.
template <typename T, typename... Args>
shared_ptr_intrusive<T> make_shared_intrusive(Args&&... args)
{
    return shared_ptr_intrusive<T>::adopt(new T(std::forward<Args>(args)...));
}
} // namespace qor
