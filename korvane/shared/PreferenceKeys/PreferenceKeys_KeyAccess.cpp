#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "PreferenceKeys/PreferenceKeys_TextForm.h"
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

BasicKey* findKeyByName(const Container& container, qor::array_const_ref<char> name)
{
    return container.findKey(name);
}

bool isKeyOn(const Container& container, qor::array_const_ref<char> name)
{
    const BasicKey* key = findKeyByName(container, name);
    return key && TextForm<bool>::fromText(key->getString());
}

qor::stable_string keyValue(const Container& container, qor::array_const_ref<char> name)
{
    const BasicKey* key = findKeyByName(container, name);
    return key ? key->getString() : qor::stable_string();
}

bool setKeyValue(const Container& container, qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    BasicKey* key = findKeyByName(container, name);
    if (!key)
        return false;
    key->setString(text);
    if (key->isChanged())
        container.scheduleSettingsCommit();
    return true;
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
