// The ZRTP cache file between calls into linphone-daemon: a restarted engine that reads the file matches the
// retained secret of the call before; a damaged file gives a new identity that matches nothing.
#include "Rtp_TestLinphone.h"
#include "Rtp_TestLinphoneCall.h"
#include "Rtp_TestZrtpCache.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using Mode = Rtp::Settings::Srtp::Mode;
using Rtp::Test::audioSecurity;
using Rtp::Test::LinphoneCall;
using Rtp::Test::LinphonePeer;
using Rtp::Test::LoopbackSide;

// Three calls, the engine restarted before each with the cache read from its file: the second matches rs1 of the
// first, and the third, after the file was damaged, comes with a new ZID and matches none.
TEST(ZrtpCachePeers, ARestartedEngineMatchesTheRetainedSecretFromTheFile)
{
    Rtp::Test::ZrtpLinphone peer;
    QOR_START_PEER(peer.linphone.program);
    ASSERT_TRUE(peer.pcmuOnly());
    LinphonePeer& linphone = peer.linphone;
    qor::test::temp_folder data;
    const std::filesystem::path file = data / "zrtpCache.sxml";
    Rtp::Test::FixedStorageKey key;
    std::string firstZid;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            std::string damaged = data.read("zrtpCache.sxml");
            damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 1);
            data.write("zrtpCache.sxml", damaged);
        }
        Rtp::Bridge::Zrtp::Platform::Cache cache(Rtp::Test::qorPath(file), key);
        Rtp::Bridge::Zrtp::Zid zid;
        cache.localZid(zid);
        const std::string ours(reinterpret_cast<const char*>(zid), sizeof zid);
        if (round == 0)
            firstZid = ours;
        EXPECT_EQ(ours == firstZid, round < 2) << "the ZID comes from the file while it authenticates";
        qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
        settings->outgoingSrtp.sdes.mode = Mode::Disabled;
        settings->outgoingSrtp.zrtp.mode = Mode::Required;
        LoopbackSide us(peer.sockets, Rtp::Direction::Outgoing, Rtp::Test::evenFreePort(), std::move(settings), 700,
                        0x11, nullptr, "0,9,111", &cache);
        LinphoneCall c(peer.side, us, "peer", "127.0.0.1");
        ASSERT_TRUE(c.established) << linphone.program.output();
        ASSERT_TRUE(c.answered) << c.answer();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return audioSecurity(us).state == 2; }, 10000));
        const Rtp::Session::SecurityStatus audio = audioSecurity(us);
        EXPECT_EQ(audio.keyExchange, Rtp::KeyExchange::Zrtp);
        // Its log may name the new SAS a moment after our side confirmed.
        const std::string sas = rtp_test::text(audio.confirmInfo.sas);
        EXPECT_TRUE(qor::message_loop::run_until([&] { return linphone.sas() == sas; }, 10000))
            << sas << " against " << linphone.sas();
        if (round == 1) {
            EXPECT_EQ(audio.secretStates[0], 0) << "rs1 not matched";
        } else {
            EXPECT_NE(audio.secretStates[0], 0) << "rs1 matched without a retained secret";
        }
        qor::message_loop::run_for(500);
    }
}
} // namespace
