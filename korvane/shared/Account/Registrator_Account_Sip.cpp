/*
 * Turns an account's stored fields into the settings objects that the SIP and XMPP stacks take.
 * makeSipSettings creates an empty Sip::Settings and passes it through the fillSip methods, which
 * copy groups of fields or derive values such as the listening port, the device UUID and the
 * caller identity. Their order matters: fillSipServer stores the domain and the global-contact
 * flag that fillSipRequests and fillSipServices read later. makeXmppSettings and makeXmppTarget
 * serve XMPP accounts and the addresses they reach, while makeAccountSummary reads its few values
 * straight from the account's XML without an Account object.
 */
#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"
#include "rtp/Rtp_Settings.h"
#include "sip/qor_net_sip_layer_message.h"
#include "xmpp/Xmpp_Settings.h"

namespace Registrator
{
namespace
{
using Source = Sip::Settings::RemoteContactSource;
using Order = Sip::Settings::RemoteContactOrder;
namespace message = qor::network::sip::layer::message;

// Keeps the sources in the order given. Order::capacity is not tested here as it is in
// parseIdentitySources, so a list passed in must fit it.
Order orderOf(std::initializer_list<Source> sources)
{
    Order out;
    for (Source source : sources)
        out.append(source);
    return out;
}

bool startsWith(qor::array_const_ref<char> text, qor::array_const_ref<char> prefix) noexcept
{
    // The size test comes first because the view built after it spans prefix.size() characters and
    // would run past the end of a shorter text.
    return text.size() >= prefix.size() && qor::array_const_ref<char>(text.data(), prefix.size()) == prefix;
}

// Gives the host part alone; callers that need the port store it in a field of its own.
qor::string hostText(const qor::network::address& address)
{
    qor::string out;
    address.append_host_text(out);
    return out;
}

// The text as a "From" header value reads: a name-addr or an addr-spec.
bool isNameAddr(qor::array_const_ref<char> text)
{
    qor::string copy(text);
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    const message::parser parser;
    // A successful parse is not enough: the Uri found must also carry a scheme. Text without one
    // goes on to the number test in setCallerIdentity.
    return message::parser::parse_name_addr_header(parser, headers, "From", copy) &&
           !headers.children.get("From").children.get("Uri").attributes.get("scheme").value.empty();
}

// The caller identity the user chose, by the user's "userCallerIdMethod".
void setCallerIdentity(const Account& account, const qor::array_const_ref<char> domain, Sip::Settings& settings)
{
    // Two forms are prepared side by side: contact, a SIP address built from the caller ID and the
    // domain, and identity, which is filled only when the caller ID can stand as a full address by
    // itself. The method then picks the header that receives one of them.
    const qor::string& callerId = account.userCallerId;
    const bool tel = startsWith(callerId, "tel:");
    qor::xml::tree contact(qor::stable_string::intern("Contact"));
    if (!account.userDisplayName.empty())
        contact.attributes["display-name"] = account.userDisplayName;
    qor::xml::tree& uri = contact["Uri"];
    uri.attributes["scheme"] = account.effectiveTransport() == "tls" ? "sips" : "sip";
    // Drops the four characters of "tel:", so "tel:+4930" gives the user "+4930". The subtraction
    // cannot go negative, since startsWith has already found those four characters.
    uri.attributes["user"] = tel ? qor::array_const_ref<char>(callerId.data() + 4, callerId.size() - 4)
                                 : qor::array_const_ref<char>(callerId);
    uri.attributes["host"] = domain;

    qor::string identity;
    if (tel || isNameAddr(callerId)) {
        identity = callerId;
    } else if (const qor::dialable_address number = qor::dialable_address::parse(callerId);
               number.kind() == qor::dialable_address::number) {
        // A number becomes a tel URI when it begins with + or is longer than seven characters:
        // "55512345" turns into "tel:55512345", while "5551234" leaves identity empty, so the SIP
        // address is used instead.
        const qor::string& digits = number.text();
        if (startsWith(digits, "+") || digits.size() > 7)
            identity = qor::formatted("tel:%{}", digits);
    }
    // Captures by reference and formats only when called, so the text shows contact as it is at
    // that moment, including the Params that the rpid branch adds just before.
    const auto formatted = [&]() {
        qor::string out;
        message::formatter::write_address(out, contact, settings.optional.transport);
        return out;
    };
    Sip::Settings::Optional& optional = settings.optional;
    const qor::stable_string& method = qor::stable_string::intern(account.userCallerIdMethod);
    if (method == "ppi") {
        optional.preferredIdentity = identity.empty() ? formatted() : identity;
    } else if (method == "pai") {
        optional.assertedIdentity = identity.empty() ? formatted() : identity;
    } else if (method == "rpid") {
        // Only a caller ID that was itself a name-addr or addr-spec is taken as it stands. A tel
        // identity is replaced by the SIP address, which has the number as its user and carries
        // the privacy and screen parameters.
        if (!identity.empty() && !startsWith(identity, "tel:")) {
            optional.remotePartyId = identity;
        } else {
            qor::xml::tree& params = contact["Params"];
            params.attributes["privacy"] = "off";
            params.attributes["screen"] = "no";
            optional.remotePartyId = formatted();
        }
    } else {
        // Any other method, an unset one included, fills no identity header and just sets the
        // INVITE user name, without a "tel:" prefix.
        optional.inviteUserName = uri.attributes.get("user").value;
    }
}

// Comma-separated service names whose colons are percent-encoded: the first one stands for
// urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg. Adjoining literals join without a gap, so a name
// may run on over a line end and no space may slip in there.
constexpr char rcsIcsi[] = "urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.msg,urn%3Aurn-7%3A3gpp-service.ims.icsi.oma."
                           "cpm.largemsg,urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel";
constexpr char rcsIari[] = "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is,urn%3Aurn-7%3A3gpp-application.ims.iari."
                           "rcse.im,urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft,urn%3Aurn-7%3A3gpp-application."
                           "ims.iari.rcse.sp,urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.dp";
} // namespace

Order Account::parseIdentitySources(qor::array_const_ref<char> text, const Order& defaults)
{
    // The position in this table decides the result: word i becomes Source(i + 1), so "from" gives
    // 1 and "rpid" gives 5. The words must stay in step with the enum's values, and the loop bound
    // of 5 with the number of words.
    static constexpr const char* words[] = {"from", "to", "pai", "ppi", "rpid"};
    Order out;
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(text, pieces, ",", -1, false);
    for (qor::array_const_ref<char> piece : pieces)
        for (int32_t i = 0; i < 5; ++i)
            if (piece == words[i] && out.size() < Order::capacity)
                out.append(Source(i + 1));
    // Unknown words are skipped and known ones keep the order of the text, so "rpid,x,from" gives
    // Source(5), then Source(1). A text without a known word falls back to the defaults, so a
    // typing error cannot leave the order empty.
    return out.size() == 0 ? defaults : out;
}

const qor::stable_string& Account::getSelector() const noexcept
{
    return property("selector");
}

// Derives a port from a hash of the selector and the given text, so that an account keeps the same
// port for a whole UTC day without anything being stored. At the change of day the port moves with
// the day number.
uint16_t Account::derivedListeningPort(qor::array_const_ref<char> text) const
{
    const qor::stable_string& selector = getSelector();
    qor::hash::sha1::computer_optimized sha1;
    const auto update = [&](qor::array_const_ref<char> part) {
        sha1.update(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(part.data()), part.size()));
    };
    update(selector);
    // The separator keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // hash alike.
    update(":");
    update(text);
    const qor::hash::sha1::digest digest = sha1.finish();
    // Two digest bytes form a 16-bit number and the day of the month is added. With bytes 0x34 and
    // 0x12 on day 5 that is 4660 + 5 = 4665; the mask leaves it unchanged and adding 1024 gives
    // port 5689. The mask limits the result to 1024 to 9215, above the well-known ports.
    const uint32_t value = uint32_t(digest[0]) + 256u * uint32_t(digest[1]) + uint32_t(qor::time::parts::now_utc().day);
    return uint16_t((value & 0x1fffu) + 1024u);
}

