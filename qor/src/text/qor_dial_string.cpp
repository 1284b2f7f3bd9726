#include "text/qor_dial_string.h"

namespace qor::dial_string
{
string filter(array_const_ref<char> text)
{
    int32_t count = 0;
    for (char c : text)
        count += is_dial_character(c);
    string result;
    result.resize(count);
    char* out = result.data();
    for (char c : text)
        if (is_dial_character(c))
            *out++ = c;
    return result;
}
} // namespace qor::dial_string
