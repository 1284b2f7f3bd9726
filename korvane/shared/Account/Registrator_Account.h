// One account as the engine reads it: every property of its element read, defaulted and normalised.
#pragma once

#include "Account/Account_Xml.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_Types.h"
#include "sipua/Sip_Settings.h"
#include "text/qor_dialable_address.h"
#include "text/qor_xml_tree.h"
#include "tls/qor_tls_settings.h"

#include <cstdint>
#include <optional>

namespace Rtp
{
struct Settings;
}
namespace Xmpp
{
class Jid;
struct Settings;
} // namespace Xmpp
namespace Softphone
{
class Engine;
}

namespace Registrator
{
// What the engine needs of an account element for an incoming call, read without making the account. A value, made on
// the engine's loop thread for its caller.
struct AccountSummary
{
    qor::string title;
    qor::string id;
    qor::string type;
    bool disabled = false;
    bool needsRegistrationToCallOut = false;
    Softphone::IncomingCallsMode incomingCallsMode = Softphone::IncomingCallsMode::off;
};

// The "auto" mode takes the global "icm" of the ring.
AccountSummary makeAccountSummary(const Softphone::Account::Xml& element, const PreferenceKeys::KeyRing& keys);

// The parts of an XMPP account's own address. A value, part of the account.
struct XmppAddress
{
    qor::string node;
    qor::string domain;
    qor::string resource;
};

// One account as the engine reads it from its element and the global preferences. A value, made and read on the
// engine's loop thread: each agent keeps its copy, and so do the parts that outlive an account change.
struct Account
{
    // Global preferences as they stood when the account was made; part of the account value, copied with it.
    struct GlobalSnapshot
    {
        qor::string natBridgeUsername;
        qor::string natBridgePassword;
        qor::string installationSalt;
        bool preferBase256Sas = false;
        // "low" 0, "high" 1, "ultrahigh" 2, anything else 3 (custom lists).
        int32_t zrtpSecurityLevel = 3;
        bool keyAgreementEnablePreShared = false;
        bool keyAgreementEnableEcc = false;
        int32_t zrtpMaxRetransmissionCount = 0;
        int32_t zrtpProtocolTimeout = 0;
        Softphone::IncomingCallsMode incomingCallsMode = Softphone::IncomingCallsMode::off;
        qor::string sdesEnabledCipherSuites;
        qor::string sdesDisabledCipherSuites;
        int32_t minRsaKeySize = 0;
        int32_t minDhKeySize = 0;
        qor::string dtlsEnabledCipherSuites;
        qor::string dtlsDisabledCipherSuites;
        qor::string dtlsEnabledNamedEllipticCurves;
        qor::string dtlsDisabledNamedEllipticCurves;
        qor::string maxDtlsVersion;
        qor::string minDtlsVersion;
        qor::string zrtpEnabledKeyAgreements;
        qor::string zrtpDisabledKeyAgreements;
        qor::string zrtpEnabledAuthentications;
        qor::string zrtpDisabledAuthentications;
        qor::string zrtpEnabledCiphers;
        qor::string zrtpDisabledCiphers;

        // Keys the ring does not hold read as the empty text.
        static GlobalSnapshot read(const PreferenceKeys::KeyRing& keys);
        friend bool operator==(const GlobalSnapshot&, const GlobalSnapshot&) = default;
    };

    // A header the account adds to its requests; part of the account value.
    struct HeaderRule
    {
        qor::string method;
        qor::string name;
        qor::string value;
        qor::string responseCode;

        friend bool operator==(const HeaderRule&, const HeaderRule&) = default;
    };

    // Complexity and bit rate count only with their set flags; unset, the codec chooses. Part of the account value.
    struct OpusOptions
    {
        int32_t samplingRate = 16000;
        int32_t complexity = 0;
        int32_t bitRate = 0;
        int32_t expectedPacketLoss = 0;
        bool complexitySet = false;
        bool bitRateSet = false;
        bool forwardErrorCorrection = false;
        bool discontinuousTransmission = false;
        bool variableBitRate = true;

