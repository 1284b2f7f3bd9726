// Enumerations with a name per value and a type name, so that states can be logged, stored and compared as text.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_exception.h"
#include "core/qor_location.h"

#include <cstdint>

namespace qor::StringEnum
{
class IStringEnum
{
public:
    virtual ~IStringEnum() = default;
    // Raises InvalidStringEnumValueException for a value without a name.
    virtual array_const_ref<char> name() const = 0;
    virtual int32_t value() const noexcept = 0;
    virtual array_const_ref<char> type_name() const noexcept = 0;
    virtual bool orders_by_name() const noexcept { return false; }

    // By type name, then value, then (when both order by name) by value name.
    static int32_t compare(const IStringEnum& a, const IStringEnum& b);
};

class InvalidStringEnumValueException : public general_exception
{
public:
    using general_exception::general_exception;
};

struct entry
{
    int32_t value;
    const char* name;
};

namespace hidden
{
// The name of the value in the table; raises the exception at `where` when none has it.
array_const_ref<char> name_of(array_const_ref<entry> table, int32_t value, qor::location where);
// The value of the first entry whose name equals the text ignoring case; raises "Could not create ..." otherwise.
int32_t value_of(array_const_ref<entry> table, array_const_ref<char> type, array_const_ref<char> text,
                 qor::location where);
} // namespace hidden

// Traits supply `static constexpr char type[]` and `static constexpr StringEnum::entry entries[]`.
template <typename Traits>
class string_enum : public IStringEnum
{
public:
    explicit string_enum(int32_t v = Traits::entries[0].value) noexcept : m_value(v) {}
    static string_enum from_text(array_const_ref<char> text)
    {
        return string_enum(hidden::value_of(Traits::entries, Traits::type, text, QOR_LOCATION));
    }

    array_const_ref<char> name() const override { return hidden::name_of(Traits::entries, m_value, QOR_LOCATION); }
    int32_t value() const noexcept override { return m_value; }
    array_const_ref<char> type_name() const noexcept override { return Traits::type; }

    friend bool operator==(const string_enum& a, const string_enum& b) noexcept { return a.m_value == b.m_value; }

private:
    int32_t m_value;
};
} // namespace qor::StringEnum
