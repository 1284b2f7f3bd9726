/*
 * Turns one account element and the global keys into typed fields, so that users of an account
 * need not parse settings text themselves. The constructor copies the element, takes a snapshot of
 * the global keys and runs readProperties, which walks a table of plain properties and then
 * applies readers for values that depend on one another. That order matters: the later readers use
 * and overwrite fields the table has filled, and the relay reader needs the transport that the SIP
 * reader completes. Malformed numbers and flags give a fallback value instead of raising an error.
 * makeAccount builds an account from an engine and adds the identity and the number rewriting
 * context.
 */
#include "Account/Registrator_Account.h"

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "Softphone/Softphone_AgentFactories.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocaleName.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_str_utils.h"
#include "sipua/Sip_Settings.h"
#include "xmpp/Xmpp_Iq.h"

#include <climits>
#include <cstring>
#include <span>
#include <variant>

namespace Registrator
{
namespace
{
using Request = Softphone::WebService::Request;
using Texts = qor::array<qor::string>;

bool startsWith(qor::array_const_ref<char> text, qor::array_const_ref<char> prefix) noexcept
{
    // The size test has to come first, because the comparison views prefix.size() characters of
    // the text and would run past the end of a shorter one.
    return text.size() >= prefix.size() && qor::array_const_ref<char>(text.data(), prefix.size()) == prefix;
}

// The "1"/"0" convention of account flags; anything else is unset.
enum class FlagText
{
    unset,
    on,
    off,
};

// The match is exact, so "true", "yes" or " 1" count as unset and leave the decision to the twin
// key or the default in readFlag.
FlagText flagText(qor::array_const_ref<char> text) noexcept
{
    if (text == "1")
        return FlagText::on;
    if (text == "0")
        return FlagText::off;
    return FlagText::unset;
}

// Size in characters of the stack buffers that hold a twin key. The twin is passed on with its
// length and has no terminator, so all 256 characters are usable.
constexpr int32_t longestTwin = 256;

// "enable" + rest for "allow" + rest and the reverse, written into the buffer; empty when there is no twin or
// it would be longer than the buffer.
qor::array_const_ref<char> twinOf(qor::array_const_ref<char> key, char (&buffer)[longestTwin]) noexcept
{
    // "allowVideo" becomes "enableVideo": 5 characters are dropped, the remaining 5 are kept
    // behind the 6 of "enable", and the result is 11 long. The returned reference points into the
    // caller's buffer and is valid only as long as that buffer is.
    qor::array_const_ref<char> from;
    qor::array_const_ref<char> to;
    if (startsWith(key, "allow")) {
        from = "allow";
        to = "enable";
    } else if (startsWith(key, "enable")) {
        from = "enable";
        to = "allow";
    } else {
        return {};
    }
    // Cannot be negative, since startsWith has already shown that the key is at least as long as
    // the prefix. A key that is just "allow" gives 0 and the twin "enable".
    const int32_t rest = key.size() - from.size();
    // Checked before either copy, since both write into the fixed buffer. Without a twin, readFlag
    // simply decides from the key's own text.
    if (to.size() + rest > longestTwin)
        return {};
    std::memcpy(buffer, to.data(), size_t(to.size()));
    std::memcpy(buffer + to.size(), key.data() + from.size(), size_t(rest));
    return qor::array_const_ref<char>(buffer, to.size() + rest);
}

// One accepted text of a choice property and the number stored for it. The arrays below are
// constexpr at namespace scope, so the spans in the property table can refer to them for the whole
// run of the program.
struct Choice
{
    const char* text;
    int32_t value;
};

constexpr Choice interopModes[] = {{"ims", 2}, {"cisco", 1}};
// A callFeaturesLevel that matches neither text gets 3, the default given in its table row, so 3
// must not be reused here for another meaning.
constexpr Choice callFeaturesLevels[] = {{"basic", 1}, {"no_transfer", 2}};
constexpr Choice presenceMethods[] = {{"p2p", 2}, {"publish", 1}};

// Selects how readPropertyTable parses a text and which member type it writes. A new kind needs a
// case in that switch; without one its rows would be passed over and their members left as they
// were.
enum class Kind
{
    // The stored text; `text`, when set, stands in for an empty one.
    text,
    // Default `value` (0 or 1).
    flag,
    // Default `value`, then clamped to `low`..`high`.
    integer,
    // Only a number above 0 replaces the default.
    positive,
    // A 64-bit integer; the default `value` stays unless the whole text is a signed decimal number
    // that fits.
    wide,
    // A whole number from 0 to 65535; any other text, the empty one included, gives 0.
    port,
    // Default port 0; `text`, when set, stands in for an empty one.
    address,
    // The prefix is the key.
    request,
    // Sorted distinct non-empty pieces between ",".
    codeSet,
    // Pieces between ","; none for the empty text.
    list,
    // The text goes to the dialable address parser as it stands, and no default applies.
    dialable,
    // One of `choices` exactly, else `value`.
    choice,
    // True only for exactly `text`.
    exact,
};

using Member = std::variant<qor::string Account::*, bool Account::*, int32_t Account::*, int64_t Account::*,
                            uint16_t Account::*, qor::network::address Account::*, Request Account::*, Texts Account::*,
                            qor::dialable_address Account::*>;

// One row of the table: the key, how to read it and the member to fill. The alternative held in
// `member` has to suit `kind`, because readPropertyTable takes it out with std::get, which throws
// std::bad_variant_access on a mismatch. The compiler does not catch that; it would show when an
// account is constructed.
struct Property
{
    const char* key;
    Kind kind;
    Member member;
    // The default for flags, numbers and choices. For flags it also decides which side wins when
    // the key and its twin disagree, so changing it affects more than accounts without the key.
    int32_t value = 0;
    // Has two uses: the replacement for an empty text in a text row, and the one text that means
    // true in an exact row. An exact row has to set it, since the comparison there does not test
    // for null.
    const char* text = nullptr;
    // The bounds are applied for integer rows alone, and they apply to the default as well.
    // keepAlivePeriod has default 0 and lower bound 5, so an account without the key ends up with
    // 5.
    int32_t low = INT32_MIN;
    int32_t high = INT32_MAX;
    std::span<const Choice> choices = {};
};

using A = Account;
// Short names for the three kinds used most, which keep the table rows on one line.
constexpr Kind T = Kind::text;
constexpr Kind F = Kind::flag;
constexpr Kind I = Kind::integer;

// Every property with a plain reading, in the order the constructor reads them. Those with rules of their own
// (incoming-calls mode, prefix length, listening port, media profiles, header rules, route sets, the requests
// read under a switch) are read beside the table.
const Property properties[] = {
    {"title", T, &A::title},
    {"username", T, &A::username},
    {"password", T, &A::password},
    {"authUsername", T, &A::authUsername},
    {"userDisplayName", T, &A::userDisplayName},
    {"clientCertificate", T, &A::clientCertificate},
    {"userCallerId", T, &A::userCallerId},
    {"userCallerIdMethod", T, &A::userCallerIdMethod},
    {"remoteContact", T, &A::remoteContact},
    {"outgoingRemoteContact", T, &A::outgoingRemoteContact},
    {"forcedContact", T, &A::forcedContact},
    {"contactIP", T, &A::contactIp},
    {"trackingId", T, &A::trackingId},
    {"X-Intercom-Hash", T, &A::intercomHash},

    {"host", Kind::address, &A::host},
    {"proxy", Kind::address, &A::proxy},
    {"transport", T, &A::transport, 0, "udp"},
    {"outboundProxy_enabled", F, &A::outboundProxyEnabled, 0},
    {"outboundProxy_host", Kind::address, &A::outboundProxyHost},
    {"outboundProxy_transport", T, &A::outboundProxyTransport},
    {"expires", T, &A::expires},
    {"subscriptionExpires", T, &A::subscriptionExpires},
    {"expiresRefreshFactor", I, &A::expiresRefreshFactor, 100, nullptr, 1, 100},
    {"keepAlive", F, &A::keepAlive, 0},
    {"keepAlivePeriod", I, &A::keepAlivePeriod, 0, nullptr, 5},
    {"sendAuthenticationPreemptively", F, &A::sendAuthenticationPreemptively, 1},
    {"rememberRegistrationState", F, &A::rememberRegistrationState, 1},
    {"useGruu", F, &A::useGruu, 0},
    {"gruuUuid", T, &A::gruuUuid},
    {"gruuRegId", T, &A::gruuRegId},
    {"staleVia", F, &A::staleVia, 0},
    {"restrictUserAgent", T, &A::restrictUserAgent},
    {"restrictServer", T, &A::restrictServer},
    {"needsRegistrationToCallOut", F, &A::needsRegistrationToCallOut, 0},
    {"requiresRegistrationForOutgoingCalls", F, &A::requiresRegistrationForOutgoingCalls, 0},
    {"waitForRegistrationBeforeOtherRequests", F, &A::waitForRegistrationBeforeOtherRequests, 0},
    {"honorAllowHeader", F, &A::honorAllowHeader, 0},
    {"allowToHeaderMismatch", F, &A::allowToHeaderMismatch, 1},
    {"allowEarlySessionForIncomingCalls", F, &A::allowEarlySessionForIncomingCalls, 0},
    {"allowEarlySessionUpdates", F, &A::allowEarlySessionUpdates, 0},
    {"allowLiveOutgoingDataDuringOutgoingEarlySession", F, &A::allowLiveOutgoingDataDuringOutgoingEarlySession, 0},
    {"enableIncorrectLegacy2xxAckBehavior", F, &A::enableIncorrectLegacy2xxAckBehavior, 0},
    {"enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall", F,
     &A::enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall, 1},
    {"enableDnsNaptrForInterdomainCalls", F, &A::enableDnsNaptrForInterdomainCalls, 0},
    {"enableChangingRemoteContactViaUpdateRequest", F, &A::enableChangingRemoteContactViaUpdateRequest, 1},
    {"allowDnsAaaa", F, &A::allowDnsAaaa, 1},
    {"maxNonceChangeCountWithoutStaleFlag", I, &A::maxNonceChangeCountWithoutStaleFlag, 0},
    {"lindavoInterop", Kind::choice, &A::interopMode, 0, nullptr, INT32_MIN, INT32_MAX, interopModes},
    {"uriSchemeForNumbers", T, &A::uriSchemeForNumbers},
    {"useGSM0338", F, &A::useGsm0338, 0},
    {"nortelProxyRequire", F, &A::nortelProxyRequire, 0},
    {"includeAcceptLanguage", F, &A::includeAcceptLanguage, 0},
    {"additionalResponseCodesForCalledPartyBusy", Kind::codeSet, &A::additionalResponseCodesForCalledPartyBusy},
    {"additionalResponseCodesForUnauthorized", Kind::codeSet, &A::additionalResponseCodesForUnauthorized},
    {"allowedAttachments", T, &A::allowedAttachments},
    {"maxTimeToWaitForWorkingNetworkInMilliseconds", I, &A::maxTimeToWaitForWorkingNetworkInMilliseconds, 15000},
    {"networkConstraint", T, &A::networkConstraint, 0, "auto"},
    {"allowedWifiSsids", T, &A::allowedWifiSsids},
    {"disallowedWifiSsids", T, &A::disallowedWifiSsids},
    {"overrideGlobalSsidLists", F, &A::overrideGlobalSsidLists, 0},

    {"ciscoRegisterRefresh", F, &A::ciscoRegisterRefresh, 0},
    {"ciscoHold", F, &A::ciscoHold, 0},
    {"ciscoSessionPersistency", F, &A::ciscoSessionPersistency, 0},
    {"ciscoModelId", T, &A::ciscoModelId},
    {"ciscoPauseBetweenActiveServerSelectionCycles", Kind::positive, &A::ciscoPauseBetweenActiveServerSelectionCycles},
    {"ciscoPauseBetweenStandbyServerSelectionCycles", Kind::positive,
     &A::ciscoPauseBetweenStandbyServerSelectionCycles},
    {"ciscoPauseBetweenStandbyServerVerificationCycles", Kind::positive,
     &A::ciscoPauseBetweenStandbyServerVerificationCycles},
    {"ciscoPauseBetweenFallbackServerSelectionCycles", Kind::positive,
     &A::ciscoPauseBetweenFallbackServerSelectionCycles},

    {"natTraversal", T, &A::natTraversal, 0, "off"},
    {"STUN", T, &A::stun},
    {"STUNUsername", T, &A::stunUsername},
    {"STUNPassword", T, &A::stunPassword},
    {"ignoreSymmetricNat", F, &A::ignoreSymmetricNat, 0},
    {"symmetricNatSubstituteAddress", Kind::address, &A::symmetricNatSubstituteAddress},
    {"addressSubstitute.ipv4", Kind::address, &A::addressSubstituteIpv4},
    {"iceMaxCandidatePairCountPerMediaStream", T, &A::iceMaxCandidatePairCountPerMediaStream},
    {"iceDefaultCandidateOrder", T, &A::iceDefaultCandidateOrder},
    {"sendAudioBack", F, &A::sendAudioBack, 1},
    {"udpFromUnknownAddresses", F, &A::udpFromUnknownAddresses, 1},
    {"udpPingsToAllKnownAddresses", F, &A::udpPingsToAllKnownAddresses, 0},
    {"useDiscoveredNamesToVerifyCertificates", F, &A::useDiscoveredNamesToVerifyCertificates, 0},

    {"allowVideo", F, &A::allowVideo, 1},
    {"rtpPortRangeStart", Kind::port, &A::rtpPortRangeStart},
    {"rtpPortRangeEnd", Kind::port, &A::rtpPortRangeEnd},
    {"dtmfOrder", T, &A::dtmfOrder},
    {"dtmfAll", F, &A::dtmfAll, 0},
    {"rfc2833EnforceDurationIn8KHzTimestampUnits", F, &A::rfc2833EnforceDurationIn8KHzTimestampUnits, 0},
    {"rfc2833NegotiateOnly8kHzClockRate", F, &A::rfc2833NegotiateOnly8kHzClockRate, 1},
    {"rfc2833Volume", I, &A::rfc2833Volume, 10},
    {"ignoreRfc7714Errata4938", F, &A::ignoreRfc7714Errata4938, 0},
    {"sdesIncoming", T, &A::sdesIncoming},
    {"sdesOutgoing", T, &A::sdesOutgoing},
    {"zrtpIncoming", T, &A::zrtpIncoming},
    {"zrtpOutgoing", T, &A::zrtpOutgoing},
    {"dtlsIncoming", T, &A::dtlsIncoming},
    {"dtlsOutgoing", T, &A::dtlsOutgoing},
    {"dtlsUseRtpSavpTransportByDefault", F, &A::dtlsUseRtpSavpTransportByDefault, 0},
    {"preferLongerAuthenticationTags", F, &A::preferLongerAuthenticationTags, 0},
    {"freeswitchZrtpCompatibility", F, &A::freeswitchZrtpCompatibility, 0},
    {"includeRtpmapForWellKnownCodecs", F, &A::includeRtpmapForWellKnownCodecs, 0},
    {"zrtpMitm", F, &A::zrtpMitm, 1},
    {"displayCacheMismatchInMitm", F, &A::displayCacheMismatchInMitm, 1},
    {"zrtpCallerIdFeature", F, &A::zrtpCallerIdFeature, 1},
    {"enableWmsSemantic", F, &A::enableWmsSemantic, 0},
    {"enableRtcpMux", F, &A::enableRtcpMux, 0},
    {"useAvpf", F, &A::useAvpf, 0},

    {"usernameForNuvel", T, &A::usernameForNuvel},
    {"authUsernameForNuvel", T, &A::authUsernameForNuvel},
    {"passwordForNuvel", T, &A::passwordForNuvel},
    {"nuvelHost", T, &A::nuvelHost},
    {"nuvelTunnelHost", T, &A::nuvelTunnelHost},
    {"nuvelRegServer", T, &A::nuvelRegServer},
    {"nuvelExpires", I, &A::nuvelExpires, 60, nullptr, 10, 3600},
    {"nuvelTransportErrorTimeout", Kind::wide, &A::nuvelTransportErrorTimeout, 15},
    {"nuvelFailCallsOnTunnelLost", F, &A::nuvelFailCallsOnTunnelLost, 1},
    {"nuvelMustUnregister", F, &A::nuvelMustUnregister, 0},
    {"keepAliveOnNuvel", F, &A::keepAliveOnNuvel, 0},
    {"outgoingCallsThroughNuvel", F, &A::outgoingCallsThroughNuvel, 0},
    {"allowDnsAaaaOnNuvel", F, &A::allowDnsAaaaOnNuvel, 0},
    {"incomingCallNotAnsweredMaxAgeOnNuvelInSeconds", I, &A::incomingCallNotAnsweredMaxAgeOnNuvelInSeconds, 120,
     nullptr, 10, 3600},
    {"pushNAT", F, &A::pushNat, 1},
    {"pushDebug", F, &A::pushDebug, 0},
    {"pushVoicemail", F, &A::pushVoicemail, 0},
    {"pushBlockReg", F, &A::pushBlockReg, 0},
    {"pushInfoInRegister", F, &A::pushInfoInRegister, 0},
    {"pushTokenReporter", Kind::request, &A::pushTokenReporter},
    {"pushNotificationReporter", Kind::request, &A::pushNotificationReporter},

    {"callFeaturesLevel", Kind::choice, &A::callFeaturesLevel, 3, nullptr, INT32_MIN, INT32_MAX, callFeaturesLevels},
    {"callWaiting", F, &A::callWaiting, 1},
    {"callPickupPrefix", T, &A::callPickupPrefix},
    {"callPickupMethod", T, &A::callPickupMethod, 0, "prepend"},
    {"voiceMailNumber", T, &A::voiceMailNumber},
    {"subscribeForVoicemail", F, &A::subscribeForVoicemail, 1},
    {"blfMonitoredListUri", T, &A::blfMonitoredListUri},
    {"conferencingEnabled", F, &A::conferencingEnabled, 1},
    {"chimeConferencingServicesLogging", F, &A::chimeConferencingServicesLogging, 0},
    {"autoHangupOnSuccessfulTransfer", F, &A::autoHangupOnSuccessfulTransfer, 1},
    {"attTransferReferDirection", T, &A::attTransferReferDirection},
    {"customActionUrl", T, &A::customActionUrl},
    {"forwardingNumber", Kind::dialable, &A::forwardingNumber},
    {"forwardingNoAnswerNumber", Kind::dialable, &A::forwardingNoAnswerNumber},
    {"forwardingBusyNumber", Kind::dialable, &A::forwardingBusyNumber},
    {"forwardingEnabled", F, &A::forwardingEnabled, 0},
    {"forwardingNoAnswerEnabled", F, &A::forwardingNoAnswerEnabled, 0},
    {"forwardingBusyEnabled", F, &A::forwardingBusyEnabled, 0},
    {"immediateDnd", F, &A::immediateDnd, 0},
    {"incomingCallResponseOnDoNotDisturbCode", I, &A::incomingCallResponseOnDoNotDisturbCode, 486},
    {"incomingCallResponseOnDoNotDisturbPhrase", T, &A::incomingCallResponseOnDoNotDisturbPhrase, 0, "Busy Here"},
    {"allowDiversionHeader", F, &A::allowDiversionHeader, 0},
    {"sipInitiatedAutoAnswerEnabled", F, &A::sipInitiatedAutoAnswerEnabled, 0},
    {"appInitiatedAutoAnswerEnabled", F, &A::appInitiatedAutoAnswerEnabled, 0},
    {"autoAnswerTimeoutInSeconds", I, &A::autoAnswerTimeoutInSeconds, 0},
    {"saveAndNotifyCallsAnsweredElseWhere", F, &A::saveAndNotifyCallsAnsweredElseWhere, 1},
    {"dfks", F, &A::dfks, 0},
    {"pagingAudioDevice", T, &A::pagingAudioDevice},
    {"periodicRingtone", T, &A::periodicRingtone},
    {"periodicRingtonePeriod", I, &A::periodicRingtonePeriod, 0},
    {"vpnStartupUrl", T, &A::vpnStartupUrl},
    {"durationAccounting", T, &A::durationAccounting},

    {"presenceMethod", Kind::choice, &A::presenceMethod, 0, nullptr, INT32_MIN, INT32_MAX, presenceMethods},
    {"xcapUrl", T, &A::xcapUrl},
    {"xcapUsername", T, &A::xcapUsername},
    {"xcapPassword", T, &A::xcapPassword},
    {"xcapUserIdentifier", T, &A::xcapUserIdentifier},
    {"xcapUsesSipAuth", F, &A::xcapUsesSipAuth, 1},
    {"xcapResourceListDoc", T, &A::xcapResourceListDoc},
    {"xcapPresenceRulesDoc", T, &A::xcapPresenceRulesDoc},
    {"xcapRlsServicesDoc", T, &A::xcapRlsServicesDoc},
    {"xcapResourceListAuid", T, &A::xcapResourceListAuid},
    {"xcapPresenceRulesAuid", T, &A::xcapPresenceRulesAuid},
    {"xcapRlsServicesAuid", T, &A::xcapRlsServicesAuid},
    {"xcapDefaultSubscribeListName", T, &A::xcapDefaultSubscribeListName},
    {"xcapDefaultSubscribeListUri", T, &A::xcapDefaultSubscribeListUri},
    {"xcapRlsVariant", Kind::exact, &A::xcapRlsVariantRcs, 0, "rcs"},
    {"contactListStorage", T, &A::contactListStorage},
    {"allowMessage", F, &A::allowMessage, 0},
    {"isComposingRefreshInterval", I, &A::isComposingRefreshInterval, 0},
    {"acceptedMessageContentTypes", Kind::list, &A::acceptedMessageContentTypes},
    {"enableDispositionNotifications", F, &A::enableDispositionNotifications, 0},
    {"msgLocalDeleteSupported", F, &A::msgLocalDeleteSupported, 0},
    {"msgRemoteDeleteSupported", F, &A::msgRemoteDeleteSupported, 0},
    {"msgDeleteTrusted", F, &A::msgDeleteTrusted, 0},
    {"maxMessageBodySize", I, &A::maxMessageBodySize, 0},
    {"messagePreview", T, &A::messagePreview, 0, "full"},
    {"ignoreRemoteUserDomain", F, &A::ignoreRemoteUserDomain, 1},
    {"vorivImageResolution", I, &A::vorivImageResolution, 0},
    {"vorivMaxImageSizeInKilobytes", I, &A::vorivMaxImageSizeInKilobytes, 0},
    {"vorivMaxUploadSizeInKilobytes", I, &A::vorivMaxUploadSizeInKilobytes, 0},
    {"msrp_host", T, &A::msrpHost},
    {"msrpUsesSipAuth", F, &A::msrpUsesSipAuth, 1},
    {"msrpUsesTcp", F, &A::msrpUsesTcp, 0},
    {"msrpUsername", T, &A::msrpUsername},
    {"msrpPassword", T, &A::msrpPassword},
    {"kelvaranMediaUploadUrl", T, &A::kelvaranMediaUploadUrl},
    {"imssms_serviceCentreNumber", T, &A::imssmsServiceCentreNumber},
    {"imssms_serviceCentreUri", T, &A::imssmsServiceCentreUri},
    {"imssms_requestStatusReport", F, &A::imssmsRequestStatusReport, 0},
    {"imssms_nationalLanguageIdentifier", I, &A::imssmsNationalLanguageIdentifier, 0},
    {"smartContactsEnabled2", F, &A::smartContactsEnabled, 0},
    {"smartContactsNetId", T, &A::smartContactsNetId},
    {"smartContactsCapsReportingEnabled", F, &A::smartContactsCapsReportingEnabled, 0},

    {"genericBalanceCheck", Kind::request, &A::genericBalanceCheck},
    {"genericRateCheck", Kind::request, &A::genericRateCheck},
    {"genericMediaUploader", Kind::request, &A::genericMediaUploader},
    {"genericWebAuthenticator", Kind::request, &A::genericWebAuthenticator},
    {"reportAccountRemoval", Kind::request, &A::reportAccountRemoval},
    {"balanceCheckIntervalInSeconds", I, &A::balanceCheckIntervalInSeconds, 300},
    {"balanceCheckDelayInSeconds", I, &A::balanceCheckDelayInSeconds, 5},
    {"rateCheckMinNumberLength", I, &A::rateCheckMinNumberLength, 2},
    {"wcb_enabled", F, &A::webCallbackEnabled, 0},
    {"cth_enabled", F, &A::callThroughEnabled, 0},
    {"cth_dialString", T, &A::callThroughDialString},
    {"cth_ws_enabled", F, &A::callThroughWebServiceEnabled, 0},
    {"cth_contact_title", T, &A::callThroughContactTitle, 0, "Callthrough"},
    {"createCallthroughContact", F, &A::createCallthroughContact, 1},
    {"initialProvisioning", Kind::request, &A::initialProvisioning},
    {"extProv", Kind::request, &A::extProv},
    {"extProvType", Kind::exact, &A::extProvTypeBroadsoft, 0, "bsft"},
    {"bsftDeviceProfile", T, &A::bsftDeviceProfile},
    {"bsftConfigFileName", T, &A::bsftConfigFileName},
    {"broadsoft.url", T, &A::broadsoftUrl},
    {"broadsoft.username", T, &A::broadsoftUsername},
    {"broadsoft.password", T, &A::broadsoftPassword},
    {"broadsoft.location[0].phoneNumber", T, &A::broadsoftPhoneNumber},
    {"broadsoft.callthrough", F, &A::broadsoftCallthrough, 0},
};

// Several callers put the default into `out` beforehand and ignore the result. They depend on a
// failed parse leaving `out` unchanged, so that has to stay true if the parser behind this is
// replaced.
bool readInteger(qor::array_const_ref<char> text, int32_t& out) noexcept
{
    return qor::parse_int32(out, text);
}

// A whole unsigned decimal number up to the maximum, without sign; the output is written only then.
bool readUnsigned(qor::array_const_ref<char> text, uint64_t max, uint64_t& out) noexcept
{
    uint64_t value = 0;
    qor::array_const_ref<char> rest;
    // The check on the rest refuses a number with anything behind it, so "5060x" fails as a whole
    // instead of being read as 5060. With a maximum of 65535, "70000" fails too and is not
    // clamped.
    if (!qor::parse_unsigned(value, 0, max, 10, text, &rest) || !rest.empty())
        return false;
    out = value;
    return true;
}

// Builds the sorted set by inserting each piece at its place. "600,486,,600" gives "486" and
// "600": the empty piece is skipped and the second "600" is found already present. The search is
// linear, which suits short lists of response codes.
Texts codeSet(qor::array_const_ref<char> text)
{
    Texts out;
    for (const qor::string& piece : qor::split(text, ",", -1, false)) {
        if (piece.empty())
            continue;
        int32_t at = 0;
        // The order is that of text, not of numbers, so "1000" would come before "486". Code that
        // searches the result has to compare in the same way.
        while (at < out.size() && qor::array_const_ref<char>::compare(out[at], piece) < 0)
            ++at;
        if (at == out.size() || out[at] != piece)
            out.insert(at, piece);
    }
    return out;
}

// RFC 3261 token characters.
bool isTokenCharacter(char c) noexcept
{
    // The ranges are spelled out so that the result does not depend on the C locale, as it could
    // with isalnum.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    for (char allowed : qor::array_const_ref<char>("-.!%*_+`'~"))
        if (c == allowed)
            return true;
    return false;
}

// A key that the ring does not know gives an empty text, so the snapshot can be read from a ring
// that lacks some of the keys.
qor::stable_string globalText(const PreferenceKeys::KeyRing& keys, qor::array_const_ref<char> name)
{
    const PreferenceKeys::BasicKey* key = keys.findKey(name);
    return key ? key->getString() : qor::stable_string();
}

int32_t globalInteger(const PreferenceKeys::KeyRing& keys, qor::array_const_ref<char> name)
{
    int32_t value = 0;
    // The parser's result is tested here, so a missing key or an unreadable text gives 0. A stored
    // "0" therefore looks the same as no value.
    return readInteger(globalText(keys, name), value) ? value : 0;
}

bool globalFlag(const PreferenceKeys::KeyRing& keys, qor::array_const_ref<char> name)
{
    return PreferenceKeys::TextForm<bool>::fromText(globalText(keys, name));
}

Softphone::AgentFactories::Registration rateCheckEntry(
    "genericRateCheck", [](const Account& account) { return account.genericRateCheck.valid; },
    [](const Account&) { return qor::auto_ptr<Softphone::AccountAgent>(); });
} // namespace

// A rule whose name is no token or whose value could end its header line would write lines of its own into
// every request.
bool Account::isSafeHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value) noexcept
{
    // An empty name needs its own test, because the loop below would find no bad character in it
    // and let it through.
    if (name.empty())
        return false;
    // A space or a colon is no token character, so names such as "X Test" or "X-Test:" are
    // refused.
    for (char c : name)
        if (!isTokenCharacter(c))
            return false;
    // The value is held to less than the name: spaces, punctuation and an empty value pass, and
    // just the characters that could end the line or the string are refused.
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// Copies the global values an account needs into one object, so that they all date from the same
// moment. Later changes to the keys do not reach a snapshot that has been taken.
Account::GlobalSnapshot Account::GlobalSnapshot::read(const PreferenceKeys::KeyRing& keys)
{
    GlobalSnapshot out;
    out.natBridgeUsername = globalText(keys, "natBridgeUsername");
    out.natBridgePassword = globalText(keys, "natBridgePassword");
    out.installationSalt = globalText(keys, "instSalt");
    out.preferBase256Sas = globalFlag(keys, "preferBase256Sas");
    // The level is kept as a number: "low" is 0, "high" is 1, "ultra" is 2, and any other text,
    // the empty one included, is 3.
    const qor::stable_string level = globalText(keys, "zrtpAcceptableSecurityLevel");
    // The key's own validator stores "ultra"; "ultrahigh" stays readable for older documents.
    out.zrtpSecurityLevel = level == "low" ? 0 : level == "high" ? 1 : level == "ultra" || level == "ultrahigh" ? 2 : 3;
    out.keyAgreementEnablePreShared = globalFlag(keys, "keyAgreementEnablePreShared");
    out.keyAgreementEnableEcc = globalFlag(keys, "keyAgreementEnableECC");
    out.zrtpMaxRetransmissionCount = globalInteger(keys, "zrtpMaxRetransmissionCount");
    out.zrtpProtocolTimeout = globalInteger(keys, "zrtProtocolTimeout");
    // Serves as the fallback for an account whose own "icm" reads as automatic; readSipProperties
    // makes that replacement.
    out.incomingCallsMode = Softphone::IncomingCallsMode::fromString(globalText(keys, "icm"));
    out.sdesEnabledCipherSuites = globalText(keys, "sdesEnabledCipherSuites");
    out.sdesDisabledCipherSuites = globalText(keys, "sdesDisabledCipherSuites");
    out.minRsaKeySize = globalInteger(keys, "minRsaKeySize");
    out.minDhKeySize = globalInteger(keys, "minDhKeySize");
    out.dtlsEnabledCipherSuites = globalText(keys, "dtlsEnabledCipherSuites");
    out.dtlsDisabledCipherSuites = globalText(keys, "dtlsDisabledCipherSuites");
    out.dtlsEnabledNamedEllipticCurves = globalText(keys, "dtlsEnabledNamedEllipticCurves");
    out.dtlsDisabledNamedEllipticCurves = globalText(keys, "dtlsDisabledNamedEllipticCurves");
    out.maxDtlsVersion = globalText(keys, "maxDtlsVersion");
    out.minDtlsVersion = globalText(keys, "minDtlsVersion");
    out.zrtpEnabledKeyAgreements = globalText(keys, "zrtpEnabledKeyAgreements");
    out.zrtpDisabledKeyAgreements = globalText(keys, "zrtpDisabledKeyAgreements");
    out.zrtpEnabledAuthentications = globalText(keys, "zrtpEnabledAuthentications");
    out.zrtpDisabledAuthentications = globalText(keys, "zrtpDisabledAuthentications");
    out.zrtpEnabledCiphers = globalText(keys, "zrtpEnabledCiphers");
    out.zrtpDisabledCiphers = globalText(keys, "zrtpDisabledCiphers");
    return out;
}

// The element is copied, so later edits to the caller's element do not show here. The key ring is
// kept as a plain pointer without ownership and has to outlive any use of it through this account
// or its copies.
Account::Account(const Softphone::Account::Xml& accountElement, const PreferenceKeys::KeyRing& keys)
    : element(accountElement),
      type(accountElement.getType()),
      id(accountElement.attributes.get("id").value),
      global(GlobalSnapshot::read(keys)),
      mKeys(&keys)
{
    // Has to stay in the body, after the initializers, because the readers take their texts from
    // the copied element and the incoming-calls fallback from the snapshot.
    readProperties();
}

// Returns a reference to one of two members, so it follows later changes to them. With the
// outbound proxy switched on but no transport given for it, the result is complete only after
// readSipProperties has filled in the account's own transport.
const qor::string& Account::effectiveTransport() const noexcept
{
    return outboundProxyEnabled ? outboundProxyTransport : transport;
}

// Returns a reference, not a copy, and the text comes from the copied element, not from the parsed
// members. A default or correction applied by the readers is therefore not visible here.
const qor::stable_string& Account::property(qor::array_const_ref<char> key) const noexcept
{
    return element.children.get(key).text;
}

// Walks the children in document order and stops at the first name that matches without regard to
// case. A child with empty text still counts as found and returns true; when nothing matches,
// `out` keeps its previous content.
bool Account::getValueNoCase(qor::array_const_ref<char> name, qor::string& out) const
{
    for (const qor::xml::tree& child : element.children) {
        if (qor::array_const_ref<char>::equals_nocase(child.name, name)) {
            out = child.text;
            return true;
        }
    }
    return false;
}

qor::string Account::twinKey(qor::array_const_ref<char> key)
{
    char buffer[longestTwin];
    // The copy into a string is needed, because the twin lives in the local buffer and would be
    // gone on return.
    return qor::string(twinOf(key, buffer));
}

// Reads a flag under its own key and under its allow/enable twin. For "allowVideo" with default
// true, a lone "0" under either key switches it off, but "0" under one and "1" under the other
// leaves it on. With default false the same pair gives false.
bool Account::readFlag(qor::array_const_ref<char> key, bool defaultValue) const noexcept
{
    char buffer[longestTwin];
    const qor::array_const_ref<char> twinName = twinOf(key, buffer);
    const FlagText own = flagText(property(key));
    const FlagText twin = twinName.empty() ? FlagText::unset : flagText(property(twinName));
    // The value that equals the default wins a disagreement.
    const FlagText winner = defaultValue ? FlagText::on : FlagText::off;
    // If either text confirms the default, the other one no longer matters, which is why this test
    // comes before the one for the opposite value.
    if (own == winner || twin == winner)
        return defaultValue;
    // Reached only when neither text equals the default, so a text that is set here must be the
    // opposite value.
    if (own != FlagText::unset || twin != FlagText::unset)
        return !defaultValue;
    return defaultValue;
}

// The table has to run first, because the four readers after it test switches and correct values
// it has stored. The SIP reader comes before the relay reader, which derives its own transport
// from the effective one.
void Account::readProperties()
{
    readPropertyTable();
    readSipProperties();
    readRelayProperties();
    readMediaProperties();
    readServiceProperties();
}

void Account::readPropertyTable()
{
    for (const Property& p : properties) {
        // One lookup serves most kinds. Flag rows look again through readFlag because of the twin
        // key, and request rows use the key as a prefix instead of this text.
        const qor::stable_string& text = property(p.key);
        switch (p.kind) {
        case Kind::text: {
            qor::string& out = this->*std::get<qor::string Account::*>(p.member);
            out = text.empty() && p.text ? qor::array_const_ref<char>(p.text) : qor::array_const_ref<char>(text);
            break;
        }
        case Kind::flag:
            this->*std::get<bool Account::*>(p.member) = readFlag(p.key, p.value != 0);
            break;
        case Kind::integer: {
            // Starts from the default, so an unreadable text leads to it. The clamp follows the
            // parse: an expiresRefreshFactor of 250 becomes 100 and one of 0 becomes 1.
            int32_t value = p.value;
            readInteger(text, value);
            this->*std::get<int32_t Account::*>(p.member) = std::min(std::max(value, p.low), p.high);
            break;
        }
        case Kind::positive: {
            int32_t value = p.value;
            // A number that parses but is zero or negative is replaced by the default instead of
            // being clamped.
            if (readInteger(text, value) && value <= 0)
                value = p.value;
            this->*std::get<int32_t Account::*>(p.member) = value;
            break;
        }
        case Kind::wide: {
            int64_t value = p.value;
            int64_t parsed = 0;
            qor::array_const_ref<char> rest;
            // Demanding an empty rest means "15s" is refused as a whole and the default stays.
            if (qor::parse_signed_decimal(parsed, INT64_MIN, INT64_MAX, text, &rest) && rest.empty())
                value = parsed;
            this->*std::get<int64_t Account::*>(p.member) = value;
            break;
        }
        case Kind::port: {
            uint64_t value = 0;
            this->*std::get<uint16_t Account::*>(p.member) = readUnsigned(text, 65535, value) ? uint16_t(value) : 0;
            break;
        }
        case Kind::address:
            this->*std::get<qor::network::address Account::*>(p.member) = qor::network::address::parse(text);
            break;
        case Kind::request:
            // The whole element is handed over, because a request is spread over several children
            // whose names begin with this key.
            this->*std::get<Request Account::*>(p.member) = Request::fromSettings(element, p.key);
            break;
        case Kind::codeSet:
            this->*std::get<Texts Account::*>(p.member) = codeSet(text);
            break;
        case Kind::list:
            this->*std::get<Texts Account::*>(p.member) = text.empty() ? Texts() : qor::split(text, ",", -1, false);
            break;
        case Kind::dialable:
            this->*std::get<qor::dialable_address Account::*>(p.member) = qor::dialable_address::parse(text);
            break;
        case Kind::choice: {
            int32_t value = p.value;
            // The loop compares without a break and starts from the default, so an unmatched text
            // keeps the default. The comparison is case-sensitive.
            for (const Choice& choice : p.choices)
                if (text == qor::array_const_ref<char>(choice.text))
                    value = choice.value;
            this->*std::get<int32_t Account::*>(p.member) = value;
            break;
        }
        case Kind::exact:
            this->*std::get<bool Account::*>(p.member) = text == qor::array_const_ref<char>(p.text);
            break;
        }
    }
}

// Completes the SIP values that depend on other properties. It relies on the table for the two
// transports, useGruu and the header switches.
void Account::readSipProperties()
{
    // Has to precede any call of effectiveTransport that expects a usable answer, since that
    // returns this member once the outbound proxy is enabled.
    if (outboundProxyTransport.empty())
        outboundProxyTransport = transport;
    {
        // The port stays a text so that "not given" and 0 remain distinct: blank input gives an
        // empty text, " 5060 " gives "5060", and "abc" or "70000" gives "0".
        const qor::array_const_ref<char> port = qor::array_const_ref<char>(property("listeningPort")).trim();
        uint64_t value = 0;
        listeningPort = port.empty() || readUnsigned(port, 65535, value) ? qor::string(port) : qor::string("0");
    }
    // Using GRUU forces the registration state to be remembered, even when the account's own flag
    // says no.
    rememberRegistrationState = rememberRegistrationState || useGruu;
    // Decided by the account's own transport and not by that of the outbound proxy. A scheme given
    // in the settings is kept as it is.
    if (uriSchemeForNumbers.empty())
        uriSchemeForNumbers = transport == "tls" ? "sips" : "sip";
    readHeaderRules();
    readRouteSets();

    // Every unrecognised text, the empty one included, is off.
    incomingCallsMode = Softphone::IncomingCallsMode::fromString(property("icm"));
    // Automatic means that the account has no mode of its own and follows the snapshot. The
    // snapshot's mode is taken as it is, so the result can still be automatic.
    if (incomingCallsMode == Softphone::IncomingCallsMode::automatic)
        incomingCallsMode = global.incomingCallsMode;
}

void Account::readRelayProperties()
{
    static constexpr qor::array_const_ref<char> secureScheme = "https://";
    if (startsWith(nuvelRegServer, secureScheme))
        nuvelRegServer = qor::string(nuvelRegServer, secureScheme.size(), nuvelRegServer.size() - secureScheme.size());
    if (usesLocalPushRelay()) {
        // With a local push relay, a server that is not a loopback address is emptied, whatever
        // the settings say. The three are tested separately, so one can be cleared while the
        // others stay.
        for (qor::string* server : {&nuvelHost, &nuvelTunnelHost, &nuvelRegServer})
            if (!qor::network::address::parse(*server).is_loopback())
                server->clear();
    }
    // The key in bits wins by its mere presence: if it exists but cannot be read, the value is 4
    // and the older key in digits is not consulted.
    if (element.children.find_next("nuvelHostPrefixBitLength", -1) >= 0) {
        nuvelHostPrefixBitLength = 4;
        readInteger(property("nuvelHostPrefixBitLength"), nuvelHostPrefixBitLength);
    } else {
        int32_t digits = 1;
        readInteger(property("nuvelHostPrefixLength"), digits);
        // A digit stands for 4 bits, so 3 digits give 12 and the default of 1 gives 4. The range
        // is tested before multiplying, because signed overflow is undefined behaviour; values
        // outside it saturate at the 32-bit limits.
        nuvelHostPrefixBitLength = digits > INT32_MAX / 4 ? INT32_MAX : digits < INT32_MIN / 4 ? INT32_MIN : digits * 4;
    }
    const qor::string& effective = effectiveTransport();
    // The relay transport is reduced to two values: the two TLS spellings give "tls", and all
    // others, "udp" included, give "tcp".
    nuvelTransport = effective == "tls" || effective == "tls+sip:" ? "tls" : "tcp";
}

void Account::readMediaProperties()
{
    readMediaProfile(wifi, false);
    readMediaProfile(cellular, true);
    // A range needs an end at least 2 above its start, otherwise both ends are replaced together.
    // 10000 to 10001 is refused, and so is an account without either key, where both are 0. The
    // subtraction is done in int, so it cannot wrap around.
    if (rtpPortRangeEnd < rtpPortRangeStart || rtpPortRangeEnd - rtpPortRangeStart < 2) {
        rtpPortRangeStart = 10000;
        rtpPortRangeEnd = 65530;
    }
}

// Handles the requests that are read just when their switch is on; with the switch off, the member
// keeps the value it was constructed with.
void Account::readServiceProperties()
{
    // Falls back to the host as written in the settings, not to the parsed address, so a port in
    // that text would be carried along.
    if (smartContactsNetId.empty())
        smartContactsNetId = property("host");
    if (webCallbackEnabled)
        webCallback = Request::fromSettings(element, "wcb_");
    if (callThroughWebServiceEnabled) {
        callThrough = Request::fromSettings(element, "cth_ws_");
        // A timeout of 0 is replaced by 10 only if there is also a dial string; without one, the 0
        // stays.
        if (callThrough.timeout == 0 && !callThroughDialString.empty())
            callThrough.timeout = 10;
    }
    int32_t interval = 0;
    readInteger(property("extProvInterval"), interval);
    // Zero, negative and unreadable intervals give 0, and a positive one is raised to at least 30:
    // 10 becomes 30 and 45 stays 45.
    extProvInterval = interval <= 0 ? 0 : std::max(interval, 30);
}

// Fills the profile of one network. Both networks share this code and differ in key suffix, in
// some defaults and in the prefix of the codec options.
void Account::readMediaProfile(MediaProfile& profile, bool isCellular)
{
    // The Wi-Fi keys spell the network three ways; the cellular ones all end "3G".
    const qor::array_const_ref<char> plain = isCellular ? "3G" : "";
    const qor::array_const_ref<char> wifiUpper = isCellular ? "3G" : "WiFi";
    const qor::array_const_ref<char> wifiLower = isCellular ? "3G" : "Wifi";
    qor::string key;
    // Builds the key in one shared string and returns a reference to it, so a result has to be
    // used before the next call overwrites it. The calls below each pass it straight to a lookup.
    const auto name = [&](qor::array_const_ref<char> stem, qor::array_const_ref<char> suffix) -> const qor::string& {
        key = stem;
        key.append(suffix);
        return key;
    };
    // `value` arrives as the default and is overwritten by a successful parse, which makes it the
    // result in both cases.
    const auto integer = [&](qor::array_const_ref<char> stem, qor::array_const_ref<char> suffix, int32_t value) {
        readInteger(property(name(stem, suffix)), value);
        return value;
    };
    const auto rate = [&](qor::array_const_ref<char> stem, uint32_t zeroBecomes) {
        uint64_t value = 0;
        readUnsigned(property(name(stem, wifiLower)), UINT32_MAX, value);
        // A missing, unreadable or zero rate all give the default, so a rate of 0 cannot be
        // configured.
        return value == 0 ? zeroBecomes : uint32_t(value);
    };
    const auto triState = [&](qor::array_const_ref<char> stem) {
        const FlagText text = flagText(property(name(stem, wifiLower)));
        // Three results are needed to keep "not set" apart from "off": 1 is on, 2 is off and 0 is
        // unset.
        return text == FlagText::on ? 1 : text == FlagText::off ? 2 : 0;
    };

    profile.codecOrder = property(name("codecOrder", plain));
    profile.videoCodecOrder = property(name("videoCodecOrder", plain));
    profile.ptime = integer("ptime", plain, 20);
    profile.forcePtime = readFlag(name("forcePtime", plain), true);
    // The default differs by network: on for Wi-Fi and off for cellular. The Wi-Fi suffix is
    // "WiFi" here and in the two delays, but "Wifi" in the video keys; a changed spelling would
    // miss stored settings.
    profile.honorTheirCodecList = readFlag(name("honorTheirCodecList", wifiUpper), !isCellular);
    profile.jbMinDelay = integer("jbMinDelay", wifiUpper, 0);
    // A delay of 0 counts as not set, whether the key is missing or holds "0", and becomes 30. The
    // maximum delay below follows the same rule with 900.
    if (profile.jbMinDelay == 0)
        profile.jbMinDelay = 30;
    profile.jbMaxDelay = integer("jbMaxDelay", wifiUpper, 0);
    if (profile.jbMaxDelay == 0)
        profile.jbMaxDelay = 900;
    profile.videoMinKbps = rate("videoMinKbps", 64);
    profile.videoMaxKbps = rate("videoMaxKbps", isCellular ? 192 : 384);
    static constexpr const char* dims[] = {"sqcif", "qcif", "cif", "vga", "cif4", "720p", "cif16", "1080p"};
    // The stored number is the position in the list plus one, so the preset 2 means "qcif" and
    // "vga" gives 4. Inserting a name in the middle would shift the numbers behind it, and the
    // loop bound of 8 has to match the list.
    profile.videoDims = 2;
    const qor::stable_string& dimsText = property(name("videoDims", wifiLower));
    for (int32_t i = 0; i < 8; ++i)
        if (qor::array_const_ref<char>::equals_nocase(dimsText, dims[i]))
            profile.videoDims = i + 1;
    profile.videoFps = integer("videoFPS", wifiLower, 0);
    if (profile.videoFps == 0)
        profile.videoFps = 15;
    profile.autoSendVideo = triState("autoSendVideo");
    profile.autoReceiveVideo = triState("autoReceiveVideo");
    // Reset first, so that options without a key start from their defaults and not from what the
    // profile held before.
    profile.opus = OpusOptions();
    readOpusOptions(isCellular ? "opusOptions3G." : "opusOptions.", profile.opus);
    profile.codec2Mode = integer("codec2Mode", plain, 0);
    profile.g722 = G722Options();
    readG722Options(isCellular ? "g722Options3G." : "g722Options.", profile.g722);
    // Without a key, cellular gets a limit of 5242880, which is 5 times 1024 times 1024, while
    // Wi-Fi gets -1.
    profile.maxAutomaticDownloadContentSize =
        integer("maxAutomaticDownloadContentSize", plain, isCellular ? 5242880 : -1);
}

// Builds the list anew: the rules implied by switches come first, then those of the settings in
// document order. Several rules for the same header are all kept.
void Account::readHeaderRules()
{
    headerRules.clear();
    if (nortelProxyRequire)
        headerRules.push_back(HeaderRule{"*", "Proxy-Require", "com.nortelnetworks.firewall", ""});
    if (includeAcceptLanguage) {
        const qor::string locale = Softphone::LocaleName();
        // Without a locale text the rule is left out altogether, so no empty Accept-Language
        // header is asked for.
        if (!locale.empty())
            headerRules.push_back(HeaderRule{"*", "Accept-Language", locale, ""});
    }
    for (const qor::xml::tree& header : element.children.get("headers").children) {
        if (header.name != "header")
            continue;
        const qor::stable_string& method = header.attributes.get("method").value;
        const qor::stable_string& name = header.attributes.get("name").value;
        const qor::stable_string& value = header.attributes.get("value").value;
        // A rule needs a method and a name to be usable. An empty value is allowed and goes on to
        // the next check.
        if (method.empty() || name.empty())
            continue;
        if (!isSafeHeader(name, value)) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
                log.message("Registrator::Account::Account: a header rule that would write further header lines "
                            "is dropped");
                log.attribute("Account Id", id).attribute("Header", name);
            }
            // Just this rule is dropped; the ones after it are still read and the account is still
            // built.
            continue;
        }
        headerRules.push_back(HeaderRule{qor::string(method), qor::string(name), qor::string(value),
                                         qor::string(header.attributes.get("responseCode").value)});
    }
}

