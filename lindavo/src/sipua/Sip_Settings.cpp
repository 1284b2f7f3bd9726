/*
 * Describes account settings as XML, compares and swaps them, and keeps routes in XML form.
 * Settings::toXml starts at the top level and calls down through Optional into the nested groups,
 * each filling the element it is handed, and the equality operators nest the same way. The fields
 * are listed by hand in these functions, so a new setting has to be added to the description, to
 * the comparison and, where members are exchanged one by one, to the swap. Routes differ in that
 * the tree itself is the storage: RouteSet::fill writes a route and RouteSet::read takes it apart
 * again, so the two must agree on names and encodings. Nothing here keeps state between calls.
 */
#include "sipua/Sip_Settings.h"

#include "core/qor_array.h"
#include "core/qor_number_text.h"
#include "protocols/qor_protocol_sms.h"

#include <utility>

namespace Sip
{
namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;
using qor::xml::trees;

// Indexing by name creates the attribute if it is missing, so a second call with the same name
// replaces the value rather than adding another. An empty value still leaves the attribute
// present, which the "lr" parameter relies on.
void setAttribute(tree& element, array_const_ref<char> name, array_const_ref<char> value)
{
    element.attributes[name] = value;
}

void setFlag(tree& element, array_const_ref<char> name, bool flag)
{
    setAttribute(element, name, yesNo(flag));
}

// A template so that the differing integer types of the settings reach assign unconverted.
template <typename N>
void setNumber(tree& element, array_const_ref<char> name, N number)
{
    element.attributes[name].assign(number);
}

string addressText(const qor::network::address& address)
{
    string out;
    address.append_text(out);
    return out;
}

// The children of `element` become copies of the list.
void replaceChildren(tree& element, const trees& children)
{
    element.children = children;
}

// Separates with a bare comma, so 486 and 600 give "486,600". The separator depends on text
// already being written, not on the position, so an empty leading code adds no comma.
string joinCodes(const qor::array<stable_string>& codes)
{
    string out;
    for (const stable_string& code : codes) {
        if (!out.empty())
            out.append(",");
        out.append(code.view());
    }
    return out;
}

// Compares contents through views, without copying either string. Case counts, so a domain that
// differs only in case makes two settings unequal.
bool equalStrings(const string& a, const string& b) noexcept
{
    return array_const_ref<char>(a) == array_const_ref<char>(b);
}

// The order of the sets counts as well as their contents: the same two sets swapped around are
// unequal.
bool equalRouteSets(const qor::array<trees>& a, const qor::array<trees>& b) noexcept
{
    return array_const_ref<trees>(a) == array_const_ref<trees>(b);
}

void writeTransport(tree& element, const Settings::TransportParameters& transport)
{
    setAttribute(element, "UserAgent", transport.user_agent);
    setAttribute(element, "LocalAddress", addressText(transport.local_address));
    setFlag(element, "EnableUdpMessagesFromUnknownAddresses", transport.accept_any_source);
    setFlag(element, "EnableDnsAaaa", transport.ipv6_enabled);
    setFlag(element["MessageFormat"]["IsUserUnreservedOverride"], "Hash", transport.option_flag);
    tree& stun = element["Stun"];
    setAttribute(stun, "ServerAddress", addressText(transport.stun_server));
    setFlag(stun, "IgnoreSymmetricNat", transport.skip_changed_address_test);
    // The Tls element is created before the test, so it appears without content when there are no
    // TLS settings.
    tree& tls = element["Tls"];
    if (transport.tls_settings)
        transport.tls_settings->write_xml(tls);
}
} // namespace

// Builds a list sorted by name through insertion, whatever the order of the attributes. For
// "transport" then "lr" the loop meets lr first, puts it at 0, and then inserts transport at 1.
// The scan is linear for each entry, which suits the few parameters of a URI.
UriParams uriParamsFromAttributes(const tree& params)
{
    UriParams out;
    // Runs from the last attribute to the first, so if a name occurred twice the value with the
    // lower index would win, since it is visited later and overwrites.
    for (int32_t i = params.attributes.size(); i-- > 0;) {
        const qor::small_string_map_entry& entry = params.attributes.at(i);
        int32_t at = 0;
        // Stops at the first name that is not smaller. That is either the equal name, to be
        // overwritten, or the place where an insertion keeps the list sorted.
        while (at < out.size() && array_const_ref<char>::compare(out[at].name, entry.key) < 0)
            ++at;
        if (at < out.size() && array_const_ref<char>(out[at].name) == entry.key.view())
            out[at].value = entry.value.view();
        else
            out.insert(at, UriParam{string(entry.key.view()), string(entry.value.view())});
    }
    return out;
}

