// Two of our sessions through kamailio's MSRP relay on 127.0.0.1: authentication, binding, text both ways, files.
#include "Msrp_TestKamailio.h"
#include "Msrp_TestRelay.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_Core.h"
#include "msrp/Msrp_FileDescription.h"

#include "protocols/qor_sdp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Msrp::Core;
using namespace Msrp::Test;

// Fills a chunk with a fresh message id and type text/plain; offset, total and end keep the
// defaults of Chunk. Inside this namespace the function hides the text of Msrp::Test, which is why
// the code below calls that one by its full name.
Chunk text(const char* data)
{
    Chunk chunk;
    newMessageId(chunk.messageId);
    chunk.contentType.parse("text/plain");
    chunk.data = data;
    return chunk;
}

// The data of the next chunk of the session that carries any.
std::string nextText(PrivateSession& session)
{
    // The inner loop empties the queue on each round, so empty chunks such as the one a bind
    // leaves are discarded, and when several carry data the last one wins. If the wait ends
    // without text, the result is empty and the caller's comparison fails.
    std::string got;
    qor::test::pump_until([&] {
        while (qor::auto_ptr<Chunk> c = session.takeChunk())
            if (!c->data.empty())
                got = Msrp::Test::text(c->data);
        return !got.empty();
    });
    return got;
}

// Over tcp, and over msrps with the relay's certificate checked against the test CA.
struct MsrpTextPeers : ::testing::TestWithParam<bool>
{};

INSTANTIATE_TEST_SUITE_P(Transports, MsrpTextPeers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Msrps" : "Tcp"; });

TEST_P(MsrpTextPeers, TwoSessionsExchangeTextThroughKamailio)
{
    Kamailio k;
    ASSERT_TRUE(k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(k.relay);
    ASSERT_TRUE(k.configure(GetParam())) << "kamailio's msrp.so or tls.so not installed, or openssl failed: "
                                         << k.folder.read("openssl.err");
    QOR_START_PEER(k.relay);
    // Over tcp, tshark reads every frame that carries data to or from the relay as MSRP, none malformed. The
    // capture may begin a little after it says so: datagrams to a port nobody uses show when it has.
    constexpr int capturedFrames = 12;
    std::optional<qor::test::peer> capture;
    // Behind TLS tshark would see only encrypted records, so the capture runs for tcp alone.
    if (!k.tls) {
        const uint16_t probePort = qor::test::free_port();
        // The filter lets the probe's port through as well as tcp segments with the push flag, so
        // handshakes and bare acknowledgements do not count as frames.
        capture.emplace(qor::test::peer::loopback_capture("udp port " + std::to_string(probePort) + " or (tcp port " +
                                                              std::to_string(k.relay.port(1)) +
                                                              " and tcp[tcpflags] & tcp-push != 0)",
                                                          "frame.protocols", 400));
        QOR_START_CAPTURE(*capture);
        // Each round sends one probe and looks for it in tshark's output. Sessions started before
        // that could lose their first frames.
        ASSERT_TRUE(qor::test::pump_until([&] {
            qor::test::udp_answers(probePort, "probe");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return capture->output().find(":udp") != std::string::npos;
        })) << capture->output();
    }
    // Sharing is on with one relay, so a, b and c run over a single connection, and the order of
    // messages checked further down depends on that. Of this object only the agent and comm are
    // used, as kamailio plays the relay.
    ScriptedRelay our(true, 1, k.pointAt("secret"));
    if (k.tls)
        our.comm.set_certificate_store(qor::test::store_trusting(k.folder.read("ca.pem")));
    qor::auto_ptr<PrivateSession> a = our.agent->createSession();
    qor::auto_ptr<PrivateSession> b = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] {
        return a->state() == SessionState::Ready && b->state() == SessionState::Ready;
    })) << k.relay.output();
    // kamailio grants 3600 s; the session refreshes well before.
    EXPECT_EQ(a->expiry(), 300);
    ASSERT_EQ(a->localPath().size(), 2);
    const std::string relayUri =
        (k.tls ? "msrps://127.0.0.1:" : "msrp://127.0.0.1:") + std::to_string(k.relay.port(k.tls ? 2 : 1)) + "/";
    // rfind with position 0 tests for a prefix: the relay picks the rest of its URI, so only
    // scheme, host and port can be foretold.
    EXPECT_EQ(uriText(a->localPath()[0]).rfind(relayUri, 0), 0u) << uriText(a->localPath()[0]);
    // A session with no accepted types would answer any text with 415, so both lists are filled
    // before the binding.
    a->acceptedTypes.emplace_back().parse("text/plain");
    b->acceptedTypes.emplace_back().parse("text/*");
    // b must be listening before a connects, since a's bind is a SEND that is accepted only by a
    // session expecting a's path.
    b->listen(a->localPathRecord());
    a->connect(b->localPathRecord());
    ASSERT_TRUE(qor::test::pump_until([&] {
        return a->state() == SessionState::Established && b->state() == SessionState::Established;
    })) << k.relay.output();

    const qor::string id = a->sendChunk(text("hello from a"), ReportMode::Yes);
    EXPECT_EQ(nextText(*b), "hello from a");
    // The relay's hop-by-hop 200 and the far end's success REPORT.
    bool response = false, report = false;
    // Both outcomes arrive through takeReport, in an order the test does not fix. The relay's
    // answer carries the transaction id of the SEND; the far end's REPORT has none and covers
    // offset 0, length 12, the size of "hello from a".
    ASSERT_TRUE(qor::test::pump_until([&] {
        while (qor::auto_ptr<Report> r = a->takeReport()) {
            response = response || (r->transactionId == id && Msrp::Test::text(r->statusCode) == "200");
            report = report || (r->transactionId.empty() && Msrp::Test::text(r->statusCode) == "200" &&
                                r->offset == 0 && r->length == 12);
        }
        return response && report;
    }));
    b->sendChunk(text("and back from b"), ReportMode::No);
    EXPECT_EQ(nextText(*a), "and back from b");

    // A third session that learnt B's path cannot slip a message in: B refuses it and queues nothing.
    qor::auto_ptr<PrivateSession> c = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] { return c->state() == SessionState::Ready; }));
    c->acceptedTypes.emplace_back().parse("text/plain");
    c->connect(b->localPathRecord());
    a->sendChunk(text("still a"), ReportMode::No);
    // One connection carries both in order: by the time A's text is in, C's bind has been refused.
    std::vector<std::string> atB;
    // Empty chunks are recorded too, so even a bare bind from C would show up in the comparison.
    // A's own bind was already drained by nextText.
    ASSERT_TRUE(qor::test::pump_until([&] {
        while (qor::auto_ptr<Chunk> chunk = b->takeChunk())
            atB.push_back(Msrp::Test::text(chunk->data));
        return !atB.empty();
    }));
    EXPECT_EQ(atB, std::vector<std::string>{"still a"});
    // A binding needs a success REPORT from the far end as well as a 200, and C has not been given
    // both.
    EXPECT_EQ(c->state(), SessionState::Connecting);
    EXPECT_EQ(b->state(), SessionState::Established);

    if (capture) {
        std::vector<std::string> frames;
        ASSERT_TRUE(qor::test::pump_until([&] {
            frames.clear();
            std::istringstream lines(capture->output());
            for (std::string line; std::getline(lines, line);)
                if (line.find(":tcp") != std::string::npos)
                    frames.push_back(line);
            return int(frames.size()) >= capturedFrames;
        })) << capture->output();
        for (const std::string& frame : frames) {
            // A message split over segments shows as bare tcp until the segment that completes it, read as MSRP.
            const bool segment = frame.size() >= 4 && frame.compare(frame.size() - 4, 4, ":tcp") == 0;
            // A protocol list ending in "ip:tcp" is a bare segment and passes; one with "tcp:msrp"
            // passes by the second test. The size check above keeps the subtraction from wrapping
            // on a short line.
            EXPECT_TRUE(segment || frame.find(":msrp") != std::string::npos) << frame;
            EXPECT_EQ(frame.find("malformed"), std::string::npos) << frame;
        }
    }
}

