// Two of our sessions in one call, their text-message streams through kamailio's MSRP relay on 127.0.0.1: the first
// item to send makes the MSRP session, a re-offer and its answer carry the relay paths, then a text message and a
// file go each way. Then one session against the tests' scripted relay, whose party floods it.
#include "Msrp_TestKamailio.h"
#include "Msrp_TestRelay.h"
#include "Rtp_TestLoopback.h"
#include "Rtp_TestTextMessages.h"

#include "core/qor_message_loop.h"
#include "msrp/Msrp_BinaryMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace BM = Msrp::BinaryMessage;
using Rtp::Session;
using Rtp::Test::LoopbackSide;
using rtp_test::text;

// Adds the types these tests send beyond text/plain: text/html for the callee's message and
// application/octet-stream for the files. Both sides of a call get the same list, so either one
// may send them.
qor::auto_ptr<Rtp::Settings> textSettings()
{
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    for (const char* type : {"text/html", "application/octet-stream"})
        EXPECT_TRUE(settings->msrp.contentTypes.emplace_back().parse(type));
    return settings;
}

// One side of the call: its session, and the folder its incoming files go to.
struct TextSide
{
    TextSide(const qor::shared_ptr<qor::network::low_latency::communicator>& sockets, Rtp::Direction direction,
             uint16_t port, Msrp::Core::UserAgent& msrp)
        : side(sockets, direction, port, textSettings(), 0, 0x11, &msrp)
    {
        // The session's shared state gets a plain pointer to the storage, so the storage has to
        // outlive it.
        side.shared->setBinaryStorage(&storage);
    }
    Session& session() { return *side.session; }

    // Members are built in this order and destroyed in reverse: the folder, the factory that
    // writes into it, then the session side. Moving side up would leave the session with a storage
    // that is already gone at destruction.
    qor::test::temp_folder files;
    Msrp::Test::FolderFactory storage{files};
    LoopbackSide side;
};

struct TextCall
{
    // kamailio as both sides' relay, then offer, answer, and both sessions out of the transaction.
    void start()
    {
        // A fatal failure or a skip in here only leaves start(), so each test checks for both
        // right after the call and returns by itself.
        MSRP_TEST_START_RELAY(kamailio);
        // Only the user agent of this object is used here. Both sides share it, so it is made
        // before them and has to outlive them.
        msrp.emplace(true, 1, kamailio.pointAt("secret"));
        caller.emplace(sockets, Rtp::Direction::Outgoing, callerPort, *msrp->agent);
        callee.emplace(sockets, Rtp::Direction::Incoming, Rtp::Test::portApartFrom(callerPort), *msrp->agent);
        connect();
    }
    ~TextCall()
    {
        // Both sessions go while the user agent, the sockets and the message loop still exist. The
        // destructor states this order outright, so it doesn't rest on the order of the members
        // alone.
        callee.reset();
        caller.reset();
    }

    // Pumps the message loop until the session is in exactly this state, and returns false when
    // the pump gives up. Wait only for states in which the session stays until the test acts,
    // since one it merely passes through could be missed.
    static bool reaches(Session& session, Session::State state)
    {
        return qor::test::pump_until([&] { return session.state() == state; });
    }
    // A call with audio only: no text-message line before something is to be sent.
    void connect()
    {
        Session& a = caller->session();
        Session& b = callee->session();
        a.prepareOurOffer();
        ASSERT_TRUE(reaches(a, Session::State::OurOfferChanged)) << kamailio.relay.output();
        // The offer is held here for the whole exchange, as the caller needs it again together
        // with the answer.
        const qor::auto_ptr<qor::sdp::session_description> offer = a.ourOffer();
        ASSERT_TRUE(offer);
        EXPECT_EQ(rtp_test::written(*offer).find("m=message"), std::string::npos) << rtp_test::written(*offer);
        exchange(a, b, *offer, false);
    }
    // Their answer to the offer, then both sessions out of the transaction.
    void exchange(Session& a, Session& b, const qor::sdp::session_description& offer, bool relayed)
    {
        // The callee's answer is ready only after the loop has run. Taking it lets the callee
        // leave the transaction, which is why its last state is checked at the end of the
        // exchange.
        b.processTheirOfferAndConclude(offer, true);
        ASSERT_TRUE(reaches(b, Session::State::OurAnswerReady));
        const qor::auto_ptr<qor::sdp::session_description> answer = b.takeOurAnswer();
        ASSERT_TRUE(answer);
        // Each side's path begins at the relay.
        const std::string relay = "msrp://127.0.0.1:" + std::to_string(kamailio.relay.port(1)) + "/";
        // Offer and answer are held to the same rule, in both directions: with relayed true each
        // must contain a path that starts at the relay, with relayed false neither may. With the
        // relay on port 5000 the text searched for ends in ":5000/".
        const qor::sdp::session_description* const both[] = {&offer, answer.get()};
        for (const qor::sdp::session_description* description : both)
            EXPECT_EQ(rtp_test::written(*description).find("a=path:" + relay) != std::string::npos, relayed)
                << rtp_test::written(*description);
        // The caller is given its own offer back along with the answer to it.
        a.processTheirFinalAnswer(offer, *answer);
        ASSERT_TRUE(reaches(a, Session::State::NotInTransaction));
        ASSERT_TRUE(reaches(b, Session::State::NotInTransaction));
    }
    // The first item to send makes the sender's MSRP session, whose path a new offer carries.
    void reofferFrom(Session& a, Session& b)
    {
        // Call this right after the first item was handed to a. Its offer changes once its MSRP
        // session has a path from the relay, so a timeout here often means that the relay refused
        // or never answered, hence its output in the message.
        ASSERT_TRUE(reaches(a, Session::State::OurOfferChanged)) << kamailio.relay.output();
        const qor::auto_ptr<qor::sdp::session_description> offer = a.ourOffer();
        ASSERT_TRUE(offer);
        exchange(a, b, *offer, true);
    }

