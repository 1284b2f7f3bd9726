/*
 * Reads a web-service request's settings from the children of an XML element and fills in what
 * they leave out. One pass collects the elements by key, their texts are then copied or converted
 * into fields, and a completion step derives content type, validity and method. The method and
 * log-level tables serve both directions, from setting text to enum value and back to text for the
 * log dump.
 */
#include "WebService/WebService_Request.h"

#include "core/qor_default_comparator.h"
#include "core/qor_format.h"
#include "core/qor_number_text.h"

namespace Softphone::WebService
{
namespace
{
// The key names in reading order.
enum Key
{
    urlKey,
    postDataKey,
    contentTypeKey,
    customHeadersKey,
    methodKey,
    timeoutKey,
    authUsernameKey,
    authPasswordKey,
    loggingKey,
    badTokenStatusCodeKey,
    keyCount,
};

// Entry n is the text of the method with value n + 1, since 0 is Invalid, while the log-level
// table below starts at value 0. Lookups go by position, so the order must follow the enums.
constexpr const char* methodTexts[] = {"get", "post", "put", "head", "delete", "patch"};
constexpr const char* logLevelTexts[] = {"debug", "basic", "includeResponse", "full"};

// Indexed by Key, so a new key needs its name at the same position here.
constexpr const char* keyNames[keyCount] = {"Url",     "PostData",          "ContentType",  "CustomHeaders",
                                            "Method",  "Timeout",           "AuthUsername", "AuthPassword",
                                            "Logging", "BadTokenStatusCode"};

// For each key, the first child named prefix + key ignoring ASCII case, found in one pass over the children.
void findSettings(const qor::xml::tree& settings, qor::array_const_ref<char> prefix,
                  const qor::xml::tree* (&found)[keyCount]) noexcept
{
    for (const qor::xml::tree*& entry : found)
        entry = nullptr;
    for (const qor::xml::tree& child : settings.children) {
        const qor::array_const_ref<char> name = child.name;
        // The name must be longer than the prefix, which keeps the prefix slice inside it and
        // skips a child named by the prefix alone.
        if (name.size() <= prefix.size() ||
            !qor::nocase_comparator::equal(qor::array_const_ref<char>(name.data(), prefix.size()), prefix))
            continue;
        const qor::array_const_ref<char> rest(name.data() + prefix.size(), name.size() - prefix.size());
        // For prefix "rate", a child "RATEurl" leaves "url" and fills the slot of urlKey; a later
        // "rateUrl" finds that slot taken.
        for (int32_t key = 0; key < keyCount; ++key)
            if (!found[key] && qor::nocase_comparator::equal(rest, qor::array_const_ref<char>(keyNames[key])))
                found[key] = &child;
    }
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

Method methodFromText(qor::array_const_ref<char> text) noexcept
{
    // The list must keep the order of Method: "put" is third and becomes 3, and a text that
    // matches no word gives 0, which is Invalid.
    return Method(wordIndex(
        text, {methodTexts[0], methodTexts[1], methodTexts[2], methodTexts[3], methodTexts[4], methodTexts[5]}));
}

Encoding postDataKind(qor::array_const_ref<char> contentType) noexcept
{
    // The whole text has to match, so a content type followed by a parameter counts as none.
    return Encoding(
        wordIndex(contentType, {"application/x-www-form-urlencoded", "application/xml", "application/json"}));
}

qor::array_const_ref<char> methodText(Method method) noexcept
{
    const int32_t index = int32_t(method);
    if (index == 0)
        return "invalid";
    return index >= 1 && index <= 6 ? methodTexts[index - 1] : "<invalid>";
}

qor::array_const_ref<char> logLevelText(LogLevel level) noexcept
{
    const int32_t index = int32_t(level);
    return index >= 0 && index <= 3 ? logLevelTexts[index] : "<invalid>";
}

Request Request::fromSettings(const qor::xml::tree& settings, qor::array_const_ref<char> prefix)
{
    const qor::xml::tree* found[keyCount];
    findSettings(settings, prefix, found);
    Request out;
    out.url = textOf(found[urlKey]);
    out.postData = textOf(found[postDataKey]);
    out.contentType = textOf(found[contentTypeKey]);
    out.customHeaders = textOf(found[customHeadersKey]);
    if (found[methodKey])
        out.method = methodFromText(found[methodKey]->text);
    if (found[timeoutKey]) {
        // The whole text must be a number: "30" gives 30, while "30s" leaves "s" in `rest` and the
        // default 0 stands.
        uint64_t seconds = 0;
        qor::array_const_ref<char> rest;
        // A leading "-" passes the parser only before a zero, which gives 0 all the same.
        if (qor::parse_unsigned_decimal(seconds, 0, UINT32_MAX, found[timeoutKey]->text, &rest) && rest.empty())
            out.timeout = int32_t(uint32_t(seconds));
    }
    out.authUsername = textOf(found[authUsernameKey]);
    out.authPassword = textOf(found[authPasswordKey]);
    // Leaving "debug" out of the list lines the positions up with LogLevel: "basic" is 1 and
    // "full" is 3, while "debug" or an unknown word gives 0, which is Debug.
    if (found[loggingKey])
        out.logging =
            LogLevel(wordIndex(found[loggingKey]->text, {logLevelTexts[1], logLevelTexts[2], logLevelTexts[3]}));
    out.badTokenStatusCode = textOf(found[badTokenStatusCodeKey]);
    // Runs last, because it decides from the URL, body and method read above.
    out.complete();
    return out;
}

void Request::complete()
{
    if (contentType.empty())
        contentType = "application/x-www-form-urlencoded";
    valid = !url.empty();
    // An unrecognised method text is Invalid too, so it is replaced just like a missing one.
    // Without a URL the method stays as it is.
    if (method == Method::Invalid && !url.empty())
        method = postData.empty() ? Method::Get : Method::Post;
}

qor::string Request::dump() const
{
    return qor::formatted("--- wsd dump ---\nvalid:%{d}\nurl:%{s}\nmethod=%{s}\ncontent-type:%{s}\nheaders:%{s}\npost-"
                          "data:%{s}\ntimeout:%{d}\nlogging=%{s}\n---\n",
                          valid ? 1 : 0, url, methodText(method), contentType, customHeaders, postData, timeout,
                          logLevelText(logging));
}
} // namespace Softphone::WebService
