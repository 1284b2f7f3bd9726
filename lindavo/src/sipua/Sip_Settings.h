// The SIP settings of one account, the address record made from them and the route-set entries.
#pragma once

#include "msrp/Msrp_CoreSettings.h"

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "sip/qor_net_sip_layer_feature_tags.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
struct Settings;

// One parameter of a URI's user part or of the URI itself. A value, part of its address.
struct UriParam
{
    qor::string name;
    qor::string value;

    friend bool operator==(const UriParam& a, const UriParam& b) noexcept
    {
        return qor::array_const_ref<char>(a.name) == qor::array_const_ref<char>(b.name) &&
               qor::array_const_ref<char>(a.value) == qor::array_const_ref<char>(b.value);
    }
};
using UriParams = qor::array<UriParam>;

// A SIP address as the user agent hands it around; an empty scheme means that the default scheme applies. A value.
struct UriParts
{
    qor::string scheme;
    qor::string userDisplayName;
    qor::string userName;
    UriParams userParams;
    qor::string domain;
    qor::string domainPort;
    UriParams params;

    UriParts() = default;
    // The account's own address: display name, user, domain and port of the settings.
    explicit UriParts(const Settings& settings);

    // The display name stays as it was.
    void fromUri(const qor::xml::tree& uri, qor::array_const_ref<char> defaultScheme);
    // The display name loses one pair of matching surrounding quotes.
    void fromNameAddr(const qor::xml::tree& header, qor::array_const_ref<char> defaultScheme);
    qor::xml::tree& toUri(qor::xml::tree& uri, qor::array_const_ref<char> defaultScheme) const;
    qor::xml::tree& toNameAddr(qor::xml::tree& header, qor::array_const_ref<char> defaultScheme) const;
    // With "#" left unescaped in the user part.
    qor::string toText(qor::array_const_ref<char> defaultScheme) const;
    void toLoggingXml(qor::xml::tree& element) const;
    void swap(UriParts& other) noexcept;

    friend bool operator==(const UriParts& a, const UriParts& b) noexcept;
};

// The attributes of a "Params" element sorted by name, the first of two equal names winning.
UriParams uriParamsFromAttributes(const qor::xml::tree& params);

// "Yes" or "No", as settings and log entries write a flag.
qor::array_const_ref<char> yesNo(bool flag) noexcept;

// The text with ASCII letters in lower case.
qor::string asciiLowered(qor::array_const_ref<char> text);

// Whether the element carries the attribute, empty or not.
bool hasAttribute(const qor::xml::tree& element, qor::array_const_ref<char> name) noexcept;

// A required-header pattern against a header value, ignoring ASCII case: "x%%" must equal "x%", "x%" is a
// prefix, anything else must be equal; an empty pattern admits everything.
bool matchesRequiredPattern(qor::array_const_ref<char> pattern, qor::array_const_ref<char> value) noexcept;

// The operations on a route set: a list of "Route" entries, the outbound proxy first. Functions only; they work on the
// caller's list.
struct RouteSet
{
    // The low byte set: the outbound proxy; 256 or more: a loose router.
    static constexpr uint16_t outboundProxy = 1;
    static constexpr uint16_t looseRouter = 256;

    // Appends an entry, unless it equals the last one.
    static void append(qor::xml::trees& routes, const qor::network::address& address,
                       qor::array_const_ref<char> transport, uint16_t flags);
    static void insert(qor::xml::trees& routes, int32_t index, const qor::network::address& address,
                       qor::array_const_ref<char> transport, uint16_t flags);
    static void fill(qor::xml::trees& routes, int32_t index, const qor::network::address& address,
                     qor::array_const_ref<char> transport, uint16_t flags);
    static void read(const qor::xml::trees& routes, int32_t index, qor::network::address& address,
                     qor::string& transport, uint16_t& flags);
    static qor::array_const_ref<char> host(const qor::xml::trees& routes, int32_t index) noexcept;
    static qor::array_const_ref<char> transport(const qor::xml::trees& routes, int32_t index) noexcept;
    static bool isOutboundProxy(const qor::xml::trees& routes, int32_t index) noexcept;
};

