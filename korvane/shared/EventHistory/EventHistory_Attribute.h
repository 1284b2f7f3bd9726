// The typed attributes of events, their parties and their attachments.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::EventHistory
{
// A typed attribute of an event, of its remote party or of an attachment.
struct Attribute
{
    enum class Type : int32_t
    {
        text = 0,
        integer = 1,
        boolean = 2,
        // Present without a value.
        null = 3,
        // Path values: a file the history's attachment store counts (0x400), a template whose placeholders the
        // engine expands before use (0x800), or both.
        countedFile = 0x400,
        pathTemplate = 0x800,
        countedPathTemplate = 0xC00,
    };

    Type type = Type::text;
    qor::string value;
};
// Key to attribute; reading a missing key with [] inserts an empty text.
using AttributeMap = qor::array_map<qor::string, Attribute>;
} // namespace Softphone::EventHistory
