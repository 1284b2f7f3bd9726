#include "core/qor_string_enum.h"

#include "core/qor_format.h"

#include <cstring>

namespace qor::StringEnum
{
namespace
{
int32_t compare_bytes(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    if (n > 0)
        if (int c = std::memcmp(a.data(), b.data(), size_t(n)))
            return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
} // namespace

int32_t IStringEnum::compare(const IStringEnum& a, const IStringEnum& b)
{
    if (&a == &b)
        return 0;
    if (int32_t c = compare_bytes(a.type_name(), b.type_name()))
        return c;
    if (a.value() != b.value())
        return a.value() < b.value() ? -1 : 1;
    if (a.orders_by_name() && b.orders_by_name())
        return compare_bytes(a.name(), b.name());
    return 0;
}

namespace hidden
{
array_const_ref<char> name_of(array_const_ref<entry> table, int32_t value, qor::location where)
{
    for (const entry& e : table)
        if (e.value == value)
            return e.name;
    InvalidStringEnumValueException e("Could not find string value for EnumName");
    general_exception::set_location(e, where);
    throw e;
}

int32_t value_of(array_const_ref<entry> table, array_const_ref<char> type, array_const_ref<char> text,
                 qor::location where)
{
    for (const entry& e : table)
        if (array_const_ref<char>::equals_nocase(e.name, text))
            return e.value;
    InvalidStringEnumValueException e(formatted("Could not create %{} from string '%{}'", type, text));
    general_exception::set_location(e, where);
    throw e;
}
} // namespace hidden
} // namespace qor::StringEnum
