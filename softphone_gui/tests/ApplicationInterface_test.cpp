// The application interface over the SDK root of the engine's test kit, its posts scripted where the test names the
// result: dialling with the default account and by a dial-action key, posting call and message events with their
// log lines and the no-network bar, answering, holding and forwarding calls, opening conversations, and what
// `checkAccounts` does with the accounts and the notice.
#include "Interface_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"

#include "EngineBridge/ApplicationInterface.h"

#include "EngineLogSink.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::ApplicationInterface;
using Softphone::test::callEvent;
using Softphone::test::SdkEngine;
using Softphone::test::text;
using view = qor::array_const_ref<char>;
namespace State = Call::State;
namespace EventHistory = Softphone::EventHistory;

// The events sub-interface with a post whose answer the test gives (the root's own when none is given), counting
// the posts; the other operations answer neutrally.
class ScriptedEvents final : public Softphone::Instance::Events
{
public:
    explicit ScriptedEvents(qor::auto_ptr<Events> real) : mReal(std::move(real)) {}

    int32_t post(EventPointer event) override
    {
        ++posts;
        return answer ? *answer : mReal->post(std::move(event));
    }
    bool resend(EventPointer) override { return false; }
    bool queryStreams(EventHistory::StreamQueryResult&, const EventHistory::StreamFilter&,
                      const EventHistory::StreamQueryBounds&) override
    {
        return false;
    }
    bool queryEvents(EventHistory::EventQueryResult&, const EventHistory::EventFilter&,
                     const EventHistory::EventQueryBounds&) override
    {
        return false;
    }
    uint32_t sumUnread(const EventHistory::StreamFilter&) override { return 0; }
    bool renameStreamKey(view, view) override { return false; }
    qor::string refreshStream(view) override { return {}; }
    qor::array<EventPointer> eventsById(qor::array<uint32_t>) override { return {}; }
    bool deleteStreams(const EventHistory::StreamFilter&) override { return false; }
    bool deleteStream(view) override { return false; }
    bool deleteEventsWhere(const EventHistory::EventFilter&) override { return false; }
    void removeAttachment(EventPointer, uint32_t) override {}
    bool deleteEvents(const qor::array_set<uint32_t>&) override { return false; }
    bool deleteAllStreams() override { return false; }
    bool saveDraft(EventPointer) override { return false; }
    EventPointer fetchDraft(const qor::optional<qor::string>&) override { return {}; }
    bool fetchDrafts(EventHistory::EventQueryResult&) override { return false; }
    bool deleteDrafts(const qor::optional<qor::string>&) override { return false; }
    bool updateTransport(MessageEventPointer, uint32_t, bool) override { return false; }
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    startTransportOperation(MessageEventPointer, uint32_t,
                            Softphone::Messaging::MediaDownload::Agent::Completion) override
    {
        return {};
    }
    qor::auto_ptr<qor::handle> addContentUploadProgressCallback(ProgressCallback) override { return {}; }
    qor::auto_ptr<qor::handle> addContentDownloadProgressCallback(ProgressCallback) override { return {}; }
    bool updateStream(const Softphone::Messaging::ComposingRequest&) override { return false; }
    qor::array<Softphone::Messaging::InboundComposingInfo> collectComposingInfos() override { return {}; }

    std::optional<int32_t> answer;
    int posts = 0;

private:
    qor::auto_ptr<Events> mReal;
};