array_const_ref<char> yesNo(bool flag) noexcept
{
    return flag ? "Yes" : "No";
}

// Works on a copy, folding one character at a time, so the caller's text is untouched and the
// length stays the same.
string asciiLowered(array_const_ref<char> text)
{
    string out(text);
    for (int32_t i = 0; i < out.size(); ++i)
        out[i] = qor::hidden::fold_case(out[i]);
    return out;
}

// find_index gives the size of the list for an unknown name, hence the comparison. An attribute
// with an empty value counts as present.
bool hasAttribute(const tree& element, array_const_ref<char> name) noexcept
{
    return element.attributes.find_index(name) < element.attributes.size();
}

// A case-insensitive match in which only a percent sign at the end is special. "Acme%" accepts any
// value beginning with "acme", "Acme%%" accepts just "acme%", and "Acme" just "acme". A percent
// sign elsewhere in the pattern stands for itself.
bool matchesRequiredPattern(array_const_ref<char> pattern, array_const_ref<char> value) noexcept
{
    // Without a pattern there is no requirement, so any value passes, an empty one included.
    if (pattern.empty())
        return true;
    const int32_t n = pattern.size();
    // The doubled sign must be tested before the single one, or "100%%" would be taken as the
    // prefix "100%". Slicing off one character leaves the literal sign in the text to compare.
    if (n >= 2 && pattern[n - 1] == '%' && pattern[n - 2] == '%')
        return array_const_ref<char>::equals_nocase(pattern.slice(0, n - 1), value);
    // A lone "%" leaves an empty prefix here and so matches any value.
    if (pattern[n - 1] == '%')
        return array_const_ref<char>::begins_with_nocase(value, pattern.slice(0, n - 1));
    return array_const_ref<char>::equals_nocase(pattern, value);
}

// Both requirements must hold, but a header that is absent passes even when a pattern is set for
// it. Callers that need the header to be there have to test that themselves.
bool passesRequiredPatterns(const Settings::Optional& optional, const qor::xml::tree& headers) noexcept
{
    // The table refers to the pattern strings in the settings instead of copying them, which is
    // fine because it lives no longer than this call.
    const struct
    {
        const qor::string& pattern;
        const char* header;
    } required[] = {{optional.requiredRemoteUserAgent, "User-Agent"}, {optional.requiredRemoteServer, "Server"}};
    for (const auto& check : required) {
        // Starting from -1 finds the first header of that name; further ones with the same name
        // are not looked at.
        const int32_t at = headers.children.find_next(check.header, -1);
        if (at >= 0 && !matchesRequiredPattern(check.pattern, headers.children[at].text))
            return false;
    }
    return true;
}

// Adds a route at the end unless it equals the one before it. The new route is built first and
// then compared as a whole tree, so the same address with another transport or role stays. Just
// neighbours are compared: A, B, A keeps all three, while A, A becomes A.
void RouteSet::append(trees& routes, const qor::network::address& address, array_const_ref<char> transport,
                      uint16_t flags)
{
    routes.add(stable_string::intern("Route"));
    fill(routes, routes.size() - 1, address, transport, flags);
    const int32_t n = routes.size();
    // The size test keeps the first route from being compared with an element before the start of
    // the list.
    if (n >= 2 && routes[n - 1] == routes[n - 2])
        routes.extract(n - 1);
}

// Places the route before the one now at index and shifts the later ones. Unlike append it does
// not drop a route equal to its neighbour.
void RouteSet::insert(trees& routes, int32_t index, const qor::network::address& address,
                      array_const_ref<char> transport, uint16_t flags)
{
    routes.insert(index, stable_string::intern("Route"));
    fill(routes, index, address, transport, flags);
}

