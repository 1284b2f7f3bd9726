// The engine around the registration agents for their tests: a context over a settings document and its
// account list in a temporary folder, fake call repository, messaging factory and event-history storage, a
// controller with set answers, and SIP phone user agents over a recording transport, all on the manual clock.
#pragma once

#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestAccount.h"
#include "Siphone_TestPhone.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_Folders.h"
#include "EventHistory/EventHistory_Storage.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"
#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"
#include "Messaging/Messaging_Transports.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator/Registrator_PresenceHolder.h"
#include "core/qor_small_string_map.h"
#include "sipua/Sip_Registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Registrator::test
{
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
    AgentBase* findAgent(qor::array_const_ref<char> id) const override
    {
        for (AgentBase* agent : agents)
            if (agent->getId() == id)
                return agent;
        return nullptr;
    }

    int updateAllCalls = 0;
    // What findAgent finds.
    std::vector<AgentBase*> agents;
};

// A call of a given account and state.
struct FakeCall : Call::Base
{
    FakeCall(const std::string& owner, Call::State::Type callState) : account(test::ref(owner)), current(callState) {}
    Call::State::Type state() const override { return current; }
    const qor::string& accountId() const override { return account; }
    const Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>& event() const noexcept override
    {
        return eventRef;
    }
    bool hasVideo() const override { return video; }

    qor::string account;
    Call::State::Type current;
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> eventRef;
    bool video = false;
};

class FakeCallRepository : public Call::Repository
{
public:
    int32_t groupCount() const override { return int32_t(groups.size()); }
    int32_t callCount(int32_t group) const override { return int32_t(groups[size_t(group)].size()); }
    Call::Base* callAt(int32_t group, int32_t index) const override { return groups[size_t(group)][size_t(index)]; }
    // The call that reports to the event: one the test named, else one of the groups.
    Call::Base* find(const Softphone::EventHistory::CallEvent& event) const override
    {
        for (const auto& [known, call] : byEvent)
            if (known == &event)
                return call;
        for (const auto& group : groups)
            for (Call::Base* call : group)
                if (call->event().get() == &event)
                    return call;
        return nullptr;
    }
    qor::string groupKey(int32_t group) const override
    {
        return qor::string(test::ref("group" + std::to_string(group)));
    }
    bool setDtmfProgram(qor::array_const_ref<char> key, qor::array_const_ref<char> program) override
    {
        dtmfPrograms.emplace_back(text(key), text(program));
        return true;
    }
    void hangUpAll(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason) override
    {
        hungUp.emplace_back(text(accountId), text(reason));
    }
    // Keeps what the collection reads and answers its event, as the engine's repository does.
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>
    takeIncomingCall(Registrator::Agents& agents, qor::array_const_ref<char> agentId) override
    {
        takenFrom.push_back(text(agentId));
        qor::auto_ptr<Call::Base> call = agents.readIncomingCall(agentId);
        if (!call)
            return {};
        Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> event = call->event();
        taken.emplace_back(call.release());
        return event;
    }

    std::vector<std::vector<Call::Base*>> groups;
    // The calls that `find` knows, by their event.
    std::vector<std::pair<const Softphone::EventHistory::CallEvent*, Call::Base*>> byEvent;
    std::vector<std::pair<std::string, std::string>> dtmfPrograms;
    std::vector<std::pair<std::string, std::string>> hungUp;
    std::vector<std::unique_ptr<Call::Base>> taken;
    std::vector<std::string> takenFrom;
};

// Keeps every transfer it reads, unless told to refuse them, as the engine's repository does after asking.
struct FakeFileTransferRepository : FileTransfer::Repository
{
    FileTransfer::Base* takeIncomingTransfer(Registrator::Agents& agents, qor::array_const_ref<char> agentId) override
    {
        waiting.push_back(text(agentId));
        qor::auto_ptr<FileTransfer::Base> transfer = agents.readIncomingFileTransfer(agentId);
        if (!transfer || !accepts)
            return nullptr;
        kept.emplace_back(transfer.release());
        return kept.back().get();
    }

