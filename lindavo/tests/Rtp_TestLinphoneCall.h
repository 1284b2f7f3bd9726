// A call from our session on loopback media sockets through a SIP agent, as the linphone tests make it: our offer
// sent, the answer taken, and 7 s of our device playing and listening; linphone with ZRTP and PCMU alone, called
// directly.
#pragma once

#include "Rtp_TestLinphone.h"
#include "Rtp_TestLoopback.h"
#include "Sip_TestPeerAgent.h"

#include "core/qor_message_loop.h"
#include "sipua/Sip_Call.h"

#include <string>

namespace Rtp::Test
{
inline Rtp::Session::SecurityStatus audioSecurity(LoopbackSide& side)
{
    Rtp::Session::SecurityStatus audio;
    Rtp::Session::SecurityStatus video;
    side.session->securityStatus(audio, video);
    return audio;
}

// The audio line's connection address, the session's where the line has none.
inline std::string connectionOf(const qor::sdp::session_description& d)
{
    if (!d.media.empty() && !d.media[0]->connections.empty())
        return rtp_test::text(d.media[0]->connections[0]->address);
    return d.connection ? rtp_test::text(d.connection->address) : "";
}

// A call from our session through the agent's route to the user at the domain, our offer sent and its answer
// taken, its media on the address given; `offer` keeps ours.
struct LinphoneCall
{
    LinphoneCall(Sip::Test::PeerAgent& side, LoopbackSide& us, const char* user, const char* domain,
                 const char* media = "127.0.0.1")
    {
        Session* session = us.session.get();
        session->prepareOurOffer();
        EXPECT_TRUE(qor::message_loop::run_until(
            [&] { return session->state() == Rtp::Session::State::OurOfferChanged; }, 5000));
        offer = session->ourOffer();
        qor::auto_ptr<Sip::Call::Parameters> parameters(new Sip::Call::Parameters);
        parameters->target.scheme = "sip";
        parameters->target.userName = user;
        parameters->target.domain = domain;
        parameters->offer.reset(new qor::sdp::session_description(*offer));
        call.reset(new Sip::Call(*side.agent, std::move(parameters), "Peer", Sip::Call::Referral()));
        established =
            qor::message_loop::run_until([&] { return call->state() == Sip::Call::State::Established; }, 10000) &&
            call->theirAnswer();
        // Media only ever goes to the address the test set up.
        if (!established || connectionOf(*call->theirAnswer()) != media)
            return;
        session->processTheirFinalAnswer(*offer, *call->theirAnswer());
        answered = session->state() == Rtp::Session::State::NotInTransaction;
    }
    ~LinphoneCall()
    {
        if (call) {
            call->terminate();
            qor::message_loop::run_for(300);
        }
    }
    std::string answer() const { return rtp_test::text(call->theirAnswer()->to_string()); }

    qor::auto_ptr<qor::sdp::session_description> offer;
    qor::auto_ptr<Sip::Call> call;
    bool established = false;
    bool answered = false;
};

// Our device plays and listens, 20 ms a step, long enough for its first receiver reports.
inline void talk(LoopbackSide& us)
{
    for (int32_t i = 0; i < 350; ++i) {
        us.playBlock();
        qor::message_loop::run_for(20);
    }
}
// linphone with ZRTP required, the SIP agent that calls it directly and our side's media sockets. Start the
// program, then `pcmuOnly`.
struct ZrtpLinphone
{
    bool pcmuOnly()
    {
        return LinphonePeer::ok(linphone.command("audio-codec-disable ALL")) &&
               LinphonePeer::ok(linphone.command("audio-codec-enable 0"));
    }

    LinphonePeer linphone{{.encryption = "zrtp"}};
    Sip::Test::PeerAgent side{Sip::Test::peerSettings(linphone.sipPort(), "unused")};
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
};
} // namespace Rtp::Test
