// The active calls list of the main window against real peers, in a child under Xvfb: the window's bridge starts the
// engine as the program does, alice's account registers at kamailio, and two baresip call her. Both rows stand under
// "INCOMING" and pulse; answering one from its row reaches its caller and shows it on the call screen, and its row
// moves to "ACTIVE"; picking the other row switches the call screen to it; the far end's hang-up takes its row away at
// once, and the reject button of the last row ends that call at its caller.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestCalls.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Call/Call_State.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "CallScreens/ActiveCallItemWidget.h"
#include "CallScreens/ActiveCallsDelegate.h"
#include "CallScreens/ActiveCallsModel.h"
#include "CallScreens/ActiveCallsScreen.h"
#include "CallScreens/CallProgressScreen.h"
#include "EventLoopJoin.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ElidedLabel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
namespace State = Call::State;

// Every colour channel's distance.
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The child's side: the peers, the engine and the window on the display of its own.
struct ActiveCallsScreenPeersProbe : ::testing::Test
{
    void SetUp() override
    {
        if (!softphone_test::ScreenshotProbe::isChild())
            GTEST_SKIP() << "the child of the active calls list's peer test";
        ASSERT_TRUE(display.ready());
        join.emplace();
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&bob, &carol});

        // The program's start: the main window, whose bridge starts the engine over a provisioning document that
        // lets two calls be live at once, and hears its events.
        ASSERT_TRUE(program.start("<doc><modifications><prefKeys><maxNumberOfConcurrentCalls>2"
                                  "</maxNumberOfConcurrentCalls></prefKeys></modifications></doc>"));
        window = program.window.get();
        window->resize(900, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(softphone_test::registerAlice(*program.root, *program.context, folder, kamailio.port()))
            << kamailio.output();
    }

    ActiveCallsScreen& list() { return *window->dialPadTabView()->activeCallsScreen(); }
    ActiveCallsModel& model() { return *static_cast<ActiveCallsModel*>(list().listView()->model()); }
    CallProgressScreen& callScreen() { return *window->dialPadTabView()->callProgressScreen(); }

    // The group of the listed row whose name shows the text; empty when none does.
    qor::string groupNamed(const QString& name)
    {
        for (int row = 0; row < model().rowCount(); ++row)
            if (const ActiveCallModelItem& item = model().itemAt(row); !item.isHeader)
                if (ActiveCallItemWidget* widget = rowOf(item.callGroupId);
                    widget && widget->findChild<ElidedLabel*>(QStringLiteral("contactName"))->fullText() == name)
                    return item.callGroupId;
        return {};
    }
    ActiveCallItemWidget* rowOf(const qor::string& group)
    {
        auto* delegate = static_cast<ActiveCallsDelegate*>(list().listView()->itemDelegate());
        const qor::array<RecyclingListDelegate::WidgetPointer> widgets = delegate->activeWidgetsForKey(group);
        return widgets.empty() ? nullptr : static_cast<ActiveCallItemWidget*>(widgets[0].get());
    }
    // The title of the header above the group's row; empty when it is not listed.
    QString sectionOf(const qor::string& group)
    {
        for (int row = model().rowOfCallGroup(group); row >= 0; --row)
            if (model().itemAt(row).isHeader)
                return QtText::fromUtf8(model().itemAt(row).title);
        return {};
    }
    State::Type stateOf(const qor::string& group)
    {
        const qor::array<Call::CallEventPointer> calls = program.root->calls->conferences->calls(group);
        return calls.empty() ? State::Terminated : program.root->calls->state(calls[0]);
    }
    // Qt's events and the engine's messages run while waiting.
    static bool await(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
    {
        return QTest::qWaitFor(condition, int(limit.count()));
    }
    static std::string awaitEvent(qor::test::baresip_peer& peer, const std::string& type)
    {
        std::string got;
        await([&] {
            got = peer.event(type, 1ms);
            return !got.empty();
        });
        return got;
    }
    // How far the part's pixels lie from the background, added up, grabbed with the list's current pulse.
    int inkOf(const QWidget& part, const QColor& background)
    {
        QWidget* viewport = list().listView()->viewport();
        const QImage shot = viewport->grab().toImage();
        const QRect area(part.mapTo(viewport, QPoint(0, 0)), part.size());
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ink += distance(shot.pixelColor(x, y), background);
        return ink;
    }
    // The rows as the list shows them, with the peers' outputs.
    std::string peersOutput()
    {
        std::string rows = "rows:";
        for (int row = 0; row < model().rowCount(); ++row) {
            const ActiveCallModelItem& item = model().itemAt(row);
            ActiveCallItemWidget* widget = item.isHeader ? nullptr : rowOf(item.callGroupId);
            rows +=
                " [" + (item.isHeader ? Call::test::text(item.title) : Call::test::text(item.callGroupId)) +
                (widget ? " " + widget->findChild<ElidedLabel*>(QStringLiteral("contactName"))->fullText().toStdString()
                        : std::string()) +
                "]";
        }
        return rows + (list().isVisible() ? " shown\n" : " hidden\n") + kamailio.output() + bob.program.output() +
               carol.program.output();
    }

    softphone_test::ScreenshotProbe display;
    qor::message_loop loop;
    // Made once the child's application object stands.
    std::optional<EventLoopJoin> join;
    qor::test::temp_folder folder;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer bob{
        {.account = "\"Bob Marsh\" <sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=0"}};
    qor::test::baresip_peer carol{
        {.account = "\"Carol Lee\" <sip:carol@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=0"}};
    softphone_test::ProgramWindow program;
    MainApplicationScreen* window = nullptr;
};

