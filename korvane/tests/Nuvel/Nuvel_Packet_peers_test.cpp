// The relay's packets against a python3 stand-in of the relay on 127.0.0.1, on the manual clock: challenges,
// silence, late and duplicate answers and garbage, with every push-token signature checked by the relay.
#include "Nuvel/Nuvel_Packet.h"
#include "UdpClient/UdpClient_RequestProcessor.h"
#include "qor_test_repository.h"

#include "Rtp_TestMediaSockets.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Softphone::Nuvel::NuvelPushTokens;
using Softphone::Nuvel::Packet;
using Softphone::UdpClient::AbstractPacket;
using Softphone::UdpClient::RequestProcessor;

namespace
{
using RelayLink = Softphone::UdpClient::Link<Softphone::Nuvel::Parser>;

// Makes an owned copy by length, so the text can be stored in an Outcome and compared after the
// packet is gone.
std::string str(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

// Maps each request word to its steps, one per arriving request: the first ABOUT-TO-REGISTER is
// challenged and the second accepted. "{id}" becomes the id of the request, without which an
// answer would not be matched to it. The raw string keeps \r\n as escapes for the JSON reader to
// turn into line ends. ABOUT-TO-WANT-INCOMING-CALL has no entry on purpose and so goes unanswered.
constexpr const char* script = R"({
  "ABOUT-TO-REGISTER": [
    {"answers": [{"text": "ABOUT-TO-REGISTER-UNAUTHORIZED\r\nRequestId: {id}\r\nAuthenticate: Digest realm=\"relay\", nonce=\"n1\", qop=\"auth\"\r\n\r\n"}]},
    {"answers": [{"text": "ABOUT-TO-REGISTER-OK\r\nRequestId: {id}\r\nTimestamp: 1700000300\r\n\r\n<Nuvel><IncomingCalls><Call Serial='12' UserName='bob' Domain='example.org' DomainPort='5070' MissedReason='AnsweredElsewhere'/><Call Serial='9'/></IncomingCalls><PendingCalls><Call Timestamp='1700000200' CallId='c2'/></PendingCalls><PendingTextMessages Count='2'/></Nuvel>"}]}
  ],
  "REGISTERED": [
    {"silence": true},
    {"answers": [{"text": "REGISTERED-ACK\r\nRequestId: {id}\r\n\r\n"}]}
  ],
  "PUSH-TEST": [
    {"answers": [{"text": "garbage without a line end"},
                 {"text": "PUSH-TEST-PENDING\r\nRequestId: someone-else\r\n\r\n"},
                 {"text": "PUSH-TEST-PENDING\r\nRequestId: {id}\r\nExpires: 30\r\n\r\n"},
                 {"text": "PUSH-TEST-PENDING\r\nRequestId: {id}\r\nExpires: 30\r\n\r\n", "delay": 0.2}]}
  ],
  "PUSH-TEST-OK": [
    {"answers": [{"text": "PUSH-TEST-OK-ACK\r\nRequestId: {id}\r\n\r\n", "delay": 0.3}]}
  ]
})";

// Holds what a request needs to travel: clock, loop, communicator and link. Members are destroyed
// in reverse order, so the link goes before the communicator, loop and clock declared above it.
// Tests set the link first, then call start and pump until the Outcome has what they wait for.
class NuvelRelayPeer : public ::testing::Test
{
protected:
    // words gets an entry for each completion call, with "null" for no answer, while packets gets
    // one for real answers alone. The indexes of the two match as long as no null has come.
    struct Outcome
    {
        std::vector<std::string> words;
        std::vector<std::unique_ptr<Packet>> packets;
    };

