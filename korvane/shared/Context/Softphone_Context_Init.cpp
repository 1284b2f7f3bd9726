// The engine's start: one table of steps that makes every part in the order later parts need, each with its
// condition, and the conditional create operations it runs.
#include "Context/Softphone_Context.h"

#include "Context/Softphone_AccountTemplates.h"

#include "Call/Call_Repository.h"
#include "Call/Call_Siphone.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Recorder/CallRecordingsUploader_Agent.h"
#include "Recorder/Recorder_StorageFactory.h"
#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "Rtp/Rtp_NetworkInterfaces.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_HttpClient.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "Softphone/Softphone_Platform.h"
#include "Softphone/Softphone_Tracking.h"
#include "WebService/WebService_ChimeClient.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_sentry_client.h"
#include "siphone/Siphone_Shared.h"

#include <utility>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;
using Document = qor::xml::tree;

// The chime conferencing client as far as the engine uses it: the service's host and the agent it follows. Main
// thread; the engine context owns it.
class HostChime final : public ChimeClient
{
public:
    explicit HostChime(qor::string host) : mHost(std::move(host)) {}
    void followAgent(Registrator::AgentBase* agent) override { mAgent = agent; }
    const qor::string& host() const noexcept { return mHost; }
    Registrator::AgentBase* agent() const noexcept { return mAgent; }

private:
    qor::string mHost;
    Registrator::AgentBase* mAgent = nullptr;
};

bool isChimeConfigured(const PreferenceKeys::Keys& keys)
{
    return keys.conferencingEnabled.get() && view::equals_nocase(keys.conferencingType.get(), "chime") &&
           !keys.conferencingManagementHost.get().empty();
}
} // namespace

Context::BuildSettings Context::defaultBuildSettings()
{
    return {qor::string(KORVANE_VENDOR_LABEL), qor::string(KORVANE_METER_STUN_HOST),
            qor::string(KORVANE_ROUTING_PROBE)};
}