        friend bool operator==(const OpusOptions&, const OpusOptions&) = default;
    };

    // Which G.722 core the account's calls run, and its gain shift; part of the account value.
    struct G722Options
    {
        // "ReferenceModernized" 0, "Reference" 1, "Original" 2.
        int32_t implementation = 0;
        // None by default: the reference cores code 16-bit samples at their own level; "Original" wants 1.
        int32_t shiftValue = 0;

        friend bool operator==(const G722Options&, const G722Options&) = default;
    };

    // Named algorithms of an ordered preference list (suites, curves, ZRTP algorithms).
    using NamedEntryList = qor::array<qor::network::tls_settings::entry>;

    // One of the two network profiles: Wi-Fi, or cellular (the keys ending "3G"). Part of the account value.
    struct MediaProfile
    {
        qor::string codecOrder;
        qor::string videoCodecOrder;
        int32_t ptime = 20;
        bool forcePtime = true;
        bool honorTheirCodecList = true;
        int32_t jbMinDelay = 30;
        int32_t jbMaxDelay = 900;
        uint32_t videoMinKbps = 64;
        uint32_t videoMaxKbps = 384;
        // "sqcif" 1 ... "1080p" 8; 2 for anything else.
        int32_t videoDims = 2;
        int32_t videoFps = 15;
        // 0 unset, 1 on, 2 off.
        int32_t autoSendVideo = 0;
        int32_t autoReceiveVideo = 0;
        OpusOptions opus;
        int32_t codec2Mode = 0;
        G722Options g722;
        int32_t maxAutomaticDownloadContentSize = -1;
    };

    // The account's STUN server; part of the account value.
    struct StunServer
    {
        qor::network::address address;
        qor::string username;
        qor::string password;
    };

    // The service provider's own servers, used where the account names none.
    static constexpr const char* defaultPushRelayRegistrarHost = "reg.nuvel.services";
    static constexpr const char* defaultPushRelaySipHost = "sip.nuvel.services";
    static constexpr const char* defaultStunHost = "stun.nuvel.services";

    // Never fails: unreadable values fall back to their defaults. The ring is read again by the push-relay
    // endpoints, so it must outlive the account and its copies.
    Account(const Softphone::Account::Xml& element, const PreferenceKeys::KeyRing& keys);

    // The "1"/"0" reading of a flag and of its "allow"/"enable" twin; any other text is unset.
    bool readFlag(qor::array_const_ref<char> key, bool defaultValue) const noexcept;
    // "enable" + rest for "allow" + rest and the reverse; empty when there is none or it would pass 256 characters.
    static qor::string twinKey(qor::array_const_ref<char> key);
    // The text of the element's first child of the name, or the empty text; never inserts.
    const qor::stable_string& property(qor::array_const_ref<char> key) const noexcept;
    // The text of the element's first child whose name is the name in any ASCII case; false, `out` untouched, for
    // none.
    bool getValueNoCase(qor::array_const_ref<char> name, qor::string& out) const;

    // Incoming-calls mode 4, or mode 1 with a loopback "nuvelHost".
    bool usesLocalPushRelay() const noexcept;
    // The first prefix-length bits of "selector" in hexadecimal.
    qor::string selectorPrefix() const;
    qor::string pushRelayRegistrar() const;
    qor::string pushRelayHost() const;
    qor::network::address pushRelayTunnelAddress() const;
    qor::string pushRelayTransport() const;
    qor::string pushRelayUsername() const;
    qor::string pushRelayAuthUsername() const;
    qor::string pushRelayPassword() const;
    // "pushProxy" of the element, else its "proxy".
    static qor::stable_string pushProxy(const Softphone::Account::Xml& element);
    StunServer stunServer() const;
    // The NAT part of the RTP settings: mode, STUN servers, symmetric NAT, ICE.
    void fillNatTraversal(Rtp::Settings& settings) const;

