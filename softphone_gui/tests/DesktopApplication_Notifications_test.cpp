// What the application object makes of the engine's events, offscreen over the recording toast service: the toasts
// of missed calls, calls answered elsewhere, voicemail and refused certificates with their buttons, the bars of
// failed calls, troubleshooting and redirections, the certificate question box, and the unread-message check with
// its toasts and tones.
#include "DesktopApplicationTestSupport.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "Messaging/Messaging_Incoming.h"
#include "Security/Security_Certificates_VerifierBase.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::test::callEvent;
using softphone_test::DesktopApplicationFixture;
namespace EventHistory = Softphone::EventHistory;
namespace State = Call::State;
using RedirectType = Call::Redirection::RedirectType;
using RedirectState = Call::Redirection::RedirectState;
using Lines = std::vector<std::string>;

std::string identity(const Call::CallEventPointer& call)
{
    return std::to_string(reinterpret_cast<uintptr_t>(call.get()));
}

// A call event of account a1 from the named party.
Call::CallEventPointer callFrom(const char* name, const char* uri = "sip:alice@example.com")
{
    Call::CallEventPointer call = callEvent(uri);
    call->remoteUsers[0].displayName = name;
    call->streamKey = "single:sip:alice@example.com";
    return call;
}

// The incoming transport of an account, busy while the test says so; counts the checks.
class ScriptedIncoming final : public Softphone::Messaging::IncomingTransport::Base
{
public:
    Softphone::Messaging::TransportKind kind() const override { return "test"; }
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetch(FetchCompletion) override { return {}; }
    void handleIncomingMessage(const Softphone::Messaging::MessagePointer&) override {}
    bool isBusy() const override
    {
        ++checks;
        return busy;
    }

    bool busy = false;
    mutable int checks = 0;
};

// An account whose agent has the scripted incoming transport.
class MessagingAgent final : public Call::test::CallingAgent
{
public:
    using CallingAgent::CallingAgent;
    Softphone::Messaging::IncomingTransport::Base* getIncomingMessagingTransport() override { return &incoming; }

    ScriptedIncoming incoming;
};

class DesktopApplicationNotifications : public ::testing::Test, public DesktopApplicationFixture
{
protected:
    DesktopApplicationNotifications()
    {
        agent = std::make_unique<MessagingAgent>(sdk.engine, sdk.engine.account("a1", {{"voiceMailNumber", "8500"}}));
        sdk.agents.found.push_back(agent.get());
        sdk.engine.settings().setActiveAccount(Registrator::test::ref("a1"));
        sdk.agentList.push_back(std::make_unique<Call::test::CallingAgent>(sdk.engine, sdk.engine.account("a2")));
        sdk.agents.found.push_back(sdk.agentList.back().get());
    }
    ~DesktopApplicationNotifications() override { sdk.agents.found.clear(); }

    // The bars, settings pages and streams the main window was asked for since the last look.
    Lines takeRequests()
    {
        Lines out;
        for (const QString& request : window->requests)
            out.push_back(request.toStdString());
        window->requests.clear();
        return out;
    }
    Lines takeToasts()
    {
        Lines out = std::move(toasts.journal);
        toasts.journal.clear();
        return out;
    }

    // A stored incoming message from the party at the time, in the party's stream.
    EventHistory::EventPointer<EventHistory::MessageEvent> message(const char* uri, const char* name, double time,
                                                                   const char* body = "hello")
    {
        EventHistory::RemoteUser user;
        user.genericUri = uri;
        user.transportUri = uri;
        user.displayName = name;
        EventHistory::EventPointer<EventHistory::Event> event =
            EventHistory::Event::create(EventHistory::EventType::message, std::move(user));
        event->direction = EventHistory::Direction::incoming;
        event->timestamp = time;
        event->accountId = "a1";
        event->attributes.setText("body", body);
        EventHistory::Event::ensureStream(event);
        if (const EventHistory::StreamPointer stream = EventHistory::EventStream::get(event->streamKey))
            if (stream->parties.empty() || stream->parties[0].displayName.empty()) {
                EventHistory::StreamParty party;
                party.genericUri = uri;
                party.displayName = name;
                stream->updateParty(party);
                stream->store();
            }
        event->store();
        return EventHistory::EventPointer<EventHistory::MessageEvent>(event);
    }
    void addAttachment(EventHistory::EventPointer<EventHistory::MessageEvent>& event, const char* type)
    {
        qor::mime::content_type contentType;
        ASSERT_TRUE(contentType.parse(qor::array_const_ref<char>(type)));
        event->addAttachment(EventHistory::Event::Attachment::create(contentType));
        event->store();
    }

