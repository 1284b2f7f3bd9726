/*
 * Builds the JSON texts sent to a web page and reads the few values needed from its requests. Each
 * builder starts from envelope, mostly through reply, which ties the message to the request's id,
 * then adds its own keys and serialises the result with text. Nothing is kept between calls;
 * account, locale and token data are read from the application at the moment of building.
 * maskedTokens serves logging and works on a finished message text.
 */
#include "EventHistory/EventHistory_StreamParty.h"
#include "Interface/Softphone_Implementation.h"
#include "OAuth/OAuth_AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_UniqueId.h"

#include "WebViews/IPCMessage.h"

#include "Contacts/ContactSourceAccounts.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"

#include <QLocale>

namespace
{
using view = qor::array_const_ref<char>;
using qor::json::dict;
using qor::json::value;

constexpr int32_t idLength = 8;

// The replyTo argument is written as a text, so a caller passing "null" produces the four-letter
// string and not a JSON null. Each call makes a fresh id, so two replies to one request still
// differ in "id".
dict envelope(view replyTo)
{
    dict message;
    message["expectReply"].as_bool() = false;
    message.set("host", value("desktop"));
    message.set("id", value(Softphone::makeUniqueId(idLength)));
    message.set("protocolVersion", value("0.10"));
    message.set("replyTo", value(replyTo));
    message.set("target", value("client"));
    return message;
}

// A request without an id still gets a well-formed reply, but its "replyTo" is then a new random
// id that matches nothing the page has sent.
qor::string replyToOf(const dict& request)
{
    const value* id = request.find("id");
    if (!id)
        return Softphone::makeUniqueId(idLength);
    return id->get_string();
}

// An empty type leaves the "type" key out altogether instead of writing an empty text; replyTo
// relies on this.
dict reply(const dict& request, view type)
{
    dict message = envelope(replyToOf(request));
    if (!type.empty())
        message.set("type", value(type));
    return message;
}

qor::string text(const dict& message)
{
    return qor::json::writer(message, "   ").text();
}

// The sign-in manager of the provider while it holds an access token.
const Softphone::OAuth::AccountManager* signedIn(view provider)
{
    // Anything but "GOOGLE" selects the office365 manager, so callers must check the provider name
    // before they come here. The result is null both when there is no manager and when it is not
    // logged in.
    const Softphone::OAuth::AccountManager* manager =
        ContactSourceAccounts::managerOf(provider == view("GOOGLE") ? view("google") : view("office365"));
    return manager && manager->getLoginState() == Softphone::OAuth::AccountManager::LoggedIn ? manager : nullptr;
}

// Walks arrays and objects recursively and changes them in place. The value under "token" is
// replaced whatever its kind, so {"token": {"a": 1}} becomes {"token": "********"} and the inner
// object is not visited.
void maskTokens(value& item)
{
    if (item.kind() == qor::json::value_kind::array) {
        for (value& element : item.as_array())
            maskTokens(element);
    } else if (item.kind() == qor::json::value_kind::dict) {
        for (dict::entry& entry : item.as_dict()) {
            if (entry.key == view("token"))
                entry.value = "********";
            else
                maskTokens(entry.value);
        }
    }
}
} // namespace

