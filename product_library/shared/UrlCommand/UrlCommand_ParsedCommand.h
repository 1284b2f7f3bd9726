// A command text read as a path, an optional query of "&"-separated pairs after "?" and a fragment after "#".
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace UrlCommand
{
// A command text's parts: the decoded pairs of its query by key, one value per key, and its path and fragment as
// they stand. A value.
struct ParsedCommand
{
    bool success = false;
    qor::array_map<qor::string, qor::string> parameters;
    qor::string fragment;
    qor::string path;

    // Empty when the command has no such parameter.
    qor::string parameter(qor::array_const_ref<char> key) const { return parameters.find(key); }
};

// Each key and value percent-decoded with "+" a space, pairs with an empty key dropped, the last of a repeated key
// kept.
ParsedCommand parseCommand(qor::array_const_ref<char> text);
} // namespace UrlCommand
