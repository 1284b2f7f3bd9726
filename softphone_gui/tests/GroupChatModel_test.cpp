// The group chat selection: one member per dialable address, in order, with its signals; and what the accounts allow
// a chat of several parties, over agents with scripted group and the engine's generic outgoing transports.
#include "GroupChatTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

namespace
{
using groupchat_test::ChatAgent;
using groupchat_test::GroupChatWorld;
using groupchat_test::uris;

// The world is declared first, so it is set up before the selection is asked for. The selection is
// a shared instance that the fixture doesn't own.
class GroupChatModelTest : public ::testing::Test
{
protected:
    GroupChatWorld world;
    GroupChatModel* selection = GroupChatModel::instance();
};

// The steps build on each other: each starts from the selection the one before it left, so they
// can't be reordered or run singly.
TEST_F(GroupChatModelTest, OneMemberForEachDialableAddressInTheOrderAdded)
{
    QSignalSpy updated(selection, &GroupChatModel::groupChatMemebersUpdated);
    QSignalSpy cleared(selection, &GroupChatModel::groupChatMemebersCleared);
    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> members;
        // Signals since the start of the test, not those of this step alone.
        int updates;
        int clears;
    };
    // "+1 (201) 555-0100" and "+12015550100" dial the same number, so the second one adds nothing,
    // sends no signal and leaves the first spelling in place. Removing works by the same
    // comparison. Clearing sends its own signal and no update, even when the selection is already
    // empty.
    const std::vector<Step> steps = {
        {"a number", [&] { selection->addMember(GroupChatWorld::party("+12015550100")); }, {"+12015550100"}, 1, 0},
        {"the same number written otherwise",
         [&] { selection->addMember(GroupChatWorld::party("+1 (201) 555-0100")); },
         {"+12015550100"},
         1,
         0},
        {"an address",
         [&] { selection->addMember(GroupChatWorld::party("sip:bob@example.com")); },
         {"+12015550100", "sip:bob@example.com"},
         2,
         0},
        {"a third",
         [&] { selection->addMember(GroupChatWorld::party("sip:carol@example.com")); },
         {"+12015550100", "sip:bob@example.com", "sip:carol@example.com"},
         3,
         0},
        {"removing a non-member",
         [&] { selection->removeMember(GroupChatWorld::party("sip:dave@example.com")); },
         {"+12015550100", "sip:bob@example.com", "sip:carol@example.com"},
         3,
         0},
        {"removing the middle one",
         [&] { selection->removeMember(GroupChatWorld::party("sip:bob@example.com")); },
         {"+12015550100", "sip:carol@example.com"},
         4,
         0},
        {"removing by the number's other form",
         [&] { selection->removeMember(GroupChatWorld::party("+1-201-555-0100")); },
         {"sip:carol@example.com"},
         5,
         0},
        {"clearing", [&] { selection->clear(); }, {}, 5, 1},
        {"clearing the empty selection", [&] { selection->clear(); }, {}, 5, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(uris(selection->members()), step.members);
        EXPECT_EQ(selection->count(), int32_t(step.members.size()));
        // A total that stays the same, as 3 does when a non-member is removed, proves that the
        // step was silent.
        EXPECT_EQ(updated.count(), step.updates);
        EXPECT_EQ(cleared.count(), step.clears);
    }
}

TEST_F(GroupChatModelTest, ReceiversSeeTheNewSelectionDuringTheSignal)
{
    std::vector<int> seen;
    QObject::connect(selection, &GroupChatModel::groupChatMemebersUpdated, selection,
                     [&] { seen.push_back(selection->count()); });
    // The count is negated to tell this signal from the other. Sent before the members were gone,
    // it would record -2; the expected 0 shows an already empty selection.
    QObject::connect(selection, &GroupChatModel::groupChatMemebersCleared, selection,
                     [&] { seen.push_back(-selection->count()); });
    selection->addMember(GroupChatWorld::party("sip:bob@example.com", "Bob"));
    selection->addMember(GroupChatWorld::party("sip:carol@example.com", "Carol"));
    // The party asked for has no display name, so it is found by its address.
    EXPECT_EQ(selection->indexOf(GroupChatWorld::party("sip:carol@example.com")), 1);
    EXPECT_EQ(std::string(selection->memberAt(0).displayName.c_str()), "Bob") << "a copy of the party as added";
    selection->clear();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
    // The receivers above write to the local vector and hang on the shared selection, so they must
    // be removed before the vector goes out of scope.
    selection->disconnect(selection);
}

// Each row makes its own engine.
TEST(GroupChatCapabilities, TheAccountsDecideBetweenGroupAndMultipartyChatsAndTheirMaximum)
{
    struct Row
    {
        const char* name;
        // Adds the row's accounts to a world that already has a1, which has no group transport.
        std::function<void(GroupChatWorld&)> accounts;
        bool group;
        bool multiparty;
        int32_t maximum;
    };
    // Group chat is decided by the first listed account that has a group transport, ready or not.
    // Multi-party is decided by the active account's settings, which is why those rows pass true
    // to addAccount. The maximum is 0 when neither is offered, and 64 unless a valid limit is set.
    const std::vector<Row> rows = {
        {"no transports at all", [](GroupChatWorld&) {}, false, false, 0},
        {"the first account without a group transport, the second's ready",
         [](GroupChatWorld& w) { w.addAccount("a2").useGroups(true); }, true, false, 64},
        {"the first group transport decides, though a later one is ready",
         [](GroupChatWorld& w) {
             // The test engine lists each new account first: a3, a2, a1.
             w.addAccount("a2").useGroups(true);
             // Added last and therefore listed first: a3's transport, which isn't ready, is met
             // before a2's, which is.
             w.addAccount("a3").useGroups(false);
         },
         false, false, 0},
        {"no group chat, the active account's transport sends to one",
         [](GroupChatWorld& w) {
             // A group transport that isn't ready rules out group chat here, leaving the answer to
             // a3's generic transport, whose settings don't enable several recipients.
             w.addAccount("a2").useGroups(false);
             w.addAccount("a3", {}, true).useGeneric(w.storage());
         },
         false, false, 0},
        {"multi-party with a limit of ten",
         [](GroupChatWorld& w) {
             w.addAccount("a2", {{"genericSmsMultipartyEnabled", "1"}, {"genericSmsMaxRecipientCount", "10"}}, true)
                 .useGeneric(w.storage());
         },
         false, true, 10},
        {"multi-party with a limit that is no number",
         [](GroupChatWorld& w) {
             // The limit "x" can't be read as a number, so the result is 64, the same as without a
             // setting.
             w.addAccount("a2", {{"genericSmsMultipartyEnabled", "1"}, {"genericSmsMaxRecipientCount", "x"}}, true)
                 .useGeneric(w.storage());
         },
         false, true, 64},
        {"group chat wins over multi-party",
         [](GroupChatWorld& w) {
             ChatAgent& agent = w.addAccount("a2", {{"genericSmsMultipartyEnabled", "1"}}, true);
             agent.useGeneric(w.storage());
             agent.useGroups(true);
         },
         true, true, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one round, so no account of an earlier row can influence the next. The
        // capabilities take no argument; they read the state this world sets up.
        GroupChatWorld accounts;
        row.accounts(accounts);
        EXPECT_EQ(GroupChatCapabilities::isGroupChatSupported(), row.group);
        EXPECT_EQ(GroupChatCapabilities::isMultipartySupported(), row.multiparty);
        EXPECT_EQ(GroupChatCapabilities::maximumParticipants(), row.maximum);
    }
}
} // namespace
