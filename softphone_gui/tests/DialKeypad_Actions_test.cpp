// The dial keypad's call, message and voicemail buttons over the application interface of the main window, with the
// SDK of the engine's test kit journalling the calls it is handed, and the keypad's answers to the engine's
// notifications as the bridge passes them on: the dial action each gesture names, the recall of the last dialled
// number, the message hand-over, the voicemail button and its badge, the placeholder's hints, and the keypad leaving
// the delegate registries.
#include "DialKeypadTestSupport.h"

#include "Logging/Logging_Facility.h"

#include "Contacts/DialKeypad.h"
#include "EngineBridge/DelegateRegistry.h"
#include "EngineLogSink.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/CounterButton.h"
#include "Widgets/NumberEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Softphone::test::text;
using softphone_test::child;
using Lines = std::vector<std::string>;
namespace State = Call::State;
using RedirectType = Call::Redirection::RedirectType;
using RedirectState = Call::Redirection::RedirectState;

void setPreference(const char* key, const char* value)
{
    PreferenceStorage().writeString(qor::array_const_ref<char>(key), qor::array_const_ref<char>(value));
}

// The keypad shown over the engine with account a1 (voicemail number "8500", its summary the test's) and the engine's
// log lines.
class DialKeypadActions : public ::testing::Test
{
protected:
    // The order matters: the log sink is in place before the keypad exists, and the account with
    // its agent is registered and active before the keypad is built over them. The window is then
    // made active, because typed keys and the focus check depend on it.
    DialKeypadActions()
    {
        Logging::setEnabled(true);
        engine.sdk.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
        agent = std::make_unique<softphone_test::VoicemailAgent>(
            engine.sdk.engine, engine.sdk.engine.account("a1", {{"voiceMailNumber", "8500"}}));
        engine.sdk.agents.found.push_back(agent.get());
        engine.sdk.engine.settings().setActiveAccount(Registrator::test::ref("a1"));
        keypad = std::make_unique<DialKeypad>();
        keypad->show();
        keypad->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(keypad.get()));
        QApplication::processEvents();
    }
    // The keypad goes first, while the engine and the agent it works with still exist. The list of
    // agents holds a plain pointer to `agent`, which is destroyed before the engine, so it is
    // emptied here.
    ~DialKeypadActions() override
    {
        keypad.reset();
        engine.sdk.agents.found.clear();
        Logging::setCustomSink({});
    }

    NumberEdit& field() const { return *child<NumberEdit>(*keypad, "number_edit"); }
    QPushButton& button(const char* name) const { return *child<QPushButton>(*keypad, name); }
    CounterButton& voicemail() const { return *child<CounterButton>(*keypad, "button_voicemail"); }
    // Looked up inside the voicemail button, not in the keypad as a whole.
    QLabel& badge() const { return *child<QLabel>(voicemail(), "counter"); }
    // Sends real key events, which add to whatever the field already holds.
    void type(const QString& typed) { QTest::keyClicks(&field(), typed); }
    // The dial actions of the calls the engine was handed since the last look, with their numbers.
    Lines takeDialled()
    {
        Lines out;
        // One line per call, such as "voiceCall 123"; each event must have at least one remote
        // user.
        for (const auto& event : engine.sdk.handler->handed)
            out.push_back(text(event->properties.get("dialAction").get_string()) + " " +
                          text(event->remoteUsers[0].genericUri));
        // Emptied so that the next look, and the next waitForDial(), see only newer calls.
        engine.sdk.handler->handed.clear();
        return out;
    }
    // Runs the event loop for up to 3 seconds, which the delayed single click needs. It returns
    // true at once if an earlier call was not taken yet, so takeDialled() belongs between two
    // waits.
    bool waitForDial() const
    {
        return QTest::qWaitFor([this] { return !engine.sdk.handler->handed.empty(); }, 3000);
    }
    std::vector<std::string> logged(const std::string& start) const { return sink->logged(start); }
    QString placeholder() const { return field().placeholderText(); }

    // Declared first, so the application exists before the engine and the keypad and is destroyed
    // after them.
    softphone_test::OffscreenApplication offscreen;
    // Made without its default account; the constructor adds a1 itself in order to give it a
    // voicemail number.
    softphone_test::KeypadEngine engine{false};
    // Owned by the shared pointer handed to the log; this plain pointer only serves to read the
    // lines back and must not be deleted here.
    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
    std::unique_ptr<softphone_test::VoicemailAgent> agent;
    std::unique_ptr<DialKeypad> keypad;
};