// A configured UUID wins; otherwise one in the version 4 layout is cut from the device identifier.
// An identifier of fewer than 32 characters gives an empty string, on which fillSipCapabilities
// leaves the sip.instance capability out.
qor::string Account::instanceIdentifier() const
{
    if (!gruuUuid.empty())
        return gruuUuid;
    const qor::string& d = identity.deviceIdentifier;
    if (d.size() < 32)
        return {};
    const auto part = [&](int32_t from, int32_t to) { return qor::array_const_ref<char>(d.data() + from, to - from); };
    // The characters at 12 and 16 are not copied, as a version 4 UUID needs a 4 and one of 8, 9, A
    // or B there. The choice uses the low two bits of the character code, not of the hex digit:
    // "0123456789abcdef0123456789abcdef" has '0' (0x30) at 16, which picks 8 and gives
    // 01234567-89ab-4def-8123-456789abcdef.
    const char variant = "89AB"[uint8_t(d[16]) & 3u];
    return qor::formatted("%{}-%{}-4%{}-%{}%{}-%{}", part(0, 8), part(8, 12), part(13, 16),
                          qor::array_const_ref<char>(&variant, 1), part(17, 20), part(20, 32));
}

// The caller owns the result. rtp may be null, in which case the RTP settings are left out;
// otherwise the caller's object is filled in place.
qor::auto_ptr<Sip::Settings> Account::makeSipSettings(Rtp::Settings* rtp)
{
    qor::auto_ptr<Sip::Settings> out(new Sip::Settings());
    fillSipServer(*out);
    fillSipCapabilities(out->optional);
    fillSipCisco(out->optional);
    fillSipLocalContact(out->optional);
    fillSipRequests(*out);
    fillSipServices(out->optional);
    if (rtp)
        fillRtpSettings(*rtp);
    fillSipSessionOptions(*out);
    return out;
}

