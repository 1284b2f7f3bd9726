// Recoverable failures as values: error domains and codes, error stacks, and the flat error record.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor
{
// A family of error codes; one immutable process-wide object per domain, compared by address.
class error_domain
{
public:
    constexpr error_domain() noexcept = default;
    error_domain(const error_domain&) = delete;
    error_domain& operator=(const error_domain&) = delete;
    virtual ~error_domain() = default;

    virtual array_const_ref<char> name() const noexcept = 0;
    // Appends the text of one code.
    virtual void append_message(string& out, int32_t code) const = 0;

    // Appends "NAME(code): text".
    void format(string& out, int32_t code) const;
};

// The one form of every domain of this library: its name, and either the texts of codes 0 to n - 1 (any
// other code reads "!!!") or, where the system gives the texts, a function that appends a code's text.
// Each domain is one constinit instance, which its code type names through `error_codes`.
class table_error_domain final : public error_domain
{
public:
    using describer = void (*)(string& out, int32_t code);

    constexpr table_error_domain(const char* name, array_const_ref<const char*> texts) noexcept
        : m_name(name), m_texts(texts)
    {
    }
    constexpr table_error_domain(const char* name, describer describe) noexcept : m_name(name), m_describe(describe) {}

    array_const_ref<char> name() const noexcept override { return m_name; }
    void append_message(string& out, int32_t code) const override;
    // The table's text of a code; "!!!" for a code outside it.
    array_const_ref<char> text(int32_t code) const noexcept;

private:
    array_const_ref<char> m_name;
    array_const_ref<const char*> m_texts;
    describer m_describe = nullptr;
};

namespace hidden
{
extern const table_error_domain generic_error_domain;
} // namespace hidden

// A failure code and the domain that gives it its meaning; the default is "no error" (0, "GENERIC").
struct error_code
{
    int32_t code = 0;
    const error_domain* domain = &hidden::generic_error_domain;

    error_code() noexcept = default;
    error_code(int32_t error, const error_domain& family) noexcept : code(error), domain(&family) {}

    void format(string& out) const { domain->format(out, code); }

    friend bool operator==(const error_code&, const error_code&) noexcept = default;
};

// The base of every code type: its domain, `_domain` as the domain's class, and the factory of its codes.
template <const table_error_domain& instance>
class error_codes
{
public:
    using _domain = table_error_domain;
    static const error_domain& domain() noexcept { return instance; }
    static error_code make(int32_t code) noexcept { return error_code(code, instance); }
};

// "GENERIC"; codes without a text read "!!!".
class generic_error : public error_codes<hidden::generic_error_domain>
{
public:
    enum value : int32_t
    {
        no_error = 0,
        out_of_memory = 1,
        precondition_violation = 2,
        subcomponent_failure = 3,
        syntax_error = 4,
        protocol_error = 5,
    };
};

// The failures of an operation in the order they were added; shared read-only once handed on.
class error_stack
{
public:
    struct entry
    {
        error_code error;
        qor::location location;
        // A free note: a path, an entry name, a server's message; may be empty.
        string text;

        // "NAME(code): text", "\nIn file:line", then "\nNote: " and the note when there is one.
        void format(string& out) const;
    };

    error_stack() noexcept = default;
    explicit error_stack(array<entry> items) noexcept : entries(std::move(items)) {}

    // Every entry, oldest first, separated by "\n".
    void format(string& out) const;
    // The same, newest first.
    void format_reversed(string& out) const;

    array<entry> entries;
};

// The flat failure record that crosses the engine's interfaces as plain texts.
struct error
{
    string domain;
    // Set by producers; the text form does not show it.
    int32_t kind = 0;
    int32_t code = 0;
    string message;
    string details;

    // "domain:code", then "\n" and the message and "\n" and the details, each when not empty.
    string format() const;
};
} // namespace qor
