// Two of our sessions in one call, their text-message streams through kamailio's MSRP relay on 127.0.0.1: the first
// item to send makes the MSRP session, a re-offer and its answer carry the relay paths, then a text message and a
// file go each way.
#include "Msrp_TestKamailio.h"
#include "Rtp_TestLoopback.h"

#include "core/qor_message_loop.h"
#include "msrp/Msrp_BinaryMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace
{
namespace BM = Msrp::BinaryMessage;
using Rtp::Session;
using Rtp::Test::LoopbackSide;
using rtp_test::text;

qor::auto_ptr<Rtp::Settings> textSettings()
{
    qor::auto_ptr<Rtp::Settings> settings = rtp_test::defaultSettings();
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
        side.shared->setBinaryStorage(&storage);
    }
    Session& session() { return *side.session; }

    qor::test::temp_folder files;
    Msrp::Test::FolderFactory storage{files};
    LoopbackSide side;
};

struct TextCall
{
    // kamailio as both sides' relay, then offer, answer, and both sessions out of the transaction.
    void start()
    {
        ASSERT_TRUE(kamailio.folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio.relay);
        ASSERT_TRUE(kamailio.configure()) << "kamailio's msrp.so is not installed";
        QOR_START_PEER(kamailio.relay);
        msrp.emplace(true, 1, kamailio.pointAt("secret"));
        caller.emplace(sockets, Rtp::Direction::Outgoing, callerPort, *msrp->agent);
        callee.emplace(sockets, Rtp::Direction::Incoming, Rtp::Test::portApartFrom(callerPort), *msrp->agent);
        connect();
    }
    ~TextCall()
    {
        callee.reset();
        caller.reset();
    }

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
        const qor::auto_ptr<qor::sdp::session_description> offer = a.ourOffer();
        ASSERT_TRUE(offer);
        EXPECT_EQ(rtp_test::written(*offer).find("m=message"), std::string::npos) << rtp_test::written(*offer);
        exchange(a, b, *offer, false);
    }
    // Their answer to the offer, then both sessions out of the transaction.
    void exchange(Session& a, Session& b, const qor::sdp::session_description& offer, bool relayed)
    {
        b.processTheirOfferAndConclude(offer, true);
        ASSERT_TRUE(reaches(b, Session::State::OurAnswerReady));
        const qor::auto_ptr<qor::sdp::session_description> answer = b.takeOurAnswer();
        ASSERT_TRUE(answer);
        // Each side's path begins at the relay.
        const std::string relay = "msrp://127.0.0.1:" + std::to_string(kamailio.relay.port(1)) + "/";
        const qor::sdp::session_description* const both[] = {&offer, answer.get()};
        for (const qor::sdp::session_description* description : both)
            EXPECT_EQ(rtp_test::written(*description).find("a=path:" + relay) != std::string::npos, relayed)
                << rtp_test::written(*description);
        a.processTheirFinalAnswer(offer, *answer);
        ASSERT_TRUE(reaches(a, Session::State::NotInTransaction));
        ASSERT_TRUE(reaches(b, Session::State::NotInTransaction));
    }
    // The first item to send makes the sender's MSRP session, whose path a new offer carries.
    void reofferFrom(Session& a, Session& b)
    {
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
    std::optional<Msrp::Test::ScriptedRelay> msrp;
    std::optional<TextSide> caller;
    std::optional<TextSide> callee;
};

// How the sender's item ended, once it has.
std::optional<Session::TextMessageResult> resultOf(Session& sender, const qor::string& id)
{
    std::optional<Session::TextMessageResult> found;
    qor::test::pump_until([&] {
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
        if (first)
            call.reofferFrom(from, to);
        first = false;
        qor::auto_ptr<Session::TextMessage> got;
        ASSERT_TRUE(qor::test::pump_until([&] { return bool(got = to.takeIncomingTextMessage()); }))
            << call.kamailio.relay.output();
        EXPECT_EQ(text(got->messageId), text(id));
        EXPECT_EQ(text(got->contentType), c.type);
        EXPECT_TRUE(text(got->body) == c.body) << text(got->body).size();
        const std::optional<Session::TextMessageResult> result = resultOf(from, id);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->status, 0);
        EXPECT_FALSE(to.takeIncomingTextMessage());
    }
}

TEST(RtpSessionTextMessagesPeers, AFileOf100KiBGoesEachWayByteIdentical)
{
    TextCall call;
    call.start();
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    std::mt19937 random(90);
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "caller to callee" : "callee to caller");
        TextSide& sending = *(fromCaller ? call.caller : call.callee);
        TextSide& receiving = *(fromCaller ? call.callee : call.caller);
        std::string bytes(100 * 1024, '\0');
        for (char& c : bytes)
            c = char(random());
        sending.files.write("source.bin", bytes);
        qor::auto_ptr<BM::Info> info(new BM::Info);
        Msrp::Core::newMessageId(info->messageId);
        ASSERT_TRUE(info->contentType.parse("application/octet-stream"));
        info->storage.reset(
            BM::FileStorage::openForReading(Msrp::Test::filePath(sending.files, "source.bin")).release());
        const qor::string id = info->messageId;
        const qor::shared_ptr<BM::OutgoingTransfer::Shared> outgoing =
            BM::OutgoingTransfer::Shared::make(std::move(info));
        sending.session().sendFile(outgoing);
        if (fromCaller)
            call.reofferFrom(sending.session(), receiving.session());

        qor::auto_ptr<BM::IncomingTransfer> incoming;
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
        incoming->shared().info->storage->keep();
        incoming.reset();
        const std::string received = receiving.files.read("in1");
        EXPECT_TRUE(received == bytes) << received.size() << " bytes received";
    }
}
} // namespace