    Msrp::Test::Kamailio kamailio;
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const uint16_t callerPort = Rtp::Test::evenFreePort();
    // These three are optional because they can only be made in start(), after kamailio is
    // running. The sides come last, so they are also destroyed first.
    std::optional<Msrp::Test::ScriptedRelay> msrp;
    std::optional<TextSide> caller;
    std::optional<TextSide> callee;
};

// How the sender's item ended, once it has.
std::optional<Session::TextMessageResult> resultOf(Session& sender, const qor::string& id)
{
    // Stays empty if the pump gives up before a result for this id comes, and the callers assert
    // on that.
    std::optional<Session::TextMessageResult> found;
    qor::test::pump_until([&] {
        // Empties the whole queue on every pass, and results for other ids are dropped. A test
        // that needs the results of two items can't ask for them one after the other if both may
        // already have ended.
        while (qor::auto_ptr<Session::TextMessageResult> r = sender.takeTextMessageResult())
            if (r->messageId == id)
                found = *r;
        return found.has_value();
    });
    return found;
}

TEST(RtpSessionTextMessagesPeers, TextMessagesGoBothWaysWholeWithTheirContentTypes)
{
    TextCall call;
    call.start();
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    struct Case
    {
        const char* name;
        bool fromCaller;
        const char* type;
        std::string body;
    };
    // The first literal is split after \x9F because a hex escape takes all hex digits that follow,
    // and the "e" would become part of it. The second body is 3 + 3000 + 4 = 3007 bytes long, so a
    // long message is covered as well as a short one.
    const Case cases[] = {
        {"caller to callee", true, "text/plain;charset=UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e from the caller"},
        {"callee to caller", false, "text/html", "<p>" + std::string(3000, 'b') + "</p>"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session& from = (c.fromCaller ? call.caller : call.callee)->session();
        Session& to = (c.fromCaller ? call.callee : call.caller)->session();
        qor::mime::content_type type;
        ASSERT_TRUE(type.parse(c.type));
        const qor::string id = from.sendTextMessage(type, Msrp::Test::view(c.body));
        // Only the case that runs first needs a new offer. Its exchange gives both sides an MSRP
        // path, so the second case sends the other way over the same stream.
        if (first)
            call.reofferFrom(from, to);
        first = false;
        qor::auto_ptr<Session::TextMessage> got;
        // The condition takes the message and stores it in one step: the take yields null until
        // something has arrived, and the pump stops with the message in got.
        ASSERT_TRUE(qor::test::pump_until([&] { return bool(got = to.takeIncomingTextMessage()); }))
            << call.kamailio.relay.output();
        EXPECT_EQ(text(got->messageId), text(id));
        EXPECT_EQ(text(got->contentType), c.type);
        // Compared inside EXPECT_TRUE so that a failure prints the size received and not thousands
        // of characters.
        EXPECT_TRUE(text(got->body) == c.body) << text(got->body).size();
        const std::optional<Session::TextMessageResult> result = resultOf(from, id);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->status, 0);
        // The message must come once and in one piece, so nothing may be left after it.
        EXPECT_FALSE(to.takeIncomingTextMessage());
    }
}