// The SIP settings of one account. A value: the engine makes it from the account, and the account's shared agent keeps
// its copy, read on the engine's loop thread.
struct Settings
{
    enum class InteropVariant : int32_t
    {
        Standard = 0,
        Cisco = 1,
        IpMultimediaSubsystem = 2,
    };
    enum class RemoteContactSource : int32_t
    {
        None = 0,
        From = 1,
        To = 2,
        PAssertedIdentity = 3,
        PPreferredIdentity = 4,
        RemotePartyId = 5,
    };
    enum class PresenceMode : int32_t
    {
        None = 0,
        Publish = 1,
        P2P = 2,
    };
    enum class DigestVariant : int32_t
    {
        Standard = 0,
        MagicJack = 1,
    };

    // "!!!" for a value outside the enumeration; the presence mode's is empty instead.
    static qor::array_const_ref<char> nameOf(InteropVariant value) noexcept;
    static qor::array_const_ref<char> nameOf(RemoteContactSource value) noexcept;
    static qor::array_const_ref<char> nameOf(PresenceMode value) noexcept;
    static qor::array_const_ref<char> nameOf(DigestVariant value) noexcept;

    // At most four sources in order of preference; a fifth raises the capacity error. A value of the settings.
    class RemoteContactOrder
    {
    public:
        static constexpr int32_t capacity = 4;

        void append(RemoteContactSource source);
        int32_t size() const noexcept { return mCount; }
        RemoteContactSource operator[](int32_t index) const noexcept { return mSources[index]; }
        const RemoteContactSource* begin() const noexcept { return mSources; }
        const RemoteContactSource* end() const noexcept { return mSources + mCount; }
        // The names joined by ", ".
        qor::string text() const;

        friend bool operator==(const RemoteContactOrder& a, const RemoteContactOrder& b) noexcept;

    private:
        RemoteContactSource mSources[capacity] = {};
        int32_t mCount = 0;
    };

    // The bindings a registration leaves for the next run. A value of the settings, saved by the engine.
    struct RegistrationState
    {
        qor::string rinstance;
        qor::string callId;
        qor::string seqNo = "1";
        // Its children are the registered "Contact" trees.
        qor::xml::tree registeredContacts{qor::stable_string::intern("Contact-List")};

        void swap(RegistrationState& other) noexcept;
        void toXml(qor::xml::tree& element) const;
        friend bool operator==(const RegistrationState& a, const RegistrationState& b) noexcept;
    };

    // The status codes the account treats beyond the standard ones. A value of the settings.
    struct AdditionalResponseCodes
    {
        qor::array<qor::stable_string> calledPartyBusy;
        qor::array<qor::stable_string> unauthorized;

        friend bool operator==(const AdditionalResponseCodes& a, const AdditionalResponseCodes& b) noexcept;
    };

    // The settings of the Cisco registration. A value of the settings.
    struct Cisco
    {
        qor::array<qor::xml::trees> redundantRouteSets;
        uint32_t pauseBetweenActiveServerSelectionCyclesInMilliseconds = 15000;
        uint32_t pauseBetweenStandbyServerSelectionCyclesInMilliseconds = 30000;
        uint32_t pauseBetweenStandbyServerVerificationCyclesInMilliseconds = 60000;
        uint32_t pauseBetweenFallbackServerSelectionCyclesInMilliseconds = 30000;
        bool enableFeatureHold = false;
        bool enableSessionPersistency = false;

        // The later route sets move up.
        void insertRedundantRouteSet(int32_t index, const qor::xml::trees& routes);
        void toXml(qor::xml::tree& element) const;
        friend bool operator==(const Cisco& a, const Cisco& b) noexcept;
    };

