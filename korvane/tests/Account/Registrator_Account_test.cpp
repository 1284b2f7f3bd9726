/*
 * Checks how an account object reads its settings from an XML element and from the global settings
 * it is built with. Most tests build an account through Globals, turn its members into text with
 * the show() overloads, and compare that text with literals or with a tab-separated table. That
 * table drives the broadest test, where members() is the bridge between a property key and the
 * member it ends up in. Later tests build elements by hand for nested data such as header rules
 * and route sets, then cover copying, the snapshot of global settings, and reads that must leave
 * the element unchanged. Global settings have to be set before the account is constructed, because
 * later changes do not reach it.
 */
#include "Account/Registrator_Account.h"
#include "Registrator_TestAccount.h"
#include "qor_test_incidents.h"
#include "qor_test_locale.h"
#include "qor_test_repository.h"
#include "sipua/Sip_Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
using Registrator::Account;
using Registrator::test::element;
using Registrator::test::Globals;
using Registrator::test::text;
using Registrator::test::Values;

// The show() overloads give members of different types one textual form, so that table cells can
// be compared as plain strings. The member's type picks the overload: a 16-bit integer promotes to
// the int32_t one, while a raw pointer would silently land in the bool one. Check which overload a
// new member type reaches before adding it to members().
std::string show(const qor::string& value)
{
    return text(value);
}
// Spells flags as words, so a flag's expected cell must hold true or false even though the
// property itself is written as 1 or 0.
std::string show(bool value)
{
    return value ? "true" : "false";
}
std::string show(int64_t value)
{
    return std::to_string(value);
}
std::string show(int32_t value)
{
    return std::to_string(value);
}
// An exact match is needed here: without it a uint32_t argument would convert equally well to
// bool, int32_t and int64_t, and the call would be ambiguous.
std::string show(uint32_t value)
{
    return std::to_string(value);
}
// Prints the enumerator's number, not its name, so reordering the enumeration changes what the
// table has to expect for icm.
std::string show(Softphone::IncomingCallsMode value)
{
    return std::to_string(int32_t(value));
}
std::string show(const qor::network::address& value)
{
    // An unset address becomes an empty string instead of whatever the formatter writes for it,
    // which lets a table cell express it as <empty>.
    if (value.empty())
        return "";
    qor::string out;
    value.append_text_with_port(out);
    return text(out);
}
std::string show(const Softphone::WebService::Request& value)
{
    // The method's numeric value is the index into this array, so the order must follow the
    // enumeration and the value must lie between 0 and 6. A new method needs its name added at the
    // matching position.
    static const char* const methods[] = {"INVALID", "GET", "POST", "PUT", "HEAD", "DELETE", "PATCH"};
    // An empty URL is printed as the literal <empty> within a longer text, for example "<empty>
    // GET invalid". The table reader leaves such a cell alone, since it translates only a cell
    // that consists of <empty> and nothing else.
    return (value.url.empty() ? std::string("<empty>") : text(value.url)) + " " + methods[int32_t(value.method)] +
           (value.valid ? " valid" : " invalid");
}
std::string show(const qor::array<qor::string>& values)
{
    std::string out;
    // The separator goes in front of each element but the first, where i is 0, so 486 and 600 give
    // "486|600". An empty array and an array holding one empty string both give an empty result
    // and cannot be told apart here.
    for (int32_t i = 0; i < values.size(); ++i)
        out += (i ? "|" : "") + text(values[i]);
    return out;
}
std::string show(const qor::dialable_address& value)
{
    // The numeric kind is part of the text, so two addresses with the same characters but
    // different kinds compare as different.
    return std::to_string(value.kind()) + ":" + text(value.text());
}

