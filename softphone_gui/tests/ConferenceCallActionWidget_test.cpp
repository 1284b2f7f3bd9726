// The conference widget and its party discs over the scripted engine: the group's initials, the loudest party's
// highlight, the hold state and texts, the end and hold signals, the rebuilt row and the sizes by screen height.
#include "CallScreensTestSupport.h"

#include "CallScreens/ConferenceCallActionWidget.h"
#include "CallScreens/ConferenceCallParticipant.h"
#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace
{
using Softphone::test::text;
using softphone_test::CallScreenTest;
using softphone_test::ScreenCall;
namespace State = Call::State;

using ConferenceCallActionWidgetTest = CallScreenTest;

// Finds a descendant of the widget by its object name, whatever its depth, and as a plain QWidget
// unless the caller names a type. A name that isn't found fails the test with that name in the
// message. The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
template <class T = QWidget>
T* child(const QWidget& widget, const char* name)
{
    T* found = widget.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The highlighted discs, by their place in the row.
std::vector<int> highlighted(const ConferenceCallActionWidget& widget)
{
    std::vector<int> places;
    // The places are indexes into participants(), pushed in ascending order, so a test can compare
    // the result with a literal list such as {1}. Comparing the whole list also catches a second
    // disc that was left highlighted.
    for (int at = 0; at < widget.participants().size(); ++at)
        if (widget.participants()[at]->isHighlighted())
            places.push_back(at);
    return places;
}

// The calls in the group's order, which is the order of their events' addresses.
std::vector<ScreenCall*> inGroupOrder(std::vector<ScreenCall*> calls)
{
    // Compares the raw event pointers, so the order in which a test made its calls says nothing
    // about their places here.
    std::sort(calls.begin(), calls.end(),
              [](ScreenCall* a, ScreenCall* b) { return a->event().get() < b->event().get(); });
    return calls;
}

TEST_F(ConferenceCallActionWidgetTest, TheInitialsAreThoseOfTheFirstTwoNamedEstablishedPartiesElseTheGroupsPlace)
{
    call("Anna Bell", "conf");
    call("Carl", "conf");
    {
        // The scope ends this widget before endAll() runs and the second group is made.
        ConferenceCallActionWidget widget("conf");
        const QString initials = child<QLabel>(widget, "conferenceInitialsLabel")->text();
        // Both orders pass because the group is ordered by the addresses of the events, which
        // differ from run to run.
        EXPECT_TRUE(initials == "AC" || initials == "CA") << initials.toStdString();
        call("Dora", "conf");
        widget.refresh();
        EXPECT_EQ(child<QLabel>(widget, "conferenceInitialsLabel")->text(), initials) << "a third changes nothing";
        EXPECT_EQ(child<QLabel>(widget, "conferenceTitleLabel")->text(), GuiTranslate::translate("conference_title"));
        EXPECT_FALSE(child<QLabel>(widget, "conferenceTitleLabel")->toolTip().isEmpty());
    }
    endAll();
    call("123", "digits");
    call("456", "digits");
    ConferenceCallActionWidget digits("digits");
    // Neither party has a name here, so the label falls back to "C" and the group's zero-based
    // place among the groups. If "digits" stands first, place is 0 and the label reads "C0".
    const qor::array_set<qor::string> groups = conferences().groups();
    const int place = int(std::find(groups.begin(), groups.end(), qor::string("digits")) - groups.begin());
    EXPECT_EQ(child<QLabel>(digits, "conferenceInitialsLabel")->text(), QStringLiteral("C%1").arg(place));
}

TEST_F(ConferenceCallActionWidgetTest, TheLoudestPartyIsHighlightedTiesGoingToTheLaterCall)
{
    // Sorting makes calls[0] the party of the disc at place 0 and calls[1] that of place 1.
    // Without it the expected places below would hold only by chance.
    const std::vector<ScreenCall*> calls = inGroupOrder({&call("Anna", "conf"), &call("Carl", "conf")});
    ConferenceCallActionWidget widget("conf");
    ASSERT_EQ(widget.participants().size(), 2);
    struct Row
    {
        double first;
        double second;
        std::vector<int> highlighted;
    };
    // Equal levels of 0.2 pick place 1, and so does silence on both sides, so a disc stays
    // highlighted even when nobody speaks. Then 0.5 against 0.2 moves the highlight to place 0,
    // and 0.1 against 0.3 moves it back. The last row must leave place 1 highlighted, since the
    // size checks after the loop build on it.
    for (const Row& row : {Row{0.2, 0.2, {1}}, Row{0, 0, {1}}, Row{0.5, 0.2, {0}}, Row{0.1, 0.3, {1}}}) {
        SCOPED_TRACE(testing::Message() << row.first << " " << row.second);
        calls[0]->incoming = row.first;
        calls[1]->incoming = row.second;
        // Calls the tick handler directly, so the test neither starts the timer nor waits for it.
        widget.callEnergyBarRefreshTimerTicked();
        EXPECT_EQ(highlighted(widget), row.highlighted);
    }
    // The highlighted disc is the large one in the green ring.
    QWidget* frame = child(*widget.participants()[1], "contactAvatarFrame");
    EXPECT_EQ(frame->size(), QSize(66, 66));
    EXPECT_TRUE(frame->styleSheet().contains("#1ABC87"));
    EXPECT_EQ(child(*widget.participants()[0], "contactAvatarFrame")->size(), QSize(42, 42));

    // A call the engine no longer knows is skipped: the last known one is the loudest.
    calls[0]->incoming = 0;
    // The unknown call gets the higher level on purpose: if it still counted, 0.9 against 0 would
    // keep the highlight at place 1.
    calls[1]->incoming = 0.9;
    Call::test::TestRepository& repository = sdk.calls();
    // The call is taken out of both the event map and the groups, and the assertion below makes
    // sure the engine has really forgotten it before the tick.
    std::erase_if(repository.byEvent, [&](const auto& held) { return held.second == calls[1]; });
    for (auto& group : repository.groups)
        std::erase(group, calls[1]);
    ASSERT_FALSE(sdk.root->calls->exists(calls[1]->event()));
    widget.callEnergyBarRefreshTimerTicked();
    EXPECT_EQ(highlighted(widget), std::vector<int>{0});
}

TEST_F(ConferenceCallActionWidgetTest, TheRefreshShowsTheHoldStateAndStartsTheEnergyTimer)
{
    call("Anna", "conf");
    call("Carl", "conf");
    // Gives the second group a party, so that a group other than the widget's can be made the
    // active one.
    call("Dora", "other");
    ConferenceCallActionWidget widget("conf");
    // Constructing the widget leaves the timer stopped; the check after the loop shows it running
    // once refresh() has been called.
    EXPECT_FALSE(widget.energyTimer().isActive());
    QPushButton* hold = child<QPushButton>(widget, "holdCallButton");
    QLabel* state = child<QLabel>(widget, "conferenceStateOrDuration");
    // The other group comes first, so the widget is seen on hold and then taken off hold again.
    // The second pass fails if refresh() only ever sets the hold state.
    for (const char* active : {"other", "conf"}) {
        SCOPED_TRACE(active);
        conferences().setActiveGroup(qor::optional<qor::string>(qor::string(active)));
        widget.refresh();
        // Wrapped in std::string because == on two const char* would compare addresses.
        const bool isActive = std::string(active) == "conf";
        EXPECT_EQ(WidgetUtils::isSelected(hold), !isActive);
        EXPECT_EQ(state->text(), GuiTranslate::translate(isActive ? "empty_string" : "on_hold"));
    }
    EXPECT_TRUE(widget.energyTimer().isActive());
    // In milliseconds, so the levels are read four times a second.
    EXPECT_EQ(widget.energyTimer().interval(), 250);
}

TEST_F(ConferenceCallActionWidgetTest, EndStopsTheTimerAndTellsTheGroupOnceAndHoldTellsIt)
{
    call("Anna", "conf");
    call("Carl", "conf");
    ConferenceCallActionWidget widget("conf");
    // Starts the timer; without this the check that the end click stops it would pass without
    // proving anything.
    widget.refresh();
    QSignalSpy ended(&widget, &ConferenceCallActionWidget::conferenceCallActionWidgetOnEndCall);
    QSignalSpy held(&widget, &ConferenceCallActionWidget::conferenceCallActionWidgetOnHoldCall);
    QTest::mouseClick(child<QPushButton>(widget, "endParticipantCallButton"), Qt::LeftButton);
    EXPECT_EQ(ended.count(), 1);
    // The first argument of the first emission, which is the group's name.
    EXPECT_EQ(text(ended.at(0).at(0).value<qor::string>()), "conf");
    EXPECT_FALSE(widget.energyTimer().isActive());
    QTest::mouseClick(child<QPushButton>(widget, "holdCallButton"), Qt::LeftButton);
    EXPECT_EQ(held.count(), 1);
    EXPECT_EQ(text(held.at(0).at(0).value<qor::string>()), "conf");
}

TEST_F(ConferenceCallActionWidgetTest, TheRowIsRebuiltWithoutEndedCallsAndTheDiscFollowsTheScreenHeight)
{
    ScreenCall& first = call("Anna", "conf");
    call("Carl", "conf");
    call("Dora", "conf");
    ConferenceCallActionWidget widget("conf");
    EXPECT_EQ(widget.participants().size(), 3);
    // Changing the state alone doesn't touch the row; the explicit rebuild is what drops the disc.
    first.current = State::Terminated;
    widget.rebuildParticipants();
    EXPECT_EQ(widget.participants().size(), 2);
    // Counts the layout's items as well as the list, so a disc that left the list but stayed in
    // the layout would fail.
    EXPECT_EQ(child(widget, "conferenceParticipantsContainerWidget")->layout()->count(), 2);

    struct Row
    {
        int height;
        int disc;
        int margin;
    };
    // A height of 720 already gets the large disc and 700 still the small one. All rows use the
    // same widget, so the second also proves that the sizes grow back.
    for (const Row& row : {Row{700, 120, 12}, Row{720, 192, 32}, Row{1080, 192, 32}}) {
        SCOPED_TRACE(row.height);
        widget.applyScreenHeight(row.height);
        QWidget* disc = child(widget, "conferenceInitialsContainerWidget");
        EXPECT_EQ(child(widget, "frame")->size(), QSize(row.disc, row.disc));
        EXPECT_EQ(disc->size(), QSize(row.disc, row.disc));
        // Half the side makes the square a circle: 60px for 120 and 96px for 192.
        EXPECT_TRUE(disc->styleSheet().contains(QStringLiteral("border-radius: %1px;").arg(row.disc / 2)))
            << disc->styleSheet().toStdString();
        const QMargins margins = child(widget, "AvatarContainerWidget")->layout()->contentsMargins();
        EXPECT_EQ(margins.top(), row.margin);
        EXPECT_EQ(margins.bottom(), row.margin);
    }
}

TEST_F(ConferenceCallActionWidgetTest, TheEndAndHoldButtonsTakeTheirBackgroundsFromTheTheme)
{
    call("Anna", "conf");
    call("Carl", "conf");
    ConferenceCallActionWidget widget("conf");
    const auto colour = [](const char* key) { return Resources::instance().colorValue(QString::fromLatin1(key)); };
    const QString end = child(widget, "endParticipantCallButton")->styleSheet();
    // The sheet is compared whole, so spacing and the order of the rules count: default, hover,
    // pressed.
    EXPECT_EQ(end, "QPushButton#endParticipantCallButton { background-color: " +
                       colour("desktopth_color_call_action_reject_background_default") +
                       "; }QPushButton#endParticipantCallButton:hover { background-color: " +
                       colour("desktopth_color_call_action_reject_background_hovered") +
                       "; }QPushButton#endParticipantCallButton:pressed { background-color: " +
                       colour("desktopth_color_call_action_reject_background_selected") + "; }");
    const QString hold = child(widget, "holdCallButton")->styleSheet();
    QString expected;
    // Builds six rules in the sheet's order: three states of the plain button, then three of the
    // selected one. A selected button means the group is on hold, so it takes the "unhold"
    // colours, for example desktopth_color_call_action_unhold_background_hovered for :hover.
    for (const auto& [selector, kind] : {std::pair{"QPushButton#holdCallButton", "hold"},
                                         std::pair{"QPushButton#holdCallButton[selected=\"true\"]", "unhold"}})
        for (const auto& [state, suffix] :
             {std::pair{"", "default"}, std::pair{":hover", "hovered"}, std::pair{":pressed", "selected"}})
            expected += QString::fromLatin1(selector) + state + " { background-color: " +
                        colour(QStringLiteral("desktopth_color_call_action_%1_background_%2")
                                   .arg(kind, suffix)
                                   .toLatin1()
                                   .constData()) +
                        "; }";
    EXPECT_EQ(hold, expected);
}
} // namespace
