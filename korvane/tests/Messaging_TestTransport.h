// An outgoing transport whose requests the test answers, over the base's queue and recipient batches, an incoming
// transport that journals the hooks of later layers, an agents collection whose answers the test sets, and a history
// that records the deletions asked of it.
#pragma once

#include "EventHistory_TestStorage.h"
#include "Messaging_TestGroups.h"

#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Outgoing.h"
#include "core/qor_array_map.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace Softphone::Messaging::test
{
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// An account's number rewriting that turns "+1" into "001", so that a gateway's two rewriting steps show.
inline const std::string plusOneRewriting =
    "<rewriting><rule><conditions><condition type=\"startsWith\" param=\"+1\"/></conditions>"
    "<actions><action type=\"replace\" param=\"001\"/></actions></rule></rewriting>";

// The pieces joined by single spaces.
inline std::string words(std::initializer_list<std::string> pieces)
{
    std::string out;
    for (const std::string& piece : pieces) {
        if (!out.empty())
            out.append(1, ' ');
        out.append(piece);
    }
    return out;
}

// A history that records the deletions asked of it.
class DeletingStorage final : public EventHistory::test::TestStorage
{
public:
    bool deleteMatchingEvents(const EventHistory::EventFilter& filter) override
    {
        deletions.push_back(filter);
        return true;
    }
    std::vector<EventHistory::EventFilter> deletions;
};

// Smart contacts from a number-to-address table, on while `permitted`.
class TableSmartContacts final : public Contacts::SmartContactsInterface
{
public:
    const qor::json::dict* findSmartContact(const qor::dialable_address& address) const override
    {
        const auto* found = entries.find_entry(address.text());
        return found ? &found->value : nullptr;
    }
    qor::dialable_address numberForAddress(const qor::dialable_address&) const override { return {}; }
    bool isPermitted() const override { return permitted; }
    const Contacts::MatchedContacts& matchedContacts() const override { return mNone; }
    void refreshSmartContacts() override {}

    // The contact of a number with "uri" the address.
    void add(const char* number, const char* uri)
    {
        qor::json::dict contact;
        contact.set(qor::array_const_ref<char>("uri"), qor::json::value(qor::string(uri)));
        entries.set(qor::string(number), std::move(contact));
    }

    qor::array_map<qor::string, qor::json::dict> entries;
    bool permitted = true;

private:
    Contacts::MatchedContacts mNone;
};

// The agents collection as the transports see it: the accounts with agents, the active account's permission, the
// accounts whose balance refresh was asked for, in order; every agent's account and media upload are the same.
class TestHost final : public TransportHost
{
public:
    bool hasAgent(qor::array_const_ref<char> accountId) const override
    {
        for (const std::string& id : agents)
            if (id == text(accountId))
                return true;
        return false;
    }
    bool mayActiveAccountCommunicate() override { return communicationAllowed; }
    void refreshBalance(qor::array_const_ref<char> accountId) override { refreshes.push_back(text(accountId)); }
    Contacts::SmartContactsInterface* activeSmartContacts() override { return withSmartContacts ? &smart : nullptr; }
    GroupManagementTransport::Interface* groupManagementTransport(qor::array_const_ref<char>) override
    {
        return groups;
    }
    OutgoingTransport::Base* outgoingTransport(qor::array_const_ref<char> accountId) override
    {
        return hasAgent(accountId) ? outgoing : nullptr;
    }
    PushToken::TokenSet pushTokens() const override { return tokens; }
    const Registrator::Account* findAccount(qor::array_const_ref<char> accountId) const override
    {
        return account && hasAgent(accountId) ? account : nullptr;
    }
    MediaUpload::Agent* getMediaUploadAgent(qor::array_const_ref<char> accountId) const override
    {
        return hasAgent(accountId) ? upload : nullptr;
    }

    std::vector<std::string> agents;
    bool communicationAllowed = true;
    std::vector<std::string> refreshes;
    TableSmartContacts smart;
    bool withSmartContacts = false;
    GroupManagementTransport::Interface* groups = nullptr;
    // The outgoing transport of every agent of `agents`.
    OutgoingTransport::Base* outgoing = nullptr;
    PushToken::TokenSet tokens;
    // What the agents of `agents` answer.
    const Registrator::Account* account = nullptr;
    MediaUpload::Agent* upload = nullptr;
};

// A group-management transport that does nothing.
class TestGroups final : public RefusingGroups<>
{
public:
    TransportKind kind() const override { return "test"; }
    bool isWorkInProgress() const override { return false; }
};

// The incoming base with nothing to fetch. Journals "stream <JSON> <default stream id>" for every group-stream update
// handed on and "preview <content type> <Base64>" for every attachment preview. Main thread only.
class TestIncoming final : public IncomingTransport::Base
{
public:
    explicit TestIncoming(EventHistory::Storage* storage, TransportHost* host = nullptr) : Base(storage)
    {
        setHost(host);
    }

    TransportKind kind() const override { return "test"; }
    qor::auto_ptr<CancelableHandle> fetch(FetchCompletion) override { return {}; }
    void handleIncomingMessage(const MessagePointer&) override {}

    std::vector<std::string> journal;

protected:
    bool applyStreamInfo(GroupManagementTransport::Interface&, const qor::json::value& info, qor::array_const_ref<char>,
                         qor::array_const_ref<char> defaultStreamId, const MessagePointer&) override
    {
        journal.push_back(words({"stream", text(qor::json::writer(info, {}).text()), text(defaultStreamId)}));
        return true;
    }
    void storeAttachmentPreview(EventHistory::Event::Attachment&,
                                const qor::optional<qor::mime::content_type>& contentType,
                                qor::array_const_ref<char> base64) override
    {
        qor::string type;
        if (contentType)
            contentType->format(type);
        journal.push_back(words({"preview", text(type), text(base64)}));
    }
};

// Sends one message at a time in batches of `batchSize` recipients; each batch waits for `answer`, and a message
// that arrives while one is under way waits in the queue. Journals "start <stream key>", "batch <addresses>",
// "finished <stream key> <succeeded>" and "composing <key> <active> <changed>". Main thread only.
class TestTransport : public OutgoingTransport::Base
{
public:
    explicit TestTransport(EventHistory::Storage* storage, TransportHost* host = nullptr) : Base(storage)
    {
        setHost(host);
        mMessageFinishedCallback = [this](Base*, MessagePointer message, bool succeeded) {
            journal.push_back(words({"finished", text(message->streamKey), std::to_string(succeeded)}));
        };
    }

    TransportKind kind() const override { return "test"; }
    qor::string getLastError() const override { return {}; }
    uint32_t maxRecipientCount() const override { return batchSize; }
    bool isMultipartyEnabled() const override { return multiparty; }

    bool sendMessage(MessagePointer message) override
    {
        if (!message)
            return false;
        if (isBusy()) {
            queueMessage(std::move(message));
            return true;
        }
        if (refused.count(text(message->streamKey)) != 0) {
            journal.push_back(words({"refused", text(message->streamKey)}));
            if (refusalFails)
                failRefused(message);
            return false;
        }
        journal.push_back(words({"start", text(message->streamKey)}));
        message->setMessageResult(EventHistory::MessageResult::sending);
        mCurrentMessage = std::move(message);
        nextBatch();
        return true;
    }

    // The batch under way reached its recipients, or none of them; the next batch or message follows.
    void answer(bool reached)
    {
        if (reached)
            markPendingRecipientsSent();
        else
            markPendingRecipientsFailed();
        nextBatch();
    }

    using Base::checkCommunicationAllowed;
    using Base::completeDisplayNotificationInfo;
    using Base::markPendingRecipientsFailed;
    using Base::markPendingRecipientsSent;

    // Puts a message in place as the one under way, without a batch.
    void setCurrent(MessagePointer message) { mCurrentMessage = std::move(message); }
    // While `finishes` is false, finishing answers false and keeps the message, as a transport that cannot end it.
    bool finishCurrentMessage() override { return finishes && Base::finishCurrentMessage(); }

    std::vector<std::string> journal;
    std::vector<std::string> bodies;
    uint32_t batchSize = 1;
    bool multiparty = false;
    // The stream keys of the messages that sendMessage refuses; with `refusalFails` it also fails and saves them, as
    // the transports do.
    std::set<std::string> refused;
    bool refusalFails = false;
    bool finishes = true;
    // What every typing indication and notification body answers.
    bool composingGoes = true;
    bool bodiesGo = true;

protected:
    bool sendComposing(OutboundComposingInfo& info) override
    {
        journal.push_back(
            words({"composing", text(info.getKey()), std::to_string(info.active), std::to_string(info.changed)}));
        return composingGoes;
    }
    bool sendNotificationBody(MessagePointer, DeliveryNotificationType type, const qor::string& body) override
    {
        bodies.push_back(words({std::to_string(int(type)), text(body)}));
        return bodiesGo;
    }

private:
    void nextBatch()
    {
        collectRecipients(maxRecipientCount());
        if (mPendingRecipients.empty()) {
            finishCurrentMessage();
            sendNextQueuedMessage();
            return;
        }
        std::string batch = "batch";
        for (const PendingRecipient& recipient : mPendingRecipients)
            batch = words({batch, text(recipient.address)});
        journal.push_back(batch);
    }
};
} // namespace Softphone::Messaging::test