    std::vector<std::string> waiting;
    std::vector<std::unique_ptr<FileTransfer::Base>> kept;
    bool accepts = true;
};

// What the fake transports and media agents did, in order, as "<name> <step>".
using Journal = std::vector<std::string>;

class FakeHandle : public Softphone::Messaging::CancelableHandle
{
public:
    FakeHandle(Journal& journal, std::string name) : mJournal(journal), mName(std::move(name)) {}
    ~FakeHandle() override { mJournal.push_back(mName + " handle dropped"); }

private:
    Journal& mJournal;
    std::string mName;
};

template <typename Base>
class FakeTransport : public Base
{
public:
    FakeTransport(Journal& log, std::string label, Softphone::Messaging::TransportKind kindMade)
        : journal(log), name(std::move(label)), made(kindMade)
    {
    }
    ~FakeTransport() override { journal.push_back(name + " deleted"); }

    Softphone::Messaging::TransportKind kind() const override { return made; }
    void updateAccount(const Account&) override { journal.push_back(name + " updated"); }
    bool isWorkInProgress() const override { return working; }

    Journal& journal;
    std::string name;
    Softphone::Messaging::TransportKind made;
    bool working = false;
};

class FakeIncomingTransport : public FakeTransport<Softphone::Messaging::IncomingTransport::Base>
{
public:
    using FakeTransport::FakeTransport;

    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetch(FetchCompletion completion) override
    {
        journal.push_back(name + " fetch");
        completions.push_back(std::move(completion));
        return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(new FakeHandle(journal, name));
    }
    void handleIncomingMessage(
        const Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>& event) override
    {
        journal.push_back(name + " message");
        if (rejectCode.empty())
            return;
        using Softphone::EventHistory::Attribute;
        event->attributes.set(qor::array_const_ref<char>("rejectCode"),
                              Attribute{Attribute::Type::integer, qor::string(test::ref(rejectCode))});
        event->attributes.set(qor::array_const_ref<char>("rejectPhrase"),
                              Attribute{Attribute::Type::text, qor::string("Refused")});
    }

    std::vector<FetchCompletion> completions;
    // Set: every message is refused with this status, as a transport does that will not take it.
    std::string rejectCode;
};

class FakeOutgoingTransport : public FakeTransport<Softphone::Messaging::OutgoingTransport::Base>
{
public:
    using FakeTransport::FakeTransport;
    using Event = Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>;

    // A refusal may record a result of the transport's own first.
    bool send(const Event& event) override
    {
        if (accepts)
            return true;
        if (refusalResult >= 0)
            event->setMessageResult(Softphone::EventHistory::MessageEvent::Result(refusalResult));
        return false;
    }
    void resend(const Event& event, bool retry) override { resent.emplace_back(event.get(), retry); }
    bool sendNotificationBody(const Event&, Softphone::EventHistory::MessageEvent::DeliveryNotificationType type,
                              const qor::string& body) override
    {
        journal.push_back(name + " notification " + std::to_string(int(type)) + " " + text(body));
        return true;
    }
    // Reports a sent message, as the transport does after each send.
    void reportSent(Event event)
    {
        AgentBase::raise(onMessageEvent, *this, event,
                         Softphone::EventHistory::MessageEvent::DeliveryNotificationType::none);
    }

    std::vector<std::pair<const Softphone::EventHistory::MessageEvent*, bool>> resent;
    bool accepts = true;
    int32_t refusalResult = -1;
};

using FakeGroupTransport = FakeTransport<Softphone::Messaging::GroupManagementTransport::Interface>;

// A transfer handle journalling its drop as "<name> handle dropped".
template <typename Handle>
class JournalledHandle final : public Handle
{
public:
    template <typename... Arguments>
    JournalledHandle(Journal& journal, std::string name, Arguments&&... arguments)
        : Handle(std::forward<Arguments>(arguments)...), mJournal(journal), mName(std::move(name))
    {
    }
    ~JournalledHandle() override { mJournal.push_back(mName + " handle dropped"); }

private:
    Journal& mJournal;
    std::string mName;
};