    // The settings of SMS over IP. A value of the settings.
    struct ShortMessageService
    {
        qor::string serviceCentreUri;
        qor::string serviceCentreNumber;
        // A national language identifier of the SMS alphabet tables.
        uint32_t nationalLanguageIdentifier = 0;
        bool requestStatusReport = true;

        void toXml(qor::xml::tree& element) const;
        friend bool operator==(const ShortMessageService& a, const ShortMessageService& b) noexcept;
    };

    // The settings of Digest answers. A value of the settings.
    struct DigestAuthentication
    {
        DigestVariant variant = DigestVariant::Standard;
        int32_t maxNonceChangeCountWithoutStaleFlag = 0;

        friend bool operator==(const DigestAuthentication&, const DigestAuthentication&) = default;
    };

    // The parameters handed to the SIP transport.
    using TransportParameters = qor::network::sip::layer::transport2::parameters;

    // Settings that only some accounts set. A value of the settings.
    struct Optional
    {
        InteropVariant interopVariant = InteropVariant::Standard;
        TransportParameters transport;
        qor::string domainPort;
        qor::string userDisplayName;
        qor::string inviteUserName;
        qor::string remotePartyId;
        qor::string assertedIdentity;
        qor::string preferredIdentity;
        qor::string requiredRemoteUserAgent;
        qor::string requiredRemoteServer;
        qor::string preferredRegistrationExpires = "300";
        qor::string preferredSubscriptionExpires = "300";
        qor::string preferredContactHost;
        qor::string preferredContactPort;
        RegistrationState registrationState;
        int32_t registrationRefreshFactorInPercents = 100;
        bool useRegisterResponseContact = false;
        bool useGlobalContact = false;
        bool sendAuthenticationPreemptively = false;
        bool useStaleViaWhenUnregisteringStaleContact = false;
        bool useContactHostPortInVia = false;
        bool enableSdesOverUnencryptedChannel = false;
        bool enableToHeaderMismatch = true;
        bool enableEarlySessionForIncomingCalls = false;
        bool enableEarlySessionUpdates = false;
        bool enableIncorrectLegacy2xxAckBehavior = false;
        bool enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall = true;
        bool enableDnsNaptrForInterdomainCalls = false;
        bool enableBroadsoftRemoteControl = false;
        bool enableChangingRemoteContactViaUpdateRequest = true;
        bool waitForRegistrationBeforeOtherRequests = false;
        bool honorAllowHeader = false;
        RemoteContactOrder remoteContactForIncomingCall;
        RemoteContactOrder remoteContactForOutgoingCall;
        PresenceMode presenceMode = PresenceMode::None;
        qor::network::sip::feature_set capabilities;
        AdditionalResponseCodes additionalResponseCodes;
        Cisco cisco;
        ShortMessageService shortMessageService;
        DigestAuthentication digestAuthentication;
        bool allowMessage = false;

        Optional();

        void swap(Optional& other) noexcept;
        void toXml(qor::xml::tree& element) const;
        friend bool operator==(const Optional& a, const Optional& b) noexcept;
    };

    qor::string accountId;
    qor::string userName;
    qor::string domain;
    qor::string proxyUserName;
    // Read only by the digest computation; logs say whether it is empty.
    qor::string proxyPassword;
    qor::xml::trees routeSet;
    Optional optional;
    // The MSRP relays of the account's message sessions: secure flag, host, user name and password.
    using MsrpRelay = Msrp::Core::Settings::Relay;
    qor::array<MsrpRelay> msrpRelays;

    void swap(Settings& other) noexcept;
    void toXml(qor::xml::tree& element) const;
    friend bool operator==(const Settings& a, const Settings& b) noexcept;
};

// A message's "Headers" against the account's required User-Agent and Server patterns; a missing header passes.
bool passesRequiredPatterns(const Settings::Optional& optional, const qor::xml::tree& headers) noexcept;
} // namespace Sip
