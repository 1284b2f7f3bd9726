#include "sipua/Sip_HeaderValues.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
bool quotedBy(array_const_ref<char> text, char quote) noexcept
{
    return text.size() >= 2 && text[0] == quote && text[text.size() - 1] == quote;
}

const tree* header(const tree& message, array_const_ref<char> name) noexcept
{
    return message.children.find_path("Headers", name);
}
} // namespace

array_const_ref<char> withoutQuotes(array_const_ref<char> text) noexcept
{
    if (quotedBy(text, '"') || quotedBy(text, '\''))
        return text.slice(1, text.size() - 2);
    return text;
}

uint32_t grantedExpiresFromText(array_const_ref<char> text, uint32_t defaultSeconds) noexcept
{
    uint64_t value = 0;
    array_const_ref<char> rest;
    uint32_t seconds = defaultSeconds;
    bool digitsOnly = !text.empty();
    for (char c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (qor::parse_unsigned_decimal(value, 0, 0xFFFFFFFFu, text, &rest) && rest.empty())
        seconds = uint32_t(value);
    else if (digitsOnly)
        seconds = 86400;
    return seconds > 86400 ? 86400 : seconds;
}

uint32_t expiresFromText(array_const_ref<char> text, uint32_t defaultSeconds) noexcept
{
    const uint32_t seconds = grantedExpiresFromText(text, defaultSeconds);
    return seconds < 30 ? 30 : seconds;
}

int32_t Shared::effectiveExpires(int32_t milliseconds)
{
    enter("Sip::Shared::effectiveExpires");
    const int64_t factor = mSettings.optional.registrationRefreshFactorInPercents;
    // In two parts, so that the whole product is never formed; the result wraps as 32-bit arithmetic would.
    return int32_t(uint32_t(int64_t(milliseconds / 100) * factor + int64_t(milliseconds % 100) * factor / 100));
}

int32_t Shared::timeoutFromExpires(int32_t milliseconds)
{
    enter("Sip::Shared::timeoutFromExpires");
    const int32_t effective = effectiveExpires(milliseconds);
    const int32_t early = int32_t(mRandom.get().uniform(15000)) + 5000;
    return early < effective ? effective - early : 0;
}

int32_t Shared::refreshTimeoutFromGrant(int32_t milliseconds)
{
    enter("Sip::Shared::refreshTimeoutFromGrant");
    const int32_t timeout = timeoutFromExpires(milliseconds);
    return std::max({timeout, effectiveExpires(milliseconds) / 2, minimumRefreshMilliseconds});
}

uint32_t Shared::preferredRegistrationExpires(uint32_t defaultSeconds)
{
    enter("Sip::Shared::preferredRegistrationExpires");
    return expiresFromText(mSettings.optional.preferredRegistrationExpires, defaultSeconds);
}

uint32_t Shared::preferredSubscriptionExpires(uint32_t defaultSeconds)
{
    enter("Sip::Shared::preferredSubscriptionExpires");
    return expiresFromText(mSettings.optional.preferredSubscriptionExpires, defaultSeconds);
}

array_const_ref<char> headerText(const tree& message, array_const_ref<char> name) noexcept
{
    return message.children.get("Headers").children.get(name).text;
}

array_const_ref<char> attributeNocase(const tree& element, array_const_ref<char> name) noexcept
{
    for (const qor::small_string_map_entry& entry : element.attributes)
        if (array_const_ref<char>::equals_nocase(entry.key, name))
            return entry.value;
    return {};
}

Warning::Warning(array_const_ref<char> text) : mCode(text.empty() ? 0 : 399), mText(text) {}

Warning Warning::fromCode(int32_t code)
{
    Warning made;
    made.mCode = code;
    if (code != 0)
        made.mText = standardText(code);
    return made;
}

array_const_ref<char> Warning::standardText(int32_t code) noexcept
{
    switch (code) {
    case 0:
        return "Unspecified";
    case 300:
        return "Incompatible Network Protocol";
    case 301:
        return "Incompatible Network Address Format";
    case 302:
        return "Incompatible Transport Protocol";
    case 303:
        return "Incompatible Bandwidth Units";
    case 304:
        return "Media Type Not Available";
    case 305:
        return "Incompatible Media Format";
    case 306:
        return "Attribute Not Understood";
    case 307:
        return "Session Description Parameter Not Understood";
    case 330:
        return "Multicast Not Available";
    case 331:
        return "Unicast Not Available";
    case 370:
        return "Insufficient Bandwidth";
    case 380:
        return "SIPS Not Allowed";
    case 381:
        return "SIPS Required";
    case 399:
        return "Miscellaneous Warning";
    default:
        return "Unknown Warning Code";
    }
}

void Warning::addTo(tree& message) const
{
    if (mCode == 0 && mText.empty())
        return;
    tree& warning = message["Headers"]["Warning-List"].children.add(stable_string::intern("Warning"));
    warning.attributes["code"].assign(mCode);
    warning.attributes["phrase"] = mText;
}

void Reason::addTo(tree& message) const
{
    tree reason(stable_string::intern("Reason"));
    reason.attributes["protocol"] = protocol;
    tree& params = reason["Params"];
    params.attributes["cause"] = cause;
    if (quotedBy(text, '"') || quotedBy(text, '\'')) {
        params.attributes["text"] = text;
    } else {
        string quoted("\"");
        quoted.append(text).append("\"");
        params.attributes["text"] = quoted;
    }
    message["Headers"]["Reason-List"]["Reason"] = std::move(reason);
}

Reason Reason::fromMessage(const tree& message)
{
    Reason out;
    const tree* list = header(message, "Reason-List");
    if (!list || list->children.empty())
        return out;
    const tree* chosen = nullptr;
    for (const tree& entry : list->children) {
        chosen = &entry;
        if (array_const_ref<char>::equals_nocase(entry.attributes.get("protocol").value, "SIP"))
            break;
    }
    const tree& params = chosen->children.get("Params");
    out.protocol = withoutQuotes(chosen->attributes.get("protocol").value);
    out.cause = withoutQuotes(attributeNocase(params, "cause"));
    out.text = withoutQuotes(attributeNocase(params, "text"));
    return out;
}

bool holdsError(const qor::error_stack& error, const qor::error_domain& domain, int32_t code) noexcept
{
    for (const qor::error_stack::entry& entry : error.entries) {
        if (entry.error.domain == &domain && entry.error.code == code)
            return true;
    }
    return false;
}

string withLineFeeds(array_const_ref<char> text)
{
    string out;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

qor::error_code sipErrorCode(int32_t code) noexcept
{
    return qor::error_code(code, qor::network::sip::error::get_domain());
}

qor::error errorOf(const qor::error_code& code, array_const_ref<char> text, qor::location where)
{
    qor::error error;
    error.domain = code.domain->name();
    error.kind = code.code;
    error.code = code.code;
    error.message = text;
    error.details = "In ";
    where.append_to(error.details);
    return error;
}

char statusClass(array_const_ref<char> code) noexcept
{
    return code.empty() ? '\0' : code[0];
}

string Shared::printedMessage(const tree& message)
{
    string text;
    qor::network::sip::layer::message::formatter::write_message(text, message,
                                                                {mSettings.optional.transport.option_flag});
    return withLineFeeds(text);
}

qor::optional<int32_t> retryAfterSeconds(const tree& message)
{
    const tree* retry = header(message, "Retry-After");
    if (!retry)
        return {};
    int64_t seconds = 0;
    array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(seconds, INT32_MIN, INT32_MAX, retry->attributes.get("seconds").value, &rest) ||
        !rest.empty())
        return {};
    return int32_t(seconds);
}

void StirVerification::fromRequest(Shared& agent, StirVerification& verification, const tree& request)
{
    const auto text = [&request](array_const_ref<char> name) {
        const tree* found = header(request, name);
        return found ? found->text.view() : array_const_ref<char>();
    };
    const array_const_ref<char> status = text("P-Stir-Verstat");
    verification.status = array_const_ref<char>::equals_nocase(status, "TN-Validation-Passed")   ? 2
                          : array_const_ref<char>::equals_nocase(status, "TN-Validation-Failed") ? 3
                                                                                                 : 0;
    const array_const_ref<char> attestation = text("P-Attestation-Indicator");
    verification.attestation = array_const_ref<char>::equals_nocase(attestation, "A")   ? 1
                               : array_const_ref<char>::equals_nocase(attestation, "B") ? 2
                               : array_const_ref<char>::equals_nocase(attestation, "C") ? 3
                                                                                        : 0;
    verification.originationId = stable_string(text("P-Origination-ID"));
    if (verification.status != 0)
        return;
    const tree& headers = request.children.get("Headers");
    for (Settings::RemoteContactSource source : agent.settings().optional.remoteContactForIncomingCall) {
        if (source == Settings::RemoteContactSource::None)
            continue;
        const int32_t index = headers.children.find_next(Settings::nameOf(source), -1);
        if (index < 0)
            continue;
        const qor::xml::attribute_map& params =
            headers.children[index].children.get("Uri").children.get("UserParams").attributes;
        const int32_t at = params.find_index("verstat");
        if (at == params.size())
            return;
        const array_const_ref<char> verstat = params.at(at).value;
        verification.status = array_const_ref<char>::begins_with_nocase(verstat, "TN-Validation-Passed")   ? 2
                              : array_const_ref<char>::begins_with_nocase(verstat, "TN-Validation-Failed") ? 3
                                                                                                           : 0;
        verification.attestation = array_const_ref<char>::ends_with_nocase(verstat, "-A")   ? 1
                                   : array_const_ref<char>::ends_with_nocase(verstat, "-B") ? 2
                                   : array_const_ref<char>::ends_with_nocase(verstat, "-C") ? 3
                                                                                            : 0;
        return;
    }
}

void ContentType::fromTree(const tree& element)
{
    type = element.attributes.get("type").value.view();
    params.clear();
    for (const qor::small_string_map_entry& entry : element.children.get("Params").attributes)
        params.set(entry.key.view(), string(entry.value.view()));
}

namespace
{
void writeContentType(tree& element, array_const_ref<char> typeKey, const ContentType& value)
{
    element.attributes[typeKey] = value.type;
    qor::xml::attribute_map& attributes = element["Params"].attributes;
    attributes.clear();
    for (const auto& entry : value.params)
        attributes[entry.key] = entry.value;
}
} // namespace

void ContentType::toTree(tree& element) const
{
    writeContentType(element, "type", *this);
}

void ContentType::toLoggingXml(tree& element) const
{
    writeContentType(element, "Type", *this);
}

namespace
{
// One of the standard codes, or of the settings' additional ones.
bool codeAmong(array_const_ref<char> code, std::initializer_list<const char*> standard,
               const qor::array<stable_string>& additional) noexcept
{
    for (const char* known : standard)
        if (code == array_const_ref<char>(known))
            return true;
    for (const stable_string& extra : additional)
        if (extra.view() == code)
            return true;
    return false;
}
} // namespace

bool Shared::isUnauthorizedCode(array_const_ref<char> code)
{
    enter("Sip::Shared::isUnauthorizedCode");
    return isUnauthorizedCallCode(code) || code == array_const_ref<char>("403");
}

bool Shared::isUnauthorizedCallCode(array_const_ref<char> code)
{
    enter("Sip::Shared::isUnauthorizedCallCode");
    return codeAmong(code, {"401", "407"}, mSettings.optional.additionalResponseCodes.unauthorized);
}

bool Shared::isCalledPartyBusy(array_const_ref<char> code)
{
    enter("Sip::Shared::isCalledPartyBusy");
    return codeAmong(code, {"486", "600", "603"}, mSettings.optional.additionalResponseCodes.calledPartyBusy);
}
} // namespace Sip