    // The whole RTP settings record. A positive global "audioPacketFragmentation" forces that packet time on
    // both profiles of this account too.
    void fillRtpSettings(Rtp::Settings& settings);
    // Every supported audio codec for an empty order, else the supported ones it names, in its order.
    static Rtp::Codec::List audioCodecList(qor::array_const_ref<char> order);
    // The supported video codecs the order names; none for an empty order.
    static Rtp::Codec::List parseCodecList(qor::array_const_ref<char> order);
    static Rtp::Codec::List supportedAudioCodecs();
    static Rtp::Codec::List supportedVideoCodecs();
    static std::optional<Rtp::Codec::Description> findAudioCodec(qor::array_const_ref<char> identifier);
    static std::optional<Rtp::Codec::Description> findVideoCodec(qor::array_const_ref<char> identifier);
    // Options of the record that the properties under the prefix name; a class preset ends the reading.
    void readOpusOptions(qor::array_const_ref<char> prefix, OpusOptions& options) const;
    void readG722Options(qor::array_const_ref<char> prefix, G722Options& options) const;
    // 1 (cellular) for mobile data, else 0 (Wi-Fi).
    static int32_t profileIndex(Rtp::NetworkType type) noexcept;
    // The enabled names first in their order and switched on, the rest after in their order, those named
    // disabled switched off.
    static void applyListPreferences(qor::array_const_ref<char> enabled, qor::array_const_ref<char> disabled,
                                     NamedEntryList& entries);
    // The outbound proxy's transport when it is enabled, else "transport".
    const qor::string& effectiveTransport() const noexcept;
    // SDES keys travel in the SDP only over TLS signalling.
    bool transportCarriesSdesKeys() const noexcept;
    // True when the direction's media must be encrypted, yet no keying the account allows is left: SDES required
    // over a transport that cannot carry its keys, and neither DTLS-SRTP nor ZRTP enabled. No call of that direction
    // is made or answered then (`unencryptableCallText` says why).
    bool encryptionUnavailable(bool outgoing) const noexcept;
    static constexpr const char* unencryptableCallText =
        "encryption required, but the account's transport cannot carry SDES keys";

    // The SIP and XMPP settings of the account's user agents; the RTP settings, which neither record holds,
    // are filled into `rtp` when it is given.
    qor::auto_ptr<Sip::Settings> makeSipSettings(Rtp::Settings* rtp = nullptr);
    qor::auto_ptr<Xmpp::Settings> makeXmppSettings(Rtp::Settings* rtp = nullptr);
    // A URI target split into node, domain (the account's host when empty) and resource; a number target,
    // rewritten by the given rules and then by the account's, becomes the node at the account's host.
    XmppAddress makeXmppTarget(const NumberRewriting::Rewriter& rewriter, const qor::dialable_address& target) const;
    // The XMPP address of a message's recipient: a number, rewritten by the given rules and then by the account's,
    // becomes the node at the account's host; any other address is read as a JID ("xmpp:" and the like dropped)
    // and gets the account's host when it names no domain.
    Xmpp::Jid makeJid(const NumberRewriting::Rewriter& rewriter, const qor::dialable_address& recipient) const;
    const qor::stable_string& getSelector() const noexcept;
    // 1024 to 9215 from the SHA-1 of the selector, ":" and the text, moved on by the UTC day of the month.
    uint16_t derivedListeningPort(qor::array_const_ref<char> text) const;
    // The words "from", "to", "pai", "ppi" and "rpid" between commas, at most four; the defaults when none.
    static Sip::Settings::RemoteContactOrder parseIdentitySources(qor::array_const_ref<char> text,
                                                                  const Sip::Settings::RemoteContactOrder& defaults);
    // One Info entry "Account dump" of the effective settings. No password or secret is written, and only the
    // first eight characters of the selector, which is derived from the password.
    void dump() const;
    // A header that cannot break the message it goes into: its name an RFC 3261 token, its value free of CR,
    // LF and NUL.
    static bool isSafeHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value) noexcept;
    // A username and a host: a name, or a numeric address other than the unspecified one.
    bool isValid() const noexcept { return !username.empty() && !host.unspecified(); }
    // Whether the agents made for the other account serve this one: equal global snapshots, incoming-calls
    // modes and documents.
    bool equals(const Account& other) const;
    // Equal "disabled" attributes and equal children by tree equality, the bookkeeping children aside.
    bool sameDocument(const Account& other) const;
    // Queries of the account's own "rewriting" rules; without the property no rule applies.
    qor::string rewriteNumber(qor::array_const_ref<char> number) const;
    // A number target through the given rules, then the account's; any other target's text unchanged.
    qor::string rewriteTarget(const NumberRewriting::Rewriter& rewriter, const qor::dialable_address& target) const;
    bool rewritingDialsOut(qor::array_const_ref<char> number, bool& value) const;
    bool rewritingDialAction(qor::array_const_ref<char> number, qor::string& action) const;
    bool rewritingLocationPolicy(qor::array_const_ref<char> number, qor::string& policy) const;
    bool rewritingRecordsCall(qor::array_const_ref<char> number) const;
    // The "sip.instance" identifier of the account: "gruuUuid", else one made from the device identifier.
    qor::string instanceIdentifier() const;

