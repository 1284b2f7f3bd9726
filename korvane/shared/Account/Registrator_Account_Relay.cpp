#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "STUN/STUN_ServerPinger.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "rtp/Rtp_Settings.h"

namespace Registrator
{
namespace
{
constexpr uint16_t stunPort = 3478;
constexpr uint16_t relayPort = 4998;
constexpr uint16_t relayTlsPort = 24998;
// A DNS label holds 63 characters, and "s-" takes two of them.
constexpr int32_t longestPrefixBits = 61 * 4;

qor::array_const_ref<char> orDefault(const qor::string& text, qor::array_const_ref<char> fallback) noexcept
{
    return text.empty() ? fallback : qor::array_const_ref<char>(text);
}

qor::string textWithPort(const qor::network::address& address)
{
    qor::string out;
    address.append_text_with_port(out);
    return out;
}

int32_t hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}
} // namespace

uint16_t Account::globalPort(qor::array_const_ref<char> key, uint16_t defaultPort) const
{
    const PreferenceKeys::BasicKey* found = mKeys->findKey(key);
    uint16_t port = defaultPort;
    if (found)
        qor::network::parse_port(found->getString(), port);
    return port;
}

bool Account::usesLocalPushRelay() const noexcept
{
    if (incomingCallsMode == Softphone::IncomingCallsMode::localPush)
        return true;
    return incomingCallsMode == Softphone::IncomingCallsMode::push &&
           qor::network::address::parse(nuvelHost, relayPort).is_loopback();
}

qor::string Account::selectorPrefix() const
{
    // The length is provisioned: it may ask for more characters than the selector has, which count as "0".
    const int32_t bits = std::min(std::max(nuvelHostPrefixBitLength, 0), longestPrefixBits);
    const qor::array_const_ref<char> selector = property("selector");
    const auto character = [&](int32_t index) { return index < selector.size() ? selector[index] : '0'; };
    qor::string out;
    for (int32_t i = 0; i < bits / 4; ++i)
        out.append(character(i), 1);
    if (bits % 4 != 0)
        out.append("0123456789abcdef"[hexValue(character(bits / 4)) >> (4 - bits % 4)], 1);
    return out;
}

void Account::appendSelectorLabel(qor::string& out) const
{
    if (nuvelHostPrefixBitLength <= 0)
        return;
    out.append("s-");
    out.append(selectorPrefix());
    out.append(".");
}

qor::string Account::pushRelayRegistrar() const
{
    if (usesLocalPushRelay())
        return textWithPort(qor::network::address::parse(orDefault(nuvelRegServer, "127.0.0.1"),
                                                         globalPort("localNuvelHttpListeningPort", 5000)));
    return orDefault(nuvelRegServer, defaultPushRelayRegistrarHost);
}

qor::string Account::pushRelayHost() const
{
    if (usesLocalPushRelay())
        return textWithPort(qor::network::address::parse(orDefault(nuvelHost, "127.0.0.1"),
                                                         globalPort("localNuvelListeningPort", relayPort)));
    qor::string out;
    appendSelectorLabel(out);
    out.append(orDefault(nuvelHost, defaultPushRelaySipHost));
    return out;
}

qor::network::address Account::pushRelayTunnelAddress() const
{
    if (usesLocalPushRelay())
        return qor::network::address::parse(orDefault(nuvelTunnelHost, "127.0.0.1"),
                                            globalPort("localNuvelListeningPort", relayPort));
    qor::string out;
    appendSelectorLabel(out);
    out.append(orDefault(nuvelTunnelHost, orDefault(nuvelHost, defaultPushRelaySipHost)));
    return qor::network::address::parse(out, nuvelTransport == "tls" ? relayTlsPort : relayPort);
}

qor::string Account::pushRelayTransport() const
{
    return usesLocalPushRelay() ? qor::string("tcp") : nuvelTransport;
}

qor::string Account::pushRelayUsername() const
{
    return orDefault(usernameForNuvel, username);
}

qor::string Account::pushRelayAuthUsername() const
{
    return orDefault(authUsernameForNuvel, authUsername);
}

qor::string Account::pushRelayPassword() const
{
    return orDefault(passwordForNuvel, password);
}

qor::stable_string Account::pushProxy(const Softphone::Account::Xml& accountElement)
{
    const qor::stable_string& own = accountElement.children.get("pushProxy").text;
    return own.empty() ? accountElement.children.get("proxy").text : own;
}

Account::StunServer Account::stunServer() const
{
    StunServer out;
    if (!stunUsername.empty()) {
        if (!stun.empty()) {
            out.address = qor::network::address::parse(stun, stunPort);
            out.username = stunUsername;
            out.password = stunPassword;
        } else {
            out.address = qor::network::address::parse(defaultStunHost, stunPort);
        }
        return out;
    }
    out.address = qor::network::address::parse(STUN::ServerPinger::bestServer(stun), stunPort);
    out.username = global.natBridgeUsername;
    out.password = global.natBridgePassword;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(qor::formatted("NAT Bridge, using %{}, username: %{}\n", textWithPort(out.address), out.username));
    return out;
}

void Account::fillNatTraversal(Rtp::Settings& settings) const
{
    using Mode = Rtp::Settings::NatTraversal::Mode;
    Rtp::Settings::NatTraversal& nat = settings.natTraversal;
    nat.useIncomingMediaAddressForOutgoingMedia = sendAudioBack;
    nat.mode = Mode::Disabled;
    if (natTraversal == "off")
        return;
    nat.symmetricNat.ignore = ignoreSymmetricNat;
    nat.symmetricNat.substituteIpv4 = symmetricNatSubstituteAddress.ipv4;
    nat.symmetricNat.substituteIpv6 = symmetricNatSubstituteAddress.ipv6;
    StunServer server = stunServer();
    const bool relay = !server.password.empty();
    const bool hasStun = !stun.empty();
    Rtp::Settings::NatTraversal::TurnServer& entry = nat.servers.emplace_back();
    entry.address = std::move(server.address);
    entry.userName = std::move(server.username);
    entry.password = std::move(server.password);
    if (natTraversal == "auto")
        nat.mode = relay ? (hasStun ? Mode::TurnOrStun : Mode::Turn) : (hasStun ? Mode::Stun : Mode::Disabled);
    else if (natTraversal == "turnAlways")
        nat.mode = relay ? Mode::TurnAlways : Mode::Stun;
    else if (natTraversal == "ice")
        nat.mode = relay ? Mode::IceWithTurn : Mode::IceWithStun;
    else
        nat.mode = Mode::Stun;
    if (natTraversal != "ice")
        return;
    nat.ice.maxCandidatePairCountPerMediaStream = 0;
    qor::parse_int32(nat.ice.maxCandidatePairCountPerMediaStream, iceMaxCandidatePairCountPerMediaStream);
    qor::array_const_ref<char> pieces[3];
    const int32_t count = iceDefaultCandidateOrder.empty()
                              ? 0
                              : qor::str::split_to_fixed_refs(iceDefaultCandidateOrder, pieces, 3, ",", false);
    if (count == 0)
        return;
    qor::network::ice::default_candidate_merits& merits = nat.ice.meritOfTypeOfDefaultCandidate;
    merits = {0, 0, 0};
    for (int32_t i = 0; i < count; ++i) {
        if (pieces[i] == "host")
            merits.host = count - i;
        else if (pieces[i] == "srflx")
            merits.server_reflexive = count - i;
        else if (pieces[i] == "relay")
            merits.relayed = count - i;
    }
}
} // namespace Registrator
