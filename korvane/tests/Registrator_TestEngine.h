// The engine around the registration agents for their tests: a context over a settings document and its
// account list in a temporary folder, fake call repository, messaging factory and event-history storage, a
// controller with set answers, and SIP phone user agents over a recording transport, all on the manual clock.
#pragma once

#include "Context_TestParts.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestAccount.h"
#include "Siphone_TestPhone.h"

#include "Account/Registrator_Account.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Handler.h"
#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_Source.h"
#include "Contacts/Contacts_Storage.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"
#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"
#include "Nuvel/Nuvel_RelayAgent.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Product/Product_Tracker.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Recorder/Recorder_StorageFactory.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator/Registrator_PresenceHolder.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "WebService/WebService_ChimeClient.h"
#include "core/qor_small_string_map.h"
#include "sipua/Sip_Registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Registrator::test
{
// The XML text as a tree; a text that does not parse fails the test.
inline qor::xml::tree parsedXml(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

// The agent of the list with the id, or null.
inline AgentBase* agentWithId(const std::vector<AgentBase*>& agents, qor::array_const_ref<char> id)
{
    for (AgentBase* agent : agents)
        if (agent->getId() == id)
            return agent;
    return nullptr;
}

// The controller's answers, and how often it was asked.
struct FakeController : AgentController
{
    bool registers = true;
    bool communicates = true;
    int canRegisterCalls = 0;
    int communicationCalls = 0;

    bool canRegister(const Account&) override
    {
        ++canRegisterCalls;
        return registers;
    }
    bool isCommunicationAllowed(const Account&) override
    {
        ++communicationCalls;
        return communicates;
    }
    void updateAll() override { ++updateAllCalls; }
    AgentBase* findAgent(qor::array_const_ref<char> id) const override { return agentWithId(agents, id); }

    int updateAllCalls = 0;
    // What findAgent finds.
    std::vector<AgentBase*> agents;
};

// Media agents journalling as "<name> <step>": updated, upload <stream key>, download <stream key> <id>
// <flag>, changed, removed, deleted. Every transfer starts; its completion waits in the agent.
template <typename Base>
class FakeMediaAgent : public Base
{
public:
    FakeMediaAgent(Journal* log, std::string label) : journal(log), name(std::move(label)) {}
    ~FakeMediaAgent() override { journal->push_back(name + " deleted"); }

    void updateAccount(const Account&) override { journal->push_back(name + " updated"); }
    bool hasActiveTransfers() const override { return false; }
    void cancel(int32_t) override {}
    void cancel(const Softphone::Messaging::HistoryEventPointer&, uint32_t) override {}
    void eventChanged(const Softphone::Messaging::HistoryEventPointer&) override
    {
        journal->push_back(name + " changed");
    }
    void eventRemoved(const Softphone::Messaging::HistoryEventPointer&) override
    {
        journal->push_back(name + " removed");
    }

    Journal* journal;
    std::string name;
    std::vector<typename Base::Completion> completions;
};

class FakeUploadAgent : public FakeMediaAgent<Softphone::Messaging::MediaUpload::Agent>
{
public:
    using FakeMediaAgent::FakeMediaAgent;

    qor::auto_ptr<Softphone::Messaging::MediaUpload::UploadHandle>
    upload(const Softphone::Messaging::HistoryEventPointer& event, Completion completion) override
    {
        journal->push_back(name + " upload " + text(event->streamKey));
        completions.push_back(std::move(completion));
        return qor::auto_ptr<Softphone::Messaging::MediaUpload::UploadHandle>(
            new JournalledHandle<Softphone::Messaging::MediaUpload::UploadHandle>(*journal, name));
    }
};

class FakeDownloadAgent : public FakeMediaAgent<Softphone::Messaging::MediaDownload::Agent>
{
public:
    using FakeMediaAgent::FakeMediaAgent;

    bool needsDownload(const Softphone::Messaging::HistoryEventPointer& event, uint32_t id, bool limit) override
    {
        journal->push_back(name + " download " + text(event->streamKey) + " " + std::to_string(id) + " " +
                           std::to_string(limit));
        return true;
    }
    qor::auto_ptr<Softphone::Messaging::MediaDownload::DownloadHandle>
    download(const Softphone::Messaging::HistoryEventPointer& event, uint32_t id, Completion completion) override
    {
        journal->push_back(name + " download " + text(event->streamKey) + " " + std::to_string(id));
        completions.push_back(std::move(completion));
        return qor::auto_ptr<Softphone::Messaging::MediaDownload::DownloadHandle>(
            new JournalledHandle<Softphone::Messaging::MediaDownload::DownloadHandle>(
                *journal, name,
                qor::shared_ptr<Softphone::Messaging::DownloadTransfer>(new Softphone::Messaging::DownloadTransfer)));
    }
};

// The settings document that counts its saves.
class CountingSettings : public PreferenceKeys::Settings
{
public:
    using PreferenceKeys::Settings::Settings;
    bool save() override
    {
        ++saves;
        return PreferenceKeys::Settings::save();
    }

    int saves = 0;
};

// The agents collection whose update is counted and whose agents are the ones a test hands it.
class CountingAgents : public Agents
{
public:
    using Agents::Agents;
    void updateAll() override { ++updates; }
    AgentBase* findAgent(qor::array_const_ref<char> id) const override { return agentWithId(found, id); }
    // The test's smart contacts as the active account's when set.
    Softphone::Contacts::SmartContactsInterface* activeSmartContacts() override
    {
        return smartContacts ? smartContacts : Agents::activeSmartContacts();
    }

    int updates = 0;
    std::vector<AgentBase*> found;
    Softphone::Contacts::SmartContactsInterface* smartContacts = nullptr;
};

// The engine context with a settings document of its own folder, made from the fakes' parts.
class TestContext : public Softphone::Context
{
public:
    // A history storage given takes the place of the recording one, `history` then null.
    TestContext(const std::filesystem::path& folder, Siphone::Shared* phones, qor::network::communicator2* network,
                qor::shared_ptr<qor::network::sip::layer::abstract_transport> transport = {},
                qor::auto_ptr<Softphone::EventHistory::Storage> historyStorage = {})
        : Softphone::Context(qor::stable_string::intern("test.app"),
                             withHistory(fakeParts(phones, network, std::move(transport)), std::move(historyStorage))),
          callRepository(static_cast<Call::test::TestRepository*>(getCallRepository())),
          fileTransfers(static_cast<FakeFileTransferRepository*>(getFileTransferRepository())),
          history(dynamic_cast<FakeEventHistory*>(getEventHistoryStorage())),
          messaging(static_cast<FakeMessagingFactory*>(getMessagingFactory())),
          mFolder(folder)
    {
        setApplicationNames(qor::string("Test"), qor::string("Test"), qor::string("1.0"));
    }

    bool createSettings() override
    {
        if (!mSettings)
            mSettings = qor::auto_ptr<PreferenceKeys::Settings>(
                new CountingSettings(PreferenceKeys::test::pathOf(mFolder), getApplicationId()));
        return Softphone::Context::createSettings();
    }
    int settingsSaves() const { return static_cast<const CountingSettings&>(*mSettings).saves; }
    // The counting agents in place of the collection; they stay the context's.
    CountingAgents& useCountingAgents()
    {
        CountingAgents* agents = new CountingAgents(*this);
        mAgents = qor::auto_ptr<Agents>(agents);
        return *agents;
    }
    // Parts the test makes in place of their create operations.
    void setCallHandler(qor::auto_ptr<CallHandler> handler) { mCallHandler = std::move(handler); }
    void setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase> controller)
    {
        mBridgeController = std::move(controller);
    }
    // The calls record into the folder, as the platform's recordings folder has them.
    void useRecorderStorage(const std::filesystem::path& recordings)
    {
        mRecorderStorage =
            qor::auto_ptr<Recorder::FileStorage>(new Recorder::FileStorage(PreferenceKeys::test::pathOf(recordings)));
        mRecorderFactory =
            qor::auto_ptr<Recorder::StorageFactory>(new Recorder::StorageFactory(*mRecorderStorage, *mSettings));
    }
    void setTrackers(qor::auto_ptr<Softphone::Tracking::TrackerList> trackers) { mTrackers = std::move(trackers); }
    void setChime(qor::auto_ptr<Softphone::ChimeClient> chime) { mChime = std::move(chime); }
    void setContactMatcher(qor::auto_ptr<Softphone::EventHistory::ContactMatcher> matcher)
    {
        mContactMatcher = std::move(matcher);
    }
    void setContacts(qor::auto_ptr<Softphone::Contacts::ContactIndex> index,
                     qor::auto_ptr<Softphone::Contacts::Storage> store)
    {
        mContactIndex = std::move(index);
        mContactsStorage = std::move(store);
    }
    // The contact source factory's answer for a name; none unless set.
    std::function<qor::auto_ptr<Softphone::Contacts::Source::Base>(const std::string&)> contactSources;
    qor::auto_ptr<Softphone::Contacts::Source::Base> createContactSource(qor::array_const_ref<char> name) override
    {
        return contactSources ? contactSources(std::string(name.data(), size_t(name.size())))
                              : Softphone::Context::createContactSource(name);
    }
    // The platform's contact-sync settings: six empty texts unless set.
    Softphone::Contacts::ContactSyncSettings syncSettings;
    Softphone::Contacts::ContactSyncSettings contactSyncSettings() override { return syncSettings; }
    // A store in place of the one before, the index staying.
    void setContactsStorage(qor::auto_ptr<Softphone::Contacts::Storage> store) { mContactsStorage = std::move(store); }

    // The network as the test sets it.
    Softphone::Network::Type getNetworkType() override { return networkType; }
    // Throws while `networkTypeFails`, as a platform does that cannot tell.
    int32_t getNetworkReachability(const Account*) override
    {
        if (networkTypeFails)
            throw std::runtime_error("no network list");
        return reachability;
    }
    qor::string getCurrentWifiSsid() override { return qor::string(test::ref(ssid)); }
    bool canApplyProvisioning() override { return appliesProvisioning; }
    bool canApplySettingsDocument() override { return appliesSettingsDocuments; }
    qor::network::interface_snapshot getNetworkInterfaces() override { return interfaces; }
    // An up interface of the kind with a global IPv4 address.
    void addInterface(qor::network::interface_kind kind, const char* ip = "198.51.100.7")
    {
        qor::network::interface_info entry;
        entry.name = "if" + qor::string(qor::network::interface_kind_settings_name(kind));
        entry.address = qor::network::address::parse(ip, 0);
        entry.prefix_length = 24;
        entry.kind = kind;
        entry.flags = qor::network::interface_flags::up;
        interfaces.push_back(entry);
    }

    // The product's reprovisioning as the test scripts it: started while `startsReprovisioning` is set, its
    // completion kept for the test to run.
    bool startReprovisioning(qor::callback<void()> done) override
    {
        if (!startsReprovisioning)
            return false;
        reprovisioned = std::move(done);
        return true;
    }
    bool startsReprovisioning = false;
    qor::callback<void()> reprovisioned;

    // What the engine showed the user ("title: text") and the accounts it handed over for completion.
    void showMessage(qor::array_const_ref<char> title, qor::array_const_ref<char> text) override
    {
        messagesShown.push_back(std::string(title.data(), size_t(title.size())) + ": " +
                                std::string(text.data(), size_t(text.size())));
    }
    void showImportedAccount(qor::array_const_ref<char> accountId) override
    {
        importedShown.push_back(std::string(accountId.data(), size_t(accountId.size())));
    }
    std::vector<std::string> messagesShown;
    std::vector<std::string> importedShown;

    // Incoming events' admission as the test sets it: the context's own answer while `admission` is negative.
    int32_t admitIncomingEvent(Softphone::EventHistory::Event& event, qor::string& reason) override
    {
        if (admission < 0)
            return Softphone::Context::admitIncomingEvent(event, reason);
        reason = qor::string(test::ref(admissionReason));
        return admission;
    }
    int32_t admission = -1;
    std::string admissionReason;

    Softphone::PermissionManager* getPermissionManager() override { return permissions; }
    Softphone::PushToken::TokenSet getPushTokens() const override { return tokens; }
    // The application flags as the application's state changes leave them.
    void setApplicationFlags(bool terminating, bool inBackground, bool active)
    {
        setTerminating(terminating);
        setInBackground(inBackground);
        setActive(active);
    }
    void setActivationAgent(qor::auto_ptr<Softphone::Messaging::ActivationAgent> agent)
    {
        mMessagingActivationAgent = std::move(agent);
    }
    void setNetworkMeter(qor::auto_ptr<Softphone::NetworkMeter::Base> meter) { mNetworkMeter = std::move(meter); }

    // The context's own reaction to a network change, recorded.
    void onNetworkParametersChanged(int32_t type) override
    {
        networkHooks.push_back(type);
        Softphone::Context::onNetworkParametersChanged(type);
    }
    std::vector<int32_t> networkHooks;
    bool networkTypeFails = false;
    // An agent is made by `ssoAgents` when one is configured and "ssoHost" is set.
    void createSsoAgent() override
    {
        if (ssoAgents && !getSsoSettings().ssoHost.empty())
            setSsoAgent(ssoAgents());
    }
    std::function<qor::auto_ptr<Softphone::Sso::AgentBase>()> ssoAgents;

    Softphone::Network::Type networkType = Softphone::Network::Type::WiFi;
    int32_t reachability = 2;
    std::string ssid;
    bool appliesProvisioning = true;
    bool appliesSettingsDocuments = true;
    qor::network::interface_snapshot interfaces;
    Softphone::PermissionManager* permissions = nullptr;
    Softphone::PushToken::TokenSet tokens;
    Call::test::TestRepository* callRepository;
    FakeFileTransferRepository* fileTransfers;
    FakeEventHistory* history;
    FakeMessagingFactory* messaging;

private:
    static Softphone::Context::Parts withHistory(Softphone::Context::Parts parts,
                                                 qor::auto_ptr<Softphone::EventHistory::Storage> history)
    {
        if (history)
            parts.eventHistoryStorage = std::move(history);
        return parts;
    }

    std::filesystem::path mFolder;
};

// Scripted states and error stacks in place of a SIP registration, over a user agent's shared SIP agent.
class FakeRegistration : public Sip::IRegistration
{
public:
    explicit FakeRegistration(Sip::Shared& agent) : Sip::IRegistration(agent) {}

    // Posts the observer's message, as a state change does.
    void changeState(State next)
    {
        reported = next;
        real = next;
        if (observer)
            qor::message_loop::post(std::move(observer), 0, qor::message::dispatcher::immediate, nullptr, nullptr);
    }

    State reported = State::NotRegistered;
    State real = State::NotRegistered;
    qor::array<qor::error> errors;
    int32_t expires = 0;
    qor::xml::tree redirection;
    Sip::Settings::RegistrationState bindings;
    qor::auto_ptr<qor::message> observer;
    int registers = 0;
    int unregisters = 0;
    int resets = 0;
    Presence* presence = nullptr;

protected:
    State doRealState() override { return real; }
    State doPreState() override { return reported; }
    State doState() override { return reported; }
    void doError(qor::array<qor::error>& out) override { out = errors; }
    qor::array_const_ref<char> doLastResponseCodeAndPhrase() override { return {}; }
    const qor::xml::tree& doRedirectionContact() override { return redirection; }
    int32_t doActualExpires() override { return expires; }
    void doNotifyStateChanged(qor::auto_ptr<qor::message> message) override { observer = std::move(message); }
    void doCancelStateChanged() override { observer.reset(); }
    void doRegisterWithServer() override { ++registers; }
    void doRegisterWithServer(ApplicationState) override { ++registers; }
    void doUnregisterFromServer(const Sip::Warning&) override { ++unregisters; }
    void doUnregisterFromServer() override { ++unregisters; }
    void doReset(const Sip::Settings::RegistrationState& state) override
    {
        bindings = state;
        ++resets;
    }
    void doReset() override { ++resets; }
    const Sip::Settings::RegistrationState& doRegistrationState() override { return bindings; }
    void doSetPresence(Presence* next) override { presence = next; }
    void doToLoggingXml(qor::xml::tree&) override {}
};

// An account element of the id with a user at a host, then the values, stored in the settings' account list.
// Whole child elements are given as XML texts.
inline Softphone::Account::Xml storeAccountIn(PreferenceKeys::Settings& settings, const std::string& id,
                                              const Values& values, const std::vector<std::string>& children)
{
    Values all = values;
    for (const char* key : {"username", "host"})
        if (std::none_of(values.begin(), values.end(), [key](const auto& value) { return value.first == key; }))
            all.emplace_back(key, key == std::string("host") ? "example.com" : "alice");
    Softphone::Account::Xml out = element(all);
    out.attributes["id"] = qor::stable_string::intern(test::ref(id));
    for (const std::string& child : children) {
        qor::xml::tree parsed;
        EXPECT_TRUE(parsed.parse(test::ref(child))) << child;
        out.children.add(parsed);
    }
    EXPECT_TRUE(settings.addOrReplaceAccount(out));
    return out;
}

// While an engine lives, the user data folder is one of its own.
using EngineUserData = PreferenceKeys::test::UserDataFolder;

// While it lives, the engine makes no relay client of its own: an account's relay part has none unless a test
// installs one.
class WithoutRelayClient
{
public:
    WithoutRelayClient() { Softphone::Nuvel::Agent::factories().remove(Softphone::Nuvel::RelayAgent::registration()); }
    WithoutRelayClient(const WithoutRelayClient&) = delete;
    WithoutRelayClient& operator=(const WithoutRelayClient&) = delete;
    ~WithoutRelayClient() { Softphone::Nuvel::Agent::factories().add(Softphone::Nuvel::RelayAgent::registration()); }
};

// One engine per test: the SIP environment (manual clock, test dispatcher and recording transport) first, the
// context over it, then what the agents are given.
struct Engine
{
    // The history storage the context is made with, in the engine's folder; none keeps the recording one.
    using HistoryMaker = std::function<qor::auto_ptr<Softphone::EventHistory::Storage>(const std::filesystem::path&)>;

    Engine() : Engine(HistoryMaker()) {}
    explicit Engine(const HistoryMaker& history)
        : sip(Sip::Test::Agent::EnvironmentOnly()),
          phones(&sip.communicator, sip.dispatcher, siphone_test::Phone::platform()),
          context(folder.root(), &phones, &sip.communicator, sip.transport,
                  history ? history(folder.root()) : qor::auto_ptr<Softphone::EventHistory::Storage>())
    {
        EXPECT_TRUE(context.init());
    }
    ~Engine() { run(); }

    PreferenceKeys::Settings& settings() { return *context.getSettings(); }
    // Preferences by name; read-only ones take the value as their default too.
    void setPreferences(const Values& values)
    {
        qor::small_string_map<> map;
        for (const auto& [name, value] : values)
            map[test::ref(name)] = test::ref(value);
        context.applyPreferenceValues(map);
    }
    // An account element of the id with a user at a host, then the values; stored in the account list.
    // Whole child elements are given as XML texts.
    Softphone::Account::Xml storeAccount(const std::string& id, const Values& values = {},
                                         const std::vector<std::string>& children = {})
    {
        return storeAccountIn(settings(), id, values, children);
    }
    // The account as the engine reads the stored element.
    Account account(const std::string& id, const Values& values = {}, const std::vector<std::string>& children = {})
    {
        return Account(storeAccount(id, values, children), settings());
    }
    // A phone user agent over the recording transport, its signalling channel known.
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> makeUserAgent()
    {
        qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> ua(
            new Siphone::UserAgent<Siphone::Sip>(phones, sip.transport, siphone_test::phoneSettings(), "Test"));
        sip.deliverChannelAddresses(Sip::Test::channelReport("192.0.2.10", "5060", "udp", "192.0.2.1:5060",
                                                             "192.0.2.1:5060", "192.0.2.10:5060"));
        run();
        return ua;
    }

    // The signalling channel of the agents' own user agents (accounts at "example.com") is up.
    void connect()
    {
        sip.deliverChannelAddresses(
            Sip::Test::channelReport("example.com", "", "udp", "192.0.2.1:5060", "192.0.2.1:5060", "192.0.2.10:5060"));
        run();
    }
    void run() { sip.clock.run_ready(); }
    void advance(std::chrono::milliseconds span) { sip.clock.advance(span); }

    WithoutRelayClient withoutRelayClient;
    Sip::Test::Agent sip;
    Siphone::Shared phones;
    qor::test::temp_folder folder;
    TestContext context;
    FakeController controller;
    PresenceHolder presence;
    // Made before the engine's context initialises, which makes files there.
    EngineUserData userData{folder};
};

// While it lives, the media agent registries hold only what a test adds: the built-in HTTP agents step aside.
class WithoutBuiltInMediaAgents
{
public:
    WithoutBuiltInMediaAgents()
    {
        Softphone::Messaging::MediaDownload::registry().remove(
            Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent::registration());
        Softphone::Messaging::MediaUpload::registry().remove(
            Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent::registration());
    }
    WithoutBuiltInMediaAgents(const WithoutBuiltInMediaAgents&) = delete;
    WithoutBuiltInMediaAgents& operator=(const WithoutBuiltInMediaAgents&) = delete;
    ~WithoutBuiltInMediaAgents()
    {
        Softphone::Messaging::MediaDownload::registry().add(
            Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent::registration());
        Softphone::Messaging::MediaUpload::registry().add(
            Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent::registration());
    }
};

// A registry entry for the life of a test.
template <typename Registry>
class RegisteredEntry
{
public:
    RegisteredEntry(Registry& registry, typename Registry::Registration entry) : mRegistry(registry), mEntry(entry)
    {
        mRegistry.add(mEntry);
    }
    RegisteredEntry(const RegisteredEntry&) = delete;
    RegisteredEntry& operator=(const RegisteredEntry&) = delete;
    ~RegisteredEntry() { mRegistry.remove(mEntry); }

private:
    Registry& mRegistry;
    const typename Registry::Registration mEntry;
};

// What each notification of an agent received, as "<name> <argument>", in order.
struct NotificationLog
{
    void attach(AgentBase& agent)
    {
        AgentBase::Notifications& n = agent.notifications();
        auto byId = [this](const char* name) {
            return [this, name](const AgentId& id) { entries.push_back(std::string(name) + " " + text(id)); };
        };
        n.onRegistrationStateChanged = byId("state");
        n.onIncomingCall = byId("call");
        n.onIncomingFileTransfer = byId("transfer");
        n.onVoicemailChanged = byId("voicemail");
        n.onDoNotDisturbChanged = byId("dnd");
        n.onBlfListChanged = byId("blf");
        n.onIncomingMessage = [this](AgentBase::MessageEventPointer) { entries.push_back("message"); };
        n.onRegistrationError = [this](const AgentId& id, const qor::error&) {
            entries.push_back("error " + text(id));
        };
        n.onUploadProgress = [this](const AgentBase::Event::AttachmentProgressInfo& info) {
            entries.push_back("upload " + std::to_string(info.transferred));
        };
        n.onDownloadProgress = [this](const AgentBase::Event::AttachmentProgressInfo& info) {
            entries.push_back("download " + std::to_string(info.transferred));
        };
        n.onDownloadFinished = [this](const AgentBase::Event::AttachmentInfo& info) {
            entries.push_back("finished " + std::to_string(info.attachmentId));
        };
        n.onComposingInfo = [this](const Softphone::Messaging::InboundComposingInfo& info) {
            entries.push_back("composing " + text(info.party.currentTransportUri));
        };
        n.onCallEvents = [this](const AgentId& id, const qor::array<AgentBase::CallEventPointer>&) {
            entries.push_back("calls " + text(id));
        };
    }

    // The entries of one notification, in order.
    std::vector<std::string> named(const std::string& name) const
    {
        std::vector<std::string> out;
        for (const std::string& entry : entries)
            if (entry.compare(0, name.size() + 1, name + " ") == 0)
                out.push_back(entry);
        return out;
    }

    std::vector<std::string> entries;
};
} // namespace Registrator::test