// Media agents journalling as "<name> <step>": updated, upload <stream key>, download <stream key> <id>
// <flag>, changed <change>, removed, deleted. Every transfer starts; its completion waits in the agent.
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
    void eventChanged(const Softphone::Messaging::HistoryEventPointer&, int32_t change) override
    {
        journal->push_back(name + " changed " + std::to_string(change));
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

// Makes transports of the kinds set here; a null kind makes none.
class FakeMessagingFactory : public Softphone::Messaging::TransportFactory
{
public:
    static constexpr const char* sip = "sip";
    static constexpr const char* http = "http";

    using TransportKind = Softphone::Messaging::TransportKind;

    TransportKind outgoingKind(const AgentBase&) const override { return outgoing; }
    TransportKind incomingKind(const AgentBase& agent) const override
    {
        return withoutIncoming.count(text(agent.getId())) ? nullptr : incoming;
    }
    TransportKind groupManagementKind(const AgentBase&) const override { return group; }
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(AgentBase& agent) override
    {
        if (!incomingKind(agent))
            return {};
        lastIncoming = new FakeIncomingTransport(journal, std::string("incoming ") + incoming, incoming);
        journal.push_back(lastIncoming->name + " created");
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(lastIncoming);
    }
    qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base> createOutgoing(AgentBase&) override
    {
        if (!outgoing)
            return {};
        lastOutgoing = new FakeOutgoingTransport(journal, std::string("outgoing ") + outgoing, outgoing);
        journal.push_back(lastOutgoing->name + " created");
        return qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base>(lastOutgoing);
    }
    qor::auto_ptr<Softphone::Messaging::GroupManagementTransport::Interface> createGroupManagement(AgentBase&) override
    {
        if (!group)
            return {};
        lastGroup = new FakeGroupTransport(journal, std::string("group ") + group, group);
        journal.push_back(lastGroup->name + " created");
        return qor::auto_ptr<Softphone::Messaging::GroupManagementTransport::Interface>(lastGroup);
    }

    TransportKind outgoing = nullptr;
    TransportKind incoming = nullptr;
    TransportKind group = nullptr;
    // The agents that get no incoming transport whatever the kind.
    std::set<std::string> withoutIncoming;
    Journal journal;
    // The last made of each; they live as long as the agent keeps them.
    FakeIncomingTransport* lastIncoming = nullptr;
    FakeOutgoingTransport* lastOutgoing = nullptr;
    FakeGroupTransport* lastGroup = nullptr;
};

// Waiting outgoing messages by pending group, message events to query, and the queries made of them.
class FakeEventHistory : public Softphone::EventHistory::Storage
{
public:
    using MessagePointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>;

    qor::array<Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>>
    query(const Softphone::EventHistory::EventFilter& filter, const Softphone::EventHistory::Paging& paging) override
    {
        queries.push_back("query " + text(filter.accountId) +
                          (filter.messageId.empty() ? "" : " id " + text(filter.messageId)) + " limit " +
                          std::to_string(paging.limit));
        qor::array<Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>> out;
        for (const MessagePointer& event : messages) {
            if (paging.limit >= 0 && out.size() >= paging.limit)
                break;
            if (!filter.accountId.empty() && !(event->accountId == filter.accountId))
                continue;
            if (!filter.messageId.empty() &&
                std::none_of(event->remoteParties.begin(), event->remoteParties.end(), [&](const auto& party) {
                    const auto* id = party.attributes.find_entry(qor::array_const_ref<char>("messageId"));
                    return id && id->value.value == filter.messageId;
                }))
                continue;
            out.push_back(event);
        }
        return out;
    }
    qor::array<MessagePointer> pendingOutgoingMessages(qor::array_const_ref<char> accountId, int32_t group) override
    {
        queries.push_back("pending " + text(accountId) + " " + std::to_string(group));
        qor::array<MessagePointer> out;
        for (const MessagePointer& event : pending[group == 0 ? 0 : 1])
            out.push_back(event);
        return out;
    }
    void store(Softphone::EventHistory::Event& event) override { stored.push_back(&event); }

    static MessagePointer message() { return MessagePointer(new Softphone::EventHistory::MessageEvent); }

    std::vector<MessagePointer> pending[2];
    // What the queries search.
    std::vector<MessagePointer> messages;
    std::vector<std::string> queries;
    std::vector<const Softphone::EventHistory::Event*> stored;
};

// The engine context with a settings document of its own folder and the fakes above.
class TestContext : public Softphone::Context
{
public:
    TestContext(const std::filesystem::path& folder, Siphone::Shared* phones, qor::network::communicator2* network,
                qor::shared_ptr<qor::network::sip::layer::abstract_transport> transport = {})
        : Softphone::Context(qor::stable_string::intern("test.app")), mFolder(folder)
    {
        mSipTransport = std::move(transport);
        callRepository = new FakeCallRepository;
        mCallRepository = qor::auto_ptr<Call::Repository>(callRepository);
        fileTransfers = new FakeFileTransferRepository;
        mFileTransferRepository = qor::auto_ptr<FileTransfer::Repository>(fileTransfers);
        history = new FakeEventHistory;
        mEventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(history);
        messaging = new FakeMessagingFactory;
        mMessagingFactory = qor::auto_ptr<Softphone::Messaging::TransportFactory>(messaging);
        mPhoneEnvironment = phones;
        mCommunicator = network;
        setApplicationNames(qor::string("Test"), qor::string("Test"), qor::string("1.0"));
    }

    bool createSettings() override
    {
        if (!mSettings)
            mSettings = qor::auto_ptr<PreferenceKeys::Settings>(
                new PreferenceKeys::Settings(PreferenceKeys::test::pathOf(mFolder), getApplicationId()));
        return Softphone::Context::createSettings();
    }

    // The network as the test sets it.
    Softphone::Network::Type getNetworkType() override { return networkType; }
    int32_t getNetworkReachability(const Account*) override { return reachability; }
    qor::string getCurrentWifiSsid() override { return qor::string(test::ref(ssid)); }
    bool canApplyProvisioning() override { return appliesProvisioning; }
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

    Softphone::Network::Type networkType = Softphone::Network::Type::WiFi;
    int32_t reachability = 2;
    std::string ssid;
    bool appliesProvisioning = true;
    qor::network::interface_snapshot interfaces;
    Softphone::PermissionManager* permissions = nullptr;
    Softphone::PushToken::TokenSet tokens;
    FakeCallRepository* callRepository;
    FakeFileTransferRepository* fileTransfers;
    FakeEventHistory* history;
    FakeMessagingFactory* messaging;

private:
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
struct EngineUserData
{
    explicit EngineUserData(const qor::test::temp_folder& folder)
    {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(folder.root()));
    }
    EngineUserData(const EngineUserData&) = delete;
    EngineUserData& operator=(const EngineUserData&) = delete;
    ~EngineUserData() { Softphone::Folders::overrideUserData({}); }
};

// One engine per test: the SIP environment (manual clock, test dispatcher and recording transport) first, the
// context over it, then what the agents are given.
struct Engine
{
    Engine()
        : sip(Sip::Test::Agent::EnvironmentOnly()),
          phones(&sip.communicator, sip.dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(siphone_test::Phone::audio()),
                 qor::auto_ptr<Rtp::Private::VideoIo>(),
                 qor::auto_ptr<Rtp::Private::NetworkFactory>(siphone_test::Phone::networks())),
          context(folder.root(), &phones, &sip.communicator, sip.transport)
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
    RegisteredEntry(Registry& registry, typename Registry::Entry entry) : mRegistry(registry), mEntry(entry)
    {
        mRegistry.add(mEntry);
    }
    RegisteredEntry(const RegisteredEntry&) = delete;
    RegisteredEntry& operator=(const RegisteredEntry&) = delete;
    ~RegisteredEntry() { mRegistry.remove(mEntry); }

private:
    Registry& mRegistry;
    const typename Registry::Entry mEntry;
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
            entries.push_back("composing " + text(info.peer));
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