    Softphone::Account::Xml element;
    // What the account publishes about this installation; set by whoever makes the account.
    Softphone::DeviceIdentity identity;
    // The device's situation for number rewriting; none known when null.
    const NumberRewriting::Context* numberRewritingContext = nullptr;
    Softphone::Account::Type type = Softphone::Account::Type::sip;
    qor::stable_string id;
    GlobalSnapshot global;

    // Identity and credentials.
    qor::string title;
    qor::string username;
    qor::string password;
    qor::string authUsername;
    qor::string userDisplayName;
    qor::string clientCertificate;
    qor::string userCallerId;
    qor::string userCallerIdMethod;
    qor::string remoteContact;
    qor::string outgoingRemoteContact;
    qor::string forcedContact;
    qor::string contactIp;
    qor::string trackingId;
    qor::string intercomHash;

    // SIP servers, transport and registration.
    qor::network::address host;
    qor::network::address proxy;
    qor::string transport;
    bool outboundProxyEnabled = false;
    qor::network::address outboundProxyHost;
    qor::string outboundProxyTransport;
    qor::string listeningPort;
    qor::string expires;
    qor::string subscriptionExpires;
    int32_t expiresRefreshFactor = 100;
    bool keepAlive = false;
    int32_t keepAlivePeriod = 5;
    bool sendAuthenticationPreemptively = true;
    // "rememberRegistrationState" or "useGruu".
    bool rememberRegistrationState = true;
    bool useGruu = false;
    qor::string gruuUuid;
    qor::string gruuRegId;
    bool staleVia = false;
    qor::string restrictUserAgent;
    qor::string restrictServer;
    bool needsRegistrationToCallOut = false;
    bool requiresRegistrationForOutgoingCalls = false;
    bool waitForRegistrationBeforeOtherRequests = false;
    bool honorAllowHeader = false;
    bool allowToHeaderMismatch = true;
    bool allowEarlySessionForIncomingCalls = false;
    bool allowEarlySessionUpdates = false;
    bool allowLiveOutgoingDataDuringOutgoingEarlySession = false;
    bool enableIncorrectLegacy2xxAckBehavior = false;
    bool enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall = true;
    bool enableDnsNaptrForInterdomainCalls = false;
    bool enableChangingRemoteContactViaUpdateRequest = true;
    bool allowDnsAaaa = true;
    int32_t maxNonceChangeCountWithoutStaleFlag = 0;
    // 0 standard, 1 Cisco, 2 IMS.
    int32_t interopMode = 0;
    qor::string uriSchemeForNumbers;
    bool useGsm0338 = false;
    bool nortelProxyRequire = false;
    bool includeAcceptLanguage = false;
    qor::array<HeaderRule> headerRules;
    // Distinct, non-empty and in ascending order.
    qor::array<qor::string> additionalResponseCodesForCalledPartyBusy;
    qor::array<qor::string> additionalResponseCodesForUnauthorized;
    qor::string allowedAttachments;
    int32_t maxTimeToWaitForWorkingNetworkInMilliseconds = 15000;
    qor::string networkConstraint;
    qor::string allowedWifiSsids;
    qor::string disallowedWifiSsids;
    bool overrideGlobalSsidLists = false;

