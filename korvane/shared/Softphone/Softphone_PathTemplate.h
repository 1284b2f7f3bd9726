// Path templates of stored path values: "%name%" or "%name(argument)%" placeholders for the engine's folders, and
// "%%" for one "%".
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone
{
// The template with each placeholder replaced by its folder ("downloads", with or without an argument: the
// attachments folder of the running engine) and "%%" made "%". False, and `out` empty, when a placeholder names
// nothing known or no engine is running, so that a template never stands for a path of its own letters. Which
// stored values are templates their records say (the history's attributes by a bit of their type word).
bool expandPathTemplate(qor::array_const_ref<char> text, qor::string& out);

// Appends the text with every "%" doubled, so that it stands for itself inside a template.
qor::string& appendTemplateLiteral(qor::string& out, qor::array_const_ref<char> text);
} // namespace Softphone