// Each property as the member it lands in, by its key.
std::map<std::string, std::string> members(const Account& a)
{
    // Keys must be unique, because a map built from a list keeps the first of two equal keys and
    // drops the other. Different keys may share a member: nuvelHostPrefixBitLength and
    // nuvelHostPrefixLength both show the bit length. Network-dependent settings come in pairs,
    // such as ptime from the wifi profile and ptime3G from the cellular one. An entry added here
    // needs a row in properties.tsv as well, or the count check at the end of the table test
    // fails.
    return {
        {"title", show(a.title)},
        {"username", show(a.username)},
        {"password", show(a.password)},
        {"authUsername", show(a.authUsername)},
        {"userDisplayName", show(a.userDisplayName)},
        {"clientCertificate", show(a.clientCertificate)},
        {"userCallerId", show(a.userCallerId)},
        {"userCallerIdMethod", show(a.userCallerIdMethod)},
        {"remoteContact", show(a.remoteContact)},
        {"outgoingRemoteContact", show(a.outgoingRemoteContact)},
        {"forcedContact", show(a.forcedContact)},
        {"contactIP", show(a.contactIp)},
        {"trackingId", show(a.trackingId)},
        {"X-Intercom-Hash", show(a.intercomHash)},
        {"host", show(a.host)},
        {"proxy", show(a.proxy)},
        {"transport", show(a.transport)},
        {"outboundProxy_enabled", show(a.outboundProxyEnabled)},
        {"outboundProxy_host", show(a.outboundProxyHost)},
        {"outboundProxy_transport", show(a.outboundProxyTransport)},
        {"listeningPort", show(a.listeningPort)},
        {"expires", show(a.expires)},
        {"subscriptionExpires", show(a.subscriptionExpires)},
        {"expiresRefreshFactor", show(a.expiresRefreshFactor)},
        {"keepAlive", show(a.keepAlive)},
        {"keepAlivePeriod", show(a.keepAlivePeriod)},
        {"sendAuthenticationPreemptively", show(a.sendAuthenticationPreemptively)},
        {"rememberRegistrationState", show(a.rememberRegistrationState)},
        {"useGruu", show(a.useGruu)},
        {"gruuUuid", show(a.gruuUuid)},
        {"gruuRegId", show(a.gruuRegId)},
        {"staleVia", show(a.staleVia)},
        {"restrictUserAgent", show(a.restrictUserAgent)},
        {"restrictServer", show(a.restrictServer)},
        {"needsRegistrationToCallOut", show(a.needsRegistrationToCallOut)},
        {"requiresRegistrationForOutgoingCalls", show(a.requiresRegistrationForOutgoingCalls)},
        {"waitForRegistrationBeforeOtherRequests", show(a.waitForRegistrationBeforeOtherRequests)},
        {"honorAllowHeader", show(a.honorAllowHeader)},
        {"allowToHeaderMismatch", show(a.allowToHeaderMismatch)},
        {"allowEarlySessionForIncomingCalls", show(a.allowEarlySessionForIncomingCalls)},
        {"allowEarlySessionUpdates", show(a.allowEarlySessionUpdates)},
        {"allowLiveOutgoingDataDuringOutgoingEarlySession", show(a.allowLiveOutgoingDataDuringOutgoingEarlySession)},
        {"enableIncorrectLegacy2xxAckBehavior", show(a.enableIncorrectLegacy2xxAckBehavior)},
        {"enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall",
         show(a.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall)},
        {"enableDnsNaptrForInterdomainCalls", show(a.enableDnsNaptrForInterdomainCalls)},
        {"enableChangingRemoteContactViaUpdateRequest", show(a.enableChangingRemoteContactViaUpdateRequest)},
        {"allowDnsAaaa", show(a.allowDnsAaaa)},
        {"maxNonceChangeCountWithoutStaleFlag", show(a.maxNonceChangeCountWithoutStaleFlag)},
        {"lindavoInterop", show(a.interopMode)},
        {"uriSchemeForNumbers", show(a.uriSchemeForNumbers)},
        {"useGSM0338", show(a.useGsm0338)},
        {"nortelProxyRequire", show(a.nortelProxyRequire)},
        {"includeAcceptLanguage", show(a.includeAcceptLanguage)},
        {"additionalResponseCodesForCalledPartyBusy", show(a.additionalResponseCodesForCalledPartyBusy)},
        {"additionalResponseCodesForUnauthorized", show(a.additionalResponseCodesForUnauthorized)},
        {"allowedAttachments", show(a.allowedAttachments)},
        {"maxTimeToWaitForWorkingNetworkInMilliseconds", show(a.maxTimeToWaitForWorkingNetworkInMilliseconds)},
        {"networkConstraint", show(a.networkConstraint)},
        {"allowedWifiSsids", show(a.allowedWifiSsids)},
        {"disallowedWifiSsids", show(a.disallowedWifiSsids)},
        {"overrideGlobalSsidLists", show(a.overrideGlobalSsidLists)},
        {"ciscoRegisterRefresh", show(a.ciscoRegisterRefresh)},
        {"ciscoHold", show(a.ciscoHold)},
        {"ciscoSessionPersistency", show(a.ciscoSessionPersistency)},
        {"ciscoModelId", show(a.ciscoModelId)},
        {"ciscoPauseBetweenActiveServerSelectionCycles", show(a.ciscoPauseBetweenActiveServerSelectionCycles)},
        {"ciscoPauseBetweenStandbyServerSelectionCycles", show(a.ciscoPauseBetweenStandbyServerSelectionCycles)},
        {"ciscoPauseBetweenStandbyServerVerificationCycles", show(a.ciscoPauseBetweenStandbyServerVerificationCycles)},
        {"ciscoPauseBetweenFallbackServerSelectionCycles", show(a.ciscoPauseBetweenFallbackServerSelectionCycles)},
        {"icm", show(a.incomingCallsMode)},
        {"usernameForNuvel", show(a.usernameForNuvel)},
        {"authUsernameForNuvel", show(a.authUsernameForNuvel)},
        {"passwordForNuvel", show(a.passwordForNuvel)},
        {"nuvelHost", show(a.nuvelHost)},
        {"nuvelTunnelHost", show(a.nuvelTunnelHost)},
        {"nuvelRegServer", show(a.nuvelRegServer)},
        {"nuvelExpires", show(a.nuvelExpires)},
        {"nuvelTransportErrorTimeout", show(a.nuvelTransportErrorTimeout)},
        {"nuvelFailCallsOnTunnelLost", show(a.nuvelFailCallsOnTunnelLost)},
        {"nuvelMustUnregister", show(a.nuvelMustUnregister)},
        {"nuvelHostPrefixBitLength", show(a.nuvelHostPrefixBitLength)},
        {"nuvelHostPrefixLength", show(a.nuvelHostPrefixBitLength)},
        {"keepAliveOnNuvel", show(a.keepAliveOnNuvel)},
        {"outgoingCallsThroughNuvel", show(a.outgoingCallsThroughNuvel)},
        {"allowDnsAaaaOnNuvel", show(a.allowDnsAaaaOnNuvel)},
        {"incomingCallNotAnsweredMaxAgeOnNuvelInSeconds", show(a.incomingCallNotAnsweredMaxAgeOnNuvelInSeconds)},
        {"pushNAT", show(a.pushNat)},
        {"pushDebug", show(a.pushDebug)},
        {"pushVoicemail", show(a.pushVoicemail)},
        {"pushBlockReg", show(a.pushBlockReg)},
        {"pushInfoInRegister", show(a.pushInfoInRegister)},
        {"pushTokenReporter", show(a.pushTokenReporter)},
        {"pushNotificationReporter", show(a.pushNotificationReporter)},
        {"natTraversal", show(a.natTraversal)},
        {"STUN", show(a.stun)},
        {"STUNUsername", show(a.stunUsername)},
        {"STUNPassword", show(a.stunPassword)},
        {"ignoreSymmetricNat", show(a.ignoreSymmetricNat)},
        {"symmetricNatSubstituteAddress", show(a.symmetricNatSubstituteAddress)},
        {"addressSubstitute.ipv4", show(a.addressSubstituteIpv4)},
        {"iceMaxCandidatePairCountPerMediaStream", show(a.iceMaxCandidatePairCountPerMediaStream)},
        {"iceDefaultCandidateOrder", show(a.iceDefaultCandidateOrder)},
        {"sendAudioBack", show(a.sendAudioBack)},
        {"udpFromUnknownAddresses", show(a.udpFromUnknownAddresses)},
        {"udpPingsToAllKnownAddresses", show(a.udpPingsToAllKnownAddresses)},
        {"useDiscoveredNamesToVerifyCertificates", show(a.useDiscoveredNamesToVerifyCertificates)},
        {"codecOrder", show(a.wifi.codecOrder)},
        {"videoCodecOrder", show(a.wifi.videoCodecOrder)},
        {"ptime", show(a.wifi.ptime)},
        {"forcePtime", show(a.wifi.forcePtime)},
        {"honorTheirCodecListWiFi", show(a.wifi.honorTheirCodecList)},
        {"jbMinDelayWiFi", show(a.wifi.jbMinDelay)},
        {"jbMaxDelayWiFi", show(a.wifi.jbMaxDelay)},
        {"videoMinKbpsWifi", show(a.wifi.videoMinKbps)},
        {"videoMaxKbpsWifi", show(a.wifi.videoMaxKbps)},
        {"videoDimsWifi", show(a.wifi.videoDims)},
        {"videoFPSWifi", show(a.wifi.videoFps)},
        {"autoSendVideoWifi", show(a.wifi.autoSendVideo)},
        {"autoReceiveVideoWifi", show(a.wifi.autoReceiveVideo)},
        {"codec2Mode", show(a.wifi.codec2Mode)},
        {"maxAutomaticDownloadContentSize", show(a.wifi.maxAutomaticDownloadContentSize)},
        {"codecOrder3G", show(a.cellular.codecOrder)},
        {"videoCodecOrder3G", show(a.cellular.videoCodecOrder)},
        {"ptime3G", show(a.cellular.ptime)},
        {"forcePtime3G", show(a.cellular.forcePtime)},
        {"honorTheirCodecList3G", show(a.cellular.honorTheirCodecList)},
        {"jbMinDelay3G", show(a.cellular.jbMinDelay)},
        {"jbMaxDelay3G", show(a.cellular.jbMaxDelay)},
        {"videoMinKbps3G", show(a.cellular.videoMinKbps)},
        {"videoMaxKbps3G", show(a.cellular.videoMaxKbps)},
        {"videoDims3G", show(a.cellular.videoDims)},
        {"videoFPS3G", show(a.cellular.videoFps)},
        {"autoSendVideo3G", show(a.cellular.autoSendVideo)},
        {"autoReceiveVideo3G", show(a.cellular.autoReceiveVideo)},
        {"codec2Mode3G", show(a.cellular.codec2Mode)},
        {"maxAutomaticDownloadContentSize3G", show(a.cellular.maxAutomaticDownloadContentSize)},
        {"allowVideo", show(a.allowVideo)},
        {"dtmfOrder", show(a.dtmfOrder)},
        {"dtmfAll", show(a.dtmfAll)},
        {"rfc2833EnforceDurationIn8KHzTimestampUnits", show(a.rfc2833EnforceDurationIn8KHzTimestampUnits)},
        {"rfc2833NegotiateOnly8kHzClockRate", show(a.rfc2833NegotiateOnly8kHzClockRate)},
        {"rfc2833Volume", show(a.rfc2833Volume)},
        {"ignoreRfc7714Errata4938", show(a.ignoreRfc7714Errata4938)},
        {"sdesIncoming", show(a.sdesIncoming)},
        {"sdesOutgoing", show(a.sdesOutgoing)},
        {"zrtpIncoming", show(a.zrtpIncoming)},
        {"zrtpOutgoing", show(a.zrtpOutgoing)},
        {"dtlsIncoming", show(a.dtlsIncoming)},
        {"dtlsOutgoing", show(a.dtlsOutgoing)},
        {"dtlsUseRtpSavpTransportByDefault", show(a.dtlsUseRtpSavpTransportByDefault)},
        {"preferLongerAuthenticationTags", show(a.preferLongerAuthenticationTags)},
        {"freeswitchZrtpCompatibility", show(a.freeswitchZrtpCompatibility)},
        {"includeRtpmapForWellKnownCodecs", show(a.includeRtpmapForWellKnownCodecs)},
        {"zrtpMitm", show(a.zrtpMitm)},
        {"displayCacheMismatchInMitm", show(a.displayCacheMismatchInMitm)},
        {"zrtpCallerIdFeature", show(a.zrtpCallerIdFeature)},
        {"enableWmsSemantic", show(a.enableWmsSemantic)},
        {"enableRtcpMux", show(a.enableRtcpMux)},
        {"useAvpf", show(a.useAvpf)},
        {"callFeaturesLevel", show(a.callFeaturesLevel)},
        {"callWaiting", show(a.callWaiting)},
        {"callPickupPrefix", show(a.callPickupPrefix)},
        {"callPickupMethod", show(a.callPickupMethod)},
        {"voiceMailNumber", show(a.voiceMailNumber)},
        {"subscribeForVoicemail", show(a.subscribeForVoicemail)},
        {"blfMonitoredListUri", show(a.blfMonitoredListUri)},
        {"conferencingEnabled", show(a.conferencingEnabled)},
        {"chimeConferencingServicesLogging", show(a.chimeConferencingServicesLogging)},
        {"autoHangupOnSuccessfulTransfer", show(a.autoHangupOnSuccessfulTransfer)},
        {"attTransferReferDirection", show(a.attTransferReferDirection)},
        {"customActionUrl", show(a.customActionUrl)},
        {"forwardingNumber", show(a.forwardingNumber)},
        {"forwardingNoAnswerNumber", show(a.forwardingNoAnswerNumber)},
        {"forwardingBusyNumber", show(a.forwardingBusyNumber)},
        {"forwardingEnabled", show(a.forwardingEnabled)},
        {"forwardingNoAnswerEnabled", show(a.forwardingNoAnswerEnabled)},
        {"forwardingBusyEnabled", show(a.forwardingBusyEnabled)},
        {"immediateDnd", show(a.immediateDnd)},
        {"incomingCallResponseOnDoNotDisturbCode", show(a.incomingCallResponseOnDoNotDisturbCode)},
        {"incomingCallResponseOnDoNotDisturbPhrase", show(a.incomingCallResponseOnDoNotDisturbPhrase)},
        {"allowDiversionHeader", show(a.allowDiversionHeader)},
        {"sipInitiatedAutoAnswerEnabled", show(a.sipInitiatedAutoAnswerEnabled)},
        {"appInitiatedAutoAnswerEnabled", show(a.appInitiatedAutoAnswerEnabled)},
        {"autoAnswerTimeoutInSeconds", show(a.autoAnswerTimeoutInSeconds)},
        {"saveAndNotifyCallsAnsweredElseWhere", show(a.saveAndNotifyCallsAnsweredElseWhere)},
        {"dfks", show(a.dfks)},
        {"pagingAudioDevice", show(a.pagingAudioDevice)},
        {"periodicRingtone", show(a.periodicRingtone)},
        {"periodicRingtonePeriod", show(a.periodicRingtonePeriod)},
        {"vpnStartupUrl", show(a.vpnStartupUrl)},
        {"durationAccounting", show(a.durationAccounting)},
        {"presenceMethod", show(a.presenceMethod)},
        {"xcapUrl", show(a.xcapUrl)},
        {"xcapUsername", show(a.xcapUsername)},
        {"xcapPassword", show(a.xcapPassword)},
        {"xcapUserIdentifier", show(a.xcapUserIdentifier)},
        {"xcapUsesSipAuth", show(a.xcapUsesSipAuth)},
        {"xcapResourceListDoc", show(a.xcapResourceListDoc)},
        {"xcapPresenceRulesDoc", show(a.xcapPresenceRulesDoc)},
        {"xcapRlsServicesDoc", show(a.xcapRlsServicesDoc)},
        {"xcapResourceListAuid", show(a.xcapResourceListAuid)},
        {"xcapPresenceRulesAuid", show(a.xcapPresenceRulesAuid)},
        {"xcapRlsServicesAuid", show(a.xcapRlsServicesAuid)},
        {"xcapDefaultSubscribeListName", show(a.xcapDefaultSubscribeListName)},
        {"xcapDefaultSubscribeListUri", show(a.xcapDefaultSubscribeListUri)},
        {"xcapRlsVariant", show(a.xcapRlsVariantRcs)},
        {"contactListStorage", show(a.contactListStorage)},
        {"allowMessage", show(a.allowMessage)},
        {"isComposingRefreshInterval", show(a.isComposingRefreshInterval)},
        {"acceptedMessageContentTypes", show(a.acceptedMessageContentTypes)},
        {"enableDispositionNotifications", show(a.enableDispositionNotifications)},
        {"msgLocalDeleteSupported", show(a.msgLocalDeleteSupported)},
        {"msgRemoteDeleteSupported", show(a.msgRemoteDeleteSupported)},
        {"msgDeleteTrusted", show(a.msgDeleteTrusted)},
        {"maxMessageBodySize", show(a.maxMessageBodySize)},
        {"messagePreview", show(a.messagePreview)},
        {"ignoreRemoteUserDomain", show(a.ignoreRemoteUserDomain)},
        {"vorivImageResolution", show(a.vorivImageResolution)},
        {"vorivMaxImageSizeInKilobytes", show(a.vorivMaxImageSizeInKilobytes)},
        {"vorivMaxUploadSizeInKilobytes", show(a.vorivMaxUploadSizeInKilobytes)},
        {"msrp_host", show(a.msrpHost)},
        {"msrpUsesSipAuth", show(a.msrpUsesSipAuth)},
        {"msrpUsesTcp", show(a.msrpUsesTcp)},
        {"msrpUsername", show(a.msrpUsername)},
        {"msrpPassword", show(a.msrpPassword)},
        {"kelvaranMediaUploadUrl", show(a.kelvaranMediaUploadUrl)},
        {"imssms_serviceCentreNumber", show(a.imssmsServiceCentreNumber)},
        {"imssms_serviceCentreUri", show(a.imssmsServiceCentreUri)},
        {"imssms_requestStatusReport", show(a.imssmsRequestStatusReport)},
        {"imssms_nationalLanguageIdentifier", show(a.imssmsNationalLanguageIdentifier)},
        {"smartContactsEnabled2", show(a.smartContactsEnabled)},
        {"smartContactsNetId", show(a.smartContactsNetId)},
        {"smartContactsCapsReportingEnabled", show(a.smartContactsCapsReportingEnabled)},
        {"genericBalanceCheck", show(a.genericBalanceCheck)},
        {"genericRateCheck", show(a.genericRateCheck)},
        {"genericMediaUploader", show(a.genericMediaUploader)},
        {"genericWebAuthenticator", show(a.genericWebAuthenticator)},
        {"reportAccountRemoval", show(a.reportAccountRemoval)},
        {"balanceCheckIntervalInSeconds", show(a.balanceCheckIntervalInSeconds)},
        {"balanceCheckDelayInSeconds", show(a.balanceCheckDelayInSeconds)},
        {"rateCheckMinNumberLength", show(a.rateCheckMinNumberLength)},
        {"wcb_enabled", show(a.webCallbackEnabled)},
        {"cth_enabled", show(a.callThroughEnabled)},
        {"cth_dialString", show(a.callThroughDialString)},
        {"cth_ws_enabled", show(a.callThroughWebServiceEnabled)},
        {"cth_contact_title", show(a.callThroughContactTitle)},
        {"createCallthroughContact", show(a.createCallthroughContact)},
        {"initialProvisioning", show(a.initialProvisioning)},
        {"extProv", show(a.extProv)},
        {"extProvType", show(a.extProvTypeBroadsoft)},
        {"bsftDeviceProfile", show(a.bsftDeviceProfile)},
        {"bsftConfigFileName", show(a.bsftConfigFileName)},
        {"extProvInterval", show(a.extProvInterval)},
        {"broadsoft.url", show(a.broadsoftUrl)},
        {"broadsoft.username", show(a.broadsoftUsername)},
        {"broadsoft.password", show(a.broadsoftPassword)},
        {"broadsoft.location[0].phoneNumber", show(a.broadsoftPhoneNumber)},
        {"broadsoft.callthrough", show(a.broadsoftCallthrough)},
    };
}