// Has to run before the other steps: fillSipRequests builds the caller identity from s.domain, and
// fillSipServices reads useGlobalContact.
void Account::fillSipServer(Sip::Settings& s) const
{
    Sip::Settings::Optional& optional = s.optional;
    s.accountId = id;
    s.userName = username;
    s.proxyPassword = password;
    s.proxyUserName = authUsername.empty() ? username : authUsername;
    s.domain = hostText(host);
    // An empty text leaves the value that Sip::Settings was created with; the subscription expiry
    // and the display name below work the same way.
    if (!expires.empty())
        optional.preferredRegistrationExpires = expires;
    if (!subscriptionExpires.empty())
        optional.preferredSubscriptionExpires = subscriptionExpires;
    optional.registrationRefreshFactorInPercents = expiresRefreshFactor;

    // The outbound proxy goes in first, then the proxy if it is set and differs from the host. The
    // host itself is added only when the set would otherwise be empty, so with an outbound proxy
    // and no separate proxy the outbound proxy is the single route.
    if (outboundProxyEnabled)
        Sip::RouteSet::append(s.routeSet, outboundProxyHost, outboundProxyTransport,
                              Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    if (!proxy.unspecified() && !(proxy == host))
        Sip::RouteSet::append(s.routeSet, proxy, transport, Sip::RouteSet::looseRouter);
    else if (s.routeSet.empty())
        Sip::RouteSet::append(s.routeSet, host, transport, Sip::RouteSet::looseRouter);

    optional.transport.user_agent = identity.userAgent;
    if (host.port != 0)
        optional.domainPort = qor::to_string(host.port);
    if (!userDisplayName.empty())
        optional.userDisplayName = userDisplayName;
    optional.useGlobalContact = contactIp == "external";
    optional.useStaleViaWhenUnregisteringStaleContact = staleVia;
}

void Account::fillSipCapabilities(Sip::Settings::Optional& optional) const
{
    if (useGruu) {
        // The instance is written as a UUID URN in angle brackets, the form SIP uses for
        // sip.instance.
        if (const qor::string instance = instanceIdentifier(); !instance.empty())
            optional.capabilities.parse_value("sip.instance", qor::formatted("<urn:uuid:%{}>", instance));
        if (!gruuRegId.empty() && !(qor::array_const_ref<char>(gruuRegId) ==
                                    qor::array_const_ref<char>(optional.registrationState.rinstance)))
            optional.registrationState.rinstance = gruuRegId;
    }
    // A video codec order on either network is enough, since the capability is set once for both
    // Wi-Fi and cellular.
    if (!wifi.videoCodecOrder.empty() || !cellular.videoCodecOrder.empty())
        optional.capabilities.parse_value("sip.video", "TRUE");
    if (!ciscoModelId.empty())
        optional.capabilities.parse_value("u.sip!model.ccm.cisco.com", ciscoModelId);
}

void Account::fillSipCisco(Sip::Settings::Optional& optional) const
{
    Sip::Settings::Cisco& cisco = optional.cisco;
    cisco.enableFeatureHold = ciscoHold;
    cisco.enableSessionPersistency = ciscoSessionPersistency;
    // Inserting at the current size appends, so the route sets keep the account's order.
    for (const qor::xml::trees& routes : ciscoRedundantRouteSets)
        cisco.insertRedundantRouteSet(cisco.redundantRouteSets.size(), routes);
    // Zero means "not configured" and leaves the slot's existing default in place, so an account
    // cannot ask for a pause of zero.
    const auto pause = [](int32_t value, uint32_t& slot) {
        if (value != 0)
            slot = uint32_t(value);
    };
    pause(ciscoPauseBetweenActiveServerSelectionCycles, cisco.pauseBetweenActiveServerSelectionCyclesInMilliseconds);
    pause(ciscoPauseBetweenStandbyServerSelectionCycles, cisco.pauseBetweenStandbyServerSelectionCyclesInMilliseconds);
    pause(ciscoPauseBetweenStandbyServerVerificationCycles,
          cisco.pauseBetweenStandbyServerVerificationCyclesInMilliseconds);
    pause(ciscoPauseBetweenFallbackServerSelectionCycles,
          cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds);
    for (const qor::string& code : additionalResponseCodesForCalledPartyBusy)
        optional.additionalResponseCodes.calledPartyBusy.push_back(qor::stable_string::intern(code));
    for (const qor::string& code : additionalResponseCodesForUnauthorized)
        optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern(code));
}

