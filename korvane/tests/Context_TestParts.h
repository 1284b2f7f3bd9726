// What an engine context is made from in the tests: fakes of the call and file-transfer repositories, the
// messaging factory and the event-history storage, and for tests that place no call the communicator and phone
// environment they borrow.
#pragma once

#include "Call_TestCalls.h"
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGroups.h"
#include "Registrator_TestAccount.h"
#include "Siphone_TestPhone.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Storage.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Transports.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "siphone/Siphone_Shared.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include "qor_test_dispatcher.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Registrator::test
{
// Keeps every transfer it reads, unless told to refuse them, without asking the engine's admission or answering.
struct FakeFileTransferRepository : FileTransfer::Repository
{
    FileTransfer::Base* takeIncoming(Softphone::Engine& engine, qor::array_const_ref<char> agentId) override
    {
        waiting.push_back(text(agentId));
        qor::auto_ptr<FileTransfer::Base> transfer =
            source ? source->readIncomingFileTransfer(agentId) : engine.takeIncomingFileTransfer(agentId);
        if (!transfer || !accepts)
            return nullptr;
        kept.emplace_back(transfer.release());
        return kept.back().get();
    }

    std::vector<std::string> waiting;
    std::vector<std::unique_ptr<FileTransfer::Base>> kept;
    bool accepts = true;
    // The agents read instead of the engine's, for a test whose agents are not the context's.
    Registrator::Agents* source = nullptr;
};

// What the fake transports and media agents did, in order, as "<name> <step>".
using Journal = std::vector<std::string>;

// A transfer handle journalling its drop as "<name> handle dropped".
template <typename Handle = Softphone::Messaging::CancelableHandle>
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
    void setAccount(const Account&) override { journal.push_back(name + " updated"); }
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
        return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(new JournalledHandle<>(journal, name));
    }
    void handleIncomingMessage(
        const Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>& event) override
    {
        journal.push_back(name + " message");
        if (rejectCode.empty())
            return;
        using Softphone::EventHistory::Attribute;
        event->attributes.set(qor::array_const_ref<char>("rejectCode"),
                              Attribute{0, qor::string(test::ref(rejectCode))});
        event->attributes.set(qor::array_const_ref<char>("rejectPhrase"), Attribute{0, qor::string("Refused")});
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
    bool sendMessage(Event event) override
    {
        if (accepts)
            return true;
        if (refusalResult >= 0)
            event->setMessageResult(Softphone::EventHistory::MessageResult(refusalResult));
        return false;
    }
    qor::string getLastError() const override { return {}; }
    bool sendNotificationBody(Event, Softphone::EventHistory::MessageEvent::DeliveryNotificationType type,
                              const qor::string& body) override
    {
        journal.push_back(name + " notification " + std::to_string(int(type)) + " " + text(body));
        return true;
    }
    // Reports a sent message, as the transport does after each send.
    void reportSent(Event event)
    {
        AgentBase::raise(mMessageFinishedCallback, this, event,
                         event->getMessageResult() != Softphone::EventHistory::MessageResult::failed);
    }

    bool accepts = true;
    int32_t refusalResult = -1;
};

using FakeGroupTransport = FakeTransport<Softphone::Messaging::test::RefusingGroups<>>;

// Makes transports of the kinds set here; a null kind makes none. With a delegate every question goes to it.
class FakeMessagingFactory : public Softphone::Messaging::TransportFactory
{
public:
    static constexpr const char* sip = "sip";
    static constexpr const char* http = "http";

    using TransportKind = Softphone::Messaging::TransportKind;
    using Choice = Softphone::Messaging::TransportChoice;

    TransportKind outgoingKind(const Choice& choice) const override
    {
        return delegate ? delegate->outgoingKind(choice) : outgoing;
    }
    TransportKind incomingKind(const Choice& choice) const override
    {
        if (delegate)
            return delegate->incomingKind(choice);
        return withoutIncoming.count(text(choice.account.id)) ? nullptr : incoming;
    }
    TransportKind groupManagementKind(const Choice& choice) const override
    {
        return delegate ? delegate->groupManagementKind(choice) : group;
    }
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice& choice,
                                                                                AgentBase& agent) override
    {
        if (delegate)
            return delegate->createIncoming(choice, agent);
        if (!incomingKind(choice))
            return {};
        lastIncoming = new FakeIncomingTransport(journal, std::string("incoming ") + incoming, incoming);
        journal.push_back(lastIncoming->name + " created");
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(lastIncoming);
    }
    qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base> createOutgoing(const Choice& choice,
                                                                                AgentBase& agent) override
    {
        if (delegate)
            return delegate->createOutgoing(choice, agent);
        if (!outgoing)
            return {};
        lastOutgoing = new FakeOutgoingTransport(journal, std::string("outgoing ") + outgoing, outgoing);
        journal.push_back(lastOutgoing->name + " created");
        return qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base>(lastOutgoing);
    }
    qor::auto_ptr<Softphone::Messaging::GroupManagementTransport::Interface>
    createGroupManagement(const Choice& choice, AgentBase& agent) override
    {
        if (delegate)
            return delegate->createGroupManagement(choice, agent);
        if (!group)
            return {};
        lastGroup = new FakeGroupTransport(journal, std::string("group ") + group, group);
        journal.push_back(lastGroup->name + " created");
        return qor::auto_ptr<Softphone::Messaging::GroupManagementTransport::Interface>(lastGroup);
    }

    // The test's real factory, which outlives its use here; null leaves the kinds above.
    Softphone::Messaging::TransportFactory* delegate = nullptr;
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

// The recording storage of the engine's parts, with fresh message events for the tests.
class FakeEventHistory : public Softphone::EventHistory::test::TestStorage
{
public:
    using MessagePointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>;

    static MessagePointer message()
    {
        return MessagePointer(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message));
    }
};

// The parts of fresh fakes, over the phone environment and the communicator they borrow.
inline Softphone::Context::Parts fakeParts(Siphone::Shared* phones, qor::network::communicator2* network,
                                           qor::shared_ptr<qor::network::sip::layer::abstract_transport> transport = {})
{
    Softphone::Context::Parts parts;
    parts.callRepository = qor::auto_ptr<Call::Repository>(new Call::test::TestRepository);
    parts.fileTransferRepository = qor::auto_ptr<FileTransfer::Repository>(new FakeFileTransferRepository);
    parts.eventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(new FakeEventHistory);
    parts.messagingFactory = qor::auto_ptr<Softphone::Messaging::TransportFactory>(new FakeMessagingFactory);
    parts.phoneEnvironment = phones;
    parts.communicator = network;
    parts.sipTransport = std::move(transport);
    return parts;
}

// What a context borrows in a test that places no call: a communicator on a test dispatcher, and phones over the
// fake media of the phone tests.
struct EngineGround
{
    Softphone::Context::Parts parts() { return fakeParts(&phones, &communicator); }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                             dispatcher};
    Siphone::Shared phones{&communicator, dispatcher, siphone_test::Phone::platform()};
};
} // namespace Registrator::test
