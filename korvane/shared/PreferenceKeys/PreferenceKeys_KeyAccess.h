// Preference keys reached by name or by handle: the public find, read and write operations and the talk-time month
// roll.
#pragma once

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

namespace PreferenceKeys
{
// The operations on a key handle, for the application and the engine alike. A change that leaves the key marked
// changed asks its container for a settings commit, which joins one already pending; default setters never commit.
// Main thread, the engine's loop.

// The key of that name, compared byte for byte, in the running engine's settings; null without an engine or settings,
// or when no key has the name.
BasicKey* findKeyByName(qor::array_const_ref<char> name);
// The text of that key of the running engine's settings; false, leaving `out` alone, when there is none.
bool findKeyText(qor::array_const_ref<char> name, qor::string& out);
// "on" in any ASCII case, or exactly "1".
bool isKeyOn(const BasicKey& key);
qor::stable_string keyValue(const BasicKey& key);
// The default text; a read-only key's is its value.
qor::array_const_ref<char> keyDefaultValue(const BasicKey& key) noexcept;
bool isKeyChanged(const BasicKey& key) noexcept;
// A text the key refuses, or its current one, changes nothing; a commit follows whenever the key is marked changed,
// also by an earlier change.
void setKeyValue(BasicKey& key, qor::array_const_ref<char> text);
// The mode's text through the key's validator, with the same commit.
void setKeyValue(Key<Softphone::IncomingCallsMode>& key, Softphone::IncomingCallsMode mode);
// "on" or "off", with the same commit; a boolean key's handle is a handle too.
void setKeyOn(BasicKey& key, bool on);
// The mode's text as the key's default; a refused text changes nothing.
void setKeyDefaultValue(Key<Softphone::IncomingCallsMode>& key, Softphone::IncomingCallsMode mode);
// "on" or "off" as the key's default; a read-only key takes it as its value and tells its observer of a change.
void setKeyDefaultOn(BasicKey& key, bool on);

// The same by name in a container, as the engine's parts reach their keys.
// Null when the container's ring holds no key of that name.
BasicKey* findKeyByName(const Container& container, qor::array_const_ref<char> name);
// False for an unknown name.
bool isKeyOn(const Container& container, qor::array_const_ref<char> name);
// The key's text; empty for an unknown name.
qor::stable_string keyValue(const Container& container, qor::array_const_ref<char> name);
// False for an unknown name.
bool setKeyValue(const Container& container, qor::array_const_ref<char> name, qor::array_const_ref<char> text);
bool setKeyOn(const Container& container, qor::array_const_ref<char> name, bool on);

// Once per UTC month: "talkTimeMonth" takes the month, and the month's talk time and call count move to the
// previous month's keys and restart at 0. Keys the ring lacks are left out.
void rollTalkTimeMonth(const KeyRing& ring);
} // namespace PreferenceKeys
