// The active calls model over scripted call groups of the engine's test kit and its redirection manager: which groups
// make rows, the section each lands in, the sections' order from the preference, the row look-ups, and the text
// conversion the model's titles use.
#include "Interface_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/ActiveCallsModel.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::test::callEvent;
using Softphone::test::text;
namespace State = Call::State;

class ActiveCallsModelTest : public ::testing::Test
{
protected:
    ActiveCallsModelTest() { sdk.addAccount("a1"); }
    ~ActiveCallsModelTest() override { Softphone::Context::redirectionManager().attach(nullptr); }

    // A call of the group in the state, made at the time.
    Call::test::ScriptedCall* call(const char* group, State::Type state, double timestamp = 100)
    {
        Call::CallEventPointer event = callEvent("sip:bob@example.com", group);
        event->timestamp = timestamp;
        return sdk.hold(new Call::test::ScriptedCall(event, "a1", state));
    }
    // Two calls of one group, the first in the engine's order (by event address) in the first state.
    std::pair<Call::test::ScriptedCall*, Call::test::ScriptedCall*> pair(const char* group, State::Type first,
                                                                         State::Type second)
    {
        Call::CallEventPointer a = callEvent("sip:a@example.com", group);
        Call::CallEventPointer b = callEvent("sip:b@example.com", group);
        if (b.get() < a.get())
            std::swap(a, b);
        auto* one = sdk.hold(new Call::test::ScriptedCall(a, "a1", first));
        auto* two = sdk.hold(new Call::test::ScriptedCall(b, "a1", second));
        return {one, two};
    }
    // The rows as "# title" for headers and the group id for calls.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            const ActiveCallModelItem item = model.data(model.index(row), Qt::UserRole).value<ActiveCallModelItem>();
            out.push_back(item.isHeader ? "# " + text(item.title) : text(item.callGroupId));
        }
        return out;
    }
    static std::string title(const char* key) { return "# " + GuiTranslate::translate(key).toStdString(); }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    ActiveCallsModel model;
};

TEST_F(ActiveCallsModelTest, NoGroupsOrOnlyFinishedCallsMakeNoRows)
{
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerCount(), 0);
    EXPECT_EQ(model.activeCallsCount(), 0);

    call("g1", State::Terminated);
    call("g2", State::Error);
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerCount(), 0);
    EXPECT_EQ(model.activeCallsCount(), 0);
    EXPECT_EQ(model.rowOfCallGroup("g1"), -1);
}

TEST_F(ActiveCallsModelTest, EachGroupLandsInOneSectionByItsFirstLiveCall)
{
    // The first call ended; the second, established and held, stands for the group.
    auto [ended, held] = pair("g1", State::Terminated, State::Established);
    held->holdState.remote = Call::HoldStates::held;
    // Two live calls: the first in the engine's order decides.
    auto [ringing, established] = pair("g2", State::IncomingRinging, State::Established);
    // Trying is not ringing yet.
    call("g3", State::IncomingTrying, 50);
    call("g4", State::Trying, 60);
    model.refresh();
    EXPECT_EQ(rows(),
              (std::vector<std::string>{title("ACTIVE"), "g3", "g4", title("ON HOLD"), "g1", title("INCOMING"), "g2"}));
    EXPECT_EQ(model.headerCount(), 3);
    EXPECT_EQ(model.activeCallsCount(), 4);

    // Held and a participant of the running transfer: the transfer section, not on hold.
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.attach(&sdk.calls());
    redirection.setBlindTransferSource(held->event());
    ASSERT_TRUE(redirection.isParticipant(held->event()));
    model.refresh();
    EXPECT_EQ(rows(), (std::vector<std::string>{title("ACTIVE"), "g3", "g4", title("INCOMING"), "g2", title("TRANSFER"),
                                                "g1"}));
    // Ringing ends: the group moves with its other, established call.
    ringing->current = State::Terminated;
    model.refresh();
    EXPECT_EQ(rows(), (std::vector<std::string>{title("ACTIVE"), "g3", "g4", "g2", title("TRANSFER"), "g1"}))
        << "the oldest call first within a section: g2's calls were made now";
}

TEST_F(ActiveCallsModelTest, TheSectionOrderComesFromThePreferenceCaseSensitively)
{
    call("active", State::Established, 10);
    call("held", State::Established, 20)->holdState.local = Call::HoldStates::held;
    call("ringing", State::IncomingRinging, 30);
    Call::test::ScriptedCall* source = call("moving", State::Established, 40);
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.attach(&sdk.calls());
    redirection.setBlindTransferSource(source->event());

    struct Case
    {
        const char* order;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"active,onHold,incoming,transfer",
         {title("ACTIVE"), "active", title("ON HOLD"), "held", title("INCOMING"), "ringing", title("TRANSFER"),
          "moving"}},
        {"incoming, active", {title("INCOMING"), "ringing", title("ACTIVE"), "active"}},
        {"Active,onhold", {}},
        {"active,active", {title("ACTIVE"), "active", title("ACTIVE"), "active"}},
        {" transfer ,, nothing,", {title("TRANSFER"), "moving"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        PreferenceStorage().writeString("activeCallsSectionOrder", c.order);
        model.refresh();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(model.activeCallsCount(), 4) << "groups of left-out sections still count";
        int headers = 0;
        for (const std::string& row : c.rows)
            headers += row[0] == '#';
        EXPECT_EQ(model.headerCount(), headers);
    }
}

TEST_F(ActiveCallsModelTest, RowsAreReachedOnlyByTheUserRoleAndGroupLookUpsSkipHeaders)
{
    // A group named like the active section's title.
    const std::string activeTitle = GuiTranslate::translate("ACTIVE").toStdString();
    call("g1", State::Established, 10);
    call(activeTitle.c_str(), State::Established, 20);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::UserRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0) << "no child rows";
    EXPECT_TRUE(model.itemAt(0).isHeader);
    EXPECT_EQ(text(model.itemAt(0).title), activeTitle);
    EXPECT_TRUE(model.itemAt(0).callGroupId.empty());
    EXPECT_EQ(model.itemAt(0).sortKey, 0);
    EXPECT_TRUE(model.itemAt(1).title.empty());
    EXPECT_EQ(model.itemAt(1).sortKey, 10);
    EXPECT_EQ(model.rowOfCallGroup(qor::string(Call::test::chars(activeTitle))), 2);
    EXPECT_EQ(model.rowOfCallGroup("g1"), 1);
    EXPECT_EQ(model.rowOfCallGroup("G1"), -1);
}

TEST(QtText, TheQorStringOfATextIsItsUtf8Bytes)
{
    EXPECT_TRUE(Utils::toQorString(QString()).empty());
    EXPECT_TRUE(Utils::toQorString(QStringLiteral("")).empty());
    const qor::string converted = Utils::toQorString(QStringLiteral("Žluťoučký"));
    EXPECT_EQ(text(converted), "\xC5\xBD"
                               "lu\xC5\xA5ou\xC4\x8Dk\xC3\xBD");
    EXPECT_EQ(converted.size(), 13);
}
} // namespace
