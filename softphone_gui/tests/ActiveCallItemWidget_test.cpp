// The active calls list's rows over the SDK of the engine's test kit with scripted calls: the ringing layout and its
// buttons, pictures and initials, conferences, hover and selection, event changes, the actions on the call, a group
// gone, the busy-lamp dot, the state icon, and the delegate's row sizes and pulse opacity.
#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/ActiveCallHeaderWidget.h"
#include "CallScreens/ActiveCallItemWidget.h"
#include "CallScreens/ActiveCallsDelegate.h"
#include "CallScreens/ActiveCallsModel.h"
#include "CallScreens/ActiveCallsScreen.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/ListViewWithEvents.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

namespace
{
using Softphone::test::callEvent;
using Softphone::test::text;
namespace State = Call::State;

// Each test scripts calls into groups, builds rows for those groups and reads the rows' child
// widgets by object name. The order of the members matters: the application comes first because
// widgets need one, and the timer precedes the screen that takes a reference to it, so that each
// outlives what depends on it.
class ActiveCallItemWidgetTest : public ::testing::Test
{
protected:
    ActiveCallItemWidgetTest() { sdk.addAccount("a1"); }
    // The redirection manager is reached through the context and is not a member here. This body
    // runs before the members are destroyed, so the manager is detached while the calls of the kit
    // it may be attached to still exist.
    ~ActiveCallItemWidgetTest() override { Softphone::Context::redirectionManager().attach(nullptr); }