void Account::fillSipLocalContact(Sip::Settings::Optional& optional) const
{
    if (contactIp == "static") {
        const qor::network::address contact =
            qor::network::address::parse(forcedContact.empty() ? qor::string("192.168.100.100:7777") : forcedContact);
        optional.preferredContactHost = hostText(contact);
        // A contact without a port gives an empty text, not "0".
        optional.preferredContactPort = contact.port != 0 ? qor::to_string(contact.port) : qor::string();
    }

    uint16_t port = 0;
    if (!listeningPort.empty()) {
        int32_t value = 0;
        // A configured text settles the matter even when it is unusable: "70000" or "abc" gives 0
        // and does not fall through to the derived port. The range test comes before the cast,
        // which would otherwise wrap 70000 to 4464.
        port = qor::parse_int32(value, listeningPort) && value > 0 && value <= 65535 ? uint16_t(value) : 0;
    } else if (incomingCallsMode != Softphone::IncomingCallsMode::off &&
               qor::array_const_ref<char>::equals_nocase(transport, "udp")) {
        // A derived port is used only for UDP accounts that take incoming calls; in the remaining
        // cases the port stays 0.
        port = derivedListeningPort(global.installationSalt);
    }
    optional.transport.local_address.port = port;
}

// Needs the domain from fillSipServer. The transport's option_flag is set before setCallerIdentity
// runs, because that function hands the transport options to the address formatter.
void Account::fillSipRequests(Sip::Settings& s) const
{
    Sip::Settings::Optional& optional = s.optional;
    optional.sendAuthenticationPreemptively = sendAuthenticationPreemptively;
    optional.allowMessage = allowMessage;
    optional.requiredRemoteUserAgent = restrictUserAgent;
    optional.requiredRemoteServer = restrictServer;
    // The preference has the opposite sense to the flag: when "escapeHash" is absent, readFlag
    // gives false and option_flag becomes true.
    optional.transport.option_flag = !readFlag("escapeHash", false);

    if (!userCallerId.empty())
        setCallerIdentity(*this, s.domain, s);
    // The two default orders differ in one place: an incoming call looks at From, an outgoing one
    // at To, since the remote party is on the other side of the request.
    optional.remoteContactForIncomingCall = parseIdentitySources(
        remoteContact,
        orderOf({Source::PAssertedIdentity, Source::From, Source::RemotePartyId, Source::PPreferredIdentity}));
    optional.remoteContactForOutgoingCall = parseIdentitySources(
        outgoingRemoteContact,
        orderOf({Source::PAssertedIdentity, Source::To, Source::RemotePartyId, Source::PPreferredIdentity}));
}

