// A provisioned web-service request: URL and body templates, headers, method, time-out and credentials.
#pragma once

#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::WebService
{
enum class Method : int32_t
{
    Invalid = 0,
    Get = 1,
    Post = 2,
    Put = 3,
    Head = 4,
    Delete = 5,
    Patch = 6,
};

enum class LogLevel : int32_t
{
    Debug = 0,
    Basic = 1,
    IncludeResponse = 2,
    Full = 3,
};

// "get" 1 ... "patch" 6 in any letter case; Invalid for any other text.
Method methodFromText(qor::array_const_ref<char> text) noexcept;
// The settings-text of a method ("get" ... "patch"), "invalid" for Invalid and "<invalid>" for any other value.
qor::array_const_ref<char> methodText(Method method) noexcept;
// How a body of the content type is encoded: form data, XML or JSON for their types in any letter case, else none.
Encoding postDataKind(qor::array_const_ref<char> contentType) noexcept;
// "debug", "basic", "includeResponse", "full"; "<invalid>" for any other value.
qor::array_const_ref<char> logLevelText(LogLevel level) noexcept;

// A provisioned web-service request: URL and body templates, headers, method, time-out and credentials. A value, read
// from an account's properties and copied into the agents that send it.
struct Request
{
    qor::string url;
    qor::string postData;
    qor::string contentType;
    qor::string customHeaders;
    qor::string authUsername;
    qor::string authPassword;
    qor::string badTokenStatusCode;
    Method method = Method::Invalid;
    int32_t timeout = 0;
    LogLevel logging = LogLevel::Debug;
    bool valid = false;

    // The children prefix + "Url", "PostData", ... of the settings element, names matched ignoring ASCII
    // case, then completed.
    static Request fromSettings(const qor::xml::tree& settings, qor::array_const_ref<char> prefix);
    // The form-encoded content type when none is set, `valid` from the URL, and a method from the URL and body
    // when none is set.
    void complete();
    // The description for the log: the templates unexpanded, never the credentials or the bad-token status.
    qor::string dump() const;

    friend bool operator==(const Request&, const Request&) = default;
};
} // namespace Softphone::WebService
