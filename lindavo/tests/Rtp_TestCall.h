// The SIP harness of the RTP tests: an RTP session on the tests' fake networks and media I/O, on the dispatcher of
// a call user agent that real peers on 127.0.0.1 call or are called by (the test as phone user agent).
#pragma once

#include "Rtp_TestSession.h"
#include "Sip_TestPeerCall.h"

#include "core/qor_message_loop.h"

namespace Rtp::Test
{
// An audio session over the fakes on the agent's dispatcher: outgoing with the settings given, else incoming with
// the default settings answering in plain RTP.
struct CallSession
{
    explicit CallSession(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher,
                         qor::auto_ptr<Rtp::Settings> outgoing = {})
    {
        networks->makes = true;
        audioIo->maker.makes = true;
        shared = new Rtp::Shared(dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo), {},
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(networks));
        shared->addReference();
        const Rtp::Direction direction = outgoing ? Rtp::Direction::Outgoing : Rtp::Direction::Incoming;
        qor::auto_ptr<Rtp::Settings> settings = std::move(outgoing);
        if (!settings) {
            settings = rtp_test::defaultSettings();
            settings->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
        }
        session.reset(new Rtp::Session(*shared, 1, std::move(settings), direction, Rtp::HoldState::Active,
                                       Rtp::MediaKind::Audio, nullptr, "Call[1]"));
    }
    ~CallSession()
    {
        session.reset();
        shared->release();
    }
    // Their offer in; our answer out once the session has it, a copy until the early session is concluded.
    qor::auto_ptr<qor::sdp::session_description> answer(const qor::sdp::session_description& offer, bool conclude)
    {
        session->processTheirOfferAndConclude(offer, conclude);
        qor::message_loop::run_until([&] { return session->state() == Rtp::Session::State::OurAnswerReady; }, 5000);
        return session->takeOurAnswer();
    }

    rtp_test::FakeAudioIo* audioIo = new rtp_test::FakeAudioIo;
    rtp_test::FakeNetworks* networks = new rtp_test::FakeNetworks;
    Rtp::Shared* shared = nullptr;
    qor::auto_ptr<Rtp::Session> session;
};
} // namespace Rtp::Test