// The offscreen session, the SDK over the test engine with account a1 (unless the test removes it) and scripted
// posts, the engine's log lines, a main window and the interface over it.
class ApplicationInterfaceTest : public ::testing::Test
{
protected:
    ApplicationInterfaceTest()
    {
        Logging::setEnabled(true);
        sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        events = new ScriptedEvents(std::move(sdk.root->events));
        sdk.root->events = qor::auto_ptr<Softphone::Instance::Events>(events);
        // The GUI layers' keys that this engine's catalogue lacks; they outlive the settings, which point at them.
        tabOrder = std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "tabOrder", qor::string());
        resetOnAccountsLost =
            std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "resetOnAccountsLost", false);
        // What the window's own start asked for (its check of the accounts) is not the tests' business.
        window.requests.clear();
    }
    ~ApplicationInterfaceTest() override { Logging::setCustomSink({}); }

    std::vector<std::string> logged(const std::string& start) const { return sink->logged(start); }
    void setPreference(const char* key, const char* value) { PreferenceStorage().writeString(key, value); }

    softphone_test::OffscreenApplication offscreen;
    std::unique_ptr<PreferenceKeys::Key<qor::string>> tabOrder;
    std::unique_ptr<PreferenceKeys::Key<bool>> resetOnAccountsLost;
    SdkEngine sdk;
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
    ScriptedEvents* events = nullptr;
    MainApplicationScreen window;
    ApplicationInterface app{&window};
};

TEST_F(ApplicationInterfaceTest, DiallingPostsOnlyADialableNumberOfTheActiveAccountWithTheKeysAction)
{
    struct Case
    {
        const char* name;
        bool withAccount;
        std::function<bool(ApplicationInterface&)> dial;
        bool posted;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"blanks only", true,
         [](ApplicationInterface& a) { return a.dialWithDefaultAccount("   ", "voiceCall", nullptr); }, false,
         "No Call Initiated: Current transportation URI is empty"},
        {"no active account", false,
         [](ApplicationInterface& a) { return a.dialWithDefaultAccount("1234", "voiceCall", nullptr); }, false,
         "No Call Initiated: Default account not found"},
        {"a number", true,
         [](ApplicationInterface& a) { return a.dialWithDefaultAccount("1234", "videoCall", nullptr); }, true,
         "Call Event Posted Successfully: Post Event Result 0-Success"},
        {"the key's action off", true,
         [this](ApplicationInterface& a) {
             setPreference("contactListDialActions", "off");
             return a.dialWithDialActionKey("1234", "contactListDialActions", nullptr);
         },
         false, "No Call Initiated: DialAction for Dial Action Key: contactListDialActions is set to Off"},
        {"Off is no off", true,
         [this](ApplicationInterface& a) {
             setPreference("contactListDialActions", "Off");
             return a.dialWithDialActionKey("1234", "contactListDialActions", nullptr);
         },
         true, "Initiating the Call: Dial Action Off for Dial Action Key contactListDialActions"},
    };
    sdk.addAccount("a1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.root->registration->setActiveAccountId(c.withAccount ? qor::optional<qor::string>(qor::string("a1"))
                                                                 : qor::optional<qor::string>());
        sink->texts.clear();
        sdk.handler->journal.clear();
        sdk.handler->handed.clear();
        EXPECT_EQ(c.dial(app), c.posted);
        EXPECT_EQ(logged(c.line.substr(0, 12)).front(), c.line);
        ASSERT_EQ(sdk.handler->handed.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(text(sdk.handler->handed[0]->accountId), "a1");
        }
    }
    EXPECT_EQ(text(sdk.handler->handed[0]->properties.get("dialAction").get_string()), "Off");
}

