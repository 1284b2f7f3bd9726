// What a web-service request's log lines may show: its URL, body and headers with the values of secret fields
// masked.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "net/qor_http_headers.h"

namespace Softphone::WebService
{
// "password", "pass", "pwd", "token", "sso_token", "secret" or "hash", ASCII case ignored.
bool isSecretFieldName(qor::array_const_ref<char> name) noexcept;

// The text with the value of every secret field read "*****": query and form pairs ("name=value"), JSON members
// and XML elements of such a name.
qor::string maskSecretFields(qor::array_const_ref<char> text);

// The header lines for the log, one a line: Authorization and cookie values masked as the HTTP log form does, and
// the values of secret-named headers read "*****".
qor::string headersForLog(const qor::network::http::headers& headers);
} // namespace Softphone::WebService
