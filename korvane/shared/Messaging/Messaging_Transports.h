// The messaging transports of an agent and the factory that picks and makes them for its account.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_Log.h"
#include "PushToken/PushToken_TokenSet.h"
#include "core/qor_array.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_dialable_address.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;
struct Account;
} // namespace Registrator

namespace Softphone::EventHistory
{
class Storage;
}
namespace Softphone::Contacts
{
class SmartContactsInterface;
}
namespace Softphone::Messaging::GroupManagementTransport
{
class Interface;
}
namespace Softphone::Messaging::MediaUpload
{
class Agent;
}
namespace Softphone::Messaging::OutgoingTransport
{
class Base;
}
namespace Softphone::Messaging
{
class ActivationAgentContextFree;
}

namespace Softphone::Messaging
{
// A transport kind is a constant of the factory, compared by address; null names none.
using TransportKind = const char*;

// The kinds of the transports that the choice of an account's transports names and whose classes live outside
// this area; each class returns its own.
namespace TransportKinds
{
inline constexpr char simple[] = "simple";
inline constexpr char betamax[] = "betamax";
inline constexpr char pennytel[] = "pennytel";
inline constexpr char sipme[] = "sipme";
} // namespace TransportKinds

// A typing state in a conversation: what the remote parties' and the user's own states share. A value that owns
// its count on the stream; main thread only, as the stream's count is.
struct ComposingInfo
{
    EventHistory::StreamPointer stream;
    // What is being composed, when told.
    qor::optional<qor::mime::content_type> contentType;
    // The account whose transport received or sends the state.
    qor::string accountId;
    // The party is typing.
    bool active = false;
};

// A remote party's typing state in a conversation. A value, kept by its incoming transport and handed to the
// listeners; main thread only.
struct InboundComposingInfo : ComposingInfo
{
    InboundComposingInfo() noexcept { active = true; }
    // The record of the stream's first party whose transport URI classifies to the address (same kind, same
    // bytes), copied; an empty party when none does. Active, with no account. The argument's count is released
    // before the record is returned, so a modified stream is written by then; a failure to copy lets the count go
    // as well.
    InboundComposingInfo(EventHistory::StreamPointer stream, const qor::dialable_address& address);

    // The stream key, "/" and the party's transport URI as classified; empty without a stream.
    qor::string getKey() const;

    EventHistory::StreamParty party;
};

// A request of a transport under way. Dropping the handle gives the request up; its completion is then never called.
// Runs on the engine's loop thread; its caller owns it.
class CancelableHandle
{
public:
    virtual ~CancelableHandle();

    // Asks a handle that shares a request with others to end the request itself when it is dropped.
    void markForCancel() noexcept { mCancel = true; }
    bool isMarkedForCancel() const noexcept { return mCancel; }

private:
    bool mCancel = false;
};

// What the transports ask of the agents collection; each answer without an agents collection is this default.
// Asked on the engine's loop thread; the agents collection implements it.
class TransportHost
{
public:
    virtual ~TransportHost();

    // Whether an agent serves the account.
    virtual bool hasAgent(qor::array_const_ref<char> accountId) const;
    // False only when the settings' active account has an agent with an account that may not communicate now.
    virtual bool mayActiveAccountCommunicate();
    // Refreshes at once the balance that the account's agent shows.
    virtual void refreshBalance(qor::array_const_ref<char> accountId);
    // The smart contacts of the active account's agent; null when it keeps none.
    virtual Contacts::SmartContactsInterface* activeSmartContacts();
    // The group-management transport of the account's agent, made on first use; null when it has none.
    virtual GroupManagementTransport::Interface* groupManagementTransport(qor::array_const_ref<char> accountId);
    // The outgoing transport of the account's agent, made on first use; null when it has none.
    virtual OutgoingTransport::Base* outgoingTransport(qor::array_const_ref<char> accountId);
    // This device's push tokens, as the engine context has them; none without an engine.
    virtual PushToken::TokenSet pushTokens() const;
    // The account of the agent of that id; null when none serves it.
    virtual const Registrator::Account* findAccount(qor::array_const_ref<char> accountId) const;
    // The media upload facility of the account's agent; null when it has none.
    virtual MediaUpload::Agent* getMediaUploadAgent(qor::array_const_ref<char> accountId) const;
};

// What every transport has: the account id and logger that `setAccount` keeps, and the agents collection it asks.
// Runs on the engine's loop thread; the account's agent owns its transports, made by the factory.
class Transport
{
public:
    // The logger's name for every line.
    explicit Transport(qor::array_const_ref<char> logName);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport();

