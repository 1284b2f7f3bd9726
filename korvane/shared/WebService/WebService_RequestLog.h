// What a web-service request's log lines may show: its URL and body with the values of secret fields masked.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone::WebService
{
// The text with the value of every secret field (by qor::secrets' rule) read "*****": query and form pairs
// ("name=value"), JSON members and XML elements.
qor::string maskSecretFields(qor::array_const_ref<char> text);
} // namespace Softphone::WebService
