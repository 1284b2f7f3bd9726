// The call rows offscreen over the SDK of the test engine with its real history: the description of each direction,
// duration and result, the indicator, the recording's controls and player on a reused row, playing, saving (missing
// file, cancelled, refused and replaced targets), the context menu and its deletion, and the shared base's
// deletion request, re-polish and event filter.
#include "Interface_TestEngine.h"

#include "Context/Softphone_GuiTranslations.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_Platform.h"

#include "Conversations/CallEventWidgets.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

// Built from the repository's root, so the files are found whatever folder the test is started in.
std::string conversationData(const char* name)
{
    return std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/" + name;
}

std::string text(const QString& value)
{
    return value.toStdString();
}

// Runs the action on the next modal box or popup menu as soon as it shows, polling every 5 ms.
class NextModal
{
public:
    // Must exist before the call that opens the box or menu, as that call blocks, and must outlive
    // it: the timer ticks inside the nested loop of the box or menu.
    explicit NextModal(std::function<void(QWidget*)> action) : mAction(std::move(action))
    {
        QObject::connect(&mPoll, &QTimer::timeout, [this] {
            // A popup is looked for first, so a menu opened over a modal box is the one that gets
            // the action.
            QWidget* shown = QApplication::activePopupWidget();
            if (!shown)
                shown = QApplication::activeModalWidget();
            if (!shown || !shown->isVisible() || done)
                return;
            // Marked done and stopped before the action runs, because the action may itself enter
            // a nested loop in which the timer would otherwise fire again.
            done = true;
            mPoll.stop();
            mAction(shown);
        });
        mPoll.start(5);
    }
    bool done = false;

private:
    std::function<void(QWidget*)> mAction;
    QTimer mPoll;
};

// "title|text" of a box, after clicking its button of the key's text (or its OK button for "ok").
std::function<void(QWidget*)> answerBox(std::string& shown, const char* button)
{
    // The result string is captured by reference and the key as a bare pointer, so both must stay
    // alive until the box has been answered.
    return [&shown, button](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // Anything that is not a box is closed, so the blocked caller returns and the test fails
        // on the recorded text instead of hanging.
        if (!box) {
            shown = "not a box";
            widget->close();
            return;
        }
        shown = text(box->windowTitle()) + "|" + text(box->text());
        // Buttons are matched by their translated text. For "ok" the box's standard OK button
        // counts as well, whatever its label says.
        for (QAbstractButton* candidate : box->buttons())
            if (candidate->text() == GuiTranslate::translate(button) ||
                (std::string(button) == "ok" && candidate == box->button(QMessageBox::Ok))) {
                candidate->click();
                return;
            }
        // With no matching button the box is rejected to release the caller, and the addition to
        // the text makes the comparison fail with the reason visible.
        shown += "|no button " + std::string(button);
        box->reject();
    };
}

// The texts of a popup menu's actions, then the one of the key's text triggered (none for an empty key).
std::function<void(QWidget*)> pickMenu(std::vector<std::string>& offered, const char* item)
{
    // Texts are appended to the caller's list, so a test that opens several menus has to clear it
    // in between.
    return [&offered, item](QWidget* widget) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            offered.push_back(text(action->text()));
            if (*item && action->text() == GuiTranslate::translate(item))
                chosen = action;
        }
        // An empty key, or an item the menu doesn't have, closes the menu without a choice, which
        // lets its caller go on.
        if (!chosen) {
            menu->close();
            return;
        }
        // Return on the active action goes through the menu's own key handling, which triggers the
        // action and closes the menu as a user's choice would.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    };
}

// Counts the polishes of the widgets it styles.
class PolishCounter : public QProxyStyle
{
public:
    using QProxyStyle::polish;
    // Counts first and then lets the base style do its work. The using declaration above keeps the
    // other polish overloads visible, which this override would otherwise hide.
    void polish(QWidget* widget) override
    {
        ++polished[widget];
        QProxyStyle::polish(widget);
    }
    std::map<QWidget*, int> polished;
};

// One row of the description table. A zero duration or result and an empty text mean that the
// attribute is not set on the call at all.
struct CallCase
{
    EventHistory::Direction direction;
    double duration;
    int32_t result;
    const char* errorCode;
    const char* transferTarget;
    const char* expected;
};