TEST_F(ApplicationInterfaceTest, APostClosesTheCallBarAndIsLoggedWithItsResultOrMeetsTheNoNetworkBar)
{
    sdk.addAccount("a1");
    struct Case
    {
        const char* name;
        int32_t reachability;
        std::optional<int32_t> answer;
        bool posted;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"accepted", 2, 0, true, "Call Event Posted Successfully: Post Event Result 0-Success"},
        {"too many recipients", 2, 1003, false, "Call Event Post Failed: Post Event Result 1003-TooManyRecipients"},
        {"a code without a name", 2, 7777, false, "Call Event Post Failed: Post Event Result 7777-!!!"},
        {"no network", 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.engine.context.reachability = c.reachability;
        events->answer = c.answer;
        events->posts = 0;
        sink->texts.clear();
        window.requests.clear();
        NotificationBar::Request bar("calling");
        bar.group = 1;
        window.showNotificationBar(bar);
        window.requests.clear();
        EXPECT_EQ(app.postCallEvent(callEvent("sip:bob@example.com")), c.posted);
        if (c.line.empty()) {
            EXPECT_EQ(events->posts, 0);
            EXPECT_EQ(window.requests, (QStringList{"closeNotificationBarOfKind 1",
                                                    "showNotificationBar No network connection group=0 timeout=5000 "
                                                    "atBottom=1 besideSidePanel=0 showDuringCall=1"}));
        } else {
            EXPECT_EQ(events->posts, 1);
            EXPECT_EQ(logged("Call Event Post"), std::vector<std::string>{c.line});
            EXPECT_EQ(window.requests, QStringList{"closeNotificationBarOfKind 1"});
        }
    }
    // A message post has no network check and no bar.
    events->answer = 1001;
    sink->texts.clear();
    EXPECT_EQ(app.postMessageEventWithDialAction({}, "text"), 1001);
    EXPECT_EQ(logged("Message Event"), std::vector<std::string>{"Message Event Post Failed: Post Event Result "
                                                                "1001-NoAccount"});
    EXPECT_EQ(logged("Request to Send"), std::vector<std::string>{"Request to Send Message with Dial Action Id text"});
}

TEST_F(ApplicationInterfaceTest, OnlyRingingCallsAreAnsweredAndAHeldCallOrARunningFlowAsksNothing)
{
    sdk.addAccount("a1");
    auto* ringing =
        sdk.hold(new Call::test::ScriptedCall(callEvent("sip:bob@example.com", "g1"), "a1", State::IncomingRinging));
    auto* established =
        sdk.hold(new Call::test::ScriptedCall(callEvent("sip:carol@example.com"), "a1", State::Established));
    EXPECT_FALSE(app.answerCall(established->event()));
    EXPECT_FALSE(app.rejectIncomingCall(established->event(), "busy"));
    EXPECT_TRUE(window.requests.isEmpty());
    EXPECT_TRUE(established->journal.empty());
    EXPECT_TRUE(app.answerCall(ringing->event()));
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_TRUE(window.requests[0].startsWith("showCallProgressForCallGroup ")) << window.requests[0].toStdString();

    established->holdState.local = Call::HoldStates::held;
    sdk.handler->journal.clear();
    EXPECT_TRUE(app.holdCall(established->event()));
    EXPECT_TRUE(sdk.handler->journal.empty());
    established->holdState.local = Call::HoldStates::active;
    EXPECT_TRUE(app.holdCall(established->event()));
    EXPECT_EQ(sdk.handler->journal, std::vector<std::string>{"hold 1"});

    // The process's redirection manager has had no flow yet; the answered call is established now.
    ringing = sdk.hold(new Call::test::ScriptedCall(callEvent("sip:frank@example.com"), "a1", State::IncomingRinging));
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    ASSERT_EQ(redirection.getType(), Call::Redirection::RedirectType::None);
    EXPECT_TRUE(app.forwardCall(ringing->event()));
    EXPECT_EQ(redirection.getType(), Call::Redirection::RedirectType::Forward);
    EXPECT_TRUE(redirection.isForwardSource(ringing->event()));
    redirection.cancel();
    redirection.setBlindTransferSource(established->event());
    ASSERT_EQ(redirection.getType(), Call::Redirection::RedirectType::BlindTransfer);
    EXPECT_TRUE(app.forwardCall(ringing->event()));
    EXPECT_EQ(redirection.getType(), Call::Redirection::RedirectType::BlindTransfer);
    EXPECT_TRUE(redirection.isBlindTransferSource(established->event()));
    redirection.cancel();
}