    virtual TransportKind kind() const = 0;
    // The account's id, and logging on when "genericSmsSendLogging", "genericSmsFetchLogging" or
    // "genericSmsLogging" is not empty. Transports that read more of the account run this first.
    virtual void setAccount(const Registrator::Account& account);
    virtual bool isWorkInProgress() const = 0;

    // Set by the agent right after it made the transport; null leaves every answer at its default.
    void setHost(TransportHost* host) noexcept { mHost = host; }
    const qor::string& accountId() const noexcept { return mAccountId; }
    const TransportLog& log() const noexcept { return mLog; }

protected:
    // Never null: the defaults stand in for a missing agents collection.
    TransportHost& host() const noexcept;

    qor::string mAccountId;
    TransportLog mLog;

private:
    TransportHost* mHost = nullptr;
};

namespace IncomingTransport
{
class Base;
}

namespace GroupManagementTransport
{
// What a group's creation or update sets. A value.
struct GroupChatProperties
{
    qor::string name;
    qor::string description;
    // The avatar image; no file when the path is empty.
    struct Avatar
    {
        qor::string checksum;
        qor::mime::content_type contentType;
        qor::filesystem2::path path;
    } avatar;
    // Absent when not given.
    qor::optional<bool> propsEditableByAdminsOnly;
    // The names of the properties an update changes.
    qor::array<qor::string> propsToUpdate;
};

// A new group: its members, in order, and its properties. A value, taken over by the creation.
struct GroupChatMetadata
{
    qor::array<EventHistory::StreamParty> members;
    GroupChatProperties properties;
};

// The transport that manages an account's group conversations. Runs on the engine's loop thread; the account's agent
// owns it.
class Interface : public Transport
{
public:
    // The end of a group operation: the transport and whether it succeeded.
    using Completion = qor::callback<void(Interface&, bool)>;
    // The end of a creation, with the new group stream's id.
    using CreationCompletion = qor::callback<void(Interface&, bool, const qor::string&)>;

    Interface() : Transport("GroupManagement") {}

    virtual bool isGroupCreationAvailable() const = 0;
    virtual qor::string getLastError() const = 0;
    // Each operation answers its request's id, 0 when it did not start.
    virtual uint32_t createGroupChat(GroupChatMetadata metadata, CreationCompletion completion) = 0;
    virtual uint32_t updateGroupChat(const EventHistory::StreamPointer& stream, const GroupChatProperties& properties,
                                     Completion completion) = 0;
    virtual uint32_t addMembers(const EventHistory::StreamPointer& stream,
                                const qor::array<EventHistory::StreamParty>& parties, Completion completion) = 0;
    // The parties at the indexes of the stream's party list.
    virtual uint32_t removeMembers(const EventHistory::StreamPointer& stream, const qor::array_set<int32_t>& indexes,
                                   Completion completion) = 0;
    virtual uint32_t updateMembers(const EventHistory::StreamPointer& stream,
                                   const qor::array<EventHistory::StreamParty>& parties, Completion completion) = 0;
    virtual bool cancelRequest(uint32_t id) = 0;
    virtual bool isBusy() const = 0;
};
} // namespace GroupManagementTransport

// What the choice of an agent's transports reads: its account and type text ("regular" for a SIP agent), and of its
// engine the messaging activation agent (null when it has none) and the history every transport made gets. A view
// made by the agent for one question; what it points to outlives it.
struct TransportChoice
{
    const Registrator::Account& account;
    qor::array_const_ref<char> agentType;
    const ActivationAgentContextFree* activation;
    EventHistory::Storage* storage;
};

// Picks and makes the transports an account calls for. Each kind query tells which transport the agent's account calls
// for now. Runs on the engine's loop thread; the engine context owns it, from its parts.
class TransportFactory
{
public:
    virtual ~TransportFactory();

    virtual TransportKind outgoingKind(const TransportChoice& choice) const = 0;
    virtual TransportKind incomingKind(const TransportChoice& choice) const = 0;
    virtual TransportKind groupManagementKind(const TransportChoice& choice) const = 0;
    // Null when the account calls for none; the agent is the one the choice describes.
    virtual qor::auto_ptr<IncomingTransport::Base> createIncoming(const TransportChoice& choice,
                                                                  Registrator::AgentBase& agent) = 0;
    virtual qor::auto_ptr<OutgoingTransport::Base> createOutgoing(const TransportChoice& choice,
                                                                  Registrator::AgentBase& agent) = 0;
    virtual qor::auto_ptr<GroupManagementTransport::Interface> createGroupManagement(const TransportChoice& choice,
                                                                                     Registrator::AgentBase& agent) = 0;
};
} // namespace Softphone::Messaging
