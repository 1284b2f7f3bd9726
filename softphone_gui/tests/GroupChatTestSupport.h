// The new-chat screens' tests: a real history under the scripted SDK, with further accounts whose agents have a
// scripted group-management transport and the engine's generic outgoing transport, as each row sets them.
#pragma once

#include "Call_TestHandler.h"
#include "ConversationsTestSupport.h"
#include "Messaging_TestGroups.h"

#include "Messaging/Messaging_Generic_Outgoing.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"

#include "Conversations/GroupChatModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace groupchat_test
{
namespace EventHistory = Softphone::EventHistory;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// A group-management transport whose readiness and error text the test sets; it keeps each creation's request and
// completion for the test to end. Main thread; owned by its agent.
class ScriptedGroups final : public Softphone::Messaging::test::RefusingGroups<>
{
public:
    Softphone::Messaging::TransportKind kind() const override { return "scriptedgroups"; }
    bool isWorkInProgress() const override { return false; }
    bool isGroupCreationAvailable() const override { return available; }
    qor::string getLastError() const override { return lastError; }
    uint32_t createGroupChat(Groups::GroupChatMetadata metadata, CreationCompletion completion) override
    {
        created.push_back(std::move(metadata));
        completions.push_back(std::move(completion));
        return uint32_t(created.size());
    }
    // Ends the oldest pending creation.
    void finish(bool success, const char* text)
    {
        CreationCompletion completion = std::move(completions.front());
        completions.erase(completions.begin());
        completion(*this, success, qor::string(text));
    }

    bool available = true;
    qor::string lastError;
    std::vector<Groups::GroupChatMetadata> created;
    std::vector<CreationCompletion> completions;
};

// An account's agent with the transports the test gives it (none at first). Main thread; owned by the fixture.
class ChatAgent final : public Call::test::CallingAgent
{
public:
    ChatAgent(Registrator::test::Engine& engine, const Registrator::Account& account)
        : CallingAgent(engine, account), mAccount(account)
    {
    }
    Groups::Interface* getGroupManagementTransport() override { return groupTransport.get(); }
    Softphone::Messaging::OutgoingTransport::Base* getOutgoingMessagingTransport() override { return outgoing.get(); }

    ScriptedGroups& useGroups(bool available)
    {
        auto* groups = new ScriptedGroups;
        groups->available = available;
        groupTransport.reset(groups);
        return *groups;
    }
    // The engine's generic transport over the account's values.
    void useGeneric(EventHistory::Storage* storage)
    {
        outgoing = std::make_unique<Softphone::Messaging::OutgoingTransport::Generic>(storage, mAccount);
    }

    const Registrator::Account& account() const { return mAccount; }

    std::unique_ptr<Groups::Interface> groupTransport;
    std::unique_ptr<Softphone::Messaging::OutgoingTransport::Base> outgoing;

private:
    Registrator::Account mAccount;
};

// The history of `conversations_test::History` (account a1 active, without messaging transports), the selection
// empty at the start and at the end, and the GUI layers' keys that this engine's catalogue lacks.
class GroupChatWorld
{
public:
    GroupChatWorld()
    {
        tabOrder = std::make_unique<PreferenceKeys::Key<qor::string>>(history.sdk.engine.settings(), "tabOrder",
                                                                      qor::string());
        resetOnAccountsLost =
            std::make_unique<PreferenceKeys::Key<bool>>(history.sdk.engine.settings(), "resetOnAccountsLost", false);
        GroupChatModel::instance()->clear();
    }
    GroupChatWorld(const GroupChatWorld&) = delete;
    GroupChatWorld& operator=(const GroupChatWorld&) = delete;
    ~GroupChatWorld()
    {
        GroupChatModel::instance()->clear();
        std::vector<Registrator::AgentBase*>& found = history.sdk.agents.found;
        for (const std::unique_ptr<ChatAgent>& agent : agents)
            found.erase(std::remove(found.begin(), found.end(), agent.get()), found.end());
    }

    // A further enabled account with the values, its agent found by the agents; active when asked.
    ChatAgent& addAccount(const std::string& id, const Registrator::test::Values& values = {}, bool active = false)
    {
        Softphone::test::SdkEngine& sdk = history.sdk;
        agents.push_back(std::make_unique<ChatAgent>(sdk.engine, sdk.engine.account(id, values)));
        sdk.agents.found.push_back(agents.back().get());
        if (active)
            sdk.engine.settings().setActiveAccount(Registrator::test::ref(id));
        return *agents.back();
    }
    EventHistory::Storage* storage() { return history.sdk.engine.context.getEventHistoryStorage(); }

    // A party of the address and name, as a row hands it to the selection.
    static EventHistory::StreamParty party(const char* uri, const char* name = "")
    {
        EventHistory::StreamParty made;
        made.genericUri = uri;
        made.displayName = name;
        return made;
    }

    // They outlive the settings, which point at them.
    std::unique_ptr<PreferenceKeys::Key<qor::string>> tabOrder;
    std::unique_ptr<PreferenceKeys::Key<bool>> resetOnAccountsLost;
    conversations_test::History history;
    std::vector<std::unique_ptr<ChatAgent>> agents;
};

// The generic URIs of the parties, in order.
inline std::vector<std::string> uris(const qor::array<EventHistory::StreamParty>& parties)
{
    std::vector<std::string> out;
    for (const EventHistory::StreamParty& party : parties)
        out.emplace_back(party.genericUri.c_str());
    return out;
}
} // namespace groupchat_test