TEST_F(DialKeypadActions, AClickDialsTheNumberWithTheTapActionAfterTheSingleClickWaitAndClearsTheField)
{
    setPreference("dialActionOnTap", "voiceCall");
    type(QStringLiteral("123"));
    // Started after the click has returned, so the measured time is never longer than the real
    // wait and the lower bound of 250 ms is a strict one.
    QElapsedTimer clicked;
    QTest::mouseClick(&button("button_call"), Qt::LeftButton);
    clicked.start();
    // A second click could still turn this one into a double click, so the release alone must not
    // dial.
    EXPECT_TRUE(engine.sdk.handler->handed.empty()) << "not at the release";
    ASSERT_TRUE(waitForDial());
    EXPECT_GE(clicked.elapsed(), 250);
    EXPECT_EQ(takeDialled(), Lines{"voiceCall 123"});
    EXPECT_EQ(logged("Initiating the Call"), Lines{"Initiating the Call: Dial Action voiceCall for Dial Action Key "
                                                   "dialActionOnTap"});
    // The keypad's own number and the field's text are checked separately, as either could be left
    // behind without the other.
    EXPECT_EQ(keypad->rawNumber(), QString());
    EXPECT_EQ(field().text(), QString());
    EXPECT_FALSE(button("button_backspace").isVisible());
    EXPECT_EQ(placeholder(), GuiTranslate::translate("phone_number"));
}

TEST_F(DialKeypadActions, AnOffActionDialsNothingButStillClearsTheField)
{
    setPreference("dialActionOnTap", "off");
    type(QStringLiteral("123"));
    QTest::mouseClick(&button("button_call"), Qt::LeftButton);
    // There is no call to wait for, so the emptied number marks the end of the single-click wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return keypad->rawNumber().isEmpty(); }, 3000));
    EXPECT_EQ(takeDialled(), Lines{});
    EXPECT_EQ(logged("No Call Initiated"), Lines{"No Call Initiated: DialAction for Dial Action Key: dialActionOnTap "
                                                 "is set to Off"});
    EXPECT_EQ(field().text(), QString());
}

// Each dial clears the field, which the next step relies on: with a leftover "1" the right click
// would dial "12". Only the long press needs a wait; the other three gestures are checked straight
// after the event.
TEST_F(DialKeypadActions, EachGestureDialsWithTheActionOfItsOwnKey)
{
    setPreference("dialActionOnTap", "voiceCall");
    setPreference("dialActionOnLongPress", "videoCall");
    setPreference("dialActionOnDoubleTap", "callThrough");
    QPushButton& call = button("button_call");

    type(QStringLiteral("1"));
    QTest::mousePress(&call, Qt::LeftButton);
    // The call arrives while the button is still held down; the release after it must not count as
    // a click.
    ASSERT_TRUE(waitForDial()) << "a long press";
    QTest::mouseRelease(&call, Qt::LeftButton);
    EXPECT_EQ(takeDialled(), Lines{"videoCall 1"});

    type(QStringLiteral("2"));
    // Uses the long press's key, so that key appears twice in the log lines at the end.
    QTest::mouseClick(&call, Qt::RightButton);
    EXPECT_EQ(takeDialled(), Lines{"videoCall 2"}) << "a right click, at once";

    type(QStringLiteral("3"));
    QTest::mouseDClick(&call, Qt::LeftButton);
    EXPECT_EQ(takeDialled(), Lines{"callThrough 3"});

    type(QStringLiteral("4"));
    // Takes the tap action like a click, but without the single-click wait.
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(takeDialled(), Lines{"voiceCall 4"}) << "Return in the field";

    // Looks on for 600 ms, well beyond the 250 ms that a single click is known to take at least,
    // so a late tap dial would be caught.
    EXPECT_FALSE(QTest::qWaitFor([this] { return !engine.sdk.handler->handed.empty(); }, 600))
        << "no single click follows the double click or the long press";
    EXPECT_EQ(logged("Initiating the Call"),
              (Lines{"Initiating the Call: Dial Action videoCall for Dial Action Key dialActionOnLongPress",
                     "Initiating the Call: Dial Action videoCall for Dial Action Key dialActionOnLongPress",
                     "Initiating the Call: Dial Action callThrough for Dial Action Key dialActionOnDoubleTap",
                     "Initiating the Call: Dial Action voiceCall for Dial Action Key dialActionOnTap"}));
}

