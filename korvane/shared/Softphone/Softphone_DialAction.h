// The identifier of a dial action ("voiceCall", "gsmCall", ...), held as its text.
#pragma once

#include "core/qor_stable_string.h"

namespace Softphone::DialAction
{
struct Id
{
    qor::stable_string text;

    friend bool operator==(const Id& a, const Id& b) noexcept { return a.text == b.text; }
};
} // namespace Softphone::DialAction
