// The application object's first reaction to a new event: the immediate do-not-disturb switch, the test switch
// that answers chosen callers at once and the messages' way to the unread-message check; and the push entry points.
#include "DesktopApplicationTestSupport.h"

#include "DesktopApplication/DesktopApplication.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace
{
using softphone_test::DesktopApplicationFixture;

TEST(DesktopApplicationIncoming, OnlyOnAndOneTurnImmediateDoNotDisturbOn)
{
    for (const char* on : {"on", "ON", "On", "1"})
        EXPECT_TRUE(DesktopApplication::isOnText(QString::fromUtf8(on))) << on;
    for (const char* off : {"true", "off", "", "01", " on", "yes"})
        EXPECT_FALSE(DesktopApplication::isOnText(QString::fromUtf8(off))) << off;
}

TEST(DesktopApplicationIncoming, TheAutoAnswerSwitchNamesTheCallersAnsweredAtOnce)
{
    struct Case
    {
        QStringList arguments;
        const char* caller;
        bool answered;
    };
    const QString program = QStringLiteral("softphone");
    const std::vector<Case> cases = {
        {{program, "/autoanswer=12,34"}, "Extension 345", true},
        {{program, "/autoanswer=12,34"}, "Extension 125", true},
        {{program, "/autoanswer=12,34"}, "Extension 56", false},
        {{program, "/autoanswer=12,34"}, "Ext 34", false},
        {{program, "/autoanswer=12,34"}, "extension 34", false},
        {{program, "/autoanswer="}, "Extension 7", true},
        {{program, "/autoanswer="}, "Extension ", true},
        {{program, "/autoanswer="}, "Extension", false},
        {{program, "/autoanswer="}, "Alice", false},
        {{program}, "Extension 7", false},
        // Only the first switch counts, and the program's own name is not one.
        {{program, "/autoanswer=9", "/autoanswer=7"}, "Extension 7", false},
        {{"/autoanswer=7"}, "Extension 7", false},
        {{program, "-x", "/autoanswer=7"}, "Extension 77", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + " / " + c.caller);
        EXPECT_EQ(DesktopApplication::autoAnswers(c.arguments, QString::fromUtf8(c.caller)), c.answered);
    }
}

// The application object of a command line, with the events of a call from the named caller and of a message.
class DesktopApplicationEvents : public DesktopApplicationFixture
{
public:
    explicit DesktopApplicationEvents(const QStringList& arguments = {}) : DesktopApplicationFixture(arguments)
    {
        sdk.addAccount("a1");
    }

    // A ringing incoming call from the caller, held by the engine.
    Call::CallEventPointer ringingCall(const char* caller)
    {
        auto* call = sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent("sip:7@example.com"), "a1",
                                                           Call::State::IncomingRinging));
        call->event()->remoteUsers[0].displayName = caller;
        return call->event();
    }
    // A stored incoming message in a stream of its own.
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> incomingMessage()
    {
        Softphone::EventHistory::RemoteUser user;
        user.genericUri = "sip:ann@example.com";
        user.transportUri = "sip:ann@example.com";
        auto event = Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message, user);
        event->direction = Softphone::EventHistory::Direction::incoming;
        event->accountId = "a1";
        Softphone::EventHistory::Event::ensureStream(event);
        event->store();
        return event;
    }
    bool showsCallScreen() const
    {
        for (const QString& request : window->requests)
            if (request.startsWith("showCallProgressForCallGroup"))
                return true;
        return false;
    }
};

TEST(DesktopApplicationIncoming, ImmediateDoNotDisturbDropsCallsAndMessagesWithItsLogLineOnly)
{
    for (const char* value : {"ON", "1", "true", ""}) {
        SCOPED_TRACE(value);
        DesktopApplicationEvents app;
        app.setPreference("immediateDnd", value);
        const bool dropped = DesktopApplication::isOnText(QString::fromUtf8(value));
        QSignalSpy signal(app.application.get(), &DesktopApplication::hasIncomingCallEvent);
        app.application->onNewEvent(
            Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>(app.ringingCall("Alice")));
        app.application->onNewEvent(app.incomingMessage());
        EXPECT_EQ(signal.size(), dropped ? 0 : 1);
        EXPECT_EQ(app.toasts.journal.size(), dropped ? 0u : 1u);
        EXPECT_EQ(app.tones().size(), dropped ? 0 : 1);
        EXPECT_EQ(app.sink->has("Ignoring Incoming Call or Message Event as application is in ImmediateDND Mode"),
                  dropped);
    }
}

TEST(DesktopApplicationIncoming, TheAutoAnswerSwitchAnswersItsCallersAndAnnouncesTheOthers)
{
    struct Case
    {
        const char* switchText;
        const char* caller;
        bool answered;
    };
    const Case cases[] = {
        {"/autoanswer=12,34", "Extension 345", true},
        {"/autoanswer=12,34", "Extension 56", false},
        {"/autoanswer=12,34", "Ext 34", false},
        {"/autoanswer=", "Extension 7", true},
        {"-x", "Extension 7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.switchText) + " / " + c.caller);
        DesktopApplicationEvents app({QString::fromUtf8(c.switchText)});
        QSignalSpy signal(app.application.get(), &DesktopApplication::hasIncomingCallEvent);
        app.application->onNewEvent(
            Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>(app.ringingCall(c.caller)));
        EXPECT_EQ(app.showsCallScreen(), c.answered);
        EXPECT_EQ(signal.size(), c.answered ? 0 : 1);
    }
}

TEST(DesktopApplicationIncoming, AFileTransferEventIsIgnored)
{
    DesktopApplicationEvents app;
    QSignalSpy signal(app.application.get(), &DesktopApplication::hasIncomingCallEvent);
    Softphone::EventHistory::RemoteUser user;
    user.genericUri = "sip:ann@example.com";
    app.application->onNewEvent(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::fileTransfer, user));
    EXPECT_EQ(signal.size(), 0);
    EXPECT_TRUE(app.toasts.journal.empty());
    EXPECT_TRUE(app.tones().isEmpty());
}

TEST(DesktopApplicationIncoming, PushTokensFailuresAndPayloadsAreLoggedAndHandedToTheEngine)
{
    DesktopApplicationEvents app;
    app.application->onPushTokenChanged("secret-token-1234");
    EXPECT_TRUE(app.sink->has("Push token changed"));
    for (const std::string& line : app.sink->texts) {
        if (line.find("Push token changed") != std::string::npos) {
            EXPECT_EQ(line.find("secret-token-1234"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(app.sink->has("registration ID set to")) << "handed to the engine";
    EXPECT_TRUE(app.sink->has(" for All")) << "for every usage";

    app.application->onPushFailedToRegister("no service");
    EXPECT_TRUE(app.sink->has("Push failed to register 'no service'"));

    app.sink->texts.clear();
    app.application->onPushPayloadArrived("not a document");
    EXPECT_TRUE(app.sink->has("Push payload arrived 'not a document'"));
    EXPECT_FALSE(app.sink->has("received notification"));
    app.application->onPushPayloadArrived("<push><type>missedCall</type></push>");
    EXPECT_TRUE(app.sink->has("Push payload arrived '<push><type>missedCall</type></push>'"));
    EXPECT_TRUE(app.sink->has("received notification")) << "converted and handed to the engine";
}
} // namespace