// Writes one route in the form that read expects. It is meant for a newly added element:
// "host-name" is only ever set here, not removed, so a value left from an earlier address would
// survive.
void RouteSet::fill(trees& routes, int32_t index, const qor::network::address& address, array_const_ref<char> transport,
                    uint16_t flags)
{
    tree& route = routes[index];
    tree& uri = route["Uri"];
    const string host = address.host_text_for_uri(address.host);
    setAttribute(uri, "host", host);
    // Keeps the original host beside the URI form when the two differ, so that read can fall back
    // on it if the URI form yields no host.
    if (!address.host.empty() && !(array_const_ref<char>(address.host) == array_const_ref<char>(host)))
        setAttribute(uri, "host-name", address.host);
    // Port 0 means that none was given and is stored as empty text, which read turns back into 0.
    if (address.port == 0)
        setAttribute(uri, "port", "");
    else
        setNumber(uri, "port", address.port);
    // The transport is stored in lower case, so "TLS" comes back from read as "tls" and routes
    // differing just in that case are equal for append.
    const string lower = asciiLowered(transport);
    setAttribute(uri, "transport", lower);
    tree& params = uri["Params"];
    setAttribute(params, "transport", qor::network::sip::layer::transport2::uri_transport_parameter(lower));
    // The parameter has no value, so its presence alone carries the meaning. That is why the other
    // branch removes it instead of setting it to something else.
    if (flags >= looseRouter)
        setAttribute(params, "lr", "");
    else
        params.attributes.remove("lr");
    // Any bit in the low byte of the flags marks an outbound proxy: 0x01 sets the role, 0x100
    // alone does not. The particular bits are not stored.
    setAttribute(route, "role", (flags & 0xFF) != 0 ? "outbound-proxy" : "");
}

// The reverse of fill, overwriting all three output arguments. The flags are rebuilt from the role
// and the "lr" parameter, so they hold no bits beyond outboundProxy and looseRouter, whatever was
// passed to fill.
void RouteSet::read(const trees& routes, int32_t index, qor::network::address& address, string& transport,
                    uint16_t& flags)
{
    const tree& route = routes[index];
    const tree& uri = route.children.get("Uri");
    address = qor::network::address::parse(uri.attributes.get("host").value);
    uint64_t port = 0;
    // The upper bound makes the cast to 16 bits below lossless. Text that is empty, not a number
    // or too large, such as "70000", ends as port 0. The port is set after parsing the host, so
    // this attribute decides it.
    if (!qor::parse_unsigned_decimal(port, 0, 65535, uri.attributes.get("port").value))
        port = 0;
    address.port = uint16_t(port);
    if (address.host.empty())
        address.host = uri.attributes.get("host-name").value.view();
    transport = uri.attributes.get("transport").value.view();
    flags = 0;
    if (isOutboundProxy(routes, index))
        flags |= outboundProxy;
    if (uri.children.get("Params").attributes.find_index("lr") < uri.children.get("Params").attributes.size())
        flags |= looseRouter;
}

// Gives the host as written in the URI, which can differ from the "host-name" kept beside it. The
// index must be valid, as for the other accessors.
array_const_ref<char> RouteSet::host(const trees& routes, int32_t index) noexcept
{
    return routes[index].children.get("Uri").attributes.get("host").value;
}

array_const_ref<char> RouteSet::transport(const trees& routes, int32_t index) noexcept
{
    return routes[index].children.get("Uri").attributes.get("transport").value;
}

// The role has to match exactly, so the empty role that fill writes for other routes gives false.
bool RouteSet::isOutboundProxy(const trees& routes, int32_t index) noexcept
{
    return routes[index].attributes.get("role").value.view() == array_const_ref<char>("outbound-proxy");
}

// The switch has no default, which lets compilers warn when an enumerator is added without a name.
// A value outside the enumeration falls through to "!!!", which stands out in the output.
array_const_ref<char> Settings::nameOf(InteropVariant value) noexcept
{
    switch (value) {
    case InteropVariant::Standard:
        return "Standard";
    case InteropVariant::Cisco:
        return "Cisco";
    case InteropVariant::IpMultimediaSubsystem:
        return "IpMultimediaSubsystem";
    }
    return "!!!";
}

array_const_ref<char> Settings::nameOf(RemoteContactSource value) noexcept
{
    switch (value) {
    case RemoteContactSource::None:
        return "None";
    case RemoteContactSource::From:
        return "From";
    case RemoteContactSource::To:
        return "To";
    case RemoteContactSource::PAssertedIdentity:
        return "P-Asserted-Identity";
    case RemoteContactSource::PPreferredIdentity:
        return "P-Preferred-Identity";
    case RemoteContactSource::RemotePartyId:
        return "Remote-Party-ID";
    }
    return "!!!";
}

