// The identifier of a dial action ("voiceCall", "gsmCall", ...), held as its text, and the engine's 20 names.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone::DialAction
{
// The identifier of a dial action, held as its text; two are the same action when their texts are equal byte for
// byte. A value, the value type of a preference key.
struct Id
{
    qor::stable_string text;

    friend bool operator==(const Id& a, const Id& b) noexcept { return a.text == b.text; }
};

// The texts of the dial actions.
inline constexpr char autoCall[] = "autoCall";
inline constexpr char autoMediaCall[] = "autoMediaCall";
inline constexpr char callThrough[] = "callThrough";
inline constexpr char copyNumber[] = "copyNumber";
inline constexpr char forceOffnet[] = "forceOffnet";
inline constexpr char forceOffnetText[] = "forceOffnetText";
inline constexpr char gsmCall[] = "gsmCall";
inline constexpr char off[] = "off";
inline constexpr char openUrl[] = "openUrl";
inline constexpr char shareAudio[] = "shareAudio";
inline constexpr char shareImage[] = "shareImage";
inline constexpr char shareLocation[] = "shareLocation";
inline constexpr char shareVideo[] = "shareVideo";
inline constexpr char customOptions[] = "customOptions";
inline constexpr char gsmOptions[] = "gsmOptions";
inline constexpr char options[] = "options";
inline constexpr char text[] = "text";
inline constexpr char videoCall[] = "videoCall";
inline constexpr char voiceCall[] = "voiceCall";
inline constexpr char webCallback[] = "webCallback";

// The 20 names above, each once.
inline constexpr const char* const names[] = {autoCall,    autoMediaCall, voiceCall,     videoCall,  gsmCall,
                                              forceOffnet, webCallback,   callThrough,   text,       forceOffnetText,
                                              options,     gsmOptions,    customOptions, shareImage, shareAudio,
                                              shareVideo,  shareLocation, copyNumber,    openUrl,    off};

// The Ids of the names, in their order, made on first use so that no static initialiser of another file reads
// one before it exists; read-only from then on, from any thread.
qor::array_const_ref<Id> constants();
// The constant of the name; an empty Id when it names no dial action ("VoiceCall" is not "voiceCall").
Id find(qor::array_const_ref<char> name);
// Account-type key ("" or "gsm") to dial-action name, as a call request chooses its dial action. A value.
using Choice = qor::rb_tree_map<qor::string, qor::string>;
// The "dialAction" field of a call request: a dictionary's entries (a value that is no string counts as empty), a
// string under the empty key, anything else "autoCall" under the empty key.
Choice parseChoice(const qor::json::value& field);
// The name for the account type (3 GSM, under "gsm"; any other under ""); without one "gsmOptions" or "options".
qor::string choiceForAccountType(const Choice& choice, int32_t accountType);
// The translation key under which the application shows the action; empty for the names it shows no label for.
qor::array_const_ref<char> labelKey(const Id& action) noexcept;
} // namespace Softphone::DialAction