class CallEventWidgetsTest : public ::testing::Test
{
protected:
    // The expected texts in these tests are English, so the locale is fixed and the program's
    // translation tables are loaded before any row is made.
    CallEventWidgetsTest()
    {
        qor::array<qor::string> locales;
        locales.push_back(qor::string("en-GB"));
        Softphone::Platform::setPreferredLocales(std::move(locales));
        Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    }
    ~CallEventWidgetsTest() override
    {
        // Both settings outlive the fixture, and the asker's lambda refers to locals of the test
        // that has ended, so they are put back here.
        AttachmentUtils::setSaveFilePathAsker({});
        Softphone::Platform::setPreferredLocales({});
    }

    // A stored call of the stream with its attributes.
    StreamEvent call(EventHistory::Direction direction, double duration = 0, int32_t result = 0,
                     const char* errorCode = "", const char* transferTarget = "", const std::string& recording = "")
    {
        // The event is filled in first, then attached to its stream and stored, so the history
        // holds the complete call when a row shows it.
        Call::CallEventPointer made = Softphone::test::callEvent("sip:alice@example.com");
        made->direction = direction;
        if (duration != 0)
            made->setCallDuration(duration);
        if (result != 0)
            made->setCallResult(result);
        if (*errorCode)
            made->setCallErrorCode(errorCode);
        if (*transferTarget)
            made->attributes.setText("xfr", transferTarget);
        // The path is passed with its length, as the array reference is made from a pointer and a
        // count.
        if (!recording.empty())
            made->attributes.setText("recording",
                                     qor::array_const_ref<char>(recording.data(), int32_t(recording.size())));
        EventPointer event(made);
        EventHistory::Event::ensureStream(event);
        event->store();
        return StreamEvent(event);
    }
    static StreamEventsRowInfo rowOf(const StreamEvent& shown)
    {
        // The row's description repeats the event's own id, time and direction, so the two
        // arguments of setEventData agree with each other.
        StreamEventsRowInfo info;
        info.kind = StreamEventsRowKind::Call;
        info.eventId = shown.event->eventId();
        info.timestamp = shown.event->timestamp;
        info.direction = int32_t(shown.event->direction);
        return info;
    }
    static void show(CallEventBase& row, const StreamEvent& shown, int index = 3)
    {
        row.setEventData(rowOf(shown), shown, index);
    }
    template <class T>
    static T* part(QWidget& row, const char* name)
    {
        T* found = row.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static std::string shownText(QWidget& row, const char* name) { return text(part<QLabel>(row, name)->text()); }
    // Whether the child would show with its row shown (the rows are never shown themselves here).
    static bool showing(QWidget& row, const char* name) { return !part<QWidget>(row, name)->isHidden(); }
    // Counts what the history itself holds, by a query for call events, so a deletion is proved in
    // the store and not only in the widget.
    int storedCalls()
    {
        EventHistory::EventFilter filter;
        filter.eventType = uint32_t(EventHistory::EventType::call);
        EventHistory::EventQueryResult found;
        EXPECT_TRUE(sdk.root->events->queryEvents(found, filter, EventHistory::EventQueryBounds()));
        return found.entries.size();
    }

    // Declared first and therefore destroyed last: the application object is there before the
    // engine is set up and still there when it goes.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk{false};
    qor::test::temp_folder folder;
};

// The rows that make a player, run in a child whose leak check leaves out the blocks the sound libraries keep to
// the end.
const char* const recordingProbeVariable = "SOFTPHONE_CALL_RECORDING_PROBE";

// Tests on this fixture run only with the probe variable set. In an ordinary run SetUp skips them,
// and their bodies are not entered.
class CallEventRecordingProbe : public CallEventWidgetsTest
{
protected:
    void SetUp() override
    {
        if (!std::getenv(recordingProbeVariable))
            GTEST_SKIP() << "the child of the recorded call rows' test";
    }
};

TEST(CallEventRecording, TheRowsWithAPlayerPassInAChild)
{
    softphone_test::Session session;
    // Set in this process's environment before the child is started, so that the child's leak
    // check sees the suppressions.
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    const qor::test::temp_folder folder;
    ::setenv(recordingProbeVariable, "1", 1);
    // The child is this same program. The filter names the probe fixture only, so the child
    // doesn't run this test again and start further children.
    const qor::test::child_result result =
        qor::test::run_child({softphone_test::self(), "--gtest_filter=CallEventRecordingProbe.*"}, folder);
    ::unsetenv(recordingProbeVariable);
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    // Skipped tests also leave the exit code at 0, so the count proves that the bodies ran. It has
    // to follow the number of tests on the probe fixture: adding a fifth makes this fail until the
    // number is changed.
    EXPECT_NE(result.output.find("[  PASSED  ] 4 tests."), std::string::npos) << result.output;
}

TEST_F(CallEventWidgetsTest, TheDescriptionFollowsDirectionDurationResultAndTransfer)
{
    using Direction = EventHistory::Direction;
    // 75 seconds are 1:15 and get a padded minute, while 3725 are 3600 + 120 + 5 and bring in the
    // hour. The code "404" has a text of its own, but "4040" leaves just "Error". Result 64 adds
    // nothing to the plain title. The transferred call shows its target although it lasted 40
    // seconds, so the transfer takes precedence over the duration.
    const CallCase cases[] = {
        {Direction::incoming, 75, 0, "", "", "Incoming call (01:15)"},
        {Direction::incoming, 3725, 0, "", "", "Incoming call (1:02:05)"},
        {Direction::incoming, 0, 2, "", "", "Incoming call (Missed)"},
        {Direction::outgoing, 0, 0, "", "", "Outgoing Call"},
        {Direction::outgoing, 0, 128, "404", "", "Outgoing call (Error Not Found)"},
        {Direction::outgoing, 0, 128, "4040", "", "Outgoing call (Error)"},
        {Direction::outgoing, 0, 4, "", "", "Outgoing call (Rejected)"},
        {Direction::incoming, 0, 256, "", "", "Incoming call (Forwarded)"},
        {Direction::incoming, 0, 1024, "", "", "Incoming call (Answered elsewhere)"},
        {Direction::incoming, 0, 64, "", "", "Incoming Call"},
        {Direction::outgoing, 0, 64, "", "", "Outgoing Call"},
        {Direction::outgoing, 40, 2048, "", "sip:Bob@example.com", "Transferred to: Bob"},
        {Direction::incoming, 0, 2048, "", "", "Transferred Call"},
    };
    // The two rows are reused for all the cases, so a text left over from the case before would
    // show up as well.
    IncomingCallEventWidget incoming;
    OutgoingCallEventWidget outgoing;
    for (const CallCase& entry : cases) {
        SCOPED_TRACE(entry.expected);
        // The casts give both branches one type, which the conditional needs, as neither widget
        // class converts to the other.
        CallEventBase& row = entry.direction == Direction::incoming ? static_cast<CallEventBase&>(incoming)
                                                                    : static_cast<CallEventBase&>(outgoing);
        show(row, call(entry.direction, entry.duration, entry.result, entry.errorCode, entry.transferTarget));
        EXPECT_EQ(shownText(row, "eventDetails"), entry.expected);
        EXPECT_EQ(text(row.callDescription()), entry.expected);
    }
}

TEST_F(CallEventWidgetsTest, AMissedCallShowsTheMissedIndicatorUntilTheRowIsReusedForAnAnsweredOne)
{
    IncomingCallEventWidget row;
    const QImage missed = QPixmap(":/Images/Resources/Images/EventStream/callIndicatorMissed.png").toImage();
    const QImage incoming = QPixmap(":/Images/Resources/Images/EventStream/callIndicatorIncoming.png").toImage();
    ASSERT_FALSE(missed.isNull());
    // If the two pictures were equal, the comparisons below could not tell a missed call from an
    // answered one.
    ASSERT_NE(missed, incoming);
    QLabel* indicator = part<QLabel>(row, "eventStatusIndicator");
    // The incoming picture is there before any event has been set.
    EXPECT_EQ(indicator->pixmap().toImage(), incoming);

    show(row, call(EventHistory::Direction::incoming, 0, 2));
    EXPECT_EQ(indicator->pixmap().toImage(), missed);
    // The answered call must put the incoming picture back, because the label keeps the missed one
    // until it is told otherwise.
    show(row, call(EventHistory::Direction::incoming, 30));
    EXPECT_EQ(indicator->pixmap().toImage(), incoming);
}

TEST_F(CallEventWidgetsTest, TheEventTimeIsTheRelativeTimeOfTheEvent)
{
    OutgoingCallEventWidget row;
    const StreamEvent shown = call(EventHistory::Direction::outgoing, 5);
    show(row, shown);
    EXPECT_EQ(shownText(row, "eventTime"),
              text(GuiUtils::formatEventTime(shown.dateTime, QDateTime::currentDateTime())));
    // The expected text comes from the same formatter, so this rules out that both sides agree
    // only by being empty.
    EXPECT_FALSE(shownText(row, "eventTime").empty());
}

TEST_F(CallEventRecordingProbe, ARecordedCallGetsPlayAndSaveAndANewPlayerThatReportsTheDuration)
{
    const std::string recording = conversationData("recording.ogg");
    IncomingCallEventWidget incoming;
    OutgoingCallEventWidget outgoing;
    // Before any event the two layouts differ here: the incoming row's label is empty, the
    // outgoing row's shows "00:00".
    EXPECT_EQ(shownText(incoming, "duration_label"), "");
    EXPECT_EQ(shownText(outgoing, "duration_label"), "00:00");
    for (CallEventBase* row : {static_cast<CallEventBase*>(&incoming), static_cast<CallEventBase*>(&outgoing)}) {
        SCOPED_TRACE(row->metaObject()->className());
        EXPECT_FALSE(showing(*row, "menu_button"));
        EXPECT_FALSE(showing(*row, "contactAvatarWidget"));
        show(*row, call(EventHistory::Direction::incoming, 3));
        EXPECT_FALSE(showing(*row, "recordingWidget"));
        EXPECT_FALSE(showing(*row, "saveRecordingToDisk"));
        // The player is made only once there is a recording to play, so a row without one has
        // none.
        EXPECT_EQ(row->findChild<QMediaPlayer*>(), nullptr);

        show(*row, call(EventHistory::Direction::incoming, 3, 0, "", "", recording));
        EXPECT_TRUE(showing(*row, "recordingWidget"));
        EXPECT_TRUE(showing(*row, "saveRecordingToDisk"));
        QMediaPlayer* first = row->findChild<QMediaPlayer*>();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->source().toLocalFile().toStdString(), recording);
        // The length arrives some time after the source is set, hence the wait of up to 10
        // seconds. The call is stored with 3 seconds, so "00:02" must come from the file.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*row, "duration_label") == "00:02"; }, 10000))
            << shownText(*row, "duration_label");

        // The player cuts its own connections as it goes, so a guarded pointer tells that it went.
        const QPointer<QMediaPlayer> firstPlayer(first);
        // Reusing the row for another recording has to destroy the old player within this call. No
        // loop runs before the check, so a deferred deletion would fail it.
        show(*row, call(EventHistory::Direction::incoming, 3, 0, "", "", conversationData("recording.wav")));
        EXPECT_TRUE(firstPlayer.isNull());
        EXPECT_EQ(row->findChildren<QMediaPlayer*>().size(), 1);
        EXPECT_NE(row->findChild<QMediaPlayer*>(), first);
        // Going back to a call without a recording hides both controls again.
        show(*row, call(EventHistory::Direction::incoming, 3));
        EXPECT_FALSE(showing(*row, "recordingWidget"));
        EXPECT_FALSE(showing(*row, "saveRecordingToDisk"));
    }
}