// Unlike the other overloads, this one gives an empty text for a value outside the enumeration.
array_const_ref<char> Settings::nameOf(PresenceMode value) noexcept
{
    switch (value) {
    case PresenceMode::None:
        return "None";
    case PresenceMode::Publish:
        return "Publish";
    case PresenceMode::P2P:
        return "P2P";
    }
    return "";
}

array_const_ref<char> Settings::nameOf(DigestVariant value) noexcept
{
    switch (value) {
    case DigestVariant::Standard:
        return "Standard";
    case DigestVariant::MagicJack:
        return "MagicJack";
    }
    return "!!!";
}

// Sources keep the order in which they are appended, and repeated ones are not filtered out. The
// capacity is fixed, so one append too many raises an error before anything is written past the
// array.
void Settings::RemoteContactOrder::append(RemoteContactSource source)
{
    if (mCount == capacity)
        qor::hidden::raise_fixed_capacity_exceeded();
    mSources[mCount++] = source;
}

// Joins with a comma and a space, unlike the bare comma of joinCodes.
string Settings::RemoteContactOrder::text() const
{
    string out;
    for (RemoteContactSource source : *this) {
        if (!out.empty())
            out.append(", ");
        out.append(nameOf(source));
    }
    return out;
}

// Position matters: the same sources in another order are unequal. Slots past the count are
// ignored, as they hold nothing that was appended.
bool operator==(const Settings::RemoteContactOrder& a, const Settings::RemoteContactOrder& b) noexcept
{
    if (a.mCount != b.mCount)
        return false;
    for (int32_t i = 0; i < a.mCount; ++i)
        if (a.mSources[i] != b.mSources[i])
            return false;
    return true;
}

// Exchanges member by member without copying text. A member added to the state must be added here
// too, or it would stay behind with the old object.
void Settings::RegistrationState::swap(RegistrationState& other) noexcept
{
    rinstance.swap(other.rinstance);
    callId.swap(other.callId);
    seqNo.swap(other.seqNo);
    registeredContacts.swap(other.registeredContacts);
}

void Settings::RegistrationState::toXml(tree& element) const
{
    setAttribute(element, "Rinstance", rinstance);
    setAttribute(element, "CallId", callId);
    setAttribute(element, "SeqNo", seqNo);
    replaceChildren(element["RegisteredContacts"], registeredContacts.children);
}

bool operator==(const Settings::RegistrationState& a, const Settings::RegistrationState& b) noexcept
{
    return equalStrings(a.rinstance, b.rinstance) && equalStrings(a.callId, b.callId) &&
           equalStrings(a.seqNo, b.seqNo) && a.registeredContacts == b.registeredContacts;
}

// Two code lists are the same when they have equal length and equal codes at each position, so
// "486,600" differs from "600,486". Checking the sizes first keeps the loop inside both arrays.
bool operator==(const Settings::AdditionalResponseCodes& a, const Settings::AdditionalResponseCodes& b) noexcept
{
    const auto same = [](const qor::array<stable_string>& x, const qor::array<stable_string>& y) {
        if (x.size() != y.size())
            return false;
        for (int32_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i]))
                return false;
        return true;
    };
    return same(a.calledPartyBusy, b.calledPartyBusy) && same(a.unauthorized, b.unauthorized);
}

// Stores a copy of the routes before the set now at index; an index equal to the count appends.
void Settings::Cisco::insertRedundantRouteSet(int32_t index, const trees& routes)
{
    redundantRouteSets.insert(index, routes);
}

void Settings::Cisco::toXml(tree& element) const
{
    setFlag(element, "EnableFeatureHold", enableFeatureHold);
    setFlag(element, "EnableSessionPersistency", enableSessionPersistency);
    setNumber(element, "PauseBetweenActiveServerSelectionCyclesInMilliseconds",
              pauseBetweenActiveServerSelectionCyclesInMilliseconds);
    setNumber(element, "PauseBetweenStandbyServerSelectionCyclesInMilliseconds",
              pauseBetweenStandbyServerSelectionCyclesInMilliseconds);
    setNumber(element, "PauseBetweenStandbyServerVerificationCyclesInMilliseconds",
              pauseBetweenStandbyServerVerificationCyclesInMilliseconds);
    setNumber(element, "PauseBetweenFallbackServerSelectionCyclesInMilliseconds",
              pauseBetweenFallbackServerSelectionCyclesInMilliseconds);
    tree& sets = element["RedundantRouteSets"];
    // Each set gets its own RouteSet element through add. Looking the element up by name would
    // find the same one each time, and each set would replace the one before it.
    for (const trees& routes : redundantRouteSets)
        replaceChildren(sets.children.add(stable_string::intern("RouteSet")), routes);
}