qor::array_const_ref<Context::InitStep> Context::initSteps() noexcept
{
    static constexpr InitStep steps[] = {
        {"observeCallRepository", nullptr,
         [](Context& c, const Document&) {
             c.mCallRepository->addStateObserver(
                 &c, Call::Repository::StateObserver(
                         [&c](const Call::CallEventPointer& event, Call::State::Type state) {
                             c.onCallStateChanged(event, state);
                         }));
         }},
        {"createSettings", nullptr,
         [](Context& c, const Document&) {
             if (!c.createSettings())
                 Incident::report("Unable to import the old settings", qor::incident::level::error,
                                  c.mSettings->getLegacyImportError());
         }},
        {"createPreferenceKeys", nullptr, [](Context& c, const Document&) { c.createPreferenceKeys(); }},
        // Over the keys just made; out of its member first, as it runs once.
        {"createPreferences", [](Context& c) { return bool(c.mPreferencesFactory); },
         [](Context& c, const Document&) {
             PreferencesFactory factory = std::move(c.mPreferencesFactory);
             c.mPreferences = factory();
         }},
        {"updateAllowedExternalKeys", nullptr,
         [](Context& c, const Document& document) { c.updateAllowedExternalKeys(document); }},
        {"applyProvisioningDefaults", nullptr,
         [](Context& c, const Document& document) { c.applyProvisioningDefaults(document); }},
        {"onProvisioningDefaultsApplied", nullptr, [](Context& c, const Document&) { c.onProvisioningDefaultsApplied(); }},
        {"initHook", [](Context& c) { return bool(c.mInitHook); },
         [](Context& c, const Document&) {
             // Out of its member first: it runs once, whatever it does with the context.
             qor::callback<void(Context&)> hook = std::move(c.mInitHook);
             c.mInitHook = {};
             hook(c);
         }},
        {"loadSettings", nullptr,
         [](Context& c, const Document&) {
             c.mSettings->load();
             Logging::setSettingsReady(true);
         }},
        {"applyProvisioningModifications", nullptr,
         [](Context& c, const Document& document) {
             c.applyProvisioningModifications(document.children.get("modifications"), false);
         }},
        {"applyLogSettings", nullptr, [](Context& c, const Document&) { c.applyLogSettings(); }},
        {"createQuickDialImages", nullptr,
         [](Context& c, const Document&) {
             qor::filesystem2::create_folders(Folders::data(c.mApplicationId) / u"qdimages");
             c.getPortraitStorage();
         }},
        {"runMigrations", nullptr, [](Context& c, const Document&) { c.runMigrations(); }},
        {"loadTranslationsBaseline", nullptr, [](Context& c, const Document&) { c.loadTranslationsBaseline(); }},
        {"loadTranslationOverlays", nullptr, [](Context& c, const Document&) { c.loadTranslationOverlays(); }},
        {"createCommunicator", nullptr, [](Context& c, const Document&) { c.createCommunicator(); }},
        {"applyTrafficClasses", nullptr, [](Context& c, const Document&) { c.applyTrafficClasses(); }},
        {"applyTlsSettings", nullptr, [](Context& c, const Document&) { c.applyTlsSettings(); }},
        {"applyTrustedRootCertificates", nullptr, [](Context& c, const Document&) { c.applyTrustedRootCertificates(); }},
        {"applyCustomDnsServers", nullptr, [](Context& c, const Document&) { c.applyCustomDnsServers(); }},
        {"keepNetworkInterfaces", nullptr,
         [](Context& c, const Document&) { c.mKeptInterfaces = c.getNetworkInterfaces(); }},
        {"createAccountFactory", nullptr, [](Context& c, const Document&) { c.createAccountFactory(); }},
        {"createIncidentReporter", [](Context& c) { return !c.mPreferenceKeys->sentryDsn.get().empty(); },
         [](Context& c, const Document&) { c.createIncidentReporter(); }},
        {"createSsoAgent", nullptr, [](Context& c, const Document&) { c.createSsoAgent(); }},
        {"createCountryCodeDetector", nullptr, [](Context& c, const Document&) { c.createCountryCodeDetector(); }},
        {"createSettingsProviders", nullptr, [](Context& c, const Document&) { c.createSettingsProviders(); }},
        {"createOAuthAccountManagers", nullptr, [](Context& c, const Document&) { c.createOAuthAccountManagers(); }},
        {"createContactsStorage", nullptr, [](Context& c, const Document&) { c.createContactsStorage(); }},
        {"createAgents", nullptr, [](Context& c, const Document&) { c.createAgents(); }},
        {"createTonesFactory", nullptr, [](Context& c, const Document&) { c.createTonesFactory(); }},
        {"createTones", nullptr, [](Context& c, const Document&) { c.createTones(); }},
        {"createStunPinger", nullptr, [](Context& c, const Document&) { c.createStunPinger(); }},
        {"createLocationEngine", nullptr, [](Context& c, const Document&) { c.createLocationEngine(); }},
        {"createTrackers", nullptr, [](Context& c, const Document&) { c.createTrackers(); }},
        {"registerAccountTemplates", nullptr,
         [](Context& c, const Document& document) { registerAccountTemplates(c, document); }},
        {"createDialActionStorage", nullptr, [](Context& c, const Document&) { c.createDialActionStorage(); }},
        {"createQuickDialStorage", nullptr, [](Context& c, const Document&) { c.createQuickDialStorage(); }},
        {"createActionButtonsStorage", nullptr, [](Context& c, const Document&) { c.createActionButtonsStorage(); }},
        {"applyProvisionedLists", nullptr,
         [](Context& c, const Document& document) { c.applyProvisionedLists(document, false); }},
        {"createInvitationRequest", nullptr,
         [](Context& c, const Document& document) { c.createInvitationRequest(document); }},
        {"createMeterRecords", nullptr, [](Context& c, const Document&) { c.createMeterRecords(); }},
        {"createPushNotificationProcessors", nullptr,
         [](Context& c, const Document&) { c.createPushNotificationProcessors(); }},
        {"createSipinfoManagement", nullptr, [](Context& c, const Document&) { c.createSipinfoManagement(); }},
        {"createProvlinkManagement", nullptr, [](Context& c, const Document&) { c.createProvlinkManagement(); }},
        {"createConfigurationManagement", nullptr,
         [](Context& c, const Document&) { c.createConfigurationManagement(); }},
        {"createNetworkMeter", [](Context& c) { return c.mPreferenceKeys->networkMeterEnabled.get(); },
         [](Context& c, const Document&) { c.createNetworkMeter(); }},
        {"loadBuddyAssets", nullptr, [](Context& c, const Document&) { c.loadBuddyAssets(); }},
        {"createContactMatcher", nullptr, [](Context& c, const Document&) { c.createContactMatcher(); }},
        {"createCertificateVerifier", nullptr, [](Context& c, const Document&) { c.createCertificateVerifier(); }},
        {"createDndSchedule", nullptr, [](Context& c, const Document&) { c.createDndSchedule(); }},
        {"createCallHandlerAppInterface", nullptr,
         [](Context& c, const Document&) { c.createCallHandlerAppInterface(); }},
        {"createCallHandler", nullptr, [](Context& c, const Document&) { c.createCallHandler(); }},
        {"createRecorderStorage", nullptr,
         [](Context& c, const Document&) {
             c.createRecorderStorage();
             // The calls record through a factory over the folder just made and the settings made before it.
             if (c.mRecorderStorage && c.mSettings)
                 c.mRecorderFactory = qor::auto_ptr<Recorder::StorageFactory>(
                     new Recorder::StorageFactory(*c.mRecorderStorage, *c.mSettings));
         }},
        {"createEventHistoryStorage", nullptr, [](Context& c, const Document&) { c.createEventHistoryStorage(); }},
        {"migrateSmsHistory", nullptr, [](Context& c, const Document&) { c.migrateSmsHistory(); }},
        {"createEventProcessor", nullptr, [](Context& c, const Document&) { c.createEventProcessor(); }},
        {"createContactSync", nullptr, [](Context& c, const Document&) { c.createContactSync(); }},
        {"createBadgeManager", nullptr, [](Context& c, const Document&) { c.createBadgeManager(); }},
        {"createBadgeAggregator", nullptr, [](Context& c, const Document&) { c.createBadgeAggregator(); }},
        {"createContactIndex", nullptr, [](Context& c, const Document&) { c.createContactIndex(); }},
        {"createRecordingsUploader",
         [](Context& c) { return !c.mPreferenceKeys->callRecordingsUploader.callRecordingsUploaderUrl.get().empty(); },
         [](Context& c, const Document&) { c.createRecordingsUploader(); }},
        {"createChime", [](Context& c) { return isChimeConfigured(*c.mPreferenceKeys); },
         [](Context& c, const Document&) { c.createChime(); }},
        {"migrateBlfSources", nullptr, [](Context& c, const Document&) { c.migrateBlfSources(); }},
        {"writeBanner", nullptr, [](Context& c, const Document&) { c.writeBanner(); }},
        {"applyLegacyRtpSockets", nullptr,
         [](Context& c, const Document&) {
             Rtp::Bridge::UdpIo::setUsedForMedia(c.mPreferenceKeys->useLegacyRtpUdpSocket.get());
         }},
        // Only with the SDK's hint: the filter keeps no loopback interface, and a setup on loopback alone would
        // lose its media otherwise.
        {"installHintAddressCallback",
         [](Context& c) { return c.mPhoneEnvironment != nullptr && bool(c.mNetworkHintCallback); },
         [](Context& c, const Document&) { c.installHintAddressCallback(); }},
        {"sanitizeAccounts", nullptr,
         [](Context& c, const Document&) {
             c.sanitizeAccounts();
             c.mSettings->ensureActiveAccountEnabled();
         }},
        {"startPeriodicTimer", nullptr,
         [](Context& c, const Document&) {
             c.mPeriodicTimer.cancel_all();
             c.mPeriodicTimer.post_repeating(
                 qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&c] { c.onPeriodicTimer(); })), 5000);
         }},
        // A missing file is a fresh installation's; one that does not read leaves the list as it was.
        {"loadCertificateExceptions", [](Context& c) { return bool(c.mCertificateVerifier); },
         [](Context& c, const Document&) { c.mCertificateVerifier->loadExceptions(); }},
        {"installCertificateCallbacks", nullptr,
         [](Context& c, const Document&) {
             // Through the member: a later verifier replaces this one without a new callback.
             c.mCommunicator->certificate_verifier = {};
             c.mCommunicator->certificate_verifier = [&c](const qor::network::address& peer,
                                                          const Security::Certificates::Chain& chain) {
                 return c.mCertificateVerifier && c.mCertificateVerifier->verify(peer, chain);
             };
             c.mCommunicator->client_certificate_provider = {};
             c.mCommunicator->client_certificate_provider = [&c](const qor::network::address& peer) {
                 return c.clientCertificateForAddress(peer);
             };
         }},
        {"applyNetworkConstraint", nullptr, [](Context& c, const Document&) { c.applyNetworkConstraint(); }},
        {"trackAppStart", nullptr, [](Context& c, const Document&) { c.trackAppStart(); }},
        {"loadIncomingCallRewriter", nullptr,
         [](Context& c, const Document&) {
             if (!c.getIncomingCallRewriter().reload())
                 Incident::report("Unable to load the incoming-call rewriting rules", qor::incident::level::error,
                                  c.getIncomingCallRewriter().loadFailure());
         }},
        {"createActivationAgent", [](Context& c) { return !c.mPreferenceKeys->messagingActivation.msgActivationEndpointUrl.get().empty(); },
         [](Context& c, const Document&) { c.createActivationAgent(); }},
    };
    return steps;
}

