// Appends generated text cut into lines: a separator after every line but the last.
#pragma once

#include "core/qor_array.h"
#include "core/qor_exception.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::hidden
{
// `produce(put)` calls `put(symbol)` exactly `count` times; the string grows once, by the symbols and
// the separators.
template <typename Produce>
string& append_wrapped(string& out, int64_t count, int32_t line_length, array_const_ref<char> separator,
                       Produce produce)
{
    throw_general_exception_if(line_length < 1, "Invalid line length", QOR_LOCATION);
    const int64_t grown = count == 0 ? 0 : count + (count - 1) / line_length * separator.size();
    const int32_t start = out.size();
    if (grown > string::max_length - start)
        raise_requested_capacity_too_large(QOR_LOCATION);
    out.resize(start + int32_t(grown));
    char* p = out.data() + start;
    int32_t left = line_length;
    produce([&](char symbol) {
        if (left == 0) {
            for (char s : separator)
                *p++ = s;
            left = line_length;
        }
        *p++ = symbol;
        --left;
    });
    return out;
}
} // namespace qor::hidden