    std::unique_ptr<MessagingAgent> agent;
};

TEST_F(DesktopApplicationNotifications, CallEventsGiveTheirToastsAndBars)
{
    const Call::CallEventPointer alice = callFrom("Alice");
    const Call::CallEventPointer bob = callFrom("Bob", "sip:bob@example.com");
    const std::string missed =
        "show MISSED_CALL_SHOW_CALLBACK_DISMISS 'Missed call from Alice' '' SHOW_STREAM*,CALL_BACK,DISMISS silent";
    const struct
    {
        const char* name;
        std::function<void()> event;
        Lines toasts;
        Lines requests;
    } rows[] = {
        {"two missed calls give one toast, for the first",
         [&] {
             application->onMissedCalls({alice, bob});
         },
         {missed},
         {}},
        {"no missed call gives nothing", [&] { application->onMissedCalls({}); }, {}, {}},
        {"answered elsewhere removes the call's toast first",
         [&] { application->stateChangedForCall(State::IncomingAnsweredElsewhere, alice); },
         {"dismiss " + identity(alice),
          "show CALL_ANSWERED_ELSEWHERE_SHOW_DISMISS 'Call from Alice answered elsewhere' '' SHOW_STREAM*,DISMISS "
          "silent"},
         {}},
        {"established removes the call's toast",
         [&] { application->stateChangedForCall(State::Established, alice); },
         {"dismiss " + identity(alice)},
         {}},
        {"a terminal state removes it too",
         [&] { application->stateChangedForCall(State::Terminated, bob); },
         {"dismiss " + identity(bob)},
         {}},
        {"a ringing call keeps it", [&] { application->stateChangedForCall(State::IncomingRinging, bob); }, {}, {}},
        {"an error shows the failure bar",
         [&] { application->stateChangedForCall(State::Error, bob); },
         {"dismiss " + identity(bob)},
         {"showNotificationBar Call failed group=0 timeout=3000 atBottom=0 besideSidePanel=1 showDuringCall=1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.event();
        EXPECT_EQ(takeToasts(), row.toasts);
        EXPECT_EQ(takeRequests(), row.requests);
    }
    ASSERT_EQ(toasts.identities.size(), 2u);
    EXPECT_EQ(toasts.identities[0], reinterpret_cast<uintptr_t>(alice.get()));
}

TEST_F(DesktopApplicationNotifications, TheMissedCallsButtonsShowTheConversationAndCallBack)
{
    setPreference("dialActionOnTap", "voiceCall");
    EventHistory::StreamParty party;
    party.genericUri = "sip:alice@example.com";
    const EventHistory::StreamPointer stream = EventHistory::EventStream::getForParty(party, true);
    ASSERT_EQ(Softphone::test::text(stream->streamKey()), "single:sip:alice@example.com");
    application->onMissedCalls({callFrom("Alice")});
    ASSERT_TRUE(toasts.press("SHOW_STREAM"));
    EXPECT_EQ(takeRequests(), Lines{"showStreamForEvent single:sip:alice@example.com"});
    const size_t handed = sdk.handler->handed.size();
    ASSERT_TRUE(toasts.press("CALL_BACK"));
    ASSERT_EQ(sdk.handler->handed.size(), handed + 1);
    EXPECT_EQ(Softphone::test::text(sdk.handler->handed.back()->firstRemoteUser()->transportUri),
              "sip:alice@example.com");
}

TEST_F(DesktopApplicationNotifications, TheTroubleshootingBarShowsOnTheFirstEstablishmentOnlyAndOpensTheSoundSettings)
{
    const Call::CallEventPointer call = callFrom("Alice");
    application->stateChangedForCall(State::Established, call);
    EXPECT_EQ(takeRequests(), Lines{}) << "audioDebug is off";
    setPreference("audioDebug", "On");
    application->stateChangedForCall(State::Established, call);
    EXPECT_EQ(takeRequests(),
              Lines{"showNotificationBar A troubleshooting option is enabled. group=1 timeout=-1 atBottom=0 "
                    "besideSidePanel=1 showDuringCall=1"});
    ASSERT_TRUE(window->notificationBar());
    const NotificationBar::Request bar = window->notificationBar()->request();
    EXPECT_EQ(bar.skipAction.identifier, "Skip");
    EXPECT_FALSE(bar.skipAction.callback);
    EXPECT_EQ(bar.action.identifier, "OpenSettings");
    ASSERT_TRUE(bar.action.callback);
    bar.action.callback();
    EXPECT_EQ(takeRequests(), Lines{"showSettingsScreen Sound 0"});
    application->stateChangedForCall(State::Established, call);
    EXPECT_EQ(takeRequests(), Lines{}) << "once per call";
    application->stateChangedForCall(State::Established, callFrom("Bob"));
    EXPECT_EQ(takeRequests().size(), 1u) << "a new call shows it again";
    setPreference("audioDebug", "1");
    application->stateChangedForCall(State::Established, callFrom("Carol"));
    EXPECT_EQ(takeRequests().size(), 1u);
    setPreference("audioDebug", "true");
    application->stateChangedForCall(State::Established, callFrom("Dave"));
    EXPECT_EQ(takeRequests(), Lines{});
}

TEST_F(DesktopApplicationNotifications, VoicemailGivesOneReplacingToastOfAnAccountWithAVoicemailNumber)
{
    const auto record = [](int32_t count, bool waiting) {
        Voicemail::Record voicemail;
        voicemail.newMessages = count;
        voicemail.messagesWaiting = waiting;
        return voicemail;
    };
    const std::string buttons = " OPEN_VOICE_MAIL*,DISMISS";
    const struct
    {
        const char* account;
        Voicemail::Record voicemail;
        Lines toasts;
    } rows[] = {
        {"a1", record(0, false), {}},
        {"a1", record(0, true), {"show OPEN_VOICE_MAIL_DISMISS 'Voicemail' 'You have new voice messages'" + buttons}},
        {"a1", record(3, false), {"show OPEN_VOICE_MAIL_DISMISS 'Voicemail' '3 new voice messages'" + buttons}},
        {"a1", record(-1, false), {"show OPEN_VOICE_MAIL_DISMISS 'Voicemail' 'You have new voice messages'" + buttons}},
        // No voicemail number, no such account.
        {"a2", record(3, true), {}},
        {"nobody", record(3, true), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.account) + " " + std::to_string(row.voicemail.newMessages));
        application->onVoiceMail(row.account, row.voicemail);
        EXPECT_EQ(takeToasts(), row.toasts);
    }
    ASSERT_EQ(toasts.identities.size(), 3u);
    for (const uintptr_t shown : toasts.identities)
        EXPECT_EQ(shown, uintptr_t(0x49414D4543494F56)) << "each replaces the one before";
    const size_t handed = sdk.handler->handed.size();
    ASSERT_TRUE(toasts.press("OPEN_VOICE_MAIL"));
    ASSERT_EQ(sdk.handler->handed.size(), handed + 1);
    EXPECT_EQ(Softphone::test::text(sdk.handler->handed.back()->firstRemoteUser()->genericUri).find("8500") !=
                  std::string::npos,
              true);
}

TEST_F(DesktopApplicationNotifications, ARefusedCertificateInTheBackgroundGivesAStableToastWhoseButtonTrustsIt)
{
    sdk.root->state->set(Softphone::Instance::State::background);
    const qor::string domain("sip.example.com");
    const qor::string fingerprint("00112233445566778899aabbccddeeff00112233");
    application->onNetworkCertificateVerificationFailed(domain, fingerprint);
    application->onNetworkCertificateVerificationFailed(domain, fingerprint);
    EXPECT_EQ(takeToasts(), Lines(2, "show ADD_EXCEPTION_DISMISS 'Security Warning' 'Certificate of sip.example.com "
                                     "not trusted' ADD_EXCEPTION*,DISMISS"));
    ASSERT_EQ(toasts.identities.size(), 2u);
    const uintptr_t identity = DesktopApplication::certificateToastIdentity(domain, fingerprint);
    EXPECT_EQ(toasts.identities[0], identity);
    EXPECT_EQ(toasts.identities[1], identity) << "the same certificate, the same toast";
    EXPECT_NE(identity, 0u);
    EXPECT_NE(DesktopApplication::certificateToastIdentity(domain, qor::string("ff")), identity);
    EXPECT_NE(DesktopApplication::certificateToastIdentity(qor::string("other.example.com"), fingerprint), identity);
    // Domain and fingerprint are kept apart: moving a character across them changes the identity.
    EXPECT_NE(DesktopApplication::certificateToastIdentity(qor::string("ab"), qor::string("c")),
              DesktopApplication::certificateToastIdentity(qor::string("a"), qor::string("bc")));

    Softphone::Instance::Network::Certificates& certificates = *sdk.root->network->certificates;
    EXPECT_FALSE(certificates.hasException(domain, fingerprint));
    const int updates = sdk.agents.updates;
    ASSERT_TRUE(toasts.press("ADD_EXCEPTION"));
    EXPECT_TRUE(certificates.hasException(domain, fingerprint));
    EXPECT_EQ(sdk.agents.updates, updates + 1);
}

TEST_F(DesktopApplicationNotifications, ARefusedCertificateWhileActiveAsksAndOnlyTrustAddsTheException)
{
    sdk.root->state->set(Softphone::Instance::State::active);
    const qor::string fingerprint("00112233445566778899aabbccddeeff00112233");
    Softphone::Instance::Network::Certificates& certificates = *sdk.root->network->certificates;
    const char* answers[] = {"OK", "&Yes", "&No", "Trust"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        const qor::string domain(qor::formatted("%{s}.example.com", answer + (answer[0] == '&')));
        std::string seen;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            seen = box->windowTitle().toStdString() + " | " + box->text().toStdString() + " |";
            for (QAbstractButton* button : box->buttons())
                seen += " " + button->text().toStdString();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer) {
                    button->click();
                    return;
                }
            ADD_FAILURE() << "no button " << answer;
            box->reject();
        });
        application->onNetworkCertificateVerificationFailed(domain, fingerprint);
        EXPECT_NE(seen.find("Security Warning | Certificate of "), std::string::npos) << seen;
        for (const char* button : answers)
            EXPECT_NE(seen.find(button), std::string::npos) << seen;
        EXPECT_EQ(certificates.hasException(domain, fingerprint), std::string(answer) == "Trust");
    }
    EXPECT_EQ(takeToasts(), Lines{});
}