// One line of the table. The fields stand in column order, which the brace initialisation in
// expectations() relies on, so a reordered field would silently receive another column's text.
struct Row
{
    // Looked up in the map from members(), so it has to match one of the keys there exactly.
    std::string key;
    // Name of the property that is set on the element. It is a column of its own because the name
    // written to the element need not equal the key used for the lookup.
    std::string child;
    std::string valid;
    std::string validExpected;
    // Kept as the raw cell, unlike its neighbours, because the test must still tell "-" (no
    // invalid value to try) from "<empty>" (try an empty string).
    std::string invalid;
    std::string invalidExpected;
    // Expected text when the account is built with no properties at all, in other words the
    // default.
    std::string absentExpected;
};

std::vector<Row> expectations()
{
    // The stream is not tested for success here. If the file cannot be opened, the first getline
    // fails and the result is empty, which the caller's minimum row count turns into a test
    // failure.
    std::ifstream in(std::filesystem::path(qor::test::repository_root()) /
                     "korvane/tests/data/accounts/properties.tsv");
    std::vector<Row> rows;
    std::string line;
    // Empty cells are written as <empty> because splitting with getline yields no field after a
    // trailing tab. A row whose last cell was truly empty would come out with six fields instead
    // of seven.
    const auto cell = [](std::string value) { return value == "<empty>" ? std::string() : value; };
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are skipped. The # must be the very first
        // character; after a leading space the line counts as data.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string field; std::getline(cells, field, '\t');)
            fields.push_back(field);
        // A non-fatal check, since the fatal ASSERT macros need a function returning void and this
        // one returns the rows. The malformed line is printed with the failure, and the condition
        // that follows keeps it from being indexed past its end.
        EXPECT_EQ(fields.size(), 7u) << line;
        if (fields.size() == 7)
            rows.push_back(
                {fields[0], fields[1], cell(fields[2]), cell(fields[3]), fields[4], cell(fields[5]), cell(fields[6])});
    }
    return rows;
}

