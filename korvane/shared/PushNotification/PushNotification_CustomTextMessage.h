// The custom text notification that a push's JSON message describes, with its optional badge, and the parse result
// that the push processor hands to its listeners.
#pragma once

#include "core/qor_array.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <variant>

namespace Softphone::PushNotification
{
// An adjustment of one application badge. A value.
struct Badge
{
    enum class Mode : int8_t
    {
        Increment,
        Set,
    };

    qor::string channel;
    qor::optional<qor::string> subChannel;
    int64_t count = 0;
    Mode mode = Mode::Set;
    qor::optional<qor::array<qor::string>> ids;
};

// A text notification to show, its texts translated and numbers replaced by contact names. A value.
struct CustomTextMessage
{
    qor::optional<qor::string> title;
    qor::optional<qor::string> subTitle;
    qor::optional<qor::string> message;
    qor::string from;
    qor::optional<qor::string> sound;
    // The application path of the action.
    qor::optional<qor::string> action;
    qor::optional<Badge> badge;
};

using PushMessageVariant = std::variant<CustomTextMessage>;
} // namespace Softphone::PushNotification

namespace Softphone::PushNotificationProcessor
{
// A parsed custom message with a copy of the push that carried it. A value, handed to the parse-result listeners.
struct PushMessageVariantParseResult
{
    PushNotification::PushMessageVariant message;
    qor::xml::tree payload;
};
} // namespace Softphone::PushNotificationProcessor