// The first action on an empty field only fills in the stored address and keeps the focus there;
// dialling takes a second one. This protects against calling the last number by a stray key.
TEST_F(DialKeypadActions, AClickOnAnEmptyFieldRecallsTheLastDialledNumberAndASecondDialsIt)
{
    setPreference("dialActionOnTap", "voiceCall");
    setPreference("lastDialedUri", "sip:carol@example.test");
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(keypad->rawNumber(), QStringLiteral("sip:carol@example.test"));
    EXPECT_EQ(field().text(), QStringLiteral("sip:carol@example.test"));
    EXPECT_TRUE(field().hasFocus());
    // Return dials at once when there is a number, so an empty list here needs no wait to be
    // meaningful.
    EXPECT_EQ(takeDialled(), Lines{});

    QTest::mouseClick(&button("button_call"), Qt::LeftButton);
    ASSERT_TRUE(waitForDial());
    EXPECT_EQ(takeDialled(), Lines{"voiceCall sip:carol@example.test"});
}

// Handing over means emitting the signal with the number and then clearing the keypad; with an
// empty field no signal is sent. The button's visibility follows the stored preference only when a
// notification arrives, and either of two will do: changed settings or the window's activation.
TEST_F(DialKeypadActions, TheMessageButtonHandsOverAnEnteredNumberAndFollowsMessagingAvailability)
{
    QSignalSpy sent(keypad.get(), &DialKeypad::onSendMessage);
    QPushButton& message = button("button_message");
    QTest::mouseClick(&message, Qt::LeftButton);
    EXPECT_EQ(sent.size(), 0) << "an empty field";

    type(QStringLiteral("123"));
    QTest::mouseClick(&message, Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][0].toString(), QStringLiteral("123"));
    EXPECT_EQ(keypad->rawNumber(), QString());
    EXPECT_FALSE(button("button_backspace").isVisible());

    EXPECT_TRUE(message.isVisible()) << "shown before the first settings change";
    setPreference("showSmsTab", "never");
    // Writing the preference is not relied on to update the button; the test passes on the
    // notification itself.
    SoftphoneDelegate::instance().onSettingsChanged();
    EXPECT_FALSE(message.isVisible());
    setPreference("showSmsTab", "always");
    SoftphoneDelegate::instance().onApplicationWindowActivated();
    EXPECT_TRUE(message.isVisible());
}