// Each row is tried with a valid value, with an invalid one where the table gives one, and with
// the property missing. Every value goes on a fresh account holding just that property, so rows
// cannot influence one another; dependencies between properties belong in NormalisedValues.
TEST(AccountProperties, EveryPropertyValidInvalidAndAbsent)
{
    const std::vector<Row> rows = expectations();
    // Stops at once when the table is missing or badly truncated, before the loop runs over too
    // few rows.
    ASSERT_GT(rows.size(), 250u);
    Globals globals;
    // One account without properties serves as the default for all rows, so it is built and
    // rendered a single time.
    const std::map<std::string, std::string> absent = members(globals.account());
    for (const Row& row : rows) {
        // Adds the key to any failure inside this iteration; the comparisons below print only the
        // two texts.
        SCOPED_TRACE(row.key);
        // Fatal on purpose: at() throws for an unknown key, whereas this ends the test with the
        // key named in the trace.
        ASSERT_TRUE(absent.count(row.key));
        EXPECT_EQ(members(globals.account({{row.child, row.valid}})).at(row.key), row.validExpected);
        if (row.invalid != "-") {
            // Decoded here and not in expectations(), after the "-" marker has been ruled out.
            const std::string invalid = row.invalid == "<empty>" ? "" : row.invalid;
            EXPECT_EQ(members(globals.account({{row.child, invalid}})).at(row.key), row.invalidExpected);
        }
        EXPECT_EQ(absent.at(row.key), row.absentExpected);
    }
    // Closes the gap in the other direction. The loop has shown that each row has a map entry, so
    // equal sizes mean that no map entry lacks a row, as long as the table lists no key twice.
    EXPECT_EQ(absent.size(), rows.size());
}