bool operator==(const Settings::Cisco& a, const Settings::Cisco& b) noexcept
{
    return equalRouteSets(a.redundantRouteSets, b.redundantRouteSets) &&
           a.pauseBetweenActiveServerSelectionCyclesInMilliseconds ==
               b.pauseBetweenActiveServerSelectionCyclesInMilliseconds &&
           a.pauseBetweenStandbyServerSelectionCyclesInMilliseconds ==
               b.pauseBetweenStandbyServerSelectionCyclesInMilliseconds &&
           a.pauseBetweenStandbyServerVerificationCyclesInMilliseconds ==
               b.pauseBetweenStandbyServerVerificationCyclesInMilliseconds &&
           a.pauseBetweenFallbackServerSelectionCyclesInMilliseconds ==
               b.pauseBetweenFallbackServerSelectionCyclesInMilliseconds &&
           a.enableFeatureHold == b.enableFeatureHold && a.enableSessionPersistency == b.enableSessionPersistency;
}

// The language goes out by name, looked up from the numeric value of the enumerator.
void Settings::ShortMessageService::toXml(tree& element) const
{
    setAttribute(element, "ServiceCentreUri", serviceCentreUri);
    setAttribute(element, "ServiceCentreNumber", serviceCentreNumber);
    setAttribute(element, "NationalLanguageIdentifier",
                 qor::protocol::sms::national_language_name(int32_t(nationalLanguageIdentifier)));
    setFlag(element, "RequestStatusReport", requestStatusReport);
}

bool operator==(const Settings::ShortMessageService& a, const Settings::ShortMessageService& b) noexcept
{
    return equalStrings(a.serviceCentreUri, b.serviceCentreUri) &&
           equalStrings(a.serviceCentreNumber, b.serviceCentreNumber) &&
           a.nationalLanguageIdentifier == b.nationalLanguageIdentifier &&
           a.requestStatusReport == b.requestStatusReport;
}

// Sets the defaults that need code; the remaining members keep their own initial values. The two
// orders differ in second place alone: the remote party of an incoming call is in From, that of an
// outgoing call in To.
Settings::Optional::Optional()
{
    transport.option_flag = true;
    transport.ipv6_enabled = true;
    for (RemoteContactSource source : {RemoteContactSource::PAssertedIdentity, RemoteContactSource::From,
                                       RemoteContactSource::RemotePartyId, RemoteContactSource::PPreferredIdentity})
        remoteContactForIncomingCall.append(source);
    for (RemoteContactSource source : {RemoteContactSource::PAssertedIdentity, RemoteContactSource::To,
                                       RemoteContactSource::RemotePartyId, RemoteContactSource::PPreferredIdentity})
        remoteContactForOutgoingCall.append(source);
}

// The qualified std::swap moves through a temporary and does not call this member, so there is no
// recursion. Being noexcept, the function would end the program if a move threw.
void Settings::Optional::swap(Optional& other) noexcept
{
    std::swap(*this, other);
}