void Account::fillSipServices(Sip::Settings::Optional& optional) const
{
    // Only 1 and 2 select a special variant; 0 and any other number mean Standard.
    optional.interopVariant = interopMode == 1   ? Sip::Settings::InteropVariant::Cisco
                              : interopMode == 2 ? Sip::Settings::InteropVariant::IpMultimediaSubsystem
                                                 : Sip::Settings::InteropVariant::Standard;
    Sip::Settings::ShortMessageService& sms = optional.shortMessageService;
    sms.serviceCentreNumber = imssmsServiceCentreNumber;
    sms.serviceCentreUri = imssmsServiceCentreUri;
    sms.nationalLanguageIdentifier = uint32_t(imssmsNationalLanguageIdentifier);
    sms.requestStatusReport = imssmsRequestStatusReport;

    // The STUN server is set only for an "external" contact, so fillSipServer must already have
    // stored the flag.
    if (optional.useGlobalContact)
        optional.transport.stun_server = stunServer().address;
    // The number is cast without a table, so the stored presenceMethod values must match those of
    // the enum.
    optional.presenceMode = Sip::Settings::PresenceMode(presenceMethod);
    optional.transport.accept_any_source = udpFromUnknownAddresses;
    optional.transport.keep_alive_alternatives = udpPingsToAllKnownAddresses;
    optional.transport.ipv6_enabled = allowDnsAaaa;
    optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = maxNonceChangeCountWithoutStaleFlag;

    if (xcapRlsVariantRcs) {
        optional.capabilities.parse_value("g.3gpp.icsi-ref", rcsIcsi);
        optional.capabilities.parse_value("g.3gpp.iari-ref", rcsIari);
    }
}

void Account::fillSipSessionOptions(Sip::Settings& s) const
{
    Sip::Settings::Optional& optional = s.optional;
    // The relay's fields are filled by position. The first is the negated TCP flag, and the last
    // two are either the SIP user name and password or the relay's own, chosen together by
    // msrpUsesSipAuth.
    if (!msrpHost.empty())
        s.msrpRelays.push_back({!msrpUsesTcp, msrpHost, msrpUsesSipAuth ? username : msrpUsername,
                                msrpUsesSipAuth ? password : msrpPassword});

    optional.enableToHeaderMismatch = allowToHeaderMismatch;
    optional.enableEarlySessionForIncomingCalls = allowEarlySessionForIncomingCalls;
    optional.enableEarlySessionUpdates = allowEarlySessionUpdates;
    optional.enableIncorrectLegacy2xxAckBehavior = enableIncorrectLegacy2xxAckBehavior;
    optional.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall =
        enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall;
    optional.enableDnsNaptrForInterdomainCalls = enableDnsNaptrForInterdomainCalls;
    optional.enableChangingRemoteContactViaUpdateRequest = enableChangingRemoteContactViaUpdateRequest;
    optional.waitForRegistrationBeforeOtherRequests = waitForRegistrationBeforeOtherRequests;
    optional.honorAllowHeader = honorAllowHeader;
}

