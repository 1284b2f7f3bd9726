// The program itself against kamailio: started with a provisioning document and the account record a provider left
// for its first start, its engine registers the account; told to quit, it unregisters before it ends.
#include "Audio_TestSoundServer.h"
#include "TestPaths.h"

#include "SoftphoneGuiTestSupport.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace
{
using namespace std::chrono_literals;

// The exit code once the child ends within 20 s; -1 when it runs on or a signal ended it.
int awaitExit(pid_t& pid)
{
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

bool awaitText(const std::filesystem::path& file, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (qor::test::read_file(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(EngineBridgePeers, TheProgramRegistersItsProvisionedAccountAndUnregistersItWhenItQuits)
{
    softphone_test::Session session;
    // The program's exit code counts: its sound players keep the sound server client's blocks to the end.
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    QOR_START_PEER(sound.peer());
    const std::string modules = qor::test::kamailio_module_folder(folder, "ctl.so");
    ASSERT_FALSE(modules.empty());
    folder.write("kamailio.cfg", qor::test::kamailio_registrar_config(modules, kamailio.port(), folder));
    QOR_START_PEER(kamailio);

    // The provisioned installation with its theme, and Alice's account record as a provider leaves it for the first
    // start.
    session.provision();
    std::filesystem::create_directories(session.data() / "theme");
    qor::test::write_file(session.data() / "theme" / "meta.json", "{}");
    std::filesystem::create_directories(session.storage() / "Temp");
    qor::test::write_file(
        session.storage() / "Temp" / "initProv.xml",
        "<account type=\"sip\"><title>Alice</title><username>alice</username><password>wonderland</password>"
        "<host>127.0.0.1</host><proxy>127.0.0.1:" +
            std::to_string(kamailio.port()) + "</proxy><transport>udp</transport><icm>keepAwake</icm></account>");
    const std::filesystem::path log = session.folder() / "softphone.log";
    pid_t program = qor::test::start_program({softphone_test::programPath()}, {log, {}, true});
    ASSERT_GT(program, 0);
    const auto kill = [&] {
        if (program > 0) {
            ::kill(program, SIGKILL);
            qor::test::wait_program(program);
        }
    };

    EXPECT_TRUE(awaitText(log, "Processing initial provisioning")) << qor::test::read_file(log);
    const bool registered = qor::test::kamailio_location_shows(folder, "alice", true) ||
                            qor::test::kamailio_location_shows(folder, "alice", true) ||
                            qor::test::kamailio_location_shows(folder, "alice", true);
    EXPECT_TRUE(registered) << qor::test::read_file(log) << kamailio.output();
    EXPECT_TRUE(awaitText(log, "SoftphoneDelegate::onRegistrationStateChanged")) << qor::test::read_file(log);
    if (!registered) {
        kill();
        return;
    }

    // A second start hands the force quit to the first, which ends its engine within the grace period.
    EXPECT_EQ(qor::test::run_child({softphone_test::programPath(), "-ForceQuit"}, session.folder()).exit_code, 1);
    EXPECT_EQ(awaitExit(program), 0) << qor::test::read_file(log);
    kill();
    EXPECT_TRUE(qor::test::kamailio_location_shows(folder, "alice", false))
        << qor::test::kamcmd(folder, "ul.dump") << kamailio.output();
}
} // namespace
