#include "Softphone/Softphone_DialAction.h"

#include "core/qor_array.h"

#include <iterator>

namespace Softphone::DialAction
{
namespace
{
struct Label
{
    const char* name;
    const char* key;
};

constexpr Label labels[] = {
    {text, "tessaron_dial_action_text"},
    {gsmCall, "tessaron_dial_action_gsm_call"},
    {webCallback, "tessaron_dial_action_web_callback"},
    {callThrough, "tessaron_dial_action_call_through"},
    {videoCall, "tessaron_dial_action_video_call"},
    {voiceCall, "tessaron_dial_action_voice_call"},
    {copyNumber, "tessaron_dial_action_copy_number"},
    {forceOffnet, "tessaron_dial_action_force_offnet_call"},
    {forceOffnetText, "tessaron_dial_action_force_offnet_text"},
    {autoCall, "tessaron_dial_action_auto_call"},
};
} // namespace

qor::array_const_ref<Id> constants()
{
    static const qor::array<Id> made = [] {
        qor::array<Id> ids;
        for (const char* name : names)
            ids.push_back(Id{qor::stable_string::intern(name)});
        return ids;
    }();
    return made;
}

Id find(qor::array_const_ref<char> name)
{
    for (const Id& constant : constants())
        if (constant.text == name)
            return constant;
    return {};
}

qor::array_const_ref<char> labelKey(const Id& action) noexcept
{
    for (const Label& label : labels)
        if (action.text == qor::array_const_ref<char>(label.name))
            return label.key;
    return {};
}

Choice parseChoice(const qor::json::value& field)
{
    Choice out;
    switch (field.kind()) {
    case qor::json::value_kind::dict:
        for (const qor::json::dict::entry& entry : field.get_dict())
            out.set(qor::string(qor::array_const_ref<char>(entry.key)),
                    entry.value.kind() == qor::json::value_kind::string ? entry.value.get_string() : qor::string());
        break;
    case qor::json::value_kind::string:
        out.set(qor::string(), field.get_string());
        break;
    default:
        out.set(qor::string(), qor::string(autoCall));
        break;
    }
    return out;
}

qor::string choiceForAccountType(const Choice& choice, int32_t accountType)
{
    const bool gsm = accountType == 3;
    if (const qor::string* chosen = choice.find(qor::array_const_ref<char>(gsm ? "gsm" : "")))
        return *chosen;
    return qor::string(gsm ? gsmOptions : options);
}
} // namespace Softphone::DialAction
