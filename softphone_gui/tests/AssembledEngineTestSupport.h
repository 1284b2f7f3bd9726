// The engine as the program assembles it, for the call screens' tests against real peers: `Softphone::init` with an
// empty provisioning document (or the test's own) in a user folder of the test's own, the application active, and the
// application's shutdown at the end; the program's main window, whose making starts the engine as the program does;
// and alice's account registered at kamailio as the screens save it.
#pragma once

#include "Audio_TestSoundServer.h"
#include "Call_TestCalls.h"
#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"

#include "Context/Softphone_Context.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Interface/Softphone_Implementation.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/SoftphoneInit.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "text/qor_xml_tree.h"

#include "Theme/Resources.h"
#include "Utils/DesktopFolders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

namespace softphone_test
{
// Started by `start` on the main thread under a live message loop; the destructor ends the engine (its agents
// unregister, then its root goes) and forgets the user folder.
struct AssembledEngine
{
    AssembledEngine() = default;
    AssembledEngine(const AssembledEngine&) = delete;
    AssembledEngine& operator=(const AssembledEngine&) = delete;
    ~AssembledEngine()
    {
        if (root) {
            context->beginTermination(5);
            qor::message_loop::run_until([&] { return context->canQuit(); }, 10000);
            delete root;
            qor::message_loop::run_for(100);
        }
        Softphone::Folders::overrideUserData({});
    }

    // Whether the engine started over the provisioning document (empty by default); a test failure when not.
    ::testing::AssertionResult start(const char* provisioning = "<doc/>")
    {
        qor::xml::tree document;
        if (!document.parse(qor::array_const_ref<char>(provisioning)))
            return ::testing::AssertionFailure() << "the document";
        qor::filesystem2::path userData;
        userData.parse_utf8(home.root().string().c_str());
        Softphone::Folders::overrideUserData(userData);
        if (!Softphone::init(document, {}))
            return ::testing::AssertionFailure() << "Softphone::init";
        root = Softphone::Implementation::instance();
        context = Softphone::Context::current();
        if (!context)
            return ::testing::AssertionFailure() << "no engine context";
        context->applicationDidBecomeActive();
        return ::testing::AssertionSuccess();
    }

    qor::test::temp_folder home;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
};

// The program's main window over a user folder of the test's own: `start` writes the provisioning document into the
// program's data folder and makes the window, whose engine bridge starts the engine as the program does, so that the
// screens hear the engine's events (the assembled engine above has no observer). `end`, or the destructor, ends as
// the program ends: the engine terminates within its grace period, the window goes, then the bridge releases the
// engine's root. Main thread, with Qt's events running beside the message loop (an `EventLoopJoin`).
struct ProgramWindow
{
    ProgramWindow() = default;
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;
    ~ProgramWindow()
    {
        end();
        Softphone::Folders::overrideUserData({});
    }

    // Whether the window started its engine; a test failure when not.
    ::testing::AssertionResult start(const std::string& provisioning = "<doc/>")
    {
        qor::filesystem2::path userData;
        userData.parse_utf8(home.root().string().c_str());
        Softphone::Folders::overrideUserData(userData);
        const std::filesystem::path data = DesktopFolders::data().toStdString();
        std::filesystem::create_directories(data);
        qor::test::write_file(data / "provisioning.xml", provisioning + "\n");
        Resources::instance().reload();
        window = std::make_unique<MainApplicationScreen>();
        root = Softphone::Implementation::instance();
        context = Softphone::Context::current();
        if (!root || !context)
            return ::testing::AssertionFailure() << "the main window started no engine";
        return ::testing::AssertionSuccess();
    }

    void end()
    {
        if (!window)
            return;
        SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
        bool ended = false;
        bridge.quitAfterEngineTermination(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&ended] { ended = true; })), 5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 15000)) << "the engine did not terminate";
        window.reset();
        bridge.finalize();
        root = nullptr;
        context = nullptr;
        qor::message_loop::run_for(100);
        Resources::instance().clear();
        qApp->setStyleSheet(QString());
    }

    qor::test::temp_folder home;
    std::unique_ptr<MainApplicationScreen> window;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
};

// Alice's account as the screens save it (her values tagged as the user's, with the template's DTMF order and the
// extra children given), saved and made the active account with its agents started, at the proxy on 127.0.0.1 at the
// port; her account's id, or a failure. Main thread, under a live message loop.
inline ::testing::AssertionResult saveAlice(Softphone::Implementation& root, Softphone::Context& context, uint16_t port,
                                            const std::string& extra = {}, std::string* accountId = nullptr)
{
    const std::string typedText =
        "<account id=\"a1\"><username>alice</username><host>127.0.0.1</host><proxy>127.0.0.1:" + std::to_string(port) +
        "</proxy><transport>udp</transport><icm>keepAwake</icm><codecOrder>0</codecOrder>" + extra + "</account>";
    qor::xml::tree typed;
    if (!typed.parse(Call::test::chars(typedText)))
        return ::testing::AssertionFailure() << "the account";
    qor::xml::tree account;
    Softphone::Mergeable::assignTagged(account, typed, Softphone::Mergeable::Source::gui());
    const qor::optional<qor::string> saved = root.registration->saveSoleAccount(account);
    if (!saved.has_value())
        return ::testing::AssertionFailure() << "the account was not saved";
    if (accountId)
        *accountId = std::string(saved->data(), size_t(saved->size()));
    context.getSettings()->setActiveAccount(*saved);
    root.registration->updateAll();
    return ::testing::AssertionSuccess();
}

// Alice's account saved as above and registered at the kamailio of the folder on the port, within ten seconds.
inline ::testing::AssertionResult registerAlice(Softphone::Implementation& root, Softphone::Context& context,
                                                const qor::test::temp_folder& kamailioFolder, uint16_t port,
                                                std::string* accountId = nullptr)
{
    if (const ::testing::AssertionResult saved = saveAlice(root, context, port, {}, accountId); !saved)
        return saved;
    if (!qor::message_loop::run_until([&] { return qor::test::kamailio_location_shows(kamailioFolder, "alice", true); },
                                      10000))
        return ::testing::AssertionFailure() << "alice is not registered\n"
                                             << qor::test::kamcmd(kamailioFolder, "ul.dump");
    return ::testing::AssertionSuccess();
}
// Starts the peers of a row over real calls: the headless sound server, kamailio as the record-routing proxy that
// answers kamcmd (its configuration written into its folder) and each baresip with its control connection. A missing
// program skips the test (fails it under CI); SOFTPHONE_START_CALL_PEERS returns from the caller then. Main thread.
inline void startCallPeers(const qor::test::temp_folder& folder, Audio::test::SoundServer& sound,
                           qor::test::peer& kamailio, std::initializer_list<qor::test::baresip_peer*> callers)
{
    ASSERT_TRUE(folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    for (qor::test::baresip_peer* caller : callers)
        QOR_REQUIRE_PEER_PROGRAM(caller->program);
    QOR_START_PEER(sound.peer());
    const std::string config = qor::test::kamailio_controlled_route_config(folder, kamailio.port());
    ASSERT_FALSE(config.empty());
    folder.write("kamailio.cfg", config);
    QOR_START_PEER(kamailio);
    for (qor::test::baresip_peer* caller : callers) {
        QOR_START_PEER(caller->program);
        ASSERT_TRUE(caller->connect_control());
    }
}
} // namespace softphone_test

#define SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, ...)                                                       \
    do {                                                                                                               \
        ::softphone_test::startCallPeers(folder, sound, kamailio, __VA_ARGS__);                                        \
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())                                        \
            return;                                                                                                    \
    } while (0)
