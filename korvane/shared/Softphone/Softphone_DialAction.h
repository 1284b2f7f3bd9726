// The identifier of a dial action ("voiceCall", "gsmCall", ...), held as its text.
#pragma once

#include "core/qor_stable_string.h"

namespace Softphone::DialAction
{
// The identifier of a dial action, held as its text. A value, the value type of a preference key.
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
} // namespace Softphone::DialAction