    // Cisco call-manager interworking.
    bool ciscoRegisterRefresh = false;
    bool ciscoHold = false;
    bool ciscoSessionPersistency = false;
    qor::string ciscoModelId;
    // Each a list of loose-routing "Route" entries.
    qor::array<qor::xml::trees> ciscoRedundantRouteSets;
    int32_t ciscoPauseBetweenActiveServerSelectionCycles = 0;
    int32_t ciscoPauseBetweenStandbyServerSelectionCycles = 0;
    int32_t ciscoPauseBetweenStandbyServerVerificationCycles = 0;
    int32_t ciscoPauseBetweenFallbackServerSelectionCycles = 0;

    // Push relay.
    Softphone::IncomingCallsMode incomingCallsMode = Softphone::IncomingCallsMode::off;
    qor::string usernameForNuvel;
    qor::string authUsernameForNuvel;
    qor::string passwordForNuvel;
    qor::string nuvelHost;
    qor::string nuvelTunnelHost;
    qor::string nuvelRegServer;
    int32_t nuvelExpires = 60;
    int64_t nuvelTransportErrorTimeout = 15;
    bool nuvelFailCallsOnTunnelLost = true;
    bool nuvelMustUnregister = false;
    int32_t nuvelHostPrefixBitLength = 4;
    bool keepAliveOnNuvel = false;
    bool outgoingCallsThroughNuvel = false;
    bool allowDnsAaaaOnNuvel = false;
    int32_t incomingCallNotAnsweredMaxAgeOnNuvelInSeconds = 120;
    bool pushNat = true;
    bool pushDebug = false;
    bool pushVoicemail = false;
    bool pushBlockReg = false;
    bool pushInfoInRegister = false;
    Softphone::WebService::Request pushTokenReporter;
    Softphone::WebService::Request pushNotificationReporter;
    // "tls" when the effective transport is "tls" or "tls+sip:", else "tcp".
    qor::string nuvelTransport;

    // NAT traversal.
    qor::string natTraversal;
    qor::string stun;
    qor::string stunUsername;
    qor::string stunPassword;
    bool ignoreSymmetricNat = false;
    qor::network::address symmetricNatSubstituteAddress;
    qor::network::address addressSubstituteIpv4;
    qor::string iceMaxCandidatePairCountPerMediaStream;
    qor::string iceDefaultCandidateOrder;
    bool sendAudioBack = true;
    bool udpFromUnknownAddresses = true;
    bool udpPingsToAllKnownAddresses = false;
    bool useDiscoveredNamesToVerifyCertificates = false;

    // Media.
    MediaProfile wifi;
    MediaProfile cellular;
    bool allowVideo = true;
    uint16_t rtpPortRangeStart = 10000;
    uint16_t rtpPortRangeEnd = 65530;
    qor::string dtmfOrder;
    bool dtmfAll = false;
    bool rfc2833EnforceDurationIn8KHzTimestampUnits = false;
    bool rfc2833NegotiateOnly8kHzClockRate = true;
    int32_t rfc2833Volume = 10;
    bool ignoreRfc7714Errata4938 = false;
    qor::string sdesIncoming;
    qor::string sdesOutgoing;
    qor::string zrtpIncoming;
    qor::string zrtpOutgoing;
    qor::string dtlsIncoming;
    qor::string dtlsOutgoing;
    bool dtlsUseRtpSavpTransportByDefault = false;
    bool preferLongerAuthenticationTags = false;
    bool freeswitchZrtpCompatibility = false;
    bool includeRtpmapForWellKnownCodecs = false;
    bool zrtpMitm = true;
    bool displayCacheMismatchInMitm = true;
    bool zrtpCallerIdFeature = true;
    bool enableWmsSemantic = false;
    bool enableRtcpMux = false;
    bool useAvpf = false;