TEST_F(DialKeypadActions, TheVoicemailButtonFollowsTheCheckTheAlwaysVisibleKeyAndTheSummary)
{
    EXPECT_TRUE(voicemail().isVisible()) << "before the first notification";
    EXPECT_FALSE(badge().isVisible());
    // Without a summary the agent gets a default record. `badge` is the expected text, and null
    // means that the badge is hidden.
    struct Case
    {
        const char* name;
        bool check;
        bool alwaysVisible;
        std::optional<Voicemail::Record> summary;
        bool shown;
        const char* badge;
    };
    // In the records the first number is the count of new messages, the first flag says that
    // messages wait and the second that the summary is valid. The check overrules everything, even
    // the always-visible key with three new messages. Otherwise the button needs that key or a
    // valid summary with messages waiting. The badge shows the new count, so {3, 1, true, true}
    // gives "3", and "VM" when messages wait but none is new.
    const std::vector<Case> cases = {
        {"the check off", false, true, Voicemail::Record{3, 1, true, true, {}}, false, nullptr},
        {"always visible, no summary", true, true, std::nullopt, true, nullptr},
        {"no summary", true, false, std::nullopt, false, nullptr},
        {"a summary without waiting messages", true, false, Voicemail::Record{0, 2, false, true, {}}, false, nullptr},
        {"a summary not yet valid", true, false, Voicemail::Record{3, 0, true, false, {}}, false, nullptr},
        {"three new", true, false, Voicemail::Record{3, 1, true, true, {}}, true, "3"},
        {"none new but waiting", true, false, Voicemail::Record{0, 1, true, true, {}}, true, "VM"},
        {"always visible, none waiting", true, true, Voicemail::Record{0, 0, false, true, {}}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        softphone_test::setVoicemailCheck(c.check);
        PreferenceStorage().writeBool("vmButtonAlwaysVisible", c.alwaysVisible);
        // The agent and the notification carry the same record, so the result doesn't depend on
        // which of them the keypad reads. Preferences and summary are set first, because the
        // notification is what makes the keypad look.
        agent->summary = c.summary ? *c.summary : Voicemail::Record{};
        SoftphoneDelegate::instance().onVoicemail("a1", agent->summary);
        EXPECT_EQ(voicemail().isVisible(), c.shown);
        EXPECT_EQ(badge().isVisible(), c.badge != nullptr);
        if (c.badge) {
            EXPECT_EQ(badge().text(), QString::fromLatin1(c.badge));
        }
    }
}

TEST_F(DialKeypadActions, AVoicemailClickDialsTheFirstAccountsNumberAsAVoiceCall)
{
    QTest::mouseClick(&voicemail(), Qt::LeftButton);
    // The fixture's number for a1, dialled without a single-click wait and without any tap
    // preference set by this test.
    EXPECT_EQ(takeDialled(), Lines{"voiceCall 8500"});
}

// Stands outside the fixture, which would add an account and its agent. The keypad is declared
// last and so is destroyed before the engine.
TEST(DialKeypadWithoutAccounts, AVoicemailClickDoesNothing)
{
    softphone_test::OffscreenApplication offscreen;
    softphone_test::KeypadEngine engine{false};
    DialKeypad keypad;
    keypad.show();
    QTest::mouseClick(child<CounterButton>(keypad, "button_voicemail"), Qt::LeftButton);
    // Meaningful straight after the click, since with an account this button dials at once.
    EXPECT_TRUE(engine.sdk.handler->handed.empty());
}

TEST_F(DialKeypadActions, ARedirectWithItsSourceAssignedOrAnAddedCallNamesItselfInThePlaceholder)
{
    const QString phoneNumber = GuiTranslate::translate("phone_number");
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    struct Case
    {
        RedirectType type;
        RedirectState state;
        QString placeholder;
    };
    // The sequence is deliberate in effect: a hint is followed by a state that must take it away
    // again, as with Forward going from its source to its target. The last case shows that an
    // assigned source without a redirect type gives no hint.
    const std::vector<Case> cases = {
        {RedirectType::Forward, RedirectState::SourceAssigned, GuiTranslate::translate("action_forward_call")},
        {RedirectType::Forward, RedirectState::TargetAssigned, phoneNumber},
        {RedirectType::BlindTransfer, RedirectState::SourceAssigned, GuiTranslate::translate("transfer_call")},
        {RedirectType::AttendedTransfer, RedirectState::SourceAssigned, GuiTranslate::translate("transfer_call")},
        {RedirectType::AttendedTransfer, RedirectState::InProgress, phoneNumber},
        {RedirectType::None, RedirectState::SourceAssigned, phoneNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type.value()) + "/" + std::to_string(c.state.value()));
        bridge.onRedirectStateChanged(c.type, c.state);
        EXPECT_EQ(placeholder(), c.placeholder);
    }

    // The placeholder's width follows its text.
    bridge.onRedirectStateChanged(RedirectType::BlindTransfer, RedirectState::SourceAssigned);
    // The text's advance in the field's font plus 16 pixels.
    EXPECT_EQ(field().width(), QFontMetrics(field().font()).horizontalAdvance(placeholder()) + 16);

    softphone_test::ScreenCall& first = engine.hold("sip:anna@example.com", "g1", State::Established, "Anna");
    softphone_test::ScreenCall& second = engine.hold("sip:bob@example.com", "g2", State::Established, "Bob");
    bridge.onCallMarkedToAddNewCall(first.event());
    EXPECT_EQ(placeholder(), GuiTranslate::translate("add_call"));
    // The call's own state changes before the notification, so whoever asks for the live calls
    // during it already finds this one ended.
    first.current = State::Terminated;
    bridge.onCallStateChanged(first.event(), State::Terminated);
    // The marked call is the one that ended, yet the hint stays as long as the second call lives;
    // only the end of the last one brings the usual text back.
    EXPECT_EQ(placeholder(), GuiTranslate::translate("add_call")) << "another call is live";
    second.current = State::Terminated;
    bridge.onCallStateChanged(second.event(), State::Terminated);
    EXPECT_EQ(placeholder(), phoneNumber);
}