TEST(RtpSessionTextMessagesPeers, AFileOf100KiBGoesEachWayByteIdentical)
{
    TextCall call;
    call.start();
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    // The fixed seed gives the same bytes on every run. The generator goes on between the two
    // directions, so the second file differs from the first and a mix-up would show.
    std::mt19937 random(90);
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "caller to callee" : "callee to caller");
        TextSide& sending = *(fromCaller ? call.caller : call.callee);
        TextSide& receiving = *(fromCaller ? call.callee : call.caller);
        // 102,400 bytes, each filled with the low eight bits of a random number, so zero bytes and
        // line ends can occur in the data.
        std::string bytes(100 * 1024, '\0');
        for (char& c : bytes)
            c = char(random());
        sending.files.write("source.bin", bytes);
        qor::auto_ptr<BM::Info> info(new BM::Info);
        Msrp::Core::newMessageId(info->messageId);
        ASSERT_TRUE(info->contentType.parse("application/octet-stream"));
        // The opened file gives up its ownership with release(), and the info owns it from here
        // on.
        info->storage.reset(
            BM::FileStorage::openForReading(Msrp::Test::filePath(sending.files, "source.bin")).release());
        // Copied now, because info is moved into the transfer in the next statement and is empty
        // after that.
        const qor::string id = info->messageId;
        const qor::shared_ptr<BM::OutgoingTransfer::Shared> outgoing =
            BM::OutgoingTransfer::Shared::make(std::move(info));
        sending.session().sendFile(outgoing);
        // The caller must come first in the loop: the new offer is tied to its direction, and the
        // callee's file relies on the stream it set up.
        if (fromCaller)
            call.reofferFrom(sending.session(), receiving.session());

        qor::auto_ptr<BM::IncomingTransfer> incoming;
        // Takes the transfer as soon as it shows up, then waits until it is no longer running. A
        // failed transfer ends the wait too, so the state is checked separately below.
        ASSERT_TRUE(qor::test::pump_until([&] {
            if (!incoming)
                incoming = receiving.session().takeIncomingTransfer();
            return incoming && incoming->shared().state != BM::State::Running;
        })) << (incoming ? std::to_string(incoming->transferredBytes()) + " bytes arrived" : "no incoming transfer")
            << "\n"
            << call.kamailio.relay.output();
        EXPECT_EQ(incoming->shared().state, BM::State::Complete);
        EXPECT_EQ(incoming->transferredBytes(), int64_t(bytes.size()));
        const std::optional<Session::TextMessageResult> result = resultOf(sending.session(), id);
        ASSERT_TRUE(result) << call.kamailio.relay.output();
        EXPECT_TRUE(result->success) << result->status;
        EXPECT_EQ(outgoing->state, BM::State::Complete);
        // Marks the file to be kept before the transfer that holds its storage goes away, since
        // the test reads it from the folder afterwards.
        incoming->shared().info->storage->keep();
        incoming.reset();
        // Each side has its own folder and receives one file, so the name is in1 in both
        // directions.
        const std::string received = receiving.files.read("in1");
        EXPECT_TRUE(received == bytes) << received.size() << " bytes received";
    }
}