    // The event gets its group and display name before the call is built on it. Tests use the
    // returned pointer to change the state or hold state later; they never delete it.
    Call::test::ScriptedCall* call(const char* group, State::Type state, const char* name,
                                   const char* party = "sip:bob@example.com")
    {
        Call::CallEventPointer event = callEvent(party, group);
        event->remoteUsers[0].displayName = name;
        return sdk.hold(new Call::test::ScriptedCall(event, "a1", state));
    }
    // Builds a row directly, without the list's delegate, so nothing the delegate connects is in
    // place. A group id with no calls is allowed and gives a row without a call event.
    std::unique_ptr<ActiveCallItemWidget> row(const char* group)
    {
        auto made = std::make_unique<ActiveCallItemWidget>(&screen);
        made->setCallGroup(group);
        return made;
    }
    template <typename T = QWidget>
    static T* child(QWidget* widget, const char* name)
    {
        // The search covers all descendants, not just direct children. A missing name fails the
        // test but does not stop it, since the fatal assertions cannot be used in a function that
        // returns a value.
        T* found = widget->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Asks whether the child would be visible if the row were, so the layout can be checked on
    // rows that are never shown.
    static bool shown(QWidget* widget, const char* name) { return child(widget, name)->isVisibleTo(widget); }
    static std::string tr(const char* key) { return GuiTranslate::translate(key).toStdString(); }

    softphone_test::OffscreenApplication offscreen;
    // Made later over the settings, which point at it until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen mainWindow;
    QTimer refreshTimer;
    ActiveCallsScreen screen{refreshTimer};
};

TEST_F(ActiveCallItemWidgetTest, ARingingCallShowsAnswerAndRejectAndForwardOnlyWhenAdHocForwardingIsOn)
{
    call("g1", State::IncomingRinging, "Bob");
    struct Case
    {
        const char* value;
        bool forward;
    };
    // The unset case must come first, because each written value stays in the preferences for the
    // cases after it. "ON", "on" and "1" turn forwarding on, while "yes" and "0" leave the button
    // hidden.
    for (const Case& c : {Case{nullptr, false}, Case{"ON", true}, Case{"1", true}, Case{"on", true}, Case{"yes", false},
                          Case{"0", false}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            PreferenceStorage().writeString("adhocForwarding", c.value);
        // A new row is made after each write, so the result does not depend on a living row
        // noticing a changed preference.
        auto widget = row("g1");
        EXPECT_TRUE(widget->isRinging());
        EXPECT_TRUE(shown(widget.get(), "CallActionButtonsContainerWidget"));
        EXPECT_FALSE(shown(widget.get(), "CallDetailsContainerWidget"));
        EXPECT_TRUE(shown(widget.get(), "acceptCall"));
        EXPECT_TRUE(shown(widget.get(), "rejectCall"));
        EXPECT_EQ(shown(widget.get(), "forwardCall"), c.forward);
        EXPECT_FALSE(shown(widget.get(), "returnToCallWidget"));
        // The icon-only buttons carry their tool tips as accessible names.
        for (const char* name : {"acceptCall", "forwardCall", "rejectCall"})
            EXPECT_EQ(child(widget.get(), name)->accessibleName(), child(widget.get(), name)->toolTip()) << name;
        EXPECT_EQ(child(widget.get(), "acceptCall")->toolTip().toStdString(), tr("answer"));
        EXPECT_EQ(child(widget.get(), "rejectCall")->toolTip().toStdString(), tr("reject"));
    }

    // Answered: the in-call layout with its state text and the arrow back to the call.
    call("g2", State::Established, "Carol");
    auto widget = row("g2");
    EXPECT_FALSE(widget->isRinging());
    EXPECT_FALSE(shown(widget.get(), "CallActionButtonsContainerWidget"));
    EXPECT_TRUE(shown(widget.get(), "CallDetailsContainerWidget"));
    EXPECT_TRUE(shown(widget.get(), "returnToCallWidget"));
    EXPECT_EQ(child<QLabel>(widget.get(), "callStateOrDuration")->text(),
              CallUtils::callStatusText(CallUtils::firstCallOfGroup("g2")));
}

TEST_F(ActiveCallItemWidgetTest, ANameWithLettersOrSignsShowsInitialsAndOnlyDigitsTheCustomAvatar)
{
    call("g1", State::Established, "+420 123");
    auto initials = row("g1");
    EXPECT_TRUE(shown(initials.get(), "contactInitialsContainerWidget"));
    EXPECT_FALSE(shown(initials.get(), "contactAvatar"));
    // The plus sign and the space are enough to make this a name rather than a bare number, so
    // initials are shown. "420123" below has digits only and gets the avatar picture.
    EXPECT_EQ(child<QLabel>(initials.get(), "contactInitialsLabel")->text(),
              ContactUtils::initials(QStringLiteral("+420 123")));
    EXPECT_EQ(child<ElidedLabel>(initials.get(), "contactName")->fullText(), QStringLiteral("+420 123"));
    EXPECT_FALSE(shown(initials.get(), "conferenceCallIndicator"));
    const QString labelStyle = child(initials.get(), "contactInitialsLabel")->styleSheet();
    EXPECT_TRUE(labelStyle.startsWith(QStringLiteral("font-family: "))) << labelStyle.toStdString();
    EXPECT_TRUE(labelStyle.contains(QStringLiteral("font-size: 17px;")));

    call("g2", State::Established, "420123");
    // The themed icon of the custom avatar, from the theme's defaults; the tables go again for the tests after this.
    Resources::instance().reload();
    // The application's style sheet outlives the application object.
    const std::unique_ptr<Resources, void (*)(Resources*)> cleared(&Resources::instance(), [](Resources* theme) {
        theme->clear();
        qApp->setStyleSheet(QString());
    });
    // Checks the precondition first: without a loadable icon the picture test at the end would
    // fail for a reason that has nothing to do with the row.
    ASSERT_FALSE(QPixmap(Utils::customAvatarIcon()).isNull()) << Utils::customAvatarIcon().toStdString();
    auto digits = row("g2");
    EXPECT_TRUE(shown(digits.get(), "contactAvatar"));
    EXPECT_FALSE(shown(digits.get(), "contactInitialsContainerWidget"));
    // The picture is loaded when the row is shown.
    digits->resize(320, 64);
    digits->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(digits.get()));
    EXPECT_FALSE(child<QLabel>(digits.get(), "contactAvatar")->pixmap().isNull());
}

TEST_F(ActiveCallItemWidgetTest, AConferenceShowsItsTitleGroupIconAndInitialsOnOneColour)
{
    // Two calls that share one group id are what makes the row a conference; a group with a single
    // call shows the name of its remote user instead.
    call("conf", State::Established, "Alice", "sip:alice@example.com");
    call("conf", State::Established, "Bob", "sip:bob@example.com");
    auto widget = row("conf");
    EXPECT_EQ(child<ElidedLabel>(widget.get(), "contactName")->fullText().toStdString(), tr("conference_title"));
    EXPECT_TRUE(shown(widget.get(), "conferenceCallIndicator"));
    EXPECT_FALSE(child<QLabel>(widget.get(), "conferenceCallIndicator")->pixmap().isNull());
    EXPECT_TRUE(shown(widget.get(), "contactInitialsContainerWidget"));
    EXPECT_EQ(child<QLabel>(widget.get(), "contactInitialsLabel")->text(), CallUtils::callGroupInitials("conf"));
    const QString container = child(widget.get(), "contactInitialsContainerWidget")->styleSheet();
    // The colours are looked up by the initials text, and the second of the pair is the
    // background. The expected style uses it for both background and text colour, as arg replaces
    // both places marked %1.
    const QString background =
        Resources::instance().initialsColors(Utils::toQorString(CallUtils::callGroupInitials("conf"))).second;
    EXPECT_EQ(container, QStringLiteral("background-color: %1; color: %1; border-radius: 20px;").arg(background));
}

TEST_F(ActiveCallItemWidgetTest, LeavingASelectedRowKeepsItsHoverAndTheSelectionHidesTheArrow)
{
    call("g1", State::Established, "Bob");
    auto widget = row("g1");
    QSignalSpy hover(widget.get(), &ActiveCallItemWidget::hoverDetected);
    QSignalSpy selected(widget.get(), &ActiveCallItemWidget::isSelected);
    QEvent enter(QEvent::HoverEnter);
    QEvent leave(QEvent::HoverLeave);
    // sendEvent delivers at once, so the spies can be counted on the next lines without running
    // the event loop, and the same event objects can be sent again.
    QApplication::sendEvent(widget.get(), &enter);
    QApplication::sendEvent(widget.get(), &leave);
    ASSERT_EQ(hover.size(), 2);
    EXPECT_TRUE(hover[0][0].toBool());
    EXPECT_FALSE(hover[1][0].toBool()) << "an unselected row";

    WidgetUtils::setSelected(widget.get(), true);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_TRUE(selected[0][0].toBool());
    EXPECT_FALSE(shown(widget.get(), "returnToCallNotif"));
    // The row still gets a leave event here and still emits, but with true: while it is selected,
    // its hover look must not go away with the pointer.
    QApplication::sendEvent(widget.get(), &leave);
    ASSERT_EQ(hover.size(), 3);
    EXPECT_TRUE(hover[2][0].toBool()) << "a selected row";
    // The busy-lamp dot follows both.
    EXPECT_TRUE(child(widget.get(), "blfStatusIndicator")->property("selected").toBool());

    WidgetUtils::setSelected(widget.get(), false);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_FALSE(selected[1][0].toBool());
    EXPECT_TRUE(shown(widget.get(), "returnToCallNotif"));
}

TEST_F(ActiveCallItemWidgetTest, OnlyAChangeOfTheShownEventRefreshesTheContact)
{
    Call::test::ScriptedCall* made = call("g1", State::Established, "Bob");
    auto widget = row("g1");
    // The id is set so that the two lists below can miss or hit it. Changing the display name
    // alone does not touch the row: {40, 42} lacks 41 and leaves "Bob", while {7, 41} contains it
    // and brings "Robert".
    made->event()->setEventId(41);
    made->event()->remoteUsers[0].displayName = "Robert";
    widget->onEventsChanged({40, 42}, {});
    EXPECT_EQ(child<ElidedLabel>(widget.get(), "contactName")->fullText(), QStringLiteral("Bob"));
    widget->onEventsChanged({7, 41}, {});
    EXPECT_EQ(child<ElidedLabel>(widget.get(), "contactName")->fullText(), QStringLiteral("Robert"));

    // Without a call event nothing is read.
    ActiveCallItemWidget empty(&screen);
    // The ids include 0 as well, so a row that has no event must not treat that as a match and
    // read from the event it lacks.
    empty.onEventsChanged({0, 41}, {});
    EXPECT_TRUE(child<ElidedLabel>(&empty, "contactName")->fullText().isEmpty());
}

TEST_F(ActiveCallItemWidgetTest, TheButtonsAnswerForwardAndRejectThroughTheApplication)
{
    Call::test::ScriptedCall* ringing = call("g1", State::IncomingRinging, "Bob");
    PreferenceStorage().writeString("adhocForwarding", "1");
    auto widget = row("g1");
    child<QAbstractButton>(widget.get(), "rejectCall")->click();
    ASSERT_FALSE(sdk.handler->journal.empty());
    // Only the part from the first space on is compared, so the name of the journal entry is left
    // open while its code and reason text are fixed.
    EXPECT_EQ(sdk.handler->journal.back().substr(sdk.handler->journal.back().find(' ')),
              " 1 Rejected by user from Active Call Item Widget");

    // Emptied so that the first entry below can only come from the accept button.
    sdk.handler->journal.clear();
    // The call is put back to ringing, so accepting starts from the right state whatever the
    // rejection has done to it.
    ringing->current = State::IncomingRinging;
    child<QAbstractButton>(widget.get(), "acceptCall")->click();
    ASSERT_FALSE(sdk.handler->journal.empty());
    // rfind with position 0 tests for a prefix; an entry that starts with either "accept" or
    // "answer" will do.
    EXPECT_EQ(sdk.handler->journal[0].rfind("accept", 0) == 0 || sdk.handler->journal[0].rfind("answer", 0) == 0, true)
        << sdk.handler->journal[0];

    Call::test::ScriptedCall* other = call("g2", State::IncomingRinging, "Carol");
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    // The manager has to be attached to the kit's calls before the click, as forwarding goes
    // through it. The fixture's destructor detaches it again.
    redirection.attach(&sdk.calls());
    auto second = row("g2");
    child<QAbstractButton>(second.get(), "forwardCall")->click();
    // The click only marks the call as the one to be forwarded; no target is given in this test.
    EXPECT_TRUE(redirection.isForwardSource(other->event()));
}

TEST_F(ActiveCallItemWidgetTest, AGroupGoneKeepsThePreviousCallAndANewRowWithoutOneDoesNothing)
{
    call("g1", State::Established, "Bob");
    auto widget = row("g1");
    const ActiveCallItemWidget::CallEventPointer shownEvent = widget->callEvent();
    ASSERT_TRUE(shownEvent);
    widget->setCallGroup("gone");
    // The same event object is kept, not a copy or a null, although the group id has already
    // changed to the new one. Code that uses the row must therefore not assume that its event
    // belongs to its group id.
    EXPECT_EQ(widget->callEvent().get(), shownEvent.get());
    EXPECT_EQ(text(widget->callGroupId()), "gone");

    auto none = row("gone");
    EXPECT_FALSE(none->callEvent());
    none->refreshTimerTicked();
    // QTimer's timeout is a private signal that other code cannot emit directly, so it is raised
    // by name. The row must survive a tick that comes through the timer as well as the direct call
    // above.
    QMetaObject::invokeMethod(&refreshTimer, "timeout", Qt::DirectConnection);
    EXPECT_TRUE(child<QLabel>(none.get(), "callStateOrDuration")->text().isEmpty());
}

TEST_F(ActiveCallItemWidgetTest, TheStateIconTellsAHeldCallFromAllOthers)
{
    const QImage held =
        QPixmap(QStringLiteral(":/Images/Resources/Images/ActiveCalls/activeCallListCallOnHold.png")).toImage();
    const QImage active =
        QPixmap(QStringLiteral(":/Images/Resources/Images/ActiveCalls/activeCallListActiveCall.png")).toImage();
    ASSERT_FALSE(held.isNull());
    // If the two pictures were equal, the comparisons below would pass whatever the row showed.
    ASSERT_NE(held, active);
    Call::test::ScriptedCall* made = call("g1", State::Established, "Bob");
    made->holdState.local = Call::HoldStates::held;
    auto widget = row("g1");
    EXPECT_EQ(child<QLabel>(widget.get(), "callStateAvatar")->pixmap().toImage(), held);
    made->holdState.local = Call::HoldStates::active;
    // Changing the scripted call does not repaint anything; the row reads the hold state again on
    // a tick.
    widget->refreshTimerTicked();
    EXPECT_EQ(child<QLabel>(widget.get(), "callStateAvatar")->pixmap().toImage(), active);
    // The remote side now holds the call, but the state is no longer established, so the held
    // picture must not appear. Hold counts only for an established call.
    made->current = State::Trying;
    made->holdState.remote = Call::HoldStates::held;
    emit screen.refreshCalls();
    // Connected through the delegate only; a row made here follows its own ticks.
    widget->refreshTimerTicked();
    EXPECT_EQ(child<QLabel>(widget.get(), "callStateAvatar")->pixmap().toImage(), active)
        << "held, but not established";
}

TEST_F(ActiveCallItemWidgetTest, TheBusyLampDotAsksOnlyWithBlfOnAnActiveAccountAndAnAddress)
{
    // The dot of a watched extension 123 of the first account, whose line rings.
    Registrator::test::DialogInfoTestAgent lamp(
        sdk.engine,
        sdk.engine.account("a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}, {"callPickupPrefix", "**"}},
                           {Registrator::test::blfList({"123"})}));
    // The list now holds the address of a local object that is destroyed before the fixture's
    // members, so the last line of the test takes it out again.
    sdk.agents.found.insert(sdk.agents.found.begin(), &lamp);
    sdk.engine.connect();
    qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
    type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
    // An early dialog in which the watched extension is the recipient is an incoming call not yet
    // answered, which the dot shows as ringing.
    const std::string ringing = Registrator::test::dialogInfo("sip:123@example.com", 1, "full", {"d1 early recipient"});
    lamp.onDialogNotify(std::move(type),
                        qor::string(qor::array_const_ref<char>(ringing.data(), int32_t(ringing.size()))));

    // The remote party is the watched extension 123, so this row has a lamp state to find. The
    // next call has an empty party and must stay without one even when the feature is on.
    call("g1", State::Established, "Bob", "123");
    call("g2", State::Established, "Nobody", "");
    auto widget = row("g1");
    auto noAddress = row("g2");
    QWidget* dot = child(widget.get(), "blfStatusIndicator");
    QWidget* otherDot = child(noAddress.get(), "blfStatusIndicator");
    // No state of the dot's style sheet holds.
    auto noState = [](QWidget* indicator) {
        // A property that was never set reads as false, so a dot that has not been given any state
        // passes as well as one whose state was cleared.
        for (const char* name : {"idle", "ringing", "established", "error"})
            if (indicator->property(name).toBool())
                return false;
        return true;
    };
    // Off: nothing asked, no state shown.
    emit screen.blfStatusChanged();
    EXPECT_TRUE(noState(dot));

    // The key is created with false as its default and only then written as true. Until this point
    // the signal has had no effect on the dot, although the line was already ringing.
    enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
    PreferenceStorage().writeBool("enableBlf", true);
    emit screen.blfStatusChanged();
    EXPECT_TRUE(dot->property("ringing").toBool());
    EXPECT_TRUE(dot->isVisibleTo(widget.get()));
    EXPECT_TRUE(noState(otherDot)) << "no address: kind 0";

    // Without an active account the lookup is kind 0: the ringing dot goes.
    ASSERT_TRUE(sdk.engine.settings().setActiveAccount(Registrator::test::ref("")));
    // Makes sure the account is really gone, as otherwise the hidden dot below would prove
    // nothing.
    ASSERT_FALSE(sdk.root->registration->activeAccountId().has_value());
    emit screen.blfStatusChanged();
    EXPECT_FALSE(dot->isVisibleTo(widget.get()));
    sdk.agents.found.erase(sdk.agents.found.begin());
}

TEST_F(ActiveCallItemWidgetTest, TheDelegateSizesHeadersAndCallsAndPulsesOnlyRingingRows)
{
    call("g1", State::Established, "Bob");
    call("g2", State::IncomingRinging, "Carol");
    screen.resize(320, 300);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    screen.reload();
    QListView* list = screen.listView();
    auto* model = list->model();
    // Two groups in different sections give four rows: a header and a call for each.
    ASSERT_EQ(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const bool header = model->index(row, 0).data(Qt::UserRole).value<ActiveCallModelItem>().isHeader;
        EXPECT_EQ(list->itemDelegate()->sizeHint({}, model->index(row, 0)), header ? QSize(320, 40) : QSize(320, 64));
    }
    // Several steps are taken so that the opacity has clearly left 1.0; the check against 0.99
    // further down confirms it. Without that, a pulsing row could not be told from a still one.
    for (int i = 0; i < 4; ++i)
        screen.pulseStep();
    QApplication::processEvents();
    // Repainting at once makes the delegate prepare its row widgets with the current opacity
    // before they are looked up.
    list->viewport()->repaint();
    auto* delegate = static_cast<ActiveCallsDelegate*>(list->itemDelegate());
    // Finds the one live widget the delegate keeps under a group id and returns the opacity effect
    // of its details container. With no widget it reports a failure and returns null, which the
    // assertion after the two look-ups catches.
    auto effectOf = [&](const char* group) {
        const qor::array<RecyclingListDelegate::WidgetPointer> widgets = delegate->activeWidgetsForKey(group);
        EXPECT_EQ(widgets.size(), 1) << group;
        return widgets.empty() ? nullptr
                               : static_cast<QGraphicsOpacityEffect*>(
                                     child(widgets[0].get(), "StreamDetailsContainerWidget")->graphicsEffect());
    };
    QGraphicsOpacityEffect* ringingEffect = effectOf("g2");
    QGraphicsOpacityEffect* establishedEffect = effectOf("g1");
    ASSERT_TRUE(ringingEffect && establishedEffect);
    EXPECT_TRUE(ringingEffect->isEnabled());
    EXPECT_DOUBLE_EQ(ringingEffect->opacity(), screen.opacity());
    EXPECT_LT(screen.opacity(), 0.99);
    // The established row has an effect too, but it is switched off and left at full opacity, so
    // the screen's pulse does not reach it.
    EXPECT_FALSE(establishedEffect->isEnabled());
    EXPECT_DOUBLE_EQ(establishedEffect->opacity(), 1.0);
    // The headers are their section's title widgets.
    const qor::array<RecyclingListDelegate::WidgetPointer> headers =
        delegate->activeWidgetsForKey(Utils::toQorString(GuiTranslate::translate("ACTIVE")));
    // Calls are kept under their group id, headers under their translated title, so the key has to
    // go through the same translation.
    ASSERT_EQ(headers.size(), 1);
    EXPECT_NE(dynamic_cast<ActiveCallHeaderWidget*>(headers[0].get()), nullptr);
}
} // namespace
