// The dial pad tab's quick-dial list over the scripted SDK: its title and the parts it leaves out, the dial action
// each gesture names, the call-intercept prefix while the entry's line rings, and the clicks ignored just after the
// window became active.
#include "Interface_TestEngine.h"
#include "Registrator_TestDialogInfo.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"

#include "CallScreensTestSupport.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/QuickDialViewScreen.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Widgets/ListViewWithEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::test::text;
using softphone_test::child;
using Lines = std::vector<std::string>;

// Drives the quick-dial screen through its list's signals or real mouse clicks and reads what
// arrives at the scripted engine's call handler. The fixture stores two entries, 121 and 122; a
// test first sets up accounts, then builds the screen with make(), performs gestures and compares
// the result of takeDialled(). Preferences are written by name through setKey, which fails the
// test on an unknown name instead of dereferencing null.
void setKey(const char* name, const char* value)
{
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(name));
    ASSERT_NE(key, nullptr) << name;
    PreferenceKeys::setKeyValue(*key, view(value));
}

// Construction only fills the storage. The screen is left to make(), so that a test can add
// accounts or a ringing line before the screen exists.
class QuickDialScreen : public ::testing::Test
{
public:
    QuickDialScreen()
    {
        sdk.engine.context.createQuickDialStorage();
        for (const char* uri : {"121", "122"}) {
            qor::xml::tree record(qor::stable_string::intern("item"));
            // The third character tells the two apart: "121" gets the id q1 and "122" gets q2. The
            // list then shows 121 as row 0 and 122 as row 1.
            record.attributes["id"] = qor::stable_string::intern(uri[2] == '1' ? "q1" : "q2");
            record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
            EXPECT_TRUE(sdk.engine.context.getQuickDialStorage()->applyRecord(record));
        }
    }
    // The screen goes while the application interface, the engine and the Qt application it was
    // built over still stand.
    ~QuickDialScreen() override { screen.reset(); }

