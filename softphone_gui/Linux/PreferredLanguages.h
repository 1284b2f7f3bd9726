// The user's preferred languages from the session's locale settings.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

// The tags of "LANGUAGE" (its ":"-separated list), then the messages locale ("LC_ALL", "LC_MESSAGES", "LANG"), best
// first: each without its encoding and modifier, "_" as "-", "C" and "POSIX" left out, a repeated tag kept in its
// first place. Any thread.
qor::array<qor::string> preferredLanguagesOfSession();
// Puts the session's list in the platform's preferred locales, which the screens' translations follow. Main thread.
void refreshPreferredLanguages();
// The tag at the front of the list, its later copy dropped; nothing for an empty tag.
void putPreferredLanguageFirst(qor::array<qor::string>& languages, qor::array_const_ref<char> tag);