// A call whose only peer is the tests' scripted MSRP relay on 127.0.0.1, which also plays the hostile party: our
// session answers an offer with a text-message line, passes the relay's authentication and is bound by the
// party's empty SEND; then the test writes the party's requests in batches and takes every answer.
struct RelayedParty
{
    // The relay's authentication, the answer, and the binding SEND.
    void start()
    {
        const std::string path = "a=path:" + fromParty();
        const std::string audio = "m=audio " + std::to_string(Rtp::Test::evenFreePort()) + " RTP/AVP 0";
        const qor::sdp::session_description offer =
            rtp_test::sdp({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1", "t=0 0", audio.c_str(),
                           "m=message 2855 TCP/MSRP *", path.c_str(), "a=accept-types:text/plain"});
        // Our session can't answer at once: it first has to get a path from the relay. The test
        // plays that relay, so it must serve the authentication below before it waits for the
        // answer.
        session().processTheirOfferAndConclude(offer, true);
        fd = relay.accept();
        ASSERT_GE(fd, 0);
        qor::auto_ptr<Msrp::Core::Message> auth = relay.next(fd);
        ASSERT_TRUE(auth && auth->asRequest());
        // The first request is refused with a Digest challenge, which makes our session send a
        // second one with credentials.
        relay.write(fd, Msrp::Test::ScriptedRelay::response(
                            *auth, "401 Unauthorized",
                            "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", qop=\"auth\"\r\n"));
        auth = relay.next(fd);
        ASSERT_TRUE(auth);
        // The credentials aren't checked, any second request is accepted. Use-Path is the relay
        // address our session puts into its path, and the lifetime of an hour keeps a renewal out
        // of the test.
        relay.write(fd, Msrp::Test::ScriptedRelay::response(*auth, "200 OK",
                                                            "Use-Path: " + relay.usePath() + "\r\nExpires: 3600\r\n"));
        ASSERT_TRUE(qor::test::pump_until([&] { return session().state() == Session::State::OurAnswerReady; }))
            << int(session().state());
        const qor::auto_ptr<qor::sdp::session_description> answer = session().takeOurAnswer();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(qor::test::pump_until([&] { return session().state() == Session::State::NotInTransaction; }));
        const std::string written = rtp_test::written(*answer);
        const size_t at = written.find("a=path:");
        ASSERT_NE(at, std::string::npos) << written;
        // Skips the 7 characters of "a=path:" and stops at the line end. The value lists the relay
        // first and our own address last, and the part after the last space is ours. With a single
        // address rfind gives npos, npos + 1 is 0, and the whole value is taken.
        const std::string ourPath = written.substr(at + 7, written.find("\r\n", at) - at - 7);
        ours = ourPath.substr(ourPath.rfind(' ') + 1);
        // An empty SEND ties the connection to our session. It has to be answered before a test
        // sends its chunks.
        write({request("b0", "bind", "", "", '$')});
        ASSERT_EQ(answered(1), std::vector<std::string>{"200"});
    }
    Session& session() { return side.session(); }
    // The nearest hop comes first: the relay, then the party behind it. The offer and every
    // request use the same path, so our session can match them.
    std::string fromParty() const { return relay.usePath("r2") + " msrp://192.0.2.5:2855/party;tcp"; }
    // Needs start() to have set ours. As an example, ("t7", "f7", "1-1/1048576", "x", '+') makes a
    // SEND with one byte of a message of 1,048,576 bytes, closed by "-------t7+". The flag '$'
    // ends a message and '+' says that more follows. Without a body, the type, the blank line and
    // the body's line end are left out.
    std::string request(const std::string& transaction, const std::string& messageId, const std::string& range,
                        const std::string& body, char flag, const char* type = "text/plain") const
    {
        std::string out = "MSRP " + transaction + " SEND\r\nTo-Path: " + ours + "\r\nFrom-Path: " + fromParty() +
                          "\r\nMessage-ID: " + messageId + "\r\n";
        if (!range.empty())
            out += "Byte-Range: " + range + "\r\n";
        if (!body.empty())
            out += std::string("Content-Type: ") + type + "\r\n\r\n" + body + "\r\n";
        return out + "-------" + transaction + flag + "\r\n";
    }
    void write(const std::vector<std::string>& requests)
    {
        std::string batch;
        for (const std::string& one : requests)
            batch += one;
        // Sent in one write, so that many requests can reach our session together.
        relay.write(fd, batch);
    }
    // The codes of the next `count` responses.
    std::vector<std::string> answered(size_t count)
    {
        std::vector<std::string> codes;
        while (codes.size() < count) {
            // Requests from our session are skipped and lost. If nothing more comes the list stays
            // short, so comparing it with the expected codes fails on its length.
            qor::auto_ptr<Msrp::Core::Message> m = relay.next(fd);
            if (!m)
                break;
            if (const Msrp::Core::Response* response = m->asResponse())
                codes.push_back(text(response->code));
        }
        return codes;
    }

    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    Msrp::Test::ScriptedRelay relay;
    // Declared after the loop, the sockets and the relay because it uses all three, and so it is
    // destroyed before them.
    TextSide side{sockets, Rtp::Direction::Incoming, Rtp::Test::evenFreePort(), *relay.agent};
    int fd = -1;
    std::string ours;
};

