// The type-erased callable that keeps small targets inline, and the owner- and id-keyed callback maps.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_exception.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace qor
{
template <typename Signature>
class callback;

namespace hidden
{
// The first 8-byte-aligned address of a callback's storage: 32 bytes always fit behind it.
inline void* callback_slot(unsigned char* storage) noexcept
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage);
    return reinterpret_cast<void*>((address + 7) & ~uintptr_t(7));
}

// Inline targets must also move without raising, so that moving a callback never fails.
template <typename T>
constexpr bool fits_callback_slot() noexcept
{
    return sizeof(T) <= 32 && alignof(T) <= 8 && std::is_nothrow_move_constructible_v<T>;
}
} // namespace hidden

// A copyable callable of one signature; copies are independent objects, never shared.
template <typename R, typename... Args>
class callback<R(Args...)>
{
public:
    static constexpr int32_t storage_size = 39;
    static constexpr int32_t inline_limit = 32;

    // The implementation interface; the virtual slots are in this order.
    class basic_fun
    {
    public:
        basic_fun& operator=(const basic_fun&) = delete;

        virtual R invoke(Args&&... args) = 0;
        // Builds a copy for the callback that owns `storage`: inline there, or on the heap.
        virtual basic_fun* copy_to(unsigned char* storage) const = 0;
        // Inline: relocates into `storage`; heap: the same object changes owner.
        virtual basic_fun* move_to(unsigned char* storage) noexcept = 0;
        virtual void destroy() noexcept = 0;
        virtual ~basic_fun() = default;

    protected:
        basic_fun() noexcept = default;
        basic_fun(const basic_fun&) noexcept = default;
    };

    // An object and one of its member functions; the object is not owned and must outlive the callback.
    template <typename Object>
    class member_fun final : public basic_fun
    {
    public:
        using function_type =
            std::conditional_t<std::is_const_v<Object>, R (std::remove_const_t<Object>::*)(Args...) const,
                               R (Object::*)(Args...)>;

        member_fun(Object* object, function_type function) noexcept : m_object(object), m_function(function) {}

        R invoke(Args&&... args) override { return (m_object->*m_function)(std::forward<Args>(args)...); }
        basic_fun* copy_to(unsigned char* storage) const override
        {
            return new (hidden::callback_slot(storage)) member_fun(*this);
        }
        basic_fun* move_to(unsigned char* storage) noexcept override
        {
            basic_fun* moved = new (hidden::callback_slot(storage)) member_fun(*this);
            this->~member_fun();
            return moved;
        }
        void destroy() noexcept override { this->~member_fun(); }

    private:
        Object* m_object;
        function_type m_function;
    };

    // Any other callable, normally a lambda; inline up to 32 bytes with its table pointer, else on the heap.
    template <typename F>
    class other_fun final : public basic_fun
    {
    public:
        template <typename G>
            requires(!std::same_as<std::remove_cvref_t<G>, other_fun>)
        explicit other_fun(G&& function) : m_function(std::forward<G>(function)) {}

        static constexpr bool held_inline() noexcept { return hidden::fits_callback_slot<other_fun>(); }

        R invoke(Args&&... args) override
        {
            if constexpr (std::is_void_v<R>)
                std::invoke(m_function, std::forward<Args>(args)...);
            else
                return std::invoke(m_function, std::forward<Args>(args)...);
        }
        basic_fun* copy_to(unsigned char* storage) const override
        {
            if constexpr (held_inline())
                return new (hidden::callback_slot(storage)) other_fun(*this);
            else
                return new other_fun(*this);
        }
        basic_fun* move_to(unsigned char* storage) noexcept override
        {
            if constexpr (held_inline()) {
                basic_fun* moved = new (hidden::callback_slot(storage)) other_fun(std::move(*this));
                this->~other_fun();
                return moved;
            } else {
                return this;
            }
        }
        void destroy() noexcept override
        {
            if constexpr (held_inline())
                this->~other_fun();
            else
                delete this;
        }

    private:
        F m_function;
    };

    callback() noexcept = default;
    callback(std::nullptr_t) noexcept {}