bool Context::init(const qor::xml::tree& document)
{
    try {
        // The parts the steps make are made once: a second run would replace what others hold already.
        qor::throw_general_exception_if(mInitStarted, "the engine context was initialised already", QOR_LOCATION);
        mInitStarted = true;
        for (const InitStep& step : initSteps())
            if (!step.applies || step.applies(*this))
                step.run(*this, document);
    } catch (qor::exception& error) {
        qor::exception::context_chain::add(error.context, QOR_LOCATION, "initializing korvane context");
        throw;
    }
    return mSettings->isLoaded();
}

void Context::onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type)
{
    // The call keeps its event current as it goes; what is left is to write what the database has older.
    if (!event || !mCallRepository->find(*event))
        return;
    const EventHistory::StorageState state = event->storageState();
    if (state == EventHistory::StorageState::stored || state == EventHistory::StorageState::modified)
        event->store();
}

void Context::installHintAddressCallback()
{
    const qor::network::address probe = qor::network::address::parse(mBuildSettings.routingProbe);
    mPhoneEnvironment->setInterfaceRating([this, probe](qor::network::interface_snapshot& interfaces,
                                                        qor::array_const_ref<char> accountId,
                                                        const Rtp::HintAddresses::SignallingChannel& channel) {
        if (mNetworkHintCallback)
            mNetworkHintCallback(interfaces, accountId, channel);
        filterAndSortInterfacesForRtp(interfaces, mPreferenceKeys->wo.get(), channel, probe, interfaceDetector(), {});
    });
}