namespace IPCMessage
{
qor::string header()
{
    return text(envelope("null"));
}

qor::string replyTo(const dict& request)
{
    return text(reply(request, {}));
}

qor::string helloReply(const dict& request)
{
    dict message = reply(request, "HELLO");
    qor::string code;
    PreferenceKeys::findKeyText("provCode", code);
    message.set("cloudId", value(std::move(code)));
    return text(message);
}

qor::string configReply(const dict& request)
{
    dict message = reply(request, "CONFIG");
    for (const char* key : {"prefferedCameraType", "prefferedMicType", "prefferedOutputType"})
        message.set(key, value("default"));
    message.set("performanceProfile", value("mid"));
    Softphone::Instance* root = Softphone::Implementation::instance();
    // Without an application instance, a registration or a first account the "cloudUsername" key
    // is left out, and the rest of the message is still built.
    if (root && root->registration && root->registration->accountCount() > 0)
        message.set("cloudUsername", value(root->registration->accountAt(0).children.get("username").text));
    // QLocale names use an underscore, while language tags on the web use a hyphen: "en_US" is
    // sent as "en-US". The list holds just this one locale.
    qor::json::array locales;
    locales.push_back(value(QtText::toUtf8(GuiUtils::applicationLocale().name().replace(u'_', u'-'))));
    message["locales"].as_array() = std::move(locales);
    qor::json::array providers;
    for (const char* provider : {"GOOGLE", "MICROSOFT"})
        if (signedIn(view(provider)))
            providers.push_back(value(provider));
    // Asking for the value as an array would create the key, so the list is tested first; with
    // nobody signed in the key stays absent.
    if (!providers.empty())
        message["configuredOAuthProviders"].as_array() = std::move(providers);
    return text(message);
}

qor::string typedReply(const dict& request, view type)
{
    return text(reply(request, type));
}

// Answers in the order the page asked, and a provider named twice gets two entries. The text holds
// real access tokens, so it has to pass through maskedTokens before it is logged.
qor::string oauthTokenReply(const dict& request)
{
    dict message = reply(request, "OAUTH TOKEN");
    qor::json::array tokens;
    for (const value& element : request.get("providerTypes").get_array()) {
        const qor::string& provider = element.get_string();
        // This filter must stay ahead of signedIn, which treats every name other than "GOOGLE" as
        // the office365 account. Without it a request for "OTHER" would be answered with that
        // account's token.
        if (provider != view("GOOGLE") && provider != view("MICROSOFT"))
            continue;
        const Softphone::OAuth::AccountManager* manager = signedIn(provider);
        if (!manager)
            continue;
        dict entry;
        entry.set("providerType", value(provider));
        entry.set("token", value(manager->settings().accessTokenValue));
        tokens.push_back(value(std::move(entry)));
    }
    if (!tokens.empty())
        message["providerTokens"].as_array() = std::move(tokens);
    return text(message);
}

qor::string screenShareSourceReply(const dict& request)
{
    return text(reply(request, "SCREENSHARE SOURCE"));
}

qor::string tokenReply(const dict& request, view token)
{
    dict message = reply(request, "TOKEN");
    message.set("token", value(token));
    return text(message);
}

qor::string leaveRoom()
{
    dict message = envelope("null");
    message.set("type", value("LEAVE ROOM"));
    return text(message);
}

qor::string requestContactReply(const dict& request, const qor::json::array& contacts)
{
    dict message = reply(request, "REQUEST CONTACT");
    message["contacts"].as_array() = contacts;
    return text(message);
}

// Gives one entry per requested number, in the request's order and with duplicates kept, so the
// page can pair the entries with what it asked for.
qor::json::array contactsFor(const dict& request)
{
    qor::json::array contacts;
    for (const value& number : request.get("numbers").get_array()) {
        Softphone::EventHistory::StreamParty party;
        party.currentTransportUri = number.get_string();
        Softphone::EventHistory::StreamParty::matchContact(party, {});
        // Either id marks a hit, as the match may be a contact or a quick dial record. Otherwise
        // the number itself serves as the name, so "contactName" for an unknown 1234 is "1234".
        const bool matched = !party.contactId.empty() || !party.quickDialRecordId.empty();
        dict entry;
        entry.set("contactNumber", value(number.get_string()));
        entry.set("contactName", value(matched ? party.displayName : number.get_string()));
        contacts.push_back(value(std::move(entry)));
    }
    return contacts;
}

bool stringValue(const dict& message, view key, qor::string& out)
{
    const value* found = message.find(key);
    // An empty text counts as found: the result is true and `out` becomes empty. Only a missing
    // key or a value of another kind gives false.
    if (!found || found->kind() != qor::json::value_kind::string)
        return false;
    out = found->get_string();
    return true;
}

// The text is parsed and written anew, so a masked message has the writer's layout and not
// necessarily that of the input.
qor::string maskedTokens(view text)
{
    value parsed;
    if (!parsed.parse(text) || parsed.kind() != qor::json::value_kind::dict)
        return qor::string(text);
    maskTokens(parsed);
    return qor::json::writer(parsed, "   ").text();
}
} // namespace IPCMessage
