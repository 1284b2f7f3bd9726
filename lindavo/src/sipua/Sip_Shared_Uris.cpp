// The agent's URI records: read from and written into messages and texts, and the remote party's contact.
#include "sipua/Sip_HeaderValues.h"
#include "sipua/Sip_Shared.h"

#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_message_names.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
namespace message = qor::network::sip::layer::message;

// Returning early on an empty list keeps a stray parameter element out of the record: child() is
// asked for the element only when there is something to put in it.
void writeParams(tree& uri, const stable_string& child, const UriParams& params)
{
    if (params.empty())
        return;
    tree& element = message::names::child(uri, child);
    for (const UriParam& param : params)
        element.attributes[param.name] = param.value;
}

// The flag is the caller's choice: toText() always passes true, while formatUri() passes the
// transport setting, so the two may write the same URI differently.
void writeUriText(string& out, const tree& uri, bool hashUnreserved)
{
    message::formatter::format_options options;
    options.option_flag = hashUnreserved;
    message::formatter::write_uri(out, uri, options);
}
} // namespace

// Scheme and both parameter lists stay empty here. An empty scheme is not an error: toUri() and
// toText() put the caller's default in its place.
UriParts::UriParts(const Settings& settings)
    : userDisplayName(settings.optional.userDisplayName),
      userName(settings.userName),
      domain(settings.domain),
      domainPort(settings.optional.domainPort)
{
}

// Overwrites every field except userDisplayName, which belongs to the surrounding header and is
// set by fromNameAddr(). A URI without its own scheme takes defaultScheme, so the record then
// carries that scheme explicitly.
void UriParts::fromUri(const tree& uri, array_const_ref<char> defaultScheme)
{
    const array_const_ref<char> own = uri.attributes.get("scheme").value;
    scheme = own.empty() ? defaultScheme : own;
    userName = uri.attributes.get("user").value.view();
    userParams = uriParamsFromAttributes(uri.children.get("UserParams"));
    domain = uri.attributes.get("host").value.view();
    domainPort = uri.attributes.get("port").value.view();
    params = uriParamsFromAttributes(uri.children.get("Params"));
}

void UriParts::fromNameAddr(const tree& header, array_const_ref<char> defaultScheme)
{
    userDisplayName = withoutQuotes(header.attributes.get("display-name").value);
    fromUri(header.children.get("Uri"), defaultScheme);
}

// User and host are written even when empty, but the port and the parameter elements only when
// present. Nothing already in the tree is removed, so an old port would survive; pass a fresh
// element when that matters.
tree& UriParts::toUri(tree& uri, array_const_ref<char> defaultScheme) const
{
    // Every request and response writes a few: permanent names, and values through the thread's cache.
    const message::names::table& n = message::names::get();
    uri.attributes[n.scheme] = message::names::intern(scheme.empty() ? defaultScheme : array_const_ref<char>(scheme));
    uri.attributes[n.user] = message::names::intern(userName);
    uri.attributes[n.host] = message::names::intern(domain);
    if (!domainPort.empty())
        uri.attributes[n.port] = message::names::intern(domainPort);
    writeParams(uri, n.user_params, userParams);
    writeParams(uri, n.params, params);
    return uri;
}

// An empty display name leaves the header's attribute as it was instead of blanking it. The
// address itself goes into the header's URI child through toUri().
tree& UriParts::toNameAddr(tree& header, array_const_ref<char> defaultScheme) const
{
    const message::names::table& n = message::names::get();
    if (!userDisplayName.empty())
        header.attributes[n.display_name] = userDisplayName;
    toUri(message::names::child(header, n.uri_element), defaultScheme);
    return header;
}

// Builds a temporary tree and prints it. The display name is not part of the text, because toUri()
// does not write it.
string UriParts::toText(array_const_ref<char> defaultScheme) const
{
    tree uri(message::names::get().uri_element);
    toUri(uri, defaultScheme);
    // Room for the usual address at once: scheme, user, host and port with their separators.
    string out;
    out.reserve((scheme.empty() ? defaultScheme.size() : scheme.size()) + userName.size() + domain.size() +
                domainPort.size() + 8);
    writeUriText(out, uri, true);
    return out;
}