TEST_F(DesktopApplicationNotifications, RedirectionsShowShortBarsAndACancelledOneClosesIt)
{
    const std::string bar = " group=1 timeout=1500 atBottom=0 besideSidePanel=1 showDuringCall=1";
    const Call::CallEventPointer call = callFrom("Alice");
    const struct
    {
        const char* name;
        std::function<void()> event;
        Lines requests;
    } rows[] = {
        {"transfer target",
         [&] { application->onRedirectTargetNeeded(RedirectType::BlindTransfer, call); },
         {"showNotificationBar Please select the call transfer target" + bar}},
        {"forward target",
         [&] { application->onRedirectTargetNeeded(RedirectType::Forward, call); },
         {"showNotificationBar Please select the call forward target" + bar}},
        {"no call", [&] { application->onRedirectTargetNeeded(RedirectType::Forward, {}); }, {}},
        {"no flow", [&] { application->onRedirectTargetNeeded(RedirectType::None, call); }, {}},
        {"attended transfer done",
         [&] { application->onRedirectStateChanged(RedirectType::AttendedTransfer, RedirectState::Succeeded); },
         {"showNotificationBar Transfer completed" + bar}},
        {"forward done",
         [&] { application->onRedirectStateChanged(RedirectType::Forward, RedirectState::Succeeded); },
         {"showNotificationBar Forward completed" + bar}},
        {"transfer failed",
         [&] { application->onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::Failed); },
         {"showNotificationBar The transfer has failed" + bar}},
        {"forward failed",
         [&] { application->onRedirectStateChanged(RedirectType::Forward, RedirectState::Failed); },
         {"showNotificationBar The forward has failed" + bar}},
        {"forward under way",
         [&] { application->onRedirectStateChanged(RedirectType::Forward, RedirectState::InProgress); },
         {"showNotificationBar Forward in Progress" + bar}},
        {"transfer under way",
         [&] { application->onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::InProgress); },
         {"showNotificationBar Transfer in Progress" + bar}},
        {"cancelled",
         [&] { application->onRedirectStateChanged(RedirectType::Forward, RedirectState::Cancelled); },
         {"closeNotificationBarOfKind 1"}},
        {"source assigned",
         [&] { application->onRedirectStateChanged(RedirectType::Forward, RedirectState::SourceAssigned); },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.event();
        EXPECT_EQ(takeRequests(), row.requests);
    }
    // A bar of another group stays.
    application->stateChangedForCall(State::Error, call);
    takeRequests();
    application->onRedirectStateChanged(RedirectType::Forward, RedirectState::Cancelled);
    EXPECT_EQ(takeRequests(), Lines{});
    EXPECT_EQ(takeToasts(), Lines{"dismiss " + identity(call)});
}

