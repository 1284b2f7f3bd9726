// A preference key's value as a provisioning document gives it, before the document is applied.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace PreferenceKeys
{
// The text of the document's "modifications" / "prefKeys" / <key>, else the "default" attribute of the first
// "prop" of the first "prefKeys" whose "name" is the key; true with `out` set when one gives it, false with `out`
// untouched otherwise (a first matching "prop" without "default" gives none). Any thread.
bool readProvisionedValue(const qor::xml::tree& document, qor::array_const_ref<char> key, qor::string& out);
} // namespace PreferenceKeys