TEST_F(CallEventRecordingProbe, PlayingLogsAndEmitsTheRecordingPathOnce)
{
    OutgoingCallEventWidget row;
    const std::string recording = conversationData("recording.wav");
    show(row, call(EventHistory::Direction::outgoing, 3, 0, "", "", recording));
    QSignalSpy played(&row, &CallEventBase::onPlayCallRecordingTriggered);
    // Static because Qt's message handler is a plain function pointer: the lambda cannot capture,
    // so it reaches the list only this way. The list is cleared as it survives a repeated run.
    static std::vector<std::string> debugLines;
    debugLines.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& line) {
            // Other message types are left out, so that a warning from the sound libraries doesn't
            // change the count.
            if (type == QtDebugMsg)
                debugLines.push_back(line.toStdString());
        });
    // The handler is in place for the click alone and the previous one returns right after, before
    // any check can leave the test.
    part<QPushButton>(row, "record_play_button")->click();
    qInstallMessageHandler(previous);
    ASSERT_EQ(debugLines.size(), 1u);
    EXPECT_NE(debugLines[0].find(recording), std::string::npos) << debugLines[0];
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played[0][0].toString().toStdString(), recording);
}

TEST_F(CallEventRecordingProbe, SavingReportsAMissingFileAndARefusedTargetAndReplacesAChosenFile)
{
    // Works on a copy, because the test deletes the recording at the end.
    const std::string recording = folder.path("call.ogg");
    std::filesystem::copy_file(conversationData("recording.ogg"), recording);
    IncomingCallEventWidget row;
    show(row, call(EventHistory::Direction::incoming, 3, 0, "", "", recording));
    // The asker reads this variable at each call, so a test step chooses the next answer by
    // assigning it. Still null, it stands for a cancelled dialog.
    QString answer;
    std::vector<std::string> asked;
    AttachmentUtils::setSaveFilePathAsker(
        [&](QWidget*, const QString& proposed, const QString& title, const QString& type) {
            // Only the file name is compared, since the proposed folder depends on the machine.
            asked.push_back(text(QFileInfo(proposed).fileName()) + "|" + text(title) + "|" + text(type));
            return answer;
        });
    QPushButton* save = part<QPushButton>(row, "saveRecordingToDisk");

    // Cancelled: nothing written, no box.
    save->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "call.ogg|Save recording|audio/basic");

    // A chosen existing file is replaced by the recording's bytes.
    const std::string target = folder.path("kept.ogg");
    // The old content differs from the recording, so equal bytes afterwards mean that the file was
    // really replaced.
    folder.write("kept.ogg", "older content");
    answer = QString::fromStdString(target);
    save->click();
    EXPECT_EQ(folder.read("kept.ogg"), folder.read("call.ogg"));

    // A target that cannot be written (under a file; in a read-only folder, where the sanitizers' user is not root):
    // the box, and nothing left there.
    std::filesystem::create_directory(folder / "locked");
    // Reading and entering stay allowed but creating files doesn't, which makes the copy into this
    // folder fail.
    std::filesystem::permissions(folder / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // "kept.ogg" is a file, so no path can lead through it. This target fails for root too, while
    // the locked folder is added only for other users.
    std::vector<std::string> refused = {folder.path("kept.ogg") + "/copy.ogg"};
    if (::geteuid() != 0)
        refused.push_back(folder.path("locked") + "/copy.ogg");
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        answer = QString::fromStdString(path);
        std::string shown;
        {
            // The helper lives in a scope of its own around the click, which returns once the box
            // has been closed.
            NextModal box(answerBox(shown, "ok"));
            save->click();
        }
        EXPECT_EQ(shown, "Info|Cannot save the recording at your selected path.");
    }
    // Restored before the folder is examined, and so that the temporary folder can be removed at
    // the end.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "locked"));
    // The refused path ran through this file, which must still hold the recording from the
    // successful save.
    EXPECT_EQ(folder.read("kept.ogg"), folder.read("call.ogg"));
    // Remembered to show later that a missing recording is reported before any target is asked
    // for.
    const size_t dialogs = asked.size();

    // The recording gone: the box, and no dialog.
    std::filesystem::remove(recording);
    std::string shown;
    {
        NextModal box(answerBox(shown, "ok"));
        save->click();
    }
    EXPECT_EQ(shown, "Info|Recording file is missing.");
    EXPECT_EQ(asked.size(), dialogs);
}