TEST_F(DesktopApplicationNotifications, WhileTheTransportIsBusyTheCheckRunsEvery200MillisecondsUntilIdle)
{
    agent->incoming.busy = true;
    const auto first = message("sip:ann@example.com", "Ann", 100);
    application->onNewMessageEvent(first);
    EXPECT_EQ(agent->incoming.checks, 1);
    EXPECT_TRUE(application->isMessageCheckPending());
    // A burst while the check waits starts no other.
    application->onNewMessageEvent(message("sip:ann@example.com", "Ann", 101));
    application->onNewMessageEvent(message("sip:ann@example.com", "Ann", 102));
    EXPECT_EQ(agent->incoming.checks, 1);
    sdk.engine.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(agent->incoming.checks, 1);
    sdk.engine.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(agent->incoming.checks, 2);
    sdk.engine.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(agent->incoming.checks, 3);
    EXPECT_EQ(takeToasts(), Lines{});
    agent->incoming.busy = false;
    sdk.engine.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(agent->incoming.checks, 4);
    EXPECT_FALSE(application->isMessageCheckPending());
    EXPECT_EQ(takeToasts(), Lines{"show OPEN_CHAT_DISMISS 'Unread messages' '3 unread from Ann' OPENCHAT*,DISMISS,"
                                  "DISMISS silent"});
    sdk.engine.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(agent->incoming.checks, 4) << "no check is left behind";
}