    template <typename Object, typename Class>
        requires std::convertible_to<Object*, Class*> callback(Object* object, R (Class::*function)(Args...))
    noexcept
    {
        static_assert(sizeof(member_fun<Class>) <= inline_limit && alignof(member_fun<Class>) <= 8);
        m_impl = new (hidden::callback_slot(m_storage)) member_fun<Class>(object, function);
    }
    template <typename Object, typename Class>
        requires std::convertible_to<const Object*, const Class*> callback(const Object* object,
                                                                           R (Class::*function)(Args...) const)
    noexcept
    {
        static_assert(sizeof(member_fun<const Class>) <= inline_limit && alignof(member_fun<const Class>) <= 8);
        m_impl = new (hidden::callback_slot(m_storage)) member_fun<const Class>(object, function);
    }

    // A null function pointer gives an empty callback.
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, callback> &&
                 !std::same_as<std::remove_cvref_t<F>, std::nullptr_t> && std::copy_constructible<std::decay_t<F>> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    callback(F&& function)
    {
        using target = other_fun<std::decay_t<F>>;
        // A function named directly decays to a pointer that can never be null.
        if constexpr (std::is_pointer_v<std::remove_cvref_t<F>> || std::is_member_pointer_v<std::remove_cvref_t<F>>) {
            if (function == nullptr)
                return;
        }
        if constexpr (target::held_inline())
            m_impl = new (hidden::callback_slot(m_storage)) target(std::forward<F>(function));
        else
            m_impl = new target(std::forward<F>(function));
    }

    callback(const callback& other)
    {
        if (other.m_impl)
            m_impl = other.m_impl->copy_to(m_storage);
    }
    callback(callback&& other) noexcept { take(other); }
    ~callback() { reset(); }

    // The copy is made before the current target goes, since `other` may live inside it.
    callback& operator=(const callback& other)
    {
        if (m_impl == other.m_impl)
            return *this;
        callback copy(other);
        reset();
        take(copy);
        return *this;
    }
    callback& operator=(callback&& other) noexcept
    {
        if (this == &other)
            return *this;
        callback moved(std::move(other));
        reset();
        take(moved);
        return *this;
    }
    callback& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    void reset() noexcept
    {
        basic_fun* impl = m_impl;
        m_impl = nullptr;
        if (impl)
            impl->destroy();
    }

    bool empty() const noexcept { return m_impl == nullptr; }
    explicit operator bool() const noexcept { return m_impl != nullptr; }

    // Calling an empty callback raises instead of jumping through a null pointer.
    R operator()(Args... args) const
    {
        if (!m_impl)
            throw_general_exception("Empty callback", QOR_LOCATION);
        return m_impl->invoke(std::forward<Args>(args)...);
    }

private:
    void take(callback& other) noexcept
    {
        if (other.m_impl) {
            m_impl = other.m_impl->move_to(m_storage);
            other.m_impl = nullptr;
        }
    }

    unsigned char m_storage[storage_size] = {};
    basic_fun* m_impl = nullptr;
};

static_assert(sizeof(callback<void()>) == 48);

// Callbacks keyed by an owner's address or by a request id, sorted by key, one per key.
template <typename Key, typename Signature>
class callback_map
{
public:
    using callback_type = callback<Signature>;
    using entry = typename array_map<Key, callback_type>::entry;

    // Stores a copy; storing the very callback that the entry already holds changes nothing.
    void set(Key key, const callback_type& function) { m_map.set(key, function); }
    // The key's callback, added empty when the key has none.
    callback_type& operator[](Key key) { return m_map[key]; }
    // False when the key has no entry.
    bool erase(Key key) noexcept { return m_map.remove(key); }

    const callback_type* find(Key key) const noexcept
    {
        const entry* found = m_map.find_entry(key);
        return found ? &found->value : nullptr;
    }
    bool contains(Key key) const noexcept { return m_map.contains(key); }
    int32_t size() const noexcept { return m_map.size(); }
    bool empty() const noexcept { return m_map.empty(); }
    const entry* begin() const noexcept { return m_map.begin(); }
    const entry* end() const noexcept { return m_map.end(); }

private:
    array_map<Key, callback_type> m_map;
};

// The owner is the registering object's own address; it is never dereferenced.
template <typename Signature>
using owner_callback_map = callback_map<const void*, Signature>;
template <typename Signature>
using id_callback_map = callback_map<unsigned int, Signature>;
} // namespace qor