// Each child becomes one route set, and an element without routes adds an empty set, so positions
// in the list match those in the settings.
void Account::readRouteSets()
{
    ciscoRedundantRouteSets.clear();
    for (const qor::xml::tree& set : element.children.get("ciscoRedundantRouteSets").children) {
        qor::xml::trees routes;
        // Inserting at the current size appends, which keeps the routes in their configured order.
        for (const qor::xml::tree& route : set.children)
            Sip::RouteSet::insert(routes, routes.size(),
                                  qor::network::address::parse(route.attributes.get("host").value),
                                  route.attributes.get("transport").value, Sip::RouteSet::looseRouter);
        // The routes are moved and not copied; the local list is a new one in each round, so
        // nothing carries over into the next set.
        ciscoRedundantRouteSets.push_back(std::move(routes));
    }
}
::Xmpp::Jid Account::makeJid(const NumberRewriting::Rewriter& rewriter, const qor::dialable_address& recipient) const
{
    ::Xmpp::Jid jid;
    // A number is no address by itself, so it is rewritten first and then becomes the node at the
    // account's own host.
    if (recipient.kind() == qor::dialable_address::number) {
        jid.node = rewriteTarget(rewriter, recipient);
        jid.domain = host.host_text();
        return jid;
    }
    jid = ::Xmpp::Jid::parse(recipient.text());
    // A recipient given without a domain is taken to be on the account's own host; a domain that
    // was given is kept.
    if (jid.domain.empty())
        jid.domain = host.host_text();
    return jid;
}

// Adds what the constructor cannot get from the element and the keys alone. An account built
// directly lacks the identity and rewriting context set here.
Account makeAccount(const Softphone::Account::Xml& element, Softphone::Engine& context)
{
    Account account(element, *context.getSettings());
    account.identity = context.deviceIdentity(element);
    // Stored as a pointer to the engine's own object, so the engine has to outlive the use of that
    // pointer in the account and its copies.
    account.numberRewritingContext = &context.getNumberRewritingContext();
    return account;
}
} // namespace Registrator