// Spells out important defaults as literals, including values that members() does not expose: the
// type, the RTP port range, the Opus and G.722 settings, nuvelTransport, the header rules and the
// route sets.
TEST(AccountProperties, AnElementWithOnlyAnIdHasTheDefaults)
{
    Globals globals;
    const Account a = globals.account();
    EXPECT_EQ(text(a.id), "a1");
    EXPECT_EQ(a.type, Softphone::Account::Type::sip);
    EXPECT_EQ(show(a.transport), "udp");
    EXPECT_EQ(show(a.networkConstraint), "auto");
    EXPECT_EQ(show(a.natTraversal), "off");
    EXPECT_EQ(show(a.uriSchemeForNumbers), "sip");
    EXPECT_EQ(show(a.callPickupMethod), "prepend");
    EXPECT_EQ(show(a.messagePreview), "full");
    // 486 with the phrase Busy Here is the standard SIP pair, so code and phrase should be changed
    // together.
    EXPECT_EQ(a.incomingCallResponseOnDoNotDisturbCode, 486);
    EXPECT_EQ(show(a.incomingCallResponseOnDoNotDisturbPhrase), "Busy Here");
    EXPECT_EQ(a.rtpPortRangeStart, 10000);
    EXPECT_EQ(a.rtpPortRangeEnd, 65530);
    EXPECT_EQ(a.keepAlivePeriod, 5);
    EXPECT_EQ(a.expiresRefreshFactor, 100);
    // The two profiles share these defaults. The upper video bitrate is checked after the loop
    // because it differs: 384 on wifi, 192 on cellular.
    for (const Account::MediaProfile* profile : {&a.wifi, &a.cellular}) {
        EXPECT_EQ(profile->jbMinDelay, 30);
        EXPECT_EQ(profile->jbMaxDelay, 900);
        EXPECT_EQ(profile->videoMinKbps, 64u);
        EXPECT_EQ(profile->videoFps, 15);
        EXPECT_EQ(profile->videoDims, 2);
        EXPECT_EQ(profile->opus.samplingRate, 16000);
        EXPECT_TRUE(profile->opus.variableBitRate);
        EXPECT_EQ(profile->g722.shiftValue, 0);
    }
    EXPECT_EQ(a.wifi.videoMaxKbps, 384u);
    EXPECT_EQ(a.cellular.videoMaxKbps, 192u);
    EXPECT_EQ(a.incomingCallsMode, Softphone::IncomingCallsMode::off);
    // This is tcp although the account's own transport defaults to udp, so the tunnel's transport
    // is not a plain copy of it.
    EXPECT_EQ(show(a.nuvelTransport), "tcp");
    // The built-in rules appear only with their switches, so an account with neither switch nor
    // provisioned headers has no rules.
    EXPECT_TRUE(a.headerRules.empty());
    EXPECT_TRUE(a.ciscoRedundantRouteSets.empty());
}

// Covers values that change on the way in, or that depend on a second property. Numbers are pulled
// into range: expiresRefreshFactor turns 0 into 1 and 250 into 100, and nuvelExpires turns 5 into
// 10 and 4000 into 3600. extProvInterval has a special low end, where 10 is raised to 30 but -5
// becomes 0.
TEST(AccountProperties, NormalisedValues)
{
    Globals globals;
    // Parsing is strict within the text but tolerates whitespace around it: listeningPort reads
    // "\t65535\n" as 65535, while "50 70" and "+5060" give 0. Keywords are case-sensitive, so
    // transport "tls" makes the number scheme sips, whereas "TLS" leaves it at sip.
    const struct
    {
        // Must hold at least one pair, since the failure message below reads the first one. Where
        // both the allow and the enable spelling of a switch are given, the result follows enable:
        // allowMessage 1 with enableMessage 0 gives false.
        Values values;
        // The member to inspect, which can differ from the property that was set. An empty
        // outboundProxy_transport takes over transport, an empty smartContactsNetId takes over
        // host, and useGruu forces rememberRegistrationState on even against an explicit 0. An
        // explicit nuvelHostPrefixBitLength of 6 wins over a nuvelHostPrefixLength of 3, which on
        // its own leads to 4.
        std::string key;
        std::string expected;
    } cases[] = {
        {{{"transport", "tls"}}, "uriSchemeForNumbers", "sips"},
        {{{"transport", "TLS"}}, "uriSchemeForNumbers", "sip"},
        {{{"transport", "tls"}, {"uriSchemeForNumbers", "sip"}}, "uriSchemeForNumbers", "sip"},
        {{{"expiresRefreshFactor", "0"}}, "expiresRefreshFactor", "1"},
        {{{"expiresRefreshFactor", "250"}}, "expiresRefreshFactor", "100"},
        {{{"nuvelExpires", "5"}}, "nuvelExpires", "10"},
        {{{"nuvelExpires", "4000"}}, "nuvelExpires", "3600"},
        {{{"incomingCallNotAnsweredMaxAgeOnNuvelInSeconds", "1"}},
         "incomingCallNotAnsweredMaxAgeOnNuvelInSeconds",
         "10"},
        {{{"nuvelHostPrefixLength", "3"}, {"nuvelHostPrefixBitLength", ""}}, "nuvelHostPrefixBitLength", "4"},
        {{{"nuvelHostPrefixLength", "3"}, {"nuvelHostPrefixBitLength", "6"}}, "nuvelHostPrefixBitLength", "6"},
        {{{"listeningPort", "50 70"}}, "listeningPort", "0"},
        {{{"listeningPort", "\t65535\n"}}, "listeningPort", "65535"},
        {{{"listeningPort", "+5060"}}, "listeningPort", "0"},
        {{{"nuvelTransportErrorTimeout", "12x"}}, "nuvelTransportErrorTimeout", "15"},
        {{{"videoMaxKbps3G", "7 "}}, "videoMaxKbps3G", "192"},
        {{{"keepAlivePeriod", "3"}}, "keepAlivePeriod", "5"},
        {{{"extProvInterval", "10"}}, "extProvInterval", "30"},
        {{{"extProvInterval", "-5"}}, "extProvInterval", "0"},
        {{{"extProvInterval", "30"}}, "extProvInterval", "30"},
        {{{"outboundProxy_transport", ""}, {"transport", "tcp"}}, "outboundProxy_transport", "tcp"},
        {{{"smartContactsNetId", ""}, {"host", "sip.example.com:5070"}}, "smartContactsNetId", "sip.example.com:5070"},
        {{{"useGruu", "1"}, {"rememberRegistrationState", "0"}}, "rememberRegistrationState", "true"},
        {{{"allowMessage", "1"}, {"enableMessage", "0"}}, "allowMessage", "false"},
        {{{"allowVideo", "0"}, {"enableVideo", "1"}}, "allowVideo", "true"},
        {{{"enableRtcpMux", "0"}, {"allowRtcpMux", "1"}}, "enableRtcpMux", "false"},
        {{{"allowDnsAaaa", " 1"}, {"enableDnsAaaa", "0"}}, "allowDnsAaaa", "false"},
        {{{"transport", "tls"}}, "nuvelTransport", "tls"},
        {{{"transport", "tls+sip:"}}, "nuvelTransport", "tls"},
        {{{"transport", "tls"}, {"outboundProxy_enabled", "1"}, {"outboundProxy_transport", "tcp"}},
         "nuvelTransport",
         "tcp"},
        {{{"transport", "udp"}, {"outboundProxy_enabled", "1"}, {"outboundProxy_transport", "tls"}},
         "nuvelTransport",
         "tls"},
    };
    for (const auto& c : cases) {
        const Account a = globals.account(c.values);
        std::map<std::string, std::string> all = members(a);
        // Added to this local map instead of to members(), where it would need a table row too.
        // The cases show its source: the account's transport normally, but the outbound proxy's
        // once that proxy is enabled, so tls with an enabled tcp proxy gives tcp.
        all["nuvelTransport"] = show(a.nuvelTransport);
        EXPECT_EQ(all.at(c.key), c.expected)
            << c.key << " from " << c.values.front().first << "=" << c.values.front().second;
    }
}