TEST_F(ApplicationInterfaceTest, AConversationOpensTheAddresssStreamInComposeModeWhileTheMessagesTabIsOn)
{
    sdk.addAccount("a1");
    for (const char* tabs : {"keypad,history", "keypad,Messages"}) {
        SCOPED_TRACE(tabs);
        setPreference("tabOrder", tabs);
        window.requests.clear();
        EXPECT_TRUE(app.openConversationWith("sip:dave@example.com"));
        EXPECT_EQ(window.requests, QStringList{"showStreamForEvent single:sip:dave@example.com"});
        const EventHistory::StreamPointer stream = EventHistory::EventStream::get("single:sip:dave@example.com");
        ASSERT_TRUE(stream);
        EXPECT_EQ(text(stream->attributes.text("StreamInComposeMode")),
                  std::string(tabs) == "keypad,Messages" ? "1" : "");
    }

    EventHistory::RemoteUser user;
    user.genericUri = "sip:erin@example.com";
    window.requests.clear();
    EXPECT_TRUE(app.openConversationWithEventParty(
        EventHistory::Event::create(EventHistory::EventType::message, std::move(user))));
    EXPECT_EQ(window.requests, QStringList{"showStreamForEvent single:sip:erin@example.com"});
    EXPECT_FALSE(app.openConversationWithEventParty(EventHistory::Event::create(EventHistory::EventType::message)));

    sdk.root->registration->setActiveAccountId({});
    window.requests.clear();
    EXPECT_FALSE(app.openConversationWith("sip:dave@example.com"));
    EXPECT_TRUE(window.requests.isEmpty());
}

TEST_F(ApplicationInterfaceTest, CheckAccountsWaitsForTheForegroundAndResetsOrOpensTheAccountSettings)
{
    PreferenceStorage().writeBool("resetOnAccountsLost", true);
    ASSERT_TRUE(PreferenceStorage().readBool("resetOnAccountsLost"));
    sdk.addAccount("a1");
    // In the background and without force nothing happens, and the notice stays for later.
    app.setAccountsLostNotice("lost");
    app.checkAccounts(false);
    EXPECT_TRUE(window.requests.isEmpty());
    // The notice gets past the active account; with an account left the settings open instead of a reset.
    app.checkAccounts(true);
    EXPECT_EQ(window.requests, QStringList{"showSettingsScreen Account 1"});
    // Taken: the active account, not imported, stops the next check.
    window.requests.clear();
    app.checkAccounts(true);
    EXPECT_TRUE(window.requests.isEmpty());

    const struct
    {
        const char* sources;
        const char* conferencing;
        const char* page;
    } pages[] = {{"ab,google", "", "Accounts"},
                 {"office365", "", "Accounts"},
                 {"ab", "chime", "Account"},
                 {"ab", "CHIME", "Accounts"}};
    for (const auto& row : pages) {
        SCOPED_TRACE(row.sources + std::string(" ") + row.conferencing);
        setPreference("contactSourceType", row.sources);
        setPreference("conferencingType", row.conferencing);
        window.requests.clear();
        app.setAccountsLostNotice("lost");
        app.checkAccounts(true);
        EXPECT_EQ(window.requests, QStringList{QStringLiteral("showSettingsScreen %1 1").arg(row.page)});
    }

    // No account at all: the reset.
    sdk.root->registration->deleteAccount("a1");
    window.requests.clear();
    app.checkAccounts(true);
    EXPECT_EQ(window.requests, QStringList{"startTerminationFlow Reset"});
}

TEST(ApplicationInterfaceProcess, TheFirstMainWindowMakesTheProcesssInstanceAndItGoesWithThatWindow)
{
    softphone_test::OffscreenApplication offscreen;
    ASSERT_EQ(ApplicationInterface::instance(), nullptr);
    {
        MainApplicationScreen first;
        ApplicationInterface* made = ApplicationInterface::instance();
        ASSERT_NE(made, nullptr);
        MainApplicationScreen second;
        EXPECT_EQ(ApplicationInterface::instance(), made);
        // The windows' own starts checked the accounts through the one instance.
        first.requests.clear();
        second.requests.clear();
        made->restartApplication();
        EXPECT_EQ(first.requests, QStringList{"startTerminationFlow Restart"});
        EXPECT_TRUE(second.requests.isEmpty());
    }
    EXPECT_EQ(ApplicationInterface::instance(), nullptr);
}
} // namespace