TEST_F(ActiveCallsScreenPeersProbe, Run)
{
    const std::string alice = "sip:alice@127.0.0.1:" + std::to_string(kamailio.port());
    ASSERT_FALSE(bob.command("dial", alice).empty());
    ASSERT_TRUE(await([&] { return !groupNamed(QStringLiteral("Bob Marsh")).empty(); })) << peersOutput();
    ASSERT_FALSE(carol.command("dial", alice).empty());
    ASSERT_TRUE(await([&] { return !groupNamed(QStringLiteral("Carol Lee")).empty(); })) << peersOutput();
    const qor::string bobGroup = groupNamed(QStringLiteral("Bob Marsh"));
    const qor::string carolGroup = groupNamed(QStringLiteral("Carol Lee"));
    ASSERT_NE(bobGroup, carolGroup);

    // Both ring in one section, with their buttons, and pulse.
    const QString incoming = GuiTranslate::translate("INCOMING");
    EXPECT_EQ(sectionOf(bobGroup), incoming);
    EXPECT_EQ(sectionOf(carolGroup), incoming);
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(list().activeCallsCount(), 2);
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(list().height(), 40 + 2 * 64);
    EXPECT_TRUE(list().isPulsing());
    ActiveCallItemWidget* bobRow = rowOf(bobGroup);
    ASSERT_NE(bobRow, nullptr);
    EXPECT_TRUE(bobRow->isRinging());
    EXPECT_TRUE(bobRow->findChild<QAbstractButton*>(QStringLiteral("acceptCall"))->isVisible());
    // Grabbed near the top of the pulse and near its bottom: the name and state fade into the row's background.
    const QWidget& details = *bobRow->findChild<QWidget*>(QStringLiteral("StreamDetailsContainerWidget"));
    const QColor background = list().listView()->viewport()->grab().toImage().pixelColor(
        bobRow->mapTo(list().listView()->viewport(), QPoint(2, 2)));
    ASSERT_TRUE(await([&] { return list().opacity() > 0.9; }, 5s));
    const int bright = inkOf(details, background);
    ASSERT_TRUE(await([&] { return list().opacity() < 0.3; }, 5s));
    const int faded = inkOf(details, background);
    EXPECT_GT(bright, 0);
    EXPECT_LT(faded, bright / 2) << "over " << background.name().toStdString();

    // Bob answered from his row: his caller hears the answer, the call screen shows him, his row goes to "ACTIVE".
    QTest::mouseClick(bobRow->findChild<QAbstractButton*>(QStringLiteral("acceptCall")), Qt::LeftButton);
    EXPECT_FALSE(awaitEvent(bob, "CALL_ESTABLISHED").empty()) << peersOutput();
    ASSERT_TRUE(await([&] { return stateOf(bobGroup) == State::Established; })) << peersOutput();
    EXPECT_EQ(callScreen().callGroupId(), bobGroup);
    EXPECT_TRUE(await([&] { return sectionOf(bobGroup) == GuiTranslate::translate("ACTIVE"); }))
        << sectionOf(bobGroup).toStdString();
    EXPECT_EQ(sectionOf(carolGroup), incoming);
    EXPECT_TRUE(list().isPulsing()) << "carol still rings";

    // Carol's row picked: the call screen shows her call.
    ActiveCallItemWidget* carolRow = rowOf(carolGroup);
    ASSERT_NE(carolRow, nullptr);
    QTest::mouseClick(carolRow->findChild<QWidget*>(QStringLiteral("contactName")), Qt::LeftButton);
    EXPECT_TRUE(await([&] { return callScreen().callGroupId() == carolGroup; }, 5s));
    EXPECT_EQ(list().selectedCallGroupId(), carolGroup);

    // Bob hangs up: his row goes at once.
    ASSERT_FALSE(bob.command("hangup").empty());
    EXPECT_TRUE(await([&] { return model().rowOfCallGroup(bobGroup) < 0; })) << peersOutput();
    EXPECT_EQ(model().rowCount(), 2);
    EXPECT_EQ(list().activeCallsCount(), 1);
    EXPECT_EQ(list().height(), 40 + 64);

    // Carol rejected from her row: her caller hears the end, the list empties and goes.
    ASSERT_TRUE(await([&] { return rowOf(carolGroup) != nullptr; }, 5s)) << "the rebuilt row is laid out";
    carolRow = rowOf(carolGroup);
    QTest::mouseClick(carolRow->findChild<QAbstractButton*>(QStringLiteral("rejectCall")), Qt::LeftButton);
    EXPECT_FALSE(awaitEvent(carol, "CALL_CLOSED").empty()) << peersOutput();
    EXPECT_TRUE(await([&] { return model().rowCount() == 0; })) << peersOutput();
    EXPECT_FALSE(list().isVisible());
    EXPECT_FALSE(list().isPulsing());
}

TEST(ActiveCallsScreenPeers, TwoCallersRingPulseAreAnsweredPickedAndEndedFromTheirRows)
{
    const qor::test::peer display(softphone_test::screenshotDisplay());
    QOR_REQUIRE_PEER_PROGRAM(display);
    const qor::test::temp_folder folder;
    const qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    const qor::test::baresip_peer baresip;
    QOR_REQUIRE_PEER_PROGRAM(baresip.program);

    softphone_test::Session session;
    softphone_test::allowDisplayLibraries(session);
    const qor::test::child_result ran = softphone_test::runProbe(
        "ActiveCallsScreenPeersProbe", softphone_test::screenshotFolderVariable, folder.root().string(), folder);
    EXPECT_EQ(ran.exit_code, 0) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find("[       OK ] ActiveCallsScreenPeersProbe.Run"), std::string::npos)
        << ran.output << ran.errors;
}
} // namespace