// The end must exceed the start by at least 2: 20000 to 20001 is refused and 20000 to 20002 is
// accepted. A refused pair is replaced as a whole by 10000 to 65530, so a usable start is not kept
// beside a bad end.
TEST(AccountProperties, RtpPortRangeNeedsTwoPortsBetweenItsEnds)
{
    Globals globals;
    const struct
    {
        // Held as text so that a case can carry something that is no port. An unreadable start of
        // "x" counts as 0, which still forms the valid range 0 to 30000, while an end of 70000 is
        // beyond 16 bits and brings back both defaults.
        const char* start;
        const char* end;
        uint16_t expectedStart;
        uint16_t expectedEnd;
    } cases[] = {
        {"20000", "20001", 10000, 65530}, {"20000", "20002", 20000, 20002},
        {"20000", "19000", 10000, 65530}, {"0", "2", 0, 2},
        {"x", "30000", 0, 30000},         {"20000", "70000", 10000, 65530},
    };
    for (const auto& c : cases) {
        const Account a = globals.account({{"rtpPortRangeStart", c.start}, {"rtpPortRangeEnd", c.end}});
        EXPECT_EQ(a.rtpPortRangeStart, c.expectedStart) << c.start << ".." << c.end;
        EXPECT_EQ(a.rtpPortRangeEnd, c.expectedEnd) << c.start << ".." << c.end;
    }
}

// Two properties differ only in case, and the earlier one wins even when the name asked for
// matches the later one exactly. The stored "wsu" guards against prefix matching: neither "wsur"
// nor "wsUrlX" may find anything, and neither may an empty name.
TEST(AccountProperties, GetValueNoCaseFindsTheFirstPropertyInAnyCase)
{
    Globals globals;
    const Account account =
        globals.account({{"wsURL", "https://first.example/"}, {"wsUrl", "https://second.example/"}, {"wsu", "x"}});
    const struct
    {
        const char* name;
        const char* text; // nullptr: not found
    } cases[] = {
        {"wsUrl", "https://first.example/"},
        {"WSURL", "https://first.example/"},
        {"wsur", nullptr},
        {"wsUrlX", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The preset text shows that a failed lookup leaves the output untouched; a lookup that
        // cleared it would fail the second check.
        qor::string out("kept");
        EXPECT_EQ(account.getValueNoCase(c.name, out), c.text != nullptr) << c.name;
        EXPECT_EQ(text(out), c.text ? c.text : "kept") << c.name;
    }
}

// The global mode is consulted only when the account's own value is exactly "auto". An explicit
// mode such as localPush ignores it, while "Push" with a capital and an empty value both mean off
// instead of falling through to the global one.
TEST(AccountProperties, IncomingCallsModeAutoTakesTheGlobalMode)
{
    const struct
    {
        const char* own;
        // The global value goes through the same words, with "auto" giving automatic here since
        // there is nothing further to defer to, and an unknown word giving off.
        const char* global;
        Softphone::IncomingCallsMode expected;
    } cases[] = {
        {"auto", "push", Softphone::IncomingCallsMode::push},
        {"auto", "auto", Softphone::IncomingCallsMode::automatic},
        {"auto", "bogus", Softphone::IncomingCallsMode::off},
        {"Push", "push", Softphone::IncomingCallsMode::off},
        {"", "push", Softphone::IncomingCallsMode::off},
        {"localPush", "push", Softphone::IncomingCallsMode::localPush},
        {"keepAwake", "push", Softphone::IncomingCallsMode::keepAwake},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so no global value carries over, and filled before account()
        // because the mode is settled during construction.
        Globals globals;
        globals.set("icm", c.global);
        EXPECT_EQ(globals.account({{"icm", c.own}}).incomingCallsMode, c.expected) << c.own << " / " << c.global;
    }
}

// twinKey() swaps a leading "allow" for "enable" and the other way round, keeping the rest of the
// name. The bare prefix is accepted, whereas a name without either prefix, or with a capital as in
// "Allowed", gives an empty result.
TEST(AccountProperties, TwinKeys)
{
    EXPECT_EQ(text(Account::twinKey("allowVideo")), "enableVideo");
    EXPECT_EQ(text(Account::twinKey("enableMessage")), "allowMessage");
    EXPECT_EQ(text(Account::twinKey("allow")), "enable");
    EXPECT_EQ(text(Account::twinKey("keepAlive")), "");
    EXPECT_EQ(text(Account::twinKey("Allowed")), "");
    // The length limit applies to the result. "allow" plus 250 characters makes 255, and its twin
    // with the one letter longer "enable" makes exactly 256, which still fits. One more character
    // would need 257 and gives an empty key.
    const std::string longest = "allow" + std::string(250, 'x');
    EXPECT_EQ(text(Account::twinKey(Registrator::test::ref(longest))).size(), 256u);
    EXPECT_EQ(text(Account::twinKey(Registrator::test::ref(longest + "x"))), "");
}

// Builds an account element with the given properties plus a headers list, one header child per
// entry and one attribute per pair. Attributes are left out simply by not listing them, which is
// how the tests express a missing method or value.
Softphone::Account::Xml withHeaders(const std::vector<Values>& headers, const Values& values = {})
{
    Softphone::Account::Xml out = element(values);
    // Both references point into child lists. Nothing more is added to out after this one is
    // taken, and each header is filled before the next is added; keep that order so that no
    // reference is used after its list has grown.
    qor::xml::tree& list = out.children.add(qor::stable_string::intern("headers"));
    for (const Values& attributes : headers) {
        qor::xml::tree& header = list.children.add(qor::stable_string::intern("header"));
        for (const auto& [name, value] : attributes)
            header.attributes[Registrator::test::ref(name)] = qor::stable_string::intern(Registrator::test::ref(value));
    }
    // A child with a different name inside the list, which must not turn into a rule. The exact
    // rule lists expected by the callers would reveal it.
    list.children.add(qor::stable_string::intern("other"));
    return out;
}

// Flattens each rule to "method name: value /code", for example "INVITE X-A: ok /200". An empty
// code leaves a bare slash at the end, and an empty value leaves two spaces before it, so the
// expected texts must reproduce those characters.
std::vector<std::string> rulesOf(const Account& a)
{
    std::vector<std::string> out;
    for (const Account::HeaderRule& rule : a.headerRules)
        out.push_back(text(rule.method) + " " + text(rule.name) + ": " + text(rule.value) + " /" +
                      text(rule.responseCode));
    return out;
}

TEST(AccountHeaderRules, BuiltInRulesThenTheProvisionedOnesThatAreSafe)
{
    qor::test::scoped_environment environment;
    // Set before the account is built, because the Accept-Language rule takes its value from the
    // locale: de_CH.UTF-8 becomes de-CH, with the encoding cut off and the underscore turned into
    // a hyphen.
    environment.set("LC_MESSAGES", "de_CH.UTF-8");
    // Must exist before the account is constructed, since the entries about dropped headers are
    // written while the rules are read.
    qor_test::incident_recorder recorder;
    Globals globals;
    // Of the six headers two survive. One has no method, one carries a line break that would start
    // another header line in the message, one has a space in its name, and one has a NUL in its
    // value. The NUL case passes an explicit length of 3, as a plain literal would end at the NUL.
    // A missing value, as in X-Empty, is allowed and gives an empty one.
    const Account a(withHeaders(
                        {
                            {{"name", "X-Only-Name"}, {"value", "v"}},
                            {{"method", "INVITE"}, {"name", "X-A"}, {"value", "a\r\nVia: x"}},
                            {{"method", "*"}, {"name", "Bad Name"}, {"value", "v"}},
                            {{"method", "REGISTER"}, {"name", "X-Nul"}, {"value", std::string("a\0b", 3)}},
                            {{"method", "INVITE"}, {"name", "X-A"}, {"value", "ok"}, {"responseCode", "200"}},
                            {{"method", "*"}, {"name", "X-Empty"}},
                        },
                        {{"nortelProxyRequire", "1"}, {"includeAcceptLanguage", "1"}}),
                    globals.container);
    // Order matters: the rules switched on by nortelProxyRequire and includeAcceptLanguage come
    // first, followed by the accepted headers in document order.
    EXPECT_EQ(rulesOf(a), (std::vector<std::string>{
                              "* Proxy-Require: com.nortelnetworks.firewall /",
                              "* Accept-Language: de-CH /",
                              "INVITE X-A: ok /200",
                              "* X-Empty:  /",
                          }));
    // Collects the header names from debug entries for this account; the filter keeps unrelated
    // log entries from breaking the exact comparison. X-Only-Name is missing from the expected
    // list because a header without a method is passed over without such an entry.
    std::vector<std::string> dropped;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.level == qor::incident::level::debug && entry.attribute("Account Id") == "a1")
            dropped.push_back(entry.attribute("Header"));
    EXPECT_EQ(dropped, (std::vector<std::string>{"X-A", "Bad Name", "X-Nul"}));
}

