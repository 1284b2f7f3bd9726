// Preference keys reached by name: the public find, read and write operations and the talk-time month roll.
#pragma once

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"

namespace PreferenceKeys
{
// Null when the container's ring holds no key of that name.
BasicKey* findKeyByName(const Container& container, qor::array_const_ref<char> name);
// "on" in any case or "1"; false for an unknown name.
bool isKeyOn(const Container& container, qor::array_const_ref<char> name);
// The key's text; empty for an unknown name.
qor::stable_string keyValue(const Container& container, qor::array_const_ref<char> name);
// Writes the text and asks for a settings commit when the key is then marked changed; false for an unknown name.
bool setKeyValue(const Container& container, qor::array_const_ref<char> name, qor::array_const_ref<char> text);
// The same with "on" or "off".
bool setKeyOn(const Container& container, qor::array_const_ref<char> name, bool on);

// Once per UTC month: "talkTimeMonth" takes the month, and the month's talk time and call count move to the
// previous month's keys and restart at 0. Keys the ring lacks are left out.
void rollTalkTimeMonth(const KeyRing& ring);
} // namespace PreferenceKeys