// Writes each setting whether or not it differs from its default, so an unset text shows as an
// empty attribute. Nested groups get child elements of their own.
void Settings::Optional::toXml(tree& element) const
{
    setAttribute(element, "InteropVariant", nameOf(interopVariant));
    setAttribute(element, "DomainPort", domainPort);
    setAttribute(element, "UserDisplayName", userDisplayName);
    setAttribute(element, "InviteUserName", inviteUserName);
    setAttribute(element, "RemotePartyId", remotePartyId);
    setAttribute(element, "AssertedIdentity", assertedIdentity);
    setAttribute(element, "PreferredIdentity", preferredIdentity);
    setAttribute(element, "RequiredRemoteUserAgent", requiredRemoteUserAgent);
    setAttribute(element, "RequiredRemoteServer", requiredRemoteServer);
    setAttribute(element, "PreferredRegistrationExpires", preferredRegistrationExpires);
    setAttribute(element, "PreferredSubscriptionExpires", preferredSubscriptionExpires);
    setNumber(element, "RegistrationRefreshFactorInPercents", registrationRefreshFactorInPercents);
    setFlag(element, "UseRegisterResponseContact", useRegisterResponseContact);
    setFlag(element, "UseGlobalContact", useGlobalContact);
    setFlag(element, "SendAuthenticationPreemptively", sendAuthenticationPreemptively);
    setFlag(element, "UseStaleViaWhenUnregisteringStaleContact", useStaleViaWhenUnregisteringStaleContact);
    setFlag(element, "UseContactHostPortInVia", useContactHostPortInVia);
    setFlag(element, "EnableSdesOverUnencryptedChannel", enableSdesOverUnencryptedChannel);
    setFlag(element, "EnableToHeaderMismatch", enableToHeaderMismatch);
    setFlag(element, "EnableEarlySessionForIncomingCalls", enableEarlySessionForIncomingCalls);
    setFlag(element, "EnableEarlySessionUpdates", enableEarlySessionUpdates);
    setFlag(element, "EnableIncorrectLegacy2xxAckBehavior", enableIncorrectLegacy2xxAckBehavior);
    setFlag(element, "EnableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall",
            enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall);
    setFlag(element, "EnableDnsNaptrForInterdomainCalls", enableDnsNaptrForInterdomainCalls);
    setFlag(element, "EnableBroadsoftRemoteControl", enableBroadsoftRemoteControl);
    setFlag(element, "EnableChangingRemoteContactViaUpdateRequest", enableChangingRemoteContactViaUpdateRequest);
    // This name and the next begin with a small letter, unlike their neighbours; anything
    // searching the output must use that spelling.
    setFlag(element, "waitForRegistrationBeforeOtherRequests", waitForRegistrationBeforeOtherRequests);
    setFlag(element, "honorAllowHeader", honorAllowHeader);
    capabilities.write_attributes(element["Capabilities"], false);
    tree& codes = element["AdditionalResponseCodes"];
    setAttribute(codes, "CalledPartyBusy", joinCodes(additionalResponseCodes.calledPartyBusy));
    setAttribute(codes, "Unauthorized", joinCodes(additionalResponseCodes.unauthorized));
    cisco.toXml(element["Cisco"]);
    shortMessageService.toXml(element["IpMultimediaSubsystem"]["ShortMessageService"]);
    writeTransport(element["TransportLayer"], transport);
    tree& contact = element["PreferredContact"];
    setAttribute(contact, "Host", preferredContactHost);
    setAttribute(contact, "Port", preferredContactPort);
    registrationState.toXml(element["RegistrationState"]);
    setAttribute(element["RemoteContactForIncomingCall"], "Order", remoteContactForIncomingCall.text());
    setAttribute(element["RemoteContactForOutgoingCall"], "Order", remoteContactForOutgoingCall.text());
    setAttribute(element["Presence"], "Mode", nameOf(presenceMode));
    tree& digest = element["DigestAuthentication"];
    setAttribute(digest, "Variant", nameOf(digestAuthentication.variant));
    setNumber(digest, "MaxNonceChangeCountWithoutStaleFlag", digestAuthentication.maxNonceChangeCountWithoutStaleFlag);
    setFlag(element["Allow"], "Message", allowMessage);
}