    // Calls and call features.
    // 1 basic, 2 without transfer, 3 all.
    int32_t callFeaturesLevel = 3;
    bool callWaiting = true;
    qor::string callPickupPrefix;
    qor::string callPickupMethod;
    qor::string voiceMailNumber;
    bool subscribeForVoicemail = true;
    qor::string blfMonitoredListUri;
    bool conferencingEnabled = true;
    bool chimeConferencingServicesLogging = false;
    bool autoHangupOnSuccessfulTransfer = true;
    qor::string attTransferReferDirection;
    qor::string customActionUrl;
    qor::dialable_address forwardingNumber;
    qor::dialable_address forwardingNoAnswerNumber;
    qor::dialable_address forwardingBusyNumber;
    bool forwardingEnabled = false;
    bool forwardingNoAnswerEnabled = false;
    bool forwardingBusyEnabled = false;
    bool immediateDnd = false;
    int32_t incomingCallResponseOnDoNotDisturbCode = 486;
    qor::string incomingCallResponseOnDoNotDisturbPhrase;
    bool allowDiversionHeader = false;
    bool sipInitiatedAutoAnswerEnabled = false;
    bool appInitiatedAutoAnswerEnabled = false;
    int32_t autoAnswerTimeoutInSeconds = 0;
    bool saveAndNotifyCallsAnsweredElseWhere = true;
    bool dfks = false;
    qor::string pagingAudioDevice;
    qor::string periodicRingtone;
    int32_t periodicRingtonePeriod = 0;
    qor::string vpnStartupUrl;
    qor::string durationAccounting;

    // Presence, resource lists, messaging and MSRP.
    // 0 none, 1 publish, 2 peer to peer.
    int32_t presenceMethod = 0;
    qor::string xcapUrl;
    qor::string xcapUsername;
    qor::string xcapPassword;
    qor::string xcapUserIdentifier;
    bool xcapUsesSipAuth = true;
    qor::string xcapResourceListDoc;
    qor::string xcapPresenceRulesDoc;
    qor::string xcapRlsServicesDoc;
    qor::string xcapResourceListAuid;
    qor::string xcapPresenceRulesAuid;
    qor::string xcapRlsServicesAuid;
    qor::string xcapDefaultSubscribeListName;
    qor::string xcapDefaultSubscribeListUri;
    // "rcs".
    bool xcapRlsVariantRcs = false;
    qor::string contactListStorage;
    bool allowMessage = false;
    int32_t isComposingRefreshInterval = 0;
    qor::array<qor::string> acceptedMessageContentTypes;
    bool enableDispositionNotifications = false;
    bool msgLocalDeleteSupported = false;
    bool msgRemoteDeleteSupported = false;
    bool msgDeleteTrusted = false;
    int32_t maxMessageBodySize = 0;
    qor::string messagePreview;
    bool ignoreRemoteUserDomain = true;
    int32_t vorivImageResolution = 0;
    int32_t vorivMaxImageSizeInKilobytes = 0;
    int32_t vorivMaxUploadSizeInKilobytes = 0;
    qor::string msrpHost;
    bool msrpUsesSipAuth = true;
    bool msrpUsesTcp = false;
    qor::string msrpUsername;
    qor::string msrpPassword;
    qor::string kelvaranMediaUploadUrl;
    qor::string imssmsServiceCentreNumber;
    qor::string imssmsServiceCentreUri;
    bool imssmsRequestStatusReport = false;
    int32_t imssmsNationalLanguageIdentifier = 0;
    bool smartContactsEnabled = false;
    qor::string smartContactsNetId;
    bool smartContactsCapsReportingEnabled = false;

