// The engine as the program assembles it, against real peers: `Softphone::init` with a provisioning document, in a
// user folder of the test's own and on a headless sound server. Alice's account, saved as the provisioning screens
// save it, registers at kamailio; her call to bob's baresip behind kamailio, posted as the screens post it to the
// context's call handler, carries a tone each way and lands in the history database; the engine's end unregisters
// her.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestPeers.h"
#include "Interface_TestPeers.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "MainWindow/SoftphoneInit.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Call::test::chars;

// Our microphone's tone and baresip's, each at -12.3 dBFS.
constexpr int32_t kOurHz = 700;
constexpr int32_t kTheirHz = 1000;
constexpr double kAmplitude = 8000;
// The sound server's devices run at this rate.
constexpr int32_t kDeviceRate = 48000;

// The call events the history database holds; -1 when it does not read.
int64_t storedCalls(const std::string& file)
{
    sqlite3* database = nullptr;
    int64_t count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM Events", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return count;
}

struct SoftphoneInitPeers : ::testing::Test
{
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});

        // The history in the plain database, as the document provisions it.
        qor::xml::tree document;
        ASSERT_TRUE(
            document.parse(chars("<doc><modifications><prefKeys><historyStorageType>sql</historyStorageType></prefKeys>"
                                 "</modifications></doc>")));
        qor::filesystem2::path userData;
        userData.parse_utf8(home.root().string().c_str());
        Softphone::Folders::overrideUserData(userData);
        ASSERT_TRUE(Softphone::init(document, {}));
        root = Softphone::Implementation::instance();
        context = Softphone::Context::current();
        ASSERT_NE(context, nullptr);
        context->applicationDidBecomeActive();

        ASSERT_TRUE(softphone_test::registerAlice(*root, *context, folder, kamailio.port(), &accountId))
            << kamailio.output();

        sound.folder().write("mic.raw", Audio::test::rawTone(kOurHz, kAmplitude));
        microphone = sound.spawn("pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "feed",
                                           sound.folder().path("mic.raw")});
        ASSERT_GT(microphone, 0);
    }
    void TearDown() override
    {
        endEngine();
        if (microphone > 0)
            Audio::test::SoundServer::finish(microphone);
        Softphone::Folders::overrideUserData({});
    }

    // Alice's call to bob as the screens place it, posted through the root's events to the context's call handler,
    // once established; empty when it is not.
    Call::CallEventPointer dial()
    {
        const Call::CallEventPointer event =
            Softphone::test::postCall(*root, "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()));
        Call::Base* call = event ? context->getCallRepository()->find(*event) : nullptr;
        const bool established =
            call && qor::message_loop::run_until([&] { return call->state() == State::Established; }, 10000);
        EXPECT_TRUE(established) << kamailio.output() << baresip.program.output();
        return established ? event : Call::CallEventPointer();
    }
    // Our end of the call, and baresip's, whose dumps are then complete.
    void hangUp(const Call::CallEventPointer& event)
    {
        Call::Base* call = context->getCallRepository()->find(*event);
        ASSERT_NE(call, nullptr);
        EXPECT_TRUE(context->getCallHandler()->hangupCall(event, ""));
        EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(call->state()); }, 10000));
        EXPECT_FALSE(Call::test::awaitEvent(baresip, "CALL_CLOSED").empty()) << baresip.program.output();
        qor::message_loop::run_for(300);
    }

    // The application's shutdown: the engine terminates, its agents unregister, then its root goes.
    void endEngine()
    {
        if (!root)
            return;
        context->beginTermination(5);
        qor::message_loop::run_until([&] { return context->canQuit(); }, 10000);
        delete root;
        root = nullptr;
        context = nullptr;
        qor::message_loop::run_for(100);
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::temp_folder home;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600",
         .tone_hz = kTheirHz,
         .dumps = true}};
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
    std::string accountId;
    pid_t microphone = -1;
};

TEST_F(SoftphoneInitPeers, TheAssembledEngineRegistersCallsWithAudioBothWaysAndKeepsTheCall)
{
    const pid_t speaker = sound.spawn("parecord", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d",
                                                   "spk.monitor", sound.folder().path("speaker.raw")});
    ASSERT_GT(speaker, 0);
    uint32_t theirRate = 0;
    {
        SCOPED_TRACE("talking");
        const Call::CallEventPointer event = dial();
        ASSERT_TRUE(event);
        qor::message_loop::run_for(3000);
        Audio::test::SoundServer::finish(speaker);
        hangUp(event);
    }
    // What baresip decoded of our microphone, and what our speaker played of baresip's tone.
    const std::vector<int16_t> theyHeard = baresip.dump("dec", theirRate);
    EXPECT_TRUE(Audio::test::carriesTone(theyHeard, int32_t(theirRate), kOurHz, -30)) << "baresip heard us\n"
                                                                                      << baresip.program.output();
    EXPECT_TRUE(
        Audio::test::carriesTone(Audio::test::readRaw(sound.folder() / "speaker.raw"), kDeviceRate, kTheirHz, -30))
        << "we heard baresip";

    const std::string history =
        Registrator::test::text(Softphone::Folders::data(context->getApplicationId()).to_native()) + "/eventHistory.db";
    endEngine();
    EXPECT_EQ(storedCalls(history), 1) << "the call is kept";
    EXPECT_TRUE(
        qor::message_loop::run_until([&] { return qor::test::kamailio_location_shows(folder, "alice", false); }, 10000))
        << qor::test::kamcmd(folder, "ul.dump");
}
} // namespace