// The registration state takes part, so two objects that differ just in a sequence number or a
// registered contact are unequal even if the configured options are the same. A field missing from
// this list would let a change to it go unnoticed by code that compares settings.
bool operator==(const Settings::Optional& a, const Settings::Optional& b) noexcept
{
    return a.interopVariant == b.interopVariant && a.transport == b.transport &&
           equalStrings(a.domainPort, b.domainPort) && equalStrings(a.userDisplayName, b.userDisplayName) &&
           equalStrings(a.inviteUserName, b.inviteUserName) && equalStrings(a.remotePartyId, b.remotePartyId) &&
           equalStrings(a.assertedIdentity, b.assertedIdentity) &&
           equalStrings(a.preferredIdentity, b.preferredIdentity) &&
           equalStrings(a.requiredRemoteUserAgent, b.requiredRemoteUserAgent) &&
           equalStrings(a.requiredRemoteServer, b.requiredRemoteServer) &&
           equalStrings(a.preferredRegistrationExpires, b.preferredRegistrationExpires) &&
           equalStrings(a.preferredSubscriptionExpires, b.preferredSubscriptionExpires) &&
           equalStrings(a.preferredContactHost, b.preferredContactHost) &&
           equalStrings(a.preferredContactPort, b.preferredContactPort) && a.registrationState == b.registrationState &&
           a.registrationRefreshFactorInPercents == b.registrationRefreshFactorInPercents &&
           a.useRegisterResponseContact == b.useRegisterResponseContact && a.useGlobalContact == b.useGlobalContact &&
           a.sendAuthenticationPreemptively == b.sendAuthenticationPreemptively &&
           a.useStaleViaWhenUnregisteringStaleContact == b.useStaleViaWhenUnregisteringStaleContact &&
           a.useContactHostPortInVia == b.useContactHostPortInVia &&
           a.enableSdesOverUnencryptedChannel == b.enableSdesOverUnencryptedChannel &&
           a.enableToHeaderMismatch == b.enableToHeaderMismatch &&
           a.enableEarlySessionForIncomingCalls == b.enableEarlySessionForIncomingCalls &&
           a.enableEarlySessionUpdates == b.enableEarlySessionUpdates &&
           a.enableIncorrectLegacy2xxAckBehavior == b.enableIncorrectLegacy2xxAckBehavior &&
           a.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall ==
               b.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall &&
           a.enableDnsNaptrForInterdomainCalls == b.enableDnsNaptrForInterdomainCalls &&
           a.enableBroadsoftRemoteControl == b.enableBroadsoftRemoteControl &&
           a.enableChangingRemoteContactViaUpdateRequest == b.enableChangingRemoteContactViaUpdateRequest &&
           a.waitForRegistrationBeforeOtherRequests == b.waitForRegistrationBeforeOtherRequests &&
           a.honorAllowHeader == b.honorAllowHeader &&
           a.remoteContactForIncomingCall == b.remoteContactForIncomingCall &&
           a.remoteContactForOutgoingCall == b.remoteContactForOutgoingCall && a.presenceMode == b.presenceMode &&
           a.capabilities == b.capabilities && a.additionalResponseCodes == b.additionalResponseCodes &&
           a.cisco == b.cisco && a.shortMessageService == b.shortMessageService &&
           a.digestAuthentication == b.digestAuthentication && a.allowMessage == b.allowMessage;
}

// Swaps the same eight members that the comparison below covers, which keeps a swapped pair equal
// to what the other object held before.
void Settings::swap(Settings& other) noexcept
{
    accountId.swap(other.accountId);
    userName.swap(other.userName);
    domain.swap(other.domain);
    proxyUserName.swap(other.proxyUserName);
    proxyPassword.swap(other.proxyPassword);
    std::swap(routeSet, other.routeSet);
    optional.swap(other.optional);
    std::swap(msrpRelays, other.msrpRelays);
}

void Settings::toXml(tree& element) const
{
    setAttribute(element, "AccountId", accountId);
    setAttribute(element, "UserName", userName);
    setAttribute(element, "Domain", domain);
    setAttribute(element, "ProxyUserName", proxyUserName);
    // The password itself stays out of the tree; the text tells only whether one is set.
    setAttribute(element, "ProxyPassword", proxyPassword.empty() ? "Empty" : "Not Empty");
    replaceChildren(element["RouteSet"], routeSet);
    optional.toXml(element["Optional"]);
    // The MsrpRelays element is left out when there are no relays, whereas RouteSet is written
    // even when empty.
    if (!msrpRelays.empty())
        Msrp::Core::describeRelays(msrpRelays, element["MsrpRelays"]);
}

// Relays and routes are compared in order. The password is compared by its real content, so a
// change of password makes settings unequal although their XML descriptions may look the same.
bool operator==(const Settings& a, const Settings& b) noexcept
{
    return equalStrings(a.accountId, b.accountId) && equalStrings(a.userName, b.userName) &&
           equalStrings(a.domain, b.domain) && equalStrings(a.proxyUserName, b.proxyUserName) &&
           equalStrings(a.proxyPassword, b.proxyPassword) && a.routeSet == b.routeSet && a.optional == b.optional &&
           array_const_ref<Settings::MsrpRelay>(a.msrpRelays) == array_const_ref<Settings::MsrpRelay>(b.msrpRelays);
}
} // namespace Sip
