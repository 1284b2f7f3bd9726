// Values given in several languages: the variant for the device's language, and the names of the microphone kinds.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Localizable
{
// A value given in several languages. A value, read for the device's language on its holder's thread.
struct Value
{
    qor::stable_string text;
    // The text is a key for the translation service.
    bool localizable = false;
    qor::stable_string context;
};

// Among the children named `name`: the one whose "lang" is the engine language (then its part before "-"), the
// device locale (then its part before "_"), else the first without "lang"; else the default.
Value text(const qor::xml::tree& parent, qor::array_const_ref<char> name, const Value& byDefault);
// Every variant of the children named `name` by its "lang": "_default" for "en", "_default_override" for the one
// without "lang"; a later child of a language replaces an earlier one.
qor::array_map<qor::string, qor::string> translations(const qor::xml::tree& parent, qor::array_const_ref<char> name);
} // namespace Softphone::Localizable

namespace Softphone::Microphone
{
// The bits of the mute mask.
enum Type : uint32_t
{
    Unknown = 0,
    Physical = 2,
    Simulated = 4,
};

// "Unknown", "Physical", "Simulated", else "<invalid>".
qor::array_const_ref<char> typeName(uint32_t type) noexcept;
} // namespace Softphone::Microphone