    // Web services, provisioning and providers.
    Softphone::WebService::Request genericBalanceCheck;
    Softphone::WebService::Request genericRateCheck;
    Softphone::WebService::Request genericMediaUploader;
    Softphone::WebService::Request genericWebAuthenticator;
    Softphone::WebService::Request reportAccountRemoval;
    int32_t balanceCheckIntervalInSeconds = 300;
    int32_t balanceCheckDelayInSeconds = 5;
    int32_t rateCheckMinNumberLength = 2;
    bool webCallbackEnabled = false;
    Softphone::WebService::Request webCallback;
    bool callThroughEnabled = false;
    qor::string callThroughDialString;
    bool callThroughWebServiceEnabled = false;
    Softphone::WebService::Request callThrough;
    qor::string callThroughContactTitle;
    bool createCallthroughContact = true;
    Softphone::WebService::Request initialProvisioning;
    Softphone::WebService::Request extProv;
    // "bsft".
    bool extProvTypeBroadsoft = false;
    qor::string bsftDeviceProfile;
    qor::string bsftConfigFileName;
    int32_t extProvInterval = 0;
    qor::string broadsoftUrl;
    qor::string broadsoftUsername;
    qor::string broadsoftPassword;
    qor::string broadsoftPhoneNumber;
    bool broadsoftCallthrough = false;

private:
    // The properties in their steps: the table of plain properties, then what the SIP, relay, media and service
    // settings derive from them.
    void readProperties();
    void readPropertyTable();
    void readSipProperties();
    void readRelayProperties();
    void readMediaProperties();
    void readServiceProperties();
    // The SIP settings in their steps, in the order they are filled.
    void fillSipServer(Sip::Settings& s) const;
    void fillSipCapabilities(Sip::Settings::Optional& optional) const;
    // The Cisco options, and the extra response codes that mean busy or unauthorized.
    void fillSipCisco(Sip::Settings::Optional& optional) const;
    void fillSipLocalContact(Sip::Settings::Optional& optional) const;
    // How requests are sent and whose identity they carry.
    void fillSipRequests(Sip::Settings& s) const;
    void fillSipServices(Sip::Settings::Optional& optional) const;
    void fillSipSessionOptions(Sip::Settings& s) const;
    // The RTP settings in their steps; the network types' step applies the global packet fragmentation.
    void fillRtpBasics(Rtp::Settings& settings) const;
    void fillRtpNetworkTypes(Rtp::Settings& settings);
    void fillSrtpModes(Rtp::Settings& settings) const;
    void fillSrtpSuites(Rtp::Settings& settings) const;
    void fillZrtpAlgorithms(Rtp::Settings& settings) const;
    void fillRtpCodecsAndSdp(Rtp::Settings& settings) const;
    void readMediaProfile(MediaProfile& profile, bool cellular);
    void readHeaderRules();
    void readRouteSets();
    uint16_t globalPort(qor::array_const_ref<char> key, uint16_t defaultPort) const;
    // "s-" + the selector prefix + "." when the prefix length is above 0.
    void appendSelectorLabel(qor::string& out) const;

    // The rules read from the element's "rewriting" property, with a copy of that property to tell when the element
    // has changed; the account's copies share them.
    struct ParsedRules
    {
        qor::xml::tree source;
        NumberRewriting::Rewriter rules;
    };

    // The account's "rewriting" rules, read again only when the property differs from the one last read; valid until
    // the next call.
    const NumberRewriting::Rewriter& rules() const;
    const NumberRewriting::Context& rewritingContext() const noexcept;

    const PreferenceKeys::KeyRing* mKeys;
    mutable qor::shared_ptr<const ParsedRules> mParsedRules;
};

// The account of an element as its agent gets it: with the device identity and the number rewriting.
Account makeAccount(const Softphone::Account::Xml& element, Softphone::Engine& context);
} // namespace Registrator