// A relay whose certificate another CA signed is never spoken to: no retry, the core's failure is final and the
// session never authenticates.
TEST(MsrpPeers, OverMsrpsAnUntrustedRelayCertificateFailsTheConnection)
{
    Kamailio k;
    ASSERT_TRUE(k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(k.relay);
    ASSERT_TRUE(k.configure(true));
    QOR_START_PEER(k.relay);
    ScriptedRelay our(true, 1, k.pointAt("secret"));
    our.comm.set_certificate_store(qor::test::store_trusting(k.folder.read("other.pem")));
    qor::auto_ptr<PrivateSession> a = our.agent->createSession();
    // A refused connection would lead to ConnectingPause and a retry; a certificate that does not
    // verify ends in Error.
    ASSERT_TRUE(qor::test::pump_until([&] { return our.agent->state() == Shared::State::Error; })) << k.relay.output();
    EXPECT_EQ(a->state(), SessionState::Initializing);
    EXPECT_EQ(k.relay.output().find("msrp AUTH"), std::string::npos) << k.relay.output();
}

TEST(MsrpPeers, WrongPasswordEndsUnauthorized)
{
    Kamailio k;
    ASSERT_TRUE(k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(k.relay);
    ASSERT_TRUE(k.configure());
    QOR_START_PEER(k.relay);
    // The first AUTH is challenged whatever the password. It is the answer computed from this one
    // that the relay refuses, and that ends the pass.
    ScriptedRelay our(true, 1, k.pointAt("wrong"));
    qor::auto_ptr<PrivateSession> a = our.agent->createSession();
    ASSERT_TRUE(qor::test::pump_until([&] { return a->state() == SessionState::Error; }))
        << "DBG " << int(a->state()) << " " << int(our.agent->state());
    EXPECT_EQ(a->error(), PrivateSession::ErrorKind::Unauthorized);
}

std::vector<BM::Range> ranges(const BM::RangeSet& set)
{
    const qor::array<BM::Range> in = set.ranges();
    return std::vector<BM::Range>(in.begin(), in.end());
}

TEST(MsrpPeers, FilesGoThroughKamailioAndABrokenDownloadResumes)
{
    FilePair pair;
    ASSERT_TRUE(pair.k.folder.valid());
    QOR_REQUIRE_PEER_PROGRAM(pair.k.relay);
    ASSERT_TRUE(pair.k.configure());
    QOR_START_PEER(pair.k.relay);
    ASSERT_TRUE(pair.establish()) << pair.k.relay.output();
    qor::test::temp_folder files;
    std::string bytes(5 << 20, '\0');
    // A fixed seed gives the same bytes on every run, as the standard defines the output of
    // mt19937.
    std::mt19937 random(7);
    for (char& c : bytes)
        c = char(random());
    files.write("source.bin", bytes);
    FolderFactory factory(files);

    {
        // The limit INT64_MAX lets the transfer run to its end. No storage is handed over for the
        // receiving side, so the factory has to supply it.
        FileRun run = runFile(
            pair, qor::auto_ptr<BM::Storage>(BM::FileStorage::openForReading(filePath(files, "source.bin")).release()),
            factory, {}, INT64_MAX);
        // 5 MiB is 5242880 bytes, and 5242880 / 2048 = 2560 chunks.
        EXPECT_EQ(run.chunksSent, 2560);
        EXPECT_EQ(run.outgoing, BM::State::Complete);
        ASSERT_TRUE(run.incoming);
        EXPECT_EQ(run.incoming->shared().state, BM::State::Complete);
        EXPECT_EQ(run.incoming->transferredBytes(), int64_t(bytes.size()));
        EXPECT_EQ(ranges(run.reported), (std::vector<BM::Range>{{0, int64_t(bytes.size())}}));
        run.incoming->shared().info->storage->keep();
        EXPECT_TRUE(files.read("in1") == bytes);
    }

    // Dropped half-way: the missing set starts where the received bytes stop.
    FileRun broken = runFile(
        pair, qor::auto_ptr<BM::Storage>(BM::FileStorage::openForReading(filePath(files, "source.bin")).release()),
        factory, {}, int64_t(bytes.size() / 2));
    EXPECT_EQ(broken.outgoing, BM::State::Failed);
    ASSERT_TRUE(broken.incoming);
    // Read before takeInfo, which is given the transfer itself; after that broken.incoming is
    // empty.
    const int64_t got = broken.incoming->transferredBytes();
    qor::auto_ptr<BM::Info> info = BM::takeInfo(qor::auto_ptr<BM::Transfer>(broken.incoming.release()));
    ASSERT_TRUE(info && info->storage);
    EXPECT_EQ(info->flags, BM::Info::incomplete);
    // front and back below need at least one range. What is missing is the part from got up to the
    // file size, end exclusive.
    ASSERT_FALSE(info->missing.empty());
    EXPECT_EQ(info->missing.front().begin, got);
    EXPECT_EQ(info->missing.back().end, int64_t(bytes.size()));

    // The rest is negotiated with a file range from the first missing byte, 1-based.
    BM::FileDescription offer;
    offer.transferId = "resume";
    offer.direction = BM::FileDescription::receiving;
    offer.rangeStart = info->missing.front().begin;
    qor::sdp::session_description sdp;
    sdp.media.emplace_back(new qor::sdp::media_description);
    // write turns the 0-based start into the 1-based position of SDP: with got = 2621440 the
    // attribute reads 2621441, and read gives the sender 2621440 again.
    offer.write(*sdp.media[0]);
    EXPECT_EQ(Msrp::Test::text(sdp.media[0]->attributes.msrp.file.range.start), std::to_string(got + 1));
    sdp.media[0]->attributes.direction = qor::sdp::direction_kind::sendonly;
    BM::FileDescription atSender;
    ASSERT_TRUE(atSender.read(sdp, 0));
    qor::auto_ptr<BM::Storage> into = std::move(info->storage);
    // Both ends must start at the same byte: into keeps what the broken run stored and goes on
    // after it, while the sender skips as much of the source.
    into->setRange(offer.rangeStart, BM::endOfData);
    qor::auto_ptr<BM::Storage> rest(BM::FileStorage::openForReading(filePath(files, "source.bin")).release());
    rest->setRange(atSender.rangeStart, BM::endOfData);
    FileRun resumed = runFile(pair, std::move(rest), factory, std::move(into), INT64_MAX);
    EXPECT_EQ(resumed.outgoing, BM::State::Complete);
    ASSERT_TRUE(resumed.incoming);
    EXPECT_EQ(resumed.incoming->shared().state, BM::State::Complete);
    resumed.incoming->shared().info->storage->keep();
    EXPECT_TRUE(files.read("in2") == bytes);
}
} // namespace
