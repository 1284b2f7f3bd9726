// A provisioning code as the user types it: "<code>[*...][?user]", with its upper-cased code and prefix.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone::Provisioning
{
// A provisioning code as the user types it, with its upper-cased code and prefix. A value, the value type of a
// preference key.
struct Code
{
    qor::string text;
    bool hasAsterisk = false;
    // The text before the first "?", upper-cased.
    qor::string code;
    // The code before its first "*", upper-cased.
    qor::string prefix;
    // The text after the first "?", case kept.
    qor::string user;

    static Code fromText(qor::array_const_ref<char> text);

    friend bool operator==(const Code& a, const Code& b) noexcept { return a.text == b.text; }
};
} // namespace Softphone::Provisioning