TEST_F(CallEventRecordingProbe, TheMenuOffersShareOnlyWithARecordingAndDeletesOnlyOnYes)
{
    IncomingCallEventWidget row;
    const StreamEvent plain = call(EventHistory::Direction::incoming, 3);
    show(row, plain);
    EXPECT_FALSE(showing(row, "menu_button"));
    std::vector<std::string> offered;
    {
        NextModal menu(pickMenu(offered, ""));
        // Invoked by name because the menu button is hidden for a call without a recording. On the
        // same thread the slot runs directly, so this returns only after the menu has closed.
        QMetaObject::invokeMethod(&row, "on_menu_button_clicked");
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"Delete"}));
    QMenu* firstMenu = row.findChild<QMenu*>();
    ASSERT_NE(firstMenu, nullptr);
    bool firstGone = false;
    // The closed menu stays a child of the row. This records its end, which is expected once the
    // next menu is opened, so that menus don't pile up.
    QObject::connect(firstMenu, &QObject::destroyed, [&firstGone] { firstGone = true; });

    const std::string recording = conversationData("recording.wav");
    const StreamEvent recorded = call(EventHistory::Direction::incoming, 3, 0, "", "", recording);
    show(row, recorded);
    QSignalSpy shared(&row, &CallEventBase::onShareRecCall);
    offered.clear();
    {
        NextModal menu(pickMenu(offered, "share"));
        QMetaObject::invokeMethod(&row, "on_menu_button_clicked");
    }
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(row.findChildren<QMenu*>().size(), 1);
    EXPECT_EQ(offered, (std::vector<std::string>{"Delete", "Share"}));
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared[0][0].toString().toStdString(), recording);

    // "Delete", then "No": nothing goes; then "Yes": the event leaves the history.
    ASSERT_EQ(storedCalls(), 2);
    // Both answers go through the same row and the same recorded call. Only "yes" may remove it,
    // so one of the two stored calls is left at the end.
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        std::string box;
        offered.clear();
        {
            // The menu's helper is made first so that its poll comes first and it takes the menu.
            // In the other order the question's helper could meet the menu, record "not a box" and
            // close it.
            NextModal menu(pickMenu(offered, "delete"));
            NextModal question(answerBox(box, answer));
            QMetaObject::invokeMethod(&row, "on_menu_button_clicked");
        }
        // The escape is the Cyrillic capital letter Es, which looks like a Latin C. The shown
        // title contains it, so a typed Latin "C" here would make the comparison fail.
        EXPECT_EQ(box, "Delete \u0421all info|Do you want to delete this call info?");
    }
    EXPECT_EQ(storedCalls(), 1);
}