// The domain comes from the account's host but the server to connect to from its proxy, so the two
// may differ. The port is set only when the proxy names one.
qor::auto_ptr<Xmpp::Settings> Account::makeXmppSettings(Rtp::Settings* rtp)
{
    qor::auto_ptr<Xmpp::Settings> out(new Xmpp::Settings());
    out->accountId = id;
    out->username = username;
    out->domain = hostText(host);
    out->resource = identity.applicationDisplayName;
    out->password = password;
    out->server = proxy.host_text();
    if (proxy.port != 0)
        out->port = qor::to_string(proxy.port);
    if (rtp)
        fillRtpSettings(*rtp);
    return out;
}

// A number is rewritten into a node on the account's own host, while an address is split into its
// parts. Any other kind of target gives an empty XmppAddress.
XmppAddress Account::makeXmppTarget(const NumberRewriting::Rewriter& rewriter,
                                    const qor::dialable_address& target) const
{
    XmppAddress out;
    if (target.kind() == qor::dialable_address::number) {
        out.node = rewriteTarget(rewriter, target);
        out.domain = hostText(host);
    } else if (target.kind() == qor::dialable_address::address) {
        qor::array_const_ref<char> rest = target.text();
        // The history keeps an XMPP party's address with its scheme: the scheme names no node.
        const qor::array_const_ref<char> scheme("xmpp:");
        if (qor::array_const_ref<char>::begins_with_nocase(rest, scheme))
            rest = rest.slice(scheme.size());
        // The resource is cut off at the first slash before the search for '@', because a resource
        // may itself hold either character. "xmpp:user@home/desk/2" gives the resource "desk/2",
        // then the node "user" and the domain "home"; in "home/a@b" the '@' stays in the resource
        // and the node is empty.
        for (int32_t i = 0; i < rest.size(); ++i)
            if (rest[i] == '/') {
                out.resource = qor::array_const_ref<char>(rest.data() + i + 1, rest.size() - i - 1);
                rest = qor::array_const_ref<char>(rest.data(), i);
                break;
            }
        for (int32_t i = 0; i < rest.size(); ++i)
            if (rest[i] == '@') {
                out.node = qor::array_const_ref<char>(rest.data(), i);
                rest = qor::array_const_ref<char>(rest.data() + i + 1, rest.size() - i - 1);
                break;
            }
        out.domain = rest;
        // An address with nothing after the '@' is taken to be on the account's own host.
        if (out.domain.empty())
            out.domain = hostText(host);
    }
    return out;
}

// The flags are true only for the exact text "1"; any other text counts as false.
AccountSummary makeAccountSummary(const Softphone::Account::Xml& element, const PreferenceKeys::KeyRing& keys)
{
    AccountSummary out;
    out.title = element.children.get("title").text;
    out.id = element.attributes.get("id").value;
    out.type = element.attributes.get("type").value;
    out.disabled = element.attributes.get("disabled").value == "1";
    out.needsRegistrationToCallOut = element.children.get("needsRegistrationToCallOut").text == "1";
    out.incomingCallsMode = Softphone::IncomingCallsMode::fromString(element.children.get("icm").text);
    // Only an automatic mode is replaced by the global preference; an explicit one stands. The
    // lookup happens once, so a global setting that is itself automatic stays automatic in the
    // summary.
    if (out.incomingCallsMode == Softphone::IncomingCallsMode::automatic) {
        const PreferenceKeys::BasicKey* global = keys.findKey("icm");
        out.incomingCallsMode =
            Softphone::IncomingCallsMode::fromString(global ? global->getString() : qor::stable_string());
    }
    return out;
}
} // namespace Registrator
