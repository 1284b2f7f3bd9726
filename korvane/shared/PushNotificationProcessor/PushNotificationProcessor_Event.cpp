#include "PushNotificationProcessor/PushNotificationProcessor_Event.h"

namespace Softphone::PushNotificationProcessor::Event
{
const qor::stable_string& value(const qor::xml::tree& payload, qor::array_const_ref<char> key) noexcept
{
    return payload.children.get(key).text;
}

Type getType(const qor::xml::tree& payload)
{
    const auto present = [&](const char* key) { return !value(payload, key).empty(); };
    if (present("json"))
        return Type::Json;
    if (present("cb"))
        return Type::NewSmartContact;
    if (present("pushId"))
        return Type::PushTest;
    if (present("s"))
        return present("c") ? Type::Call : Type::Other;
    if (present("sm"))
        return Type::Message;
    if (present("svm"))
        return Type::VoiceMail;
    if (present("s_missed"))
        return Type::MissedCall;
    if (present("s_elsewhere"))
        return Type::AnsweredElsewhere;
    const qor::stable_string& type = value(payload, "type");
    if (type == qor::array_const_ref<char>("about-to-expire"))
        return Type::AboutToExpire;
    if (type == qor::array_const_ref<char>("reprovision"))
        return Type::Reprovisioning;
    if (type == qor::array_const_ref<char>("command"))
        return Type::Command;
    return Type::Other;
}

qor::stable_string getSelector(const qor::xml::tree& payload)
{
    for (const char* key : {"s", "sm", "svm", "s_missed", "s_elsewhere"})
        if (const qor::stable_string& selector = value(payload, key); !selector.empty())
            return selector;
    return {};
}
} // namespace Softphone::PushNotificationProcessor::Event