    void make()
    {
        screen = std::make_unique<QuickDialViewScreen>();
        screen->resize(340, 400);
        screen->show();
        QApplication::processEvents();
    }
    ListViewWithEvents& list() const { return *child<ListViewWithEvents>(*screen, "contactsListView"); }
    QModelIndex row(int at) const { return screen->currentModel()->index(at, 0); }
    // The dial actions and numbers of the calls handed to the engine since the last look.
    Lines takeDialled()
    {
        Lines out;
        for (const auto& event : sdk.handler->handed)
            out.push_back(text(event->properties.get("dialAction").get_string()) + " " +
                          text(event->remoteUsers[0].genericUri));
        sdk.handler->handed.clear();
        return out;
    }
    bool selected() const { return list().selectionModel()->hasSelection(); }
    void select(int at) const
    {
        list().selectionModel()->select(row(at), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the Qt
    // application comes first and outlives the rest.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    Softphone::ApplicationInterface application{nullptr};
    std::unique_ptr<QuickDialViewScreen> screen;
};
} // namespace

TEST_F(QuickDialScreen, ShowsTheQuickDialTitleWithoutSourcesSearchOrMenu)
{
    sdk.addAccount("a1");
    make();
    EXPECT_EQ(text(screen->currentSourceId()), "qd");
    EXPECT_FALSE(child<QWidget>(*screen, "contactScreenTitleContainerWidget")->isHidden());
    EXPECT_TRUE(child<QWidget>(*screen, "contactSourcesAndSearchRowWidget")->isHidden());
    EXPECT_EQ(child<QLabel>(*screen, "contactScreenTitle")->text().toStdString(), "Quick dial");
    EXPECT_EQ(screen->currentModel()->rowCount(), 2);

    // The point lies inside an existing row, so a missing menu cannot be blamed on a request that
    // hit empty space.
    emit list().customContextMenuRequested(list().visualRect(row(0)).center());
    EXPECT_EQ(screen->contextMenu(), nullptr) << "the list offers no menu";
}

TEST_F(QuickDialScreen, EachGestureDialsWithTheActionItsPreferenceNamesAndClearsTheSelection)
{
    sdk.addAccount("a1");
    make();
    // The gestures are emitted as the list's own signals, without mouse events or their timing. An
    // empty list of lines stands for a gesture that must not dial: the double tap, and a tap with
    // an invalid index.
    const struct
    {
        const char* gesture;
        std::function<void(QuickDialScreen&)> make;
        Lines dialled;
    } rows[] = {
        {"tap", [](QuickDialScreen& t) { emit t.list().onLeftMouseClicked(t.row(0)); }, {"autoCall 121"}},
        {"double tap (off)", [](QuickDialScreen& t) { emit t.list().onLeftMouseDoubleClicked(t.row(1)); }, {}},
        {"long press", [](QuickDialScreen& t) { emit t.list().onUserLongPressed(t.row(1)); }, {"autoCall 122"}},
        {"right click", [](QuickDialScreen& t) { emit t.list().onRightMouseClicked(t.row(0)); }, {"autoCall 121"}},
        {"no row", [](QuickDialScreen& t) { emit t.list().onLeftMouseClicked(QModelIndex()); }, {}},
    };
    // The long press's default ("options") asks the main window for its menu: a direct call here.
    setKey("dialActionOnLongPress", "autoCall");
    for (auto& r : rows) {
        SCOPED_TRACE(r.gesture);
        // Row 0 is selected anew before each gesture, so the check after it proves a clearing,
        // also for gestures that dial nothing.
        select(0);
        r.make(*this);
        EXPECT_FALSE(selected());
        EXPECT_EQ(takeDialled(), r.dialled);
        EXPECT_EQ(screen->contextMenu(), nullptr);
    }
}

TEST_F(QuickDialScreen, ARingingLineIsPickedUpWithTheInterceptPrefix)
{
    sdk.addAccount("a1");
    Registrator::test::DialogInfoTestAgent lamp(
        sdk.engine, sdk.engine.account("a1", {{"blfMonitoredListUri", "sip:blf-list@example.com"}},
                                       {Registrator::test::blfList({"121", "122"})}));
    // The agent is a local put into the engine's list by address; the last line of the test takes
    // it out again while it still lives. Being inserted at the front, it is the first entry there.
    sdk.agents.found.insert(sdk.agents.found.begin(), &lamp);
    sdk.engine.connect();
    qor::auto_ptr<qor::xml::tree> type(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
    type->attributes["type"] = qor::stable_string::intern("application/dialog-info+xml");
    // Only 121 gets a dialog, an early one with it as recipient, which makes its line ring. 122 is
    // monitored too but has none, so it serves as the counter-example.
    const std::string document =
        Registrator::test::dialogInfo("sip:121@example.com", 1, "full", {"d1 early recipient"});
    lamp.onDialogNotify(std::move(type), qor::string(view(document.data(), int32_t(document.size()))));
    make();

    // Set after the screen was built, so the prefix has to be looked up at the click: "*8" and
    // "121" give "*8121".
    setKey("callInterceptPrefix", "*8");
    emit list().onLeftMouseClicked(row(0));
    emit list().onLeftMouseClicked(row(1));
    EXPECT_EQ(takeDialled(), (Lines{"autoCall *8121", "autoCall 122"})) << "only the ringing line is picked up";
    setKey("callInterceptPrefix", "");
    emit list().onLeftMouseClicked(row(0));
    EXPECT_EQ(takeDialled(), (Lines{"autoCall 121"})) << "an empty prefix dials the number as stored";
    sdk.agents.found.erase(sdk.agents.found.begin());
}

TEST_F(QuickDialScreen, AClickJustAfterTheWindowBecameActiveIsIgnored)
{
    sdk.addAccount("a1");
    make();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    const QPoint centre = list().visualRect(row(0)).center();
    // A real mouse click this time, since the delay after activation is what is tested.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centre);
    // Waiting past the double-click interval gives a click that is merely held back time to dial,
    // so the empty result means it was dropped.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(takeDialled(), Lines{}) << "within 200 ms of the activation";
    QTest::qWait(250);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centre);
    // Returns as soon as a call arrives; the three seconds are only the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !sdk.handler->handed.empty(); }, 3000));
    EXPECT_EQ(takeDialled(), (Lines{"autoCall 121"}));
}