// Reads nested route data through the Sip::RouteSet accessors instead of looking at the raw trees,
// so the account's output is checked in the form those functions expect.
TEST(AccountRouteSets, EachChildIsARouteSetOfLooseRoutes)
{
    Globals globals;
    Softphone::Account::Xml xml = element();
    qor::xml::tree& sets = xml.children.add(qor::stable_string::intern("ciscoRedundantRouteSets"));
    // A reference into the list of sets. Its routes are added before the second set is appended,
    // so it is no longer in use when that list grows.
    qor::xml::tree& first = sets.children.add(qor::stable_string::intern("set"));
    for (const char* host : {"10.0.0.1:5060", "cm2.example.com"}) {
        qor::xml::tree& route = first.children.add(qor::stable_string::intern("route"));
        route.attributes["host"] = qor::stable_string::intern(host);
        route.attributes["transport"] = qor::stable_string::intern("tcp");
    }
    // A set without routes. It must be kept as an empty entry, not skipped, so that positions
    // still match the document.
    sets.children.add(qor::stable_string::intern("set"));
    const Account a(xml, globals.container);
    // Fatal, as the indexing below depends on there being two sets; the route count is guarded the
    // same way.
    ASSERT_EQ(a.ciscoRedundantRouteSets.size(), 2);
    const qor::xml::trees& routes = a.ciscoRedundantRouteSets[0];
    ASSERT_EQ(routes.size(), 2);
    qor::network::address address;
    qor::string transport;
    uint16_t flags = 0;
    // Fills the three variables from route 0. The flags are compared for equality, so the route
    // must be a loose router and carry no other flag.
    Sip::RouteSet::read(routes, 0, address, transport, flags);
    EXPECT_EQ(address, qor::network::address::parse("10.0.0.1:5060"));
    EXPECT_EQ(text(transport), "tcp");
    EXPECT_EQ(flags, Sip::RouteSet::looseRouter);
    EXPECT_FALSE(Sip::RouteSet::isOutboundProxy(routes, 1));
    EXPECT_EQ(text(Sip::RouteSet::host(routes, 1)), "cm2.example.com");
    EXPECT_TRUE(a.ciscoRedundantRouteSets[1].empty());
}

// A URL alone does not make a request valid; its switch has to be on too. The method follows from
// the data: the callback has no post data and becomes GET, while the call-through request has some
// and becomes POST.
TEST(AccountProperties, RequestsUnderASwitch)
{
    Globals globals;
    // The order is used further down, where the dial string is removed by its position, index 3.
    // Adding or moving an entry here means adjusting that index.
    const Values values = {{"wcb_Url", "https://cb.example.com"},
                           {"cth_ws_Url", "https://ct.example.com"},
                           {"cth_ws_PostData", "n=1"},
                           {"cth_dialString", "123"}};
    const Account off = globals.account(values);
    EXPECT_FALSE(off.webCallback.valid);
    EXPECT_FALSE(off.callThrough.valid);
    Values on = values;
    on.push_back({"wcb_enabled", "1"});
    on.push_back({"cth_ws_enabled", "1"});
    const Account a = globals.account(on);
    EXPECT_EQ(show(a.webCallback), "https://cb.example.com GET valid");
    EXPECT_EQ(show(a.callThrough), "https://ct.example.com POST valid");
    // No timeout was given, so this is the value used when a dial string is present. An explicit
    // cth_ws_Timeout of 3 replaces it in the next check.
    EXPECT_EQ(a.callThrough.timeout, 10);
    on.push_back({"cth_ws_Timeout", "3"});
    EXPECT_EQ(globals.account(on).callThrough.timeout, 3);
    // Removes cth_dialString from the middle and cth_ws_Timeout, the last entry pushed, from the
    // end. With neither present the timeout is 0, which shows that the 10 seconds depend on the
    // dial string.
    on.erase(on.begin() + 3);
    on.pop_back();
    EXPECT_EQ(globals.account(on).callThrough.timeout, 0);
}

