/*
 * Builds the entry that failed lookups share once, thread-safely, on first call.
 */
#include "core/qor_small_string_map.h"

namespace qor::hidden
{
const small_string_map_entry& empty_small_string_map_entry() noexcept
{
    static const small_string_map_entry empty;
    return empty;
}
} // namespace qor::hidden
