// Values given in several languages: the variant for the device's language.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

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
} // namespace Softphone::Localizable
