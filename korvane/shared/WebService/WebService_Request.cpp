#include "WebService/WebService_Request.h"

#include "core/qor_default_comparator.h"
#include "core/qor_number_text.h"

namespace Softphone::WebService
{
namespace
{
// The first child named prefix + name ignoring ASCII case, or null.
const qor::xml::tree* findSetting(const qor::xml::tree& settings, qor::array_const_ref<char> prefix,
                                  qor::array_const_ref<char> name)
{
    qor::string key(prefix);
    key.append(name);
    for (const qor::xml::tree& child : settings.children)
        if (qor::nocase_comparator::equal(child.name, key))
            return &child;
    return nullptr;
}

qor::string textOf(const qor::xml::tree* setting)
{
    return setting ? qor::string(setting->text) : qor::string();
}

// The position of the text among the words ignoring ASCII case, counted from 1; 0 for none.
int32_t wordIndex(qor::array_const_ref<char> text, std::initializer_list<const char*> words) noexcept
{
    int32_t index = 0;
    for (const char* word : words) {
        ++index;
        if (qor::nocase_comparator::equal(text, qor::array_const_ref<char>(word)))
            return index;
    }
    return 0;
}
} // namespace

Request Request::fromSettings(const qor::xml::tree& settings, qor::array_const_ref<char> prefix)
{
    Request out;
    out.url = textOf(findSetting(settings, prefix, "Url"));
    out.postData = textOf(findSetting(settings, prefix, "PostData"));
    out.contentType = textOf(findSetting(settings, prefix, "ContentType"));
    out.customHeaders = textOf(findSetting(settings, prefix, "CustomHeaders"));
    if (const qor::xml::tree* method = findSetting(settings, prefix, "Method"))
        out.method = Method(wordIndex(method->text, {"get", "post", "put", "head", "delete", "patch"}));
    if (const qor::xml::tree* timeout = findSetting(settings, prefix, "Timeout")) {
        uint64_t seconds = 0;
        qor::array_const_ref<char> rest;
        // A leading "-" passes the parser only before a zero, which gives 0 all the same.
        if (qor::parse_unsigned_decimal(seconds, 0, UINT32_MAX, timeout->text, &rest) && rest.empty())
            out.timeout = int32_t(uint32_t(seconds));
    }
    out.authUsername = textOf(findSetting(settings, prefix, "AuthUsername"));
    out.authPassword = textOf(findSetting(settings, prefix, "AuthPassword"));
    if (const qor::xml::tree* logging = findSetting(settings, prefix, "Logging"))
        out.logging = LogLevel(wordIndex(logging->text, {"basic", "includeResponse", "full"}));
    out.badTokenStatusCode = textOf(findSetting(settings, prefix, "BadTokenStatusCode"));
    out.complete();
    return out;
}

void Request::complete()
{
    if (contentType.empty())
        contentType = "application/x-www-form-urlencoded";
    valid = !url.empty();
    if (method == Method::Invalid && !url.empty())
        method = postData.empty() ? Method::Get : Method::Post;
}
} // namespace Softphone::WebService