TEST_F(CallEventWidgetsTest, TheBaseAsksForDeletionWithTheRowAndRepolishesChildrenOnSelection)
{
    OutgoingCallEventWidget row;
    const StreamEvent shown = call(EventHistory::Direction::outgoing, 9);
    show(row, shown, 7);
    // The spy keeps the signal's arguments as QVariants, so both types are registered before it is
    // created.
    qRegisterMetaType<StreamEvent>("StreamEvent");
    qRegisterMetaType<StreamEventsRowInfo>("StreamEventsRowInfo");
    QSignalSpy asked(&row, &BaseStreamEventWidget::onDeleteMessageTriggered);
    part<QPushButton>(row, "deleteButton")->click();
    ASSERT_EQ(asked.size(), 1);
    const auto askedEvent = asked[0][0].value<StreamEvent>();
    const auto askedRow = asked[0][1].value<StreamEventsRowInfo>();
    // The same event object must come back, not a copy with equal contents.
    EXPECT_EQ(askedEvent.event.get(), shown.event.get());
    EXPECT_EQ(askedRow.eventId, shown.event->eventId());
    EXPECT_EQ(askedRow.kind, int32_t(StreamEventsRowKind::Call));

    PolishCounter* style = new PolishCounter;
    // setStyle doesn't take ownership, so the row is made the style's parent and deletes it.
    style->setParent(&row);
    row.setStyle(style);
    // A style set on a widget doesn't reach its children, so each child gets it explicitly;
    // without this their polishes would not be counted.
    for (QWidget* child : row.findChildren<QWidget*>())
        child->setStyle(style);
    // Setting the style already polishes the widgets, so the counts start afresh here.
    style->polished.clear();
    // A property of another name must not cause a re-polish, which would cost time on each change.
    row.setProperty("unrelated", true);
    EXPECT_TRUE(style->polished.empty());
    // At least one polish per child is asked for rather than exactly one, as a child may be
    // polished more than once.
    row.setProperty("selected", true);
    for (QWidget* child : row.findChildren<QWidget*>())
        EXPECT_GE(style->polished[child], 1) << text(child->objectName());

    // The filter passes every event on: a click still reaches the delete button through it.
    QDynamicPropertyChangeEvent change("selected");
    // False tells Qt to go on delivering the event, and this holds even for a change of the very
    // property the row reacts to.
    EXPECT_FALSE(row.eventFilter(&row, &change));
}
} // namespace