TEST_F(DesktopApplicationNotifications, UnreadStreamsGiveTheirToastsAndTones)
{
    using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
    const std::string buttons = " OPENCHAT*,DISMISS,DISMISS silent";
    const struct
    {
        const char* name;
        // The streams' messages; the last one is the new event.
        std::function<MessagePointer()> arrange;
        Lines toasts;
        QList<int> tones;
    } rows[] = {
        {"one message's body",
         [&] { return message("sip:ann@example.com", "Ann", 100, "see you"); },
         {"show OPEN_CHAT_DISMISS 'Message from Ann' 'see you'" + buttons},
         {1}},
        {"two attachments",
         [&] {
             MessagePointer event = message("sip:ann@example.com", "Ann", 100);
             addAttachment(event, "image/png");
             addAttachment(event, "application/pdf");
             return event;
         },
         {"show OPEN_CHAT_DISMISS 'Message from Ann' '2 files'" + buttons},
         {1}},
        {"one picture",
         [&] {
             MessagePointer event = message("sip:ann@example.com", "Ann", 100);
             addAttachment(event, "image/jpeg");
             return event;
         },
         {"show OPEN_CHAT_DISMISS 'Message from Ann' '\U0001F4F7image'" + buttons},
         {1}},
        {"two unread in one stream",
         [&] {
             message("sip:ann@example.com", "Ann", 100);
             return message("sip:ann@example.com", "Ann", 101);
         },
         {"show OPEN_CHAT_DISMISS 'Unread messages' '2 unread from Ann'" + buttons},
         {1}},
        {"several streams",
         [&] {
             for (double time : {100.0, 101.0, 102.0})
                 message("sip:ann@example.com", "Ann", time);
             return message("sip:bob@example.com", "Bob", 103);
         },
         {"show OPEN_CHAT_DISMISS 'Unread messages' '4 unread from 2 contacts' OPENCHAT*,DISMISS"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sdk.root->events->deleteAllStreams());
        const MessagePointer event = row.arrange();
        const QList<int> before = tones();
        application->onNewMessageEvent(event);
        EXPECT_EQ(takeToasts(), row.toasts);
        EXPECT_EQ(tones().mid(before.size()), row.tones);
    }
}

TEST_F(DesktopApplicationNotifications, AStreamOnScreenSeenOrEmptyIsNotAnnounced)
{
    // Shown in the active window: the message pop only.
    const auto shown = message("sip:ann@example.com", "Ann", 100);
    window->show();
    QApplication::setActiveWindow(window.get());
    window->showStreamForEvent(QString::fromUtf8(shown->streamKey.data(), shown->streamKey.size()));
    ASSERT_TRUE(window->isActiveWindow());
    application->onNewMessageEvent(shown);
    EXPECT_EQ(takeToasts(), Lines{});
    EXPECT_EQ(tones(), QList<int>{3});
    // Another page on screen: the message is announced.
    window->showPage(MainApplicationScreen::DialPadPage);
    application->onNewMessageEvent(shown);
    EXPECT_EQ(takeToasts().size(), 1u);

    // Marked read from its toast: seen now, and an event before that time starts no check.
    ASSERT_TRUE(toasts.press("DISMISS"));
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(shown->streamKey);
    ASSERT_TRUE(stream);
    EXPECT_GT(stream->lastSeenTimestamp, 100);
    agent->incoming.checks = 0;
    application->onNewMessageEvent(shown);
    EXPECT_EQ(agent->incoming.checks, 0);
    // Outgoing messages and events without a stream start none either.
    auto outgoing = message("sip:bob@example.com", "Bob", qor::time::absolute_time::now() + 10);
    outgoing->direction = EventHistory::Direction::outgoing;
    application->onNewMessageEvent(outgoing);
    auto loose = message("sip:bob@example.com", "Bob", qor::time::absolute_time::now() + 10);
    loose->streamKey = "";
    application->onNewMessageEvent(loose);
    EXPECT_EQ(agent->incoming.checks, 0);

    // A stream counted unread whose events are gone: no toast, no tone.
    ASSERT_TRUE(sdk.root->events->deleteAllStreams());
    const auto gone = message("sip:dan@example.com", "Dan", 200);
    const EventHistory::StreamPointer danStream = EventHistory::EventStream::get(gone->streamKey);
    ASSERT_TRUE(sdk.root->events->deleteEvents({gone->eventId()}));
    danStream->unreadCount = 1;
    danStream->markModified();
    danStream->store();
    const QList<int> before = tones();
    application->onNewMessageEvent(gone);
    EXPECT_EQ(takeToasts(), Lines{});
    EXPECT_EQ(tones(), before);
}
} // namespace

namespace
{
TEST_F(DesktopApplicationNotifications, ACheckPendingWhenTheApplicationObjectGoesNeverRuns)
{
    agent->incoming.busy = true;
    application->onNewMessageEvent(message("sip:ann@example.com", "Ann", 100));
    ASSERT_TRUE(application->isMessageCheckPending());
    window.reset();
    application.reset();
    agent->incoming.busy = false;
    sdk.engine.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(agent->incoming.checks, 1);
    EXPECT_EQ(takeToasts(), Lines{});
}
} // namespace