void Context::fillCallNetworkView(qor::array_const_ref<char> accountId,
                                  const Rtp::HintAddresses::SignallingChannel& channel, Call::NetworkView& out)
{
    out.interfaces = getNetworkInterfaces();
    out.detector = &interfaceDetector();
    out.reference = qor::network::address::parse(mBuildSettings.routingProbe);
    if (mNetworkHintCallback)
        out.rating = [hint = mNetworkHintCallback, account = qor::string(accountId),
                      channel](qor::network::interface_snapshot& interfaces) { hint(interfaces, account, channel); };
}

void Context::sanitizeAccounts()
{
    for (int32_t i = 0; i < mSettings->getAccountCount(); ++i) {
        qor::xml::tree& stored = *mSettings->getAccount(i);
        if (stored.attributes.get("import").value == "1") {
            Logging::log("skipping account for sanitization, because it has import flag set!\n");
            continue;
        }
        Account::Xml account(stored);
        applyCodecOrder(account);
        if (!(account == stored))
            stored = std::move(account);
    }
}

void Context::writeBanner()
{
    qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION);
    if (!log.entry)
        return;
    const qor::string vendor =
        mPreferenceKeys->showTessaron.get() ? qor::string("Tessaron") : mBuildSettings.vendorLabel;
    log.message(qor::formatted("%{} %{} SDK for %{}", vendor, "RELEASE", mDisplayName));
    fillApplicationInfo(log);
}

