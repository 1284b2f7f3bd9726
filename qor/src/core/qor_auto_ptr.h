// Single owners: the owning pointer, an array of owned objects and an owned file descriptor.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_wipe.h"

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace qor
{
// The one owner of a heap object. A destroyed pointer holds all ones so that a use after
// destruction fails at once; a reset one holds null.
template <typename T>
class auto_ptr
{
public:
    auto_ptr() noexcept = default;
    auto_ptr(std::nullptr_t) noexcept {}
    explicit auto_ptr(T* object) noexcept : m_object(object) {}
    auto_ptr(const auto_ptr&) = delete;
    auto_ptr& operator=(const auto_ptr&) = delete;
    auto_ptr(auto_ptr&& other) noexcept : m_object(other.release()) {}
    template <typename U>
        requires std::convertible_to<U*, T*> auto_ptr(auto_ptr<U>&& other)
    noexcept : m_object(other.release()) {}
    ~auto_ptr()
    {
        destroy(m_object);
        hidden::poison(m_object, reinterpret_cast<T*>(~uintptr_t(0)));
    }

    auto_ptr& operator=(auto_ptr&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    template <typename U>
    requires std::convertible_to<U*, T*> auto_ptr& operator=(auto_ptr<U>&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    auto_ptr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Stores the new object first, then deletes the previous one unless it is the same.
    void reset(T* object = nullptr) noexcept
    {
        T* previous = m_object;
        m_object = object;
        if (previous != object)
            destroy(previous);
    }
    // Gives up ownership without deleting.
    [[nodiscard]] T* release() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    friend bool operator==(const auto_ptr& p, std::nullptr_t) noexcept { return p.m_object == nullptr; }

private:
    static void destroy(T* object) noexcept
    {
        static_assert(sizeof(T) > 0, "deleting an incomplete type");
        static_assert(!std::is_polymorphic_v<T> || std::has_virtual_destructor_v<T>);
        delete object;
    }

    T* m_object = nullptr;
};

// Read-only access to the elements that an owner keeps in a qor::array.
template <typename T>
class exposes_array_const_ref
{
public:
    int32_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    const T& operator[](int32_t index) const noexcept { return m_items[index]; }
    const T* begin() const noexcept { return m_items.begin(); }
    const T* end() const noexcept { return m_items.end(); }
    array_const_ref<T> view() const noexcept { return m_items; }
    operator array_const_ref<T>() const noexcept { return m_items; }

protected:
    exposes_array_const_ref() noexcept = default;
    ~exposes_array_const_ref() = default;

    array<T> m_items;
};

// An array of pointers whose objects it owns; the objects go last first.
template <typename T>
class auto_ptr_array : public exposes_array_const_ref<T*>
{
public:
    auto_ptr_array() noexcept = default;
    auto_ptr_array(const auto_ptr_array&) = delete;
    auto_ptr_array& operator=(const auto_ptr_array&) = delete;
    auto_ptr_array(auto_ptr_array&& other) noexcept { this->m_items = std::move(other.m_items); }
    auto_ptr_array& operator=(auto_ptr_array&& other) noexcept
    {
        if (this != &other) {
            clear();
            this->m_items = std::move(other.m_items);
        }
        return *this;
    }
    ~auto_ptr_array() { clear(); }

    // The caller's pointer gives up the object only once the array has room for it.
    T* push_back(auto_ptr<T>&& object)
    {
        this->m_items.push_back(object.get());
        return object.release();
    }
    T* insert(int32_t index, auto_ptr<T>&& object)
    {
        this->m_items.insert(index, object.get());
        return object.release();
    }
    // Takes the object out of the array and hands it to the caller.
    auto_ptr<T> take(int32_t index) noexcept
    {
        auto_ptr<T> object(this->m_items[index]);
        this->m_items.erase(index);
        return object;
    }
    void erase(int32_t index) noexcept { take(index).reset(); }
    // Deletes the objects from the last to the first, nulling each place, then frees the storage.
    void clear() noexcept
    {
        for (int32_t i = this->m_items.size(); i-- > 0;) {
            T* object = this->m_items[i];
            this->m_items[i] = nullptr;
            delete object;
        }
        this->m_items.clear();
    }
};

// An owned file descriptor; -1 when it holds none.
class auto_generic_handle
{
public:
    static constexpr int invalid = -1;

    auto_generic_handle() noexcept = default;
    explicit auto_generic_handle(int handle) noexcept : m_handle(handle) {}
    auto_generic_handle(const auto_generic_handle&) = delete;
    auto_generic_handle& operator=(const auto_generic_handle&) = delete;
    auto_generic_handle(auto_generic_handle&& other) noexcept : m_handle(other.release()) {}
    auto_generic_handle& operator=(auto_generic_handle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~auto_generic_handle()
    {
        close_handle(m_handle);
        hidden::poison(m_handle, invalid);
    }

    // Closes the held descriptor unless it is the new one.
    void reset(int handle = invalid) noexcept
    {
        const int previous = m_handle;
        m_handle = handle;
        if (previous != handle)
            close_handle(previous);
    }
    [[nodiscard]] int release() noexcept
    {
        const int handle = m_handle;
        m_handle = invalid;
        return handle;
    }
    int get() const noexcept { return m_handle; }
    bool valid() const noexcept { return m_handle != invalid; }
    explicit operator bool() const noexcept { return valid(); }

private:
    // The platform layer closes it; an invalid handle is left alone.
    static void close_handle(int handle) noexcept;

    int m_handle = invalid;
};
} // namespace qor
