// Exceptions for broken invariants: a location, a message, context notes added on the way out.
#pragma once

#include "core/qor_array.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

namespace qor
{
// Return addresses captured for a description. Nothing fills them yet; a null slot ends the list.
class backtrace
{
public:
    virtual ~backtrace() = default;
    virtual array<string> frames_as_text() const = 0;

    class storage;
};

class backtrace::storage : public backtrace
{
public:
    static constexpr int32_t slot_count = 25;

    array<string> frames_as_text() const override;

    const void* frames[slot_count] = {};
};

// The base of every exception of the system; catch the whole family as `qor::exception&`.
class exception
{
public:
    // The notes that catch sites add; copies of one exception share one chain.
    class context_chain
    {
    public:
        struct note
        {
            qor::location location;
            string text;
            note* next = nullptr;
        };

        // Appends a note, creating the chain when `context` is null. Never raises.
        static void add(context_chain*& context, qor::location where, array_const_ref<char> text) noexcept;
        static void acquire(context_chain* context) noexcept;
        static void release(context_chain* context) noexcept;

        int32_t reference_count = 1;
        note first;
    };

    exception() noexcept = default;
    exception(const exception& other) noexcept;
    exception& operator=(const exception& other) noexcept;
    virtual ~exception();

    virtual void append_message(string& out) const = 0;
    // The one-text description that logs quote: message, location, notes and frames. Never raises.
    string describe() const noexcept;

    qor::location location;
    context_chain* context = nullptr;
    qor::backtrace::storage backtrace;
};

namespace hidden
{
// The message record that copies of an exception share.
struct shared_message
{
    int32_t reference_count;
    string text;

    static shared_message* make(array_const_ref<char> text);
    static void acquire(shared_message* record) noexcept;
    static void release(shared_message* record) noexcept;
};
} // namespace hidden

class general_exception : public exception
{
public:
    explicit general_exception(array_const_ref<char> message);
    general_exception(const general_exception& other) noexcept;
    general_exception& operator=(const general_exception& other) noexcept;
    ~general_exception() override;

    void append_message(string& out) const override;
    array_const_ref<char> message() const noexcept { return m_message->text; }

    // Stores the location into an exception of any kind before it is raised.
    static void set_location(exception& e, qor::location where) noexcept { e.location = where; }

private:
    hidden::shared_message* m_message;
};

class out_of_memory_exception : public exception
{
public:
    void append_message(string& out) const override;
};

class optional_is_null_exception : public exception
{
public:
    void append_message(string& out) const override;
};

[[noreturn]] void throw_general_exception(array_const_ref<char> message, qor::location where);
[[noreturn]] void throw_optional_is_null_exception(qor::location where);
[[noreturn]] void throw_out_of_memory_exception(qor::location where);

// The assertion routine of the whole system.
inline void throw_general_exception_if(bool condition, array_const_ref<char> message, qor::location where)
{
    if (condition)
        throw_general_exception(message, where);
}
} // namespace qor