void Context::trackAppStart()
{
    qor::incident::hidden::log log =
        qor::incident::log_debug(QOR_LOCATION, {}, Tracking::Incident::code(Tracking::Incident::Event));
    if (log.entry)
        log.attribute("event", "appStart")
            .attribute("freshInstall", mSettings->isNewDocument() ? "1" : "0")
            .attribute("appLanguage", Platform::localeName());
}

void Context::createIncidentReporter()
{
    if (mIncidentReporter)
        return;
    qor::network::sentry_client::settings settings;
    if (!settings.parse_dsn(mPreferenceKeys->sentryDsn.get()))
        return;
    settings.platform = "Linux";
    settings.release = qor::formatted("%{}", mBuildNumber);
    // The engine's own incidents only: the rest of the log may carry what the user said or typed.
    qor::incident::filter ownOnly = qor::incident::make_filter([](const qor::incident::filter_input& input) {
        return input.code.domain && input.code.domain->name() == view("SoftphoneIncident")
                   ? qor::incident::wanted_queued
                   : qor::incident::not_wanted;
    });
    mIncidentReporter = qor::auto_ptr<qor::network::sentry_client>(
        new qor::network::sentry_client(*mCommunicator, settings, std::move(ownOnly)));
}

void Context::createNetworkMeter()
{
    qor::auto_ptr<NetworkMeter::Stun> meter(new NetworkMeter::Stun(*mCommunicator, mBuildSettings.meterStunHost));
    NetworkMeter::Stun::Settings settings;
    settings.packetCount = mPreferenceKeys->networkMeterPacketCount.get();
    settings.time = mPreferenceKeys->networkMeterTime.get();
    settings.gracefulTime = mPreferenceKeys->networkMeterGracefulTime.get();
    settings.checkInterval = mPreferenceKeys->networkMeterCheckInterval.get();
    settings.server = qor::network::address::parse(mPreferenceKeys->networkMeterStun.get(), 3478);
    meter->configure(std::move(settings));
    meter->start();
    mNetworkMeter = std::move(meter);
}

void Context::createRecordingsUploader()
{
    const qor::string& url = mPreferenceKeys->callRecordingsUploader.callRecordingsUploaderUrl.get();
    if (url.empty() || !mCommunicator || !mEventHistoryStorage)
        return;
    CallRecordingsUploader::Agent::Services services;
    services.network = mCommunicator;
    services.history = mEventHistoryStorage.get();
    services.requestSettings = makeDefaultRequestSettings(*this);
    services.inProgress = [this](const EventHistory::CallEvent& event) {
        return mCallRepository && mCallRepository->find(event) != nullptr;
    };
    mRecordingsUploader =
        qor::auto_ptr<CallRecordingsUploader>(new CallRecordingsUploader::Agent(url, std::move(services)));
}

void Context::createActivationAgent()
{
    if (!mPreferenceKeys || !mCommunicator ||
        mPreferenceKeys->messagingActivation.msgActivationEndpointUrl.get().empty())
        return;
    const qor::stable_string account = mSettings ? mSettings->getActiveAccountId() : qor::stable_string();
    mMessagingActivationAgent = qor::auto_ptr<Messaging::ActivationAgent>(
        new Messaging::ActivationAgent(*mCommunicator, *mPreferenceKeys, account.view()));
    mMessagingActivationAgent->start();
}

void Context::createChime()
{
    mChime = qor::auto_ptr<ChimeClient>(new HostChime(mPreferenceKeys->conferencingManagementHost.get()));
    followActiveAgent();
}
} // namespace Softphone