    // The completion holds a reference to outcome, so outcome must outlive the processor. The
    // caller has to keep the returned pointer, since the processor does the waiting and resending.
    // link must be set beforehand.
    std::unique_ptr<RequestProcessor> start(qor::auto_ptr<Packet> request, Outcome& outcome)
    {
        // release hands the packet over under its base type, so the request has one owner
        // throughout.
        auto processor = std::make_unique<RequestProcessor>(link, qor::auto_ptr<AbstractPacket>(request.release()));
        processor->mCompletion = RequestProcessor::Completion([&outcome](qor::string, const AbstractPacket* r) {
            // The cast holds because the link is built with Nuvel's parser, so the answers it
            // delivers are of this type. A null stays null through it.
            const auto* p = static_cast<const Packet*>(r);
            outcome.words.push_back(p ? str(p->mType) : "null");
            // Copied because the pointer is lent for the call, while the test reads the packet
            // later.
            if (p)
                outcome.packets.push_back(std::make_unique<Packet>(*p));
        });
        processor->send();
        return processor;
    }
    // Runs the loop until done holds or the limit of 5000 is reached, so a missing answer fails
    // the ASSERT around it instead of hanging the test.
    static bool pump(qor::callback<bool()> done) { return qor::message_loop::run_until(done, 5000); }
    // The relay's record: one line per datagram.
    std::vector<std::string> record() const
    {
        std::vector<std::string> lines;
        // Opened anew on each call, because the relay goes on writing while the test runs. If the
        // file is not there yet, the list is empty.
        std::ifstream in(folder.path("record"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Declared first so that it is in place before the loop and the link are made. Resends wait
    // for this clock and move on when a test advances it.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::temp_folder folder;
    qor::shared_ptr<RelayLink> link;
    const NuvelPushTokens tokens{qor::string("call-token"), qor::string("other-token"), qor::string("app.voip"),
                                 qor::string("app")};
};

// Takes one relay through five exchanges in a row, then reads its record. The order matters, as
// the record is checked by position and by total count.
TEST_F(NuvelRelayPeer, RequestsMeetChallengesSilenceDuplicatesAndGarbageWithSignaturesTheRelayAccepts)
{
    ASSERT_TRUE(folder.valid());
    // Derives the public half of the signing key, which the relay gets on its command line to
    // check the signatures.
    ASSERT_EQ(qor::test::run_child({"openssl", "pkey", "-in", SOFTPHONE_RELAY_SIGNING_KEY_FILE, "-pubout", "-out",
                                    folder.path("public.pem")},
                                   folder)
                  .exit_code,
              0);
    folder.write("script.json", script);
    // "{port}" is filled in by the peer helper, and start waits for "listening", so nothing is
    // sent before the relay can receive it.
    qor::test::peer relay(
        {.command = {"python3", std::string(qor::test::repository_root()) + "/korvane/tests/data/nuvel/relay_udp.py",
                     "{port}", folder.path("script.json"), folder.path("record"), folder.path("public.pem"), "pc123"},
         .package = "python3",
         .ready = qor::test::peer::prints("listening")});
    ASSERT_TRUE(relay.start());
    link = qor::make_shared<RelayLink>(communicator, true, Rtp::Test::at("127.0.0.1", relay.port()));
    ASSERT_TRUE(pump([this] { return link->state() == RelayLink::State::Up; }));
    const qor::string checksum(qor::array_const_ref<char>("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC"));

    // A challenge, then the same request under a new id with its answer: the calls of the body.
    Outcome challenged, registered;
    qor::auto_ptr<Packet> about =
        Softphone::Nuvel::makeAboutToRegister("sel", checksum, 3600, tokens, "tunnel", "pc123");
    // Has to be made before about is moved into start, which leaves it empty. The new id keeps the
    // answers to the two requests apart.
    qor::auto_ptr<Packet> repeat = about->withNewRequestId();
    auto first = start(std::move(about), challenged);
    ASSERT_TRUE(pump([&] { return !challenged.words.empty(); }));
    EXPECT_EQ(challenged.words, (std::vector<std::string>{"ABOUT-TO-REGISTER-UNAUTHORIZED"}));
    EXPECT_NE(challenged.packets[0]->findHeader("Authenticate"), nullptr);
    repeat->setHeader("Authorization", "Digest username=\"sel\", response=\"r\"");
    auto second = start(std::move(repeat), registered);
    ASSERT_TRUE(pump([&] { return !registered.words.empty(); }));
    ASSERT_EQ(registered.words, (std::vector<std::string>{"ABOUT-TO-REGISTER-OK"}));
    const Packet& ok = *registered.packets[0];
    ASSERT_EQ(ok.mMissedCalls.size(), 2);
    // Serial 9 comes first although the body lists it second.
    EXPECT_EQ(str(ok.mMissedCalls[0].serial), "9");
    // The domain and its port arrive as separate attributes and are joined into one text.
    EXPECT_EQ(str(ok.mMissedCalls[1].domain), "example.org:5070");
    EXPECT_EQ(ok.mMissedCalls[1].kind, Softphone::Nuvel::CallInfo::AnsweredElsewhere);
    ASSERT_EQ(ok.mPendingCalls.size(), 1);
    EXPECT_EQ(ok.mPendingCalls[0].kind, Softphone::Nuvel::CallInfo::Pending);
    EXPECT_EQ(ok.mPendingTextMessages, 2);

    // Silence for the first attempt; the resend half a second later is answered.
    Outcome acked;
    auto report = start(Softphone::Nuvel::makeRegistered("sel", checksum, 3600, tokens, "tunnel", "pc123"), acked);
    // Lets the loop run while the manual clock stands still, so no resend can be due and the
    // silence is seen as such.
    qor::message_loop::run_for(200);
    EXPECT_TRUE(acked.words.empty());
    clock.advance(500ms);
    ASSERT_TRUE(pump([&] { return !acked.words.empty(); }));
    EXPECT_EQ(acked.words, (std::vector<std::string>{"REGISTERED-ACK"}));
    EXPECT_EQ(report->attempts(), 2);

    // Garbage and another request's answer are dropped; both copies of the answer reach the completion.
    Outcome pending;
    auto test = start(Softphone::Nuvel::makePushTest("sel", checksum, 60, tokens, "pc123"), pending);
    // Waits for two answers because the relay sends its copy late. The processor does not stop
    // listening after the first.
    ASSERT_TRUE(pump([&] { return pending.words.size() == 2; }));
    EXPECT_EQ(pending.words, (std::vector<std::string>{"PUSH-TEST-PENDING", "PUSH-TEST-PENDING"}));
    EXPECT_EQ(str(pending.packets[0]->findHeader("Expires")->value), "30");

    // A late answer still counts.
    Outcome late;
    auto testOk = start(Softphone::Nuvel::makePushTestOk("sel", "push-1", tokens, "pc123"), late);
    ASSERT_TRUE(pump([&] { return !late.words.empty(); }));
    EXPECT_EQ(late.words[0], "PUSH-TEST-OK-ACK");

    // A relay that never answers: six attempts, then one null answer.
    Outcome unanswered;
    auto want = start(Softphone::Nuvel::makeAboutToWantIncomingCall("sel", "call-9", tokens, "pc123"), unanswered);
    // 22 steps of 500 ms make 11 seconds on the manual clock, enough for all attempts and the
    // final timeout. The short run after each step lets due timers fire and datagrams go out
    // before time moves again.
    for (int i = 0; i < 22; ++i) {
        clock.advance(500ms);
        qor::message_loop::run_for(20);
    }
    EXPECT_EQ(unanswered.words, (std::vector<std::string>{"null"}));
    EXPECT_EQ(want->attempts(), 6);

    // What the relay saw: every datagram a whole request, every signature its own.
    ASSERT_TRUE(pump([&] { return record().size() >= 12; }));
    // The record must hold 2 + 2 + 1 + 1 + 6 = 12 datagrams before it is counted, since the relay
    // may write the last ones a little after they were sent.
    std::map<std::string, int> words;
    for (const std::string& line : record()) {
        SCOPED_TRACE(line);
        // The 9 is the length of the searched text, from the quote before word to the one that
        // opens its value. at is then the first character of the value, which runs to the next
        // quote.
        const size_t at = line.find("\"word\": \"") + 9;
        ++words[line.substr(at, line.find('"', at) - at)];
        EXPECT_NE(line.find("\"Signature-Incoming-Call\": \"ok\""), std::string::npos);
        EXPECT_NE(line.find("\"Signature-Other\": \"ok\""), std::string::npos);
        EXPECT_EQ(line.find("\"bad\""), std::string::npos);
        EXPECT_NE(line.find("\"ends_blank\": true"), std::string::npos);
    }
    EXPECT_EQ(words["ABOUT-TO-REGISTER"], 2);
    EXPECT_EQ(words["REGISTERED"], 2);
    EXPECT_EQ(words["PUSH-TEST"], 1);
    EXPECT_EQ(words["PUSH-TEST-OK"], 1);
    EXPECT_EQ(words["ABOUT-TO-WANT-INCOMING-CALL"], 6);
    EXPECT_NE(record()[1].find("[\"Authorization\", \"Digest username=\\\"sel\\\", response=\\\"r\\\"\"]"),
              std::string::npos);
}
} // namespace