// Shows the record as stored: an empty scheme is logged empty, without a default.
void UriParts::toLoggingXml(tree& element) const
{
    element.attributes["Scheme"] = scheme;
    element.attributes["UserDisplayName"] = userDisplayName;
    element.attributes["UserName"] = userName;
    element.attributes["Domain"] = domain;
    element.attributes["DomainPort"] = domainPort;
    const message::names::table& n = message::names::get();
    writeParams(element, n.user_params, userParams);
    writeParams(element, n.params, params);
}

void UriParts::swap(UriParts& other) noexcept
{
    scheme.swap(other.scheme);
    userDisplayName.swap(other.userDisplayName);
    userName.swap(other.userName);
    std::swap(userParams, other.userParams);
    domain.swap(other.domain);
    domainPort.swap(other.domainPort);
    std::swap(params, other.params);
}

// Compares stored values, so a record with an empty scheme differs from one holding "sip", even if
// both would be written alike with "sip" as the default.
bool operator==(const UriParts& a, const UriParts& b) noexcept
{
    const auto same = [](const string& x, const string& y) {
        return array_const_ref<char>(x) == array_const_ref<char>(y);
    };
    const auto sameParams = [](const UriParams& x, const UriParams& y) {
        return array_const_ref<UriParam>(x) == array_const_ref<UriParam>(y);
    };
    return same(a.scheme, b.scheme) && same(a.userDisplayName, b.userDisplayName) && same(a.userName, b.userName) &&
           same(a.domain, b.domain) && same(a.domainPort, b.domainPort) && sameParams(a.userParams, b.userParams) &&
           sameParams(a.params, b.params);
}

// On a parse failure the record keeps its previous contents, since it is filled only after the
// parser has succeeded.
bool Shared::parseContact(UriParts& record, array_const_ref<char> text)
{
    enter("Sip::Shared::parseContact");
    tree headers(stable_string::intern("Headers"));
    if (!message::parser::parse_name_addr_header(message::parser(), headers, "Contact", text))
        return false;
    record.fromNameAddr(headers.children.get("Contact"), sipScheme());
    return true;
}

// The angle brackets make trailing parameters part of the URI. In "sip:a@b;x=1" without them, x
// would count as a parameter of the Contact header; in "<sip:a@b;x=1>" it ends up in the record's
// params.
bool Shared::parseUri(UriParts& record, array_const_ref<char> text)
{
    enter("Sip::Shared::parseUri");
    string enclosed("<");
    enclosed.append(text).append(">");
    return parseContact(record, enclosed);
}

string Shared::formatUri(const tree& uri)
{
    enter("Sip::Shared::formatUri");
    string out;
    writeUriText(out, uri, mSettings.optional.transport.option_flag);
    return out;
}

namespace
{
// Tries the configured sources in order and stops at the first header that is present. With the
// order None, first, second and a message holding only the second header, the record comes from
// the second. If none is present the record is returned unchanged, so the caller's earlier values
// serve as the fallback.
UriParts& remoteContact(Shared& agent, UriParts& record, const tree& message, const Settings::RemoteContactOrder& order)
{
    const tree& headers = message.children.get("Headers");
    for (Settings::RemoteContactSource source : order) {
        if (source == Settings::RemoteContactSource::None)
            continue;
        const int32_t index = headers.children.find_next(Settings::nameOf(source), -1);
        if (index >= 0) {
            record.fromNameAddr(headers.children[index], agent.sipScheme());
            break;
        }
    }
    return record;
}
} // namespace

UriParts& Shared::getRemoteContactForIncomingCall(UriParts& record, const tree& request)
{
    enter("Sip::Shared::getRemoteContactForIncomingCall");
    return remoteContact(*this, record, request, mSettings.optional.remoteContactForIncomingCall);
}

UriParts& Shared::getRemoteContactForOutgoingCall(UriParts& record, const tree& response)
{
    enter("Sip::Shared::getRemoteContactForOutgoingCall");
    return remoteContact(*this, record, response, mSettings.optional.remoteContactForOutgoingCall);
}
} // namespace Sip