// 30,000 first chunks "1-1/1048576" under fresh ids, 4.5 MB on the wire, each answered 200: the session holds at
// most its count of assemblies and their bytes, and a message that comes whole afterwards is delivered.
TEST(RtpSessionTextMessagesRelay, FreshIdsAnnouncingTheLargestSizeStayWithinTheAssemblyBounds)
{
    RelayedParty party;
    party.start();
    if (testing::Test::HasFatalFailure())
        return;
    // 60 batches of 500 make the 30,000 chunks. All answers of a batch are read before the next is
    // written, so they can't pile up unread on the connection.
    constexpr int batches = 60;
    constexpr int perBatch = 500;
    int64_t mostBytes = 0;
    for (int b = 0; b < batches; ++b) {
        std::vector<std::string> requests;
        for (int i = 0; i < perBatch; ++i) {
            // Runs on across batches: in batch 2 the chunk with i = 7 is number 1007, so no id is
            // used twice.
            const std::string n = std::to_string(b * perBatch + i);
            requests.push_back(party.request("t" + n, "f" + n, "1-1/1048576", "x", '+'));
        }
        party.write(requests);
        // Each chunk gets its 200 even after the session has begun to drop older assemblies.
        ASSERT_EQ(party.answered(perBatch), std::vector<std::string>(perBatch, "200")) << "batch " << b;
        EXPECT_LE(Rtp::TextMessageProbe::assemblies(party.session()), Session::maxTextMessageAssemblies);
        mostBytes = std::max(mostBytes, Rtp::TextMessageProbe::assembledBytes(party.session()));
    }
    EXPECT_LE(mostBytes, Session::textMessageAssemblyBytes);
    // Assemblies that were dropped must vanish without being delivered in part.
    EXPECT_FALSE(party.session().takeIncomingTextMessage());
    party.write({party.request("w1", "whole", "1-5/5", "hello", '$')});
    ASSERT_EQ(party.answered(1), std::vector<std::string>{"200"});
    qor::auto_ptr<Session::TextMessage> got;
    ASSERT_TRUE(qor::test::pump_until([&] { return bool(got = party.session().takeIncomingTextMessage()); }));
    EXPECT_EQ(text(got->messageId), "whole");
    EXPECT_EQ(text(got->body), "hello");
}

// A file of 40,000 bytes in one-byte chunks: first every other byte from the end down, each a range of its own,
// then the bytes between them, also from the end down. The transfer completes with every byte in its place.
TEST(RtpSessionTextMessagesRelay, DisjointChunksInFallingOrderMakeTheWholeFile)
{
    RelayedParty party;
    party.start();
    if (testing::Test::HasFatalFailure())
        return;
    constexpr int size = 40000;
    std::string bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[size_t(i)] = char('a' + i % 26);
    const std::string total = "/" + std::to_string(size);
    qor::auto_ptr<BM::IncomingTransfer> incoming;
    for (const int parity : {0, 1}) {
        std::vector<std::string> requests;
        // With parity 0 the offsets run 39998, 39996 down to 0, with parity 1 they run 39999,
        // 39997 down to 1. Byte ranges count from 1, so offset 39998 is sent as
        // "39999-39999/40000".
        for (int at = size - 2 + parity; at >= 0; at -= 2) {
            const std::string position = std::to_string(at + 1);
            // The last byte ends the message.
            requests.push_back(party.request("c" + std::to_string(at), "file", position + "-" + position + total,
                                             bytes.substr(size_t(at), 1), at == size - 1 ? '$' : '+',
                                             "application/octet-stream"));
            // Offsets 0 and 1 are the last of their passes, so a batch of fewer than 500 is sent
            // there as well.
            if (requests.size() == 500 || at < 2) {
                party.write(requests);
                ASSERT_EQ(party.answered(requests.size()), std::vector<std::string>(requests.size(), "200"));
                requests.clear();
            }
        }
        if (!incoming) {
            ASSERT_TRUE(qor::test::pump_until([&] { return bool(incoming = party.session().takeIncomingTransfer()); }));
        }
        if (parity == 0) {
            // Half the file has arrived although its first chunk was already near the end: the
            // count is of bytes received, not of the highest position reached.
            EXPECT_TRUE(qor::test::pump_until([&] { return incoming->transferredBytes() == size / 2; }));
        }
    }
    ASSERT_TRUE(qor::test::pump_until([&] { return incoming->shared().state != BM::State::Running; }));
    EXPECT_EQ(incoming->shared().state, BM::State::Complete);
    incoming->shared().info->storage->keep();
    incoming.reset();
    EXPECT_TRUE(party.side.files.read("in1") == bytes);
}
} // namespace
