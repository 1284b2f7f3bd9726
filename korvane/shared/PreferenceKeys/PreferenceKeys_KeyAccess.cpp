#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_time.h"

namespace PreferenceKeys
{
namespace
{
int32_t integerOf(const BasicKey* key)
{
    return key ? TextForm<int32_t>::fromText(key->getString()) : 0;
}

void setInteger(BasicKey* key, int32_t value)
{
    if (key)
        key->setString(TextForm<int32_t>::toText(value));
}

// The month's counter moves to the previous month's key and restarts.
void rollCounter(const KeyRing& ring, qor::array_const_ref<char> thisMonth, qor::array_const_ref<char> prevMonth)
{
    BasicKey* current = ring.findKey(thisMonth);
    setInteger(ring.findKey(prevMonth), integerOf(current));
    setInteger(current, 0);
}
} // namespace

BasicKey* findKeyByName(qor::array_const_ref<char> name)
{
    Softphone::Engine* engine = Softphone::Engine::current();
    PreferenceKeys::Settings* settings = engine ? engine->getSettings() : nullptr;
    return settings ? settings->findKey(name) : nullptr;
}

bool findKeyText(qor::array_const_ref<char> name, qor::string& out)
{
    const BasicKey* key = findKeyByName(name);
    if (!key)
        return false;
    out = key->getString();
    return true;
}

bool isKeyOn(const BasicKey& key)
{
    return TextForm<bool>::fromText(key.getString());
}

qor::stable_string keyValue(const BasicKey& key)
{
    return key.getString();
}

qor::array_const_ref<char> keyDefaultValue(const BasicKey& key) noexcept
{
    // A read-only key's value is its default text.
    return key.getDefault();
}

bool isKeyChanged(const BasicKey& key) noexcept
{
    return key.isChanged();
}

void setKeyValue(BasicKey& key, qor::array_const_ref<char> text)
{
    key.setString(text);
    if (key.isChanged())
        key.getContainer().scheduleSettingsCommit();
}

void setKeyValue(Key<Softphone::IncomingCallsMode>& key, Softphone::IncomingCallsMode mode)
{
    setKeyValue(key, TextForm<Softphone::IncomingCallsMode>::toText(mode));
}

void setKeyOn(BasicKey& key, bool on)
{
    setKeyValue(key, TextForm<bool>::toText(on));
}

void setKeyDefaultValue(Key<Softphone::IncomingCallsMode>& key, Softphone::IncomingCallsMode mode)
{
    key.setDefault(TextForm<Softphone::IncomingCallsMode>::toText(mode));
}

void setKeyDefaultOn(BasicKey& key, bool on)
{
    key.setDefault(TextForm<bool>::toText(on));
}

BasicKey* findKeyByName(const Container& container, qor::array_const_ref<char> name)
{
    return container.findKey(name);
}

bool isKeyOn(const Container& container, qor::array_const_ref<char> name)
{
    const BasicKey* key = findKeyByName(container, name);
    return key && isKeyOn(*key);
}

qor::stable_string keyValue(const Container& container, qor::array_const_ref<char> name)
{
    const BasicKey* key = findKeyByName(container, name);
    return key ? keyValue(*key) : qor::stable_string();
}

bool setKeyValue(const Container& container, qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    BasicKey* key = findKeyByName(container, name);
    if (key)
        setKeyValue(*key, text);
    return key != nullptr;
}

bool setKeyOn(const Container& container, qor::array_const_ref<char> name, bool on)
{
    return setKeyValue(container, name, TextForm<bool>::toText(on));
}

void rollTalkTimeMonth(const KeyRing& ring)
{
    BasicKey* monthKey = ring.findKey("talkTimeMonth");
    if (!monthKey)
        return;
    const int32_t month = qor::time::parts::now_utc().month;
    if (integerOf(monthKey) == month)
        return;
    setInteger(monthKey, month);
    rollCounter(ring, "thisMonthTalkTimeInSeconds", "prevMonthTalkTimeInSeconds");
    rollCounter(ring, "thisMonthCallCount", "prevMonthCallCount");
}
} // namespace PreferenceKeys
