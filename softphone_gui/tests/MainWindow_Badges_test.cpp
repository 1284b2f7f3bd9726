// The side panel's badges over the engine's badge counters and the history's unread sums: a count of 0 hides the
// badge, the conferencing and browser tabs read their own counters, the history and messages tabs the unread sums of
// their lists, and a busy incoming transport puts the update off once by 500 ms, a retry that dies with the window.
#include "ConversationsTestSupport.h"
#include "SoftphoneGuiTestSupport.h"

#include "Registrator_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Badges.h"
#include "core/qor_message_loop.h"

#include "Conversations/EventStreamsModel.h"
#include "EventLoopJoin.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Widgets/TabButton.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using Registrator::test::FakeIncomingTransport;
using Registrator::test::FakeMessagingFactory;

// An incoming transport that is busy while the test says so.
class BusyIncoming final : public FakeIncomingTransport
{
public:
    using FakeIncomingTransport::FakeIncomingTransport;
    bool isBusy() const override { return busy; }
    bool busy = false;
};

class BusyFactory final : public FakeMessagingFactory
{
public:
    qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base> createIncoming(const Choice&,
                                                                                Registrator::AgentBase&) override
    {
        made = new BusyIncoming(journal, "incoming", incoming);
        return qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(made);
    }
    BusyIncoming* made = nullptr;
};

// The badge text a tab button shows; empty while its badge is hidden.
std::string badgeOf(const TabButton* tab)
{
    for (const QLabel* label : tab->findChildren<QLabel*>())
        if (label->objectName().contains(QLatin1String("notification"), Qt::CaseInsensitive))
            return label->isVisibleTo(tab) ? label->text().toStdString() : std::string();
    return "(no badge label)";
}

// A count as its badge shows it.
std::string shown(int count)
{
    return count == 0 ? std::string() : std::to_string(count);
}

void setBadge(const char* channel, const char* subchannel, int32_t count)
{
    Softphone::BadgeValue value;
    value.count = count;
    Softphone::Context::current()->getBadgeManager()->set(
        {qor::string(qor::array_const_ref<char>(channel)), qor::string(qor::array_const_ref<char>(subchannel))},
        std::move(value));
}

// The window over the scripted engine with the real history of the conversations test kit, the message loop running
// inside Qt's.
class MainWindowBadgesTest : public ::testing::Test
{
protected:
    MainWindowBadgesTest()
    {
        join.emplace();
        history.message("sip:bob@example.com", Direction::incoming, 2000);
        history.message("sip:bob@example.com", Direction::incoming, 2500);
        history.call("sip:carol@example.com", Direction::incoming, 3000);
        history.run();
    }
    ~MainWindowBadgesTest() override
    {
        window.reset();
        join.reset();
    }

    void makeWindow(const char* tabOrder)
    {
        PreferenceStorage().writeString("tabOrder2", tabOrder);
        PreferenceStorage().writeString("customTabUrl", "https://a.example/,https://b.example/");
        window = std::make_unique<MainApplicationScreen>();
    }
    TabButton* tab(const char* name) { return window->tabButton(QLatin1String(name)); }

    qor::message_loop loop;
    std::optional<EventLoopJoin> join;
    History history;
    std::unique_ptr<MainApplicationScreen> window;
};

TEST_F(MainWindowBadgesTest, EachTabShowsItsOwnCountAndAZeroHidesTheBadge)
{
    makeWindow("keypad,history,messages,conferencing,browser,browser");
    setBadge("conferencing", "", 3);
    EXPECT_EQ(badgeOf(tab("conferencing")), "3");
    setBadge("browser1", "browser", 7);
    EXPECT_EQ(badgeOf(tab("browser1")), "7");
    EXPECT_EQ(badgeOf(tab("browser0")), "") << "another browser tab's counter";
    setBadge("conferencing", "", 0);
    EXPECT_EQ(badgeOf(tab("conferencing")), "") << "a count of 0 hides the badge";
    // With a messages tab the history counts the unread calls and the messages tab the unread messages.
    EXPECT_EQ(badgeOf(tab("history")), shown(EventStreamUtils::totalUnreadCount(EventStreamType::Calls)));
    EXPECT_EQ(badgeOf(tab("messages")), "2");
    EXPECT_EQ(badgeOf(tab("keypad")), "");
}

TEST_F(MainWindowBadgesTest, WithoutAMessagesTabTheHistoryCountsEveryUnreadEvent)
{
    makeWindow("keypad,history");
    EXPECT_EQ(badgeOf(tab("history")), shown(EventStreamUtils::totalUnreadCount(EventStreamType::All)));
    EXPECT_NE(badgeOf(tab("history")), "");
}

// The window over the test engine with account a1 and its real agent, whose incoming transport the test makes busy.
class MainWindowBadgeRetryTest : public ::testing::Test
{
protected:
    MainWindowBadgeRetryTest()
    {
        join.emplace();
        factory.incoming = FakeMessagingFactory::http;
        engine.context.messaging->delegate = &factory;
        engine.storeAccount("a1");
        engine.settings().setActiveAccount("a1");
        engine.context.getAgents()->updateAll();
        EXPECT_NE(engine.context.getAgents()->getIncomingTransport("a1"), nullptr);
        PreferenceStorage().writeString("tabOrder2", "keypad,conferencing");
        window = std::make_unique<MainApplicationScreen>();
    }
    ~MainWindowBadgeRetryTest() override
    {
        window.reset();
        join.reset();
    }
    BusyIncoming& transport() { return *factory.made; }
    std::string conferencingBadge() { return badgeOf(window->tabButton(QStringLiteral("conferencing"))); }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    std::optional<EventLoopJoin> join;
    BusyFactory factory;
    Registrator::test::Engine engine;
    std::unique_ptr<MainApplicationScreen> window;
};

TEST_F(MainWindowBadgeRetryTest, ABusyTransportPutsTheUpdateOffBy500MillisecondsOnce)
{
    setBadge("conferencing", "", 2);
    EXPECT_EQ(conferencingBadge(), "2");
    transport().busy = true;
    window->updateTabBadges();
    EXPECT_TRUE(window->isBadgeUpdatePending());
    setBadge("conferencing", "", 5);
    EXPECT_EQ(conferencingBadge(), "2") << "no update while one is pending";
    window->updateTabBadges();
    transport().busy = false;
    // The engine's clock runs the loop's timed messages.
    engine.advance(std::chrono::milliseconds(400));
    EXPECT_TRUE(window->isBadgeUpdatePending()) << "not before 500 ms";
    engine.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(window->isBadgeUpdatePending());
    EXPECT_EQ(conferencingBadge(), "5");
}

// The retry is the window's: destroyed within the 500 ms, the window takes it along (the sanitizer reports a run on
// the freed window).
TEST_F(MainWindowBadgeRetryTest, TheRetryGoesWithTheWindow)
{
    transport().busy = true;
    window->updateTabBadges();
    ASSERT_TRUE(window->isBadgeUpdatePending());
    window.reset();
    engine.advance(std::chrono::milliseconds(800));
    SUCCEED();
}
} // namespace
