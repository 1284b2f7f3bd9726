// Path templates of stored path values: "%name%" or "%name(argument)%" placeholders for the engine's folders, and
// "%%" for one "%".
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace Softphone
{
// Appends the folder path of a placeholder's name and arguments (expanded already); false for a name that stands for
// nothing.
using PlaceholderFolders =
    qor::callback<bool(qor::array_const_ref<char>, const qor::array<qor::string>&, qor::string&)>;

// Appends the text with every placeholder replaced by its folder: the closing "%" is the next one outside
// parentheses; a body "name(arguments)" splits its arguments at the commas outside parentheses, trims each but the
// last and expands each first; "%%" is one "%". False when a placeholder names nothing (it adds nothing) or a "%" is
// not closed (the rest is appended as it stands).
bool expandPlaceholders(qor::array_const_ref<char> text, const PlaceholderFolders& folders, qor::string& out);

// The template with each placeholder replaced by its folder ("downloads", with or without an argument: the
// attachments folder of the running engine; "data": its data folder; "previews": the attachment previews there) and
// "%%" made "%". False, and `out` empty, when a placeholder names nothing known or no engine is running, so that a
// template never stands for a path of its own letters. Which stored values are templates their records say (the
// history's attributes by a bit of their type word).
bool expandPathTemplate(qor::array_const_ref<char> text, qor::string& out);

// Appends the text with every "%" doubled, so that it stands for itself inside a template.
qor::string& appendTemplateLiteral(qor::string& out, qor::array_const_ref<char> text);
} // namespace Softphone