// Runs the same checks on a copy-constructed and a copy-assigned account: first equality with the
// source, then changes to a string, an array, the element tree and the rule list, none of which
// may show up in the source.
TEST(AccountCopies, EqualToTheSourceAndIndependentOfIt)
{
    Globals globals;
    globals.set("natBridgePassword", "bridge");
    const Values values = {{"username", "alice"},
                           {"host", "sip.example.com"},
                           {"keepAlive", "1"},
                           {"additionalResponseCodesForCalledPartyBusy", "600,486"},
                           {"genericRateCheckUrl", "https://rate.example.com"},
                           {"ptime3G", "40"},
                           {"nortelProxyRequire", "1"}};
    const Account source(withHeaders({{{"method", "*"}, {"name", "X-A"}, {"value", "1"}}}, values), globals.container);
    Account copy(source);
    // Starts out as a default account, so the assignment has to replace existing contents and not
    // just fill an empty object.
    Account assigned = globals.account();
    assigned = source;
    for (Account* other : {&copy, &assigned}) {
        EXPECT_EQ(members(*other), members(source));
        EXPECT_EQ(other->element, source.element);
        // Header rules and the global snapshot are compared separately because members() covers
        // neither. A member added to Account but not to members() needs its own check here, or a
        // copy that loses it goes unnoticed.
        EXPECT_EQ(rulesOf(*other), rulesOf(source));
        EXPECT_EQ(text(other->global.natBridgePassword), "bridge");
        other->username = "bob";
        other->additionalResponseCodesForCalledPartyBusy.push_back("700");
        other->element.children.add(qor::stable_string::intern("extra"));
        other->headerRules.clear();
    }
    EXPECT_EQ(text(source.username), "alice");
    // The property was given as "600,486", so the codes come out sorted, and the 700 appended to
    // the copies is absent.
    EXPECT_EQ(show(source.additionalResponseCodesForCalledPartyBusy), "486|600");
    // A result of -1 means that no child of that name exists; the search starts from -1 to include
    // the first child.
    EXPECT_EQ(source.element.children.find_next("extra", -1), -1);
    // One rule from nortelProxyRequire and the provisioned X-A.
    EXPECT_EQ(source.headerRules.size(), 2);
}

// The account keeps its own copy of the global settings, taken during construction. Three of them
// are changed afterwards, and both the account and its copy must still report the earlier values.
TEST(AccountGlobalSnapshot, TakenOnceAtConstruction)
{
    Globals globals;
    const struct
    {
        // The global key, whose spelling can differ from the snapshot member it fills: instSalt
        // lands in installationSalt and zrtProtocolTimeout in zrtpProtocolTimeout.
        const char* key;
        const char* value;
    } settings[] = {
        {"natBridgeUsername", "nb-user"},
        {"natBridgePassword", "nb-pass"},
        {"instSalt", "salt"},
        {"preferBase256Sas", "on"},
        {"zrtpAcceptableSecurityLevel", "ultrahigh"},
        {"keyAgreementEnablePreShared", "on"},
        {"keyAgreementEnableECC", "off"},
        {"zrtpMaxRetransmissionCount", "7"},
        {"zrtProtocolTimeout", "x"},
        {"icm", "keepAwake"},
        {"minRsaKeySize", "2048"},
        {"zrtpDisabledCiphers", "AES_192_CM"},
    };
    for (const auto& s : settings)
        globals.set(s.key, s.value);
    const Account a = globals.account({{"icm", "auto"}});
    // Copied before the globals change, but compared after it, so a copy that went back to the
    // global settings would be caught as well.
    const Account copy = a;
    globals.set("natBridgeUsername", "changed");
    globals.set("icm", "push");
    globals.set("zrtpAcceptableSecurityLevel", "low");
    for (const Account* account : {&a, &copy}) {
        const Account::GlobalSnapshot& g = account->global;
        EXPECT_EQ(text(g.natBridgeUsername), "nb-user");
        EXPECT_EQ(text(g.natBridgePassword), "nb-pass");
        EXPECT_EQ(text(g.installationSalt), "salt");
        EXPECT_TRUE(g.preferBase256Sas);
        // The word is stored as a number: "ultrahigh" gives 2. With nothing set the level is 3, as
        // the last check shows, so this result cannot be the default.
        EXPECT_EQ(g.zrtpSecurityLevel, 2);
        EXPECT_TRUE(g.keyAgreementEnablePreShared);
        EXPECT_FALSE(g.keyAgreementEnableEcc);
        EXPECT_EQ(g.zrtpMaxRetransmissionCount, 7);
        // The setting was "x", and text that is not a number reads as 0.
        EXPECT_EQ(g.zrtpProtocolTimeout, 0);
        EXPECT_EQ(g.incomingCallsMode, Softphone::IncomingCallsMode::keepAwake);
        EXPECT_EQ(g.minRsaKeySize, 2048);
        EXPECT_EQ(text(g.zrtpDisabledCiphers), "AES_192_CM");
        // The account's own mode is "auto", so this is the resolved value. It stays at keepAwake
        // although the global setting has since become push.
        EXPECT_EQ(account->incomingCallsMode, Softphone::IncomingCallsMode::keepAwake);
    }
    // Uses a new Globals because the one above now holds "low" and could not show the default.
    EXPECT_EQ(Globals().account().global.zrtpSecurityLevel, 3);
}

// Subscript access on such containers can create the entry it asks for, as withHeaders() relies on
// for attributes. Reading an account must not do that, or its element would gain empty properties
// merely by being looked at.
TEST(AccountProperties, ReadingNeverInsertsIntoTheElement)
{
    Globals globals;
    const Softphone::Account::Xml xml = element({{"username", "alice"}});
    const Account a(xml, globals.container);
    // Compares the whole tree after construction, when the constructor has already looked for a
    // great many properties that are absent here.
    EXPECT_EQ(a.element, xml);
    EXPECT_TRUE(a.readFlag("missingFlag", true));
    // Still just username after an explicit lookup of a missing flag, which returned the supplied
    // default. The account id is not counted among the children.
    EXPECT_EQ(a.element.children.size(), 1);
}
} // namespace
