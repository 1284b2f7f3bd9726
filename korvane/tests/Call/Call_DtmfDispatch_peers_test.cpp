// A keypad digit to a conference on the wire: alice's two accounts registered at kamailio, one preferring SIP INFO
// and calling SIPp, the other telephone events and calling bob's baresip; both calls in one group, the digit sent to
// the group reaches SIPp as an INFO body and baresip as an event over the media mixer and the bridge.
#include "Bridge_TestMixerEngine.h"
#include "Call_TestCalls.h"
#include "Registrator_TestPeerEngine.h"
#include "Rtp_TestLoopback.h"
#include "Sip_TestPeerCall.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_DtmfDispatch.h"
#include "Call/Call_GroupIds.h"
#include "Context/Softphone_CallEnvironment.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Sip::Test::Sipp;
using Call::test::chars;
namespace State = Call::State;

// SIPp answers, takes one INFO whose body is the digit for 250 ms, and then our hang-up.
const std::string infoCallee = scenario(
    "<recv request=\"INVITE\"/>\n" +
        send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
             "[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\nContact: <sip:sipp@127.0.0.1:[local_port]>\n" +
             audioSdp) +
        "<recv request=\"ACK\"/>\n" +
        received("request=\"INFO\"", "Signal=5[[:space:]]+Duration=250", "body", "digit") + answer("SIP/2.0 200 OK") +
        "<recv request=\"BYE\"/>\n" + answer("SIP/2.0 200 OK"),
    "digit");

struct DtmfDispatchPeers : ::testing::Test
{
    void SetUp() override
    {
        Registrator::test::startProxyAndBaresip(folder, kamailio, baresip);
        if (HasFatalFailure() || IsSkipped())
            return;
        QOR_START_PEER(sipp);
        device.controller = &controller;
        controller.updateFeeds();
        engine.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
        // Our offers name 127.0.0.1 itself, not the substitute for local addresses.
        for (const auto& [id, order] : {std::pair{"a1", "info"}, std::pair{"a2", "rfc2833"}})
            engine.storeRegistrarAccount(id, kamailio.port(), "keepAwake",
                                         {{"addressSubstitute.ipv4", "0.0.0.0"}, {"dtmfOrder", order}});
        engine.context.createAgents();
        agents = engine.context.getAgents();
        ASSERT_NE(agents, nullptr);
        for (const char* id : {"a1", "a2"}) {
            ASSERT_NE(Registrator::test::PeerEngine::registeredAgent(*agents, id), nullptr) << kamailio.output();
            calls.environment.accountRecords[id] = agents->findAccount(id);
        }
    }
    void TearDown() override
    {
        for (Call::Base* call : placed)
            if (!State::isTerminal(call->state()))
                call->hangup({});
        run(200);
        // The calls keep the phones' registry, and with it the mixer's handle, until they go: before the controller.
        for (Call::Base* call : placed)
            calls.remove(*call->event());
        run(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }

    // The account's call to the address, placed in the group.
    Call::Base* dial(const char* account, const std::string& address, const qor::string& group)
    {
        Softphone::EventHistory::RemoteUser user;
        user.transportUri = qor::string(chars(address));
        Call::CallEventPointer event(
            Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(user)));
        event->accountId = qor::string(account);
        event->properties["callGroupId"] = group;
        qor::auto_ptr<Call::Base> made = agents->makeCall(event, {});
        if (!made)
            return nullptr;
        placed.push_back(made.get());
        calls.add(std::move(made));
        return placed.back();
    }
    // The keypad's digit to the group; the flags that the repository's environment names for the media bridge, in
    // its journal here where the engine's environment plays them, go on to the controller. The flags; 0 without any.
    int32_t sendToGroup(const qor::string& group, char digit)
    {
        const size_t before = calls.environment.journal.size();
        Softphone::sendDtmfToGroup(group, digit, true);
        int32_t flags = 0;
        for (size_t at = before; at < calls.environment.journal.size(); ++at)
            if (const std::string& line = calls.environment.journal[at]; line.rfind("play ", 0) == 0)
                flags = std::stoi(line.substr(5));
        if (flags != 0)
            controller.playDtmf(flags, digit, group);
        return flags;
    }
    void run(int64_t ms) { pacer.run(ms); }
    std::string outputs() { return kamailio.output() + sipp.output() + baresip.program.output(); }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    qor::test::peer sipp{qor::test::sipp_scenario(folder, "uas", infoCallee, 1)};

    Bridge::test::MixerEngine media;
    Bridge::test::LateDevice& device = media.device;
    Registrator::test::PeerEngine& engine = media.engine;
    Call::test::TestRepository& calls = media.calls;
    Bridge::test::TestController& controller = media.controller;
    Bridge::test::BlockPacer& pacer = media.pacer;
    Registrator::Agents* agents = nullptr;
    std::vector<Call::Base*> placed;
};

TEST_F(DtmfDispatchPeers, AKeyToTheConferenceIsAnInfoToSippAndAnEventToBaresip)
{
    const qor::string group = Call::makeGroupId("confcall");
    Call::Base* toSipp = dial("a1", "sip:sipp@127.0.0.1:" + std::to_string(sipp.port()), group);
    Call::Base* toBob = dial("a2", "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()), group);
    ASSERT_TRUE(toSipp && toBob);
    ASSERT_EQ(calls.groupCallCount(group), 2);
    // The conference in the foreground, as the keypad's group is: the mixer sends only an active group's media.
    ASSERT_TRUE(calls.setActiveGroup(group));
    ASSERT_TRUE(pacer.runUntil(
        [&] { return toSipp->state() == State::Established && toBob->state() == State::Established; }, 10000))
        << outputs();
    run(300);
    EXPECT_EQ(toSipp->dtmfMethods() & 4, 4) << "SIPp's dialog carries INFO";
    EXPECT_EQ(toBob->dtmfMethods() & 2, 2) << "baresip took our telephone events";

    // SIPp's call sends the INFO and asks for the key tone alone; baresip's asks the bridge for the event, which the
    // mixer sends on every call.
    EXPECT_EQ(sendToGroup(group, '5'), Call::DtmfKeyTone | Call::DtmfTelephoneEvent);
    EXPECT_EQ(calls.groupDtmfDigit(group), "5");
    run(300);
    controller.stopDtmf();
    const std::string key = pacer.awaitEvent(baresip, "CALL_DTMF_START", 5000);
    EXPECT_NE(key.find("\"5\""), std::string::npos) << key << baresip.program.output();

    toSipp->hangup({});
    toBob->hangup({});
    for (int i = 0; i < 500 && sipp.wait_exit(std::chrono::milliseconds(0)) == -1; ++i)
        run(20);
    Sip::Test::expectPassed(sipp, folder, "uas");
}
} // namespace