// Destroys the keypad when the settings change.
class KeypadCloser final : public SettingsDelegate
{
public:
    // Refers to the fixture's own pointer, so resetting it destroys the keypad while the settings
    // notification is still being passed round.
    explicit KeypadCloser(std::unique_ptr<DialKeypad>& keypad) : mKeypad(keypad) {}
    void onSettingsChanged() override { mKeypad.reset(); }

private:
    std::unique_ptr<DialKeypad>& mKeypad;
};

// Two things are shown: the keypad is in all four registries while it lives, and it is gone from
// them when it is destroyed in the middle of a notification.
TEST_F(DialKeypadActions, TheKeypadLeavesTheFourRegistriesAlsoWhenADelegateReactionDestroysIt)
{
    // Each registry is asked with the matching base, because the bases lie at different addresses
    // within one keypad and a single pointer would not do for all four.
    const auto registered = [](const DialKeypad* made) {
        return std::vector<bool>{
            DelegateRegistry::of<AccountDelegate>().contains(static_cast<const DelegateBase<AccountDelegate>*>(made)),
            DelegateRegistry::of<SettingsDelegate>().contains(static_cast<const DelegateBase<SettingsDelegate>*>(made)),
            DelegateRegistry::of<ApplicationDelegate>().contains(
                static_cast<const DelegateBase<ApplicationDelegate>*>(made)),
            DelegateRegistry::of<CallsDelegate>().contains(static_cast<const DelegateBase<CallsDelegate>*>(made))};
    };
    const DialKeypad* shown = keypad.get();
    EXPECT_EQ(registered(shown), (std::vector<bool>{true, true, true, true}));

    // Both orders of the closer and the keypad in the settings registry: before and after the keypad's turn.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // In the first round the fixture's keypad already exists, so it registered before the
        // closer and has its turn first. That round leaves the pointer null, so in the second the
        // keypad is made after the closer and is destroyed before its turn comes.
        auto closer = std::make_unique<KeypadCloser>(keypad);
        if (!keypad)
            keypad = std::make_unique<DialKeypad>();
        // The address is kept because the pointer is null after the notification.
        const DialKeypad* made = keypad.get();
        SoftphoneDelegate::instance().onSettingsChanged();
        EXPECT_EQ(keypad, nullptr);
        EXPECT_EQ(registered(made), (std::vector<bool>{false, false, false, false}));
    }
}
} // namespace
