// A SIP phone user agent on the test agent's recording transport and manual clock, its calls' media sessions on
// the RTP tests' fakes: the test plays the engine and the peer.
#pragma once

#include "Rtp_TestSession.h"
#include "Sip_TestCall.h"
#include "Sip_TestPeerAgent.h"

#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_UserAgent.h"

#include "core/qor_message_loop.h"

#include <string>
#include <vector>

namespace siphone_test
{
using SipCall = Siphone::Call<Siphone::Sip>;
using SipPhone = Siphone::UserAgent<Siphone::Sip>;
using PhoneState = Siphone::CallState;

// Plain RTP audio over the test account.
inline Siphone::SipUserAgentSettings phoneSettings(qor::auto_ptr<Sip::Settings> sip = Sip::Test::callSettings())
{
    Siphone::SipUserAgentSettings settings;
    settings.sip = std::move(sip);
    settings.rtp = rtp_test::defaultSettings();
    settings.rtp->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    settings.rtp->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    return settings;
}

struct Phone
{
    explicit Phone(Siphone::SipUserAgentSettings settings = phoneSettings())
        : agent(Sip::Test::Agent::EnvironmentOnly()),
          shared(&agent.communicator, agent.dispatcher, platform()),
          ua(new SipPhone(shared, agent.transport, std::move(settings), "Test"))
    {
        agent.agent = Sip::Shared::Reference(&ua->record().agent());
        // The signalling channel is known: calls start at once.
        agent.deliverChannelAddresses(Sip::Test::channelReport("192.0.2.10", "5060", "udp", "192.0.2.1:5060",
                                                               "192.0.2.1:5060", "192.0.2.10:5060"));
        agent.run();
    }
    ~Phone()
    {
        ua.reset();
        agent.run();
    }

    static rtp_test::FakeAudioIo* audio()
    {
        rtp_test::FakeAudioIo* io = new rtp_test::FakeAudioIo;
        io->maker.makes = true;
        // The catalogue the engine chooses account codecs from.
        for (const char* identifier : {"0", "8"}) {
            io->list.push_back(rtp_test::codec(identifier));
            io->list.back().media = Rtp::Codec::Media::Audio;
        }
        return io;
    }
    static rtp_test::FakeNetworks* networks()
    {
        rtp_test::FakeNetworks* made = new rtp_test::FakeNetworks;
        made->makes = true;
        return made;
    }
    // The fakes' audio and networks, no video.
    static Siphone::Platform platform()
    {
        Siphone::Platform made;
        made.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(audio());
        made.networks = qor::auto_ptr<Siphone::Platform::NetworkFactory>(networks());
        return made;
    }

    // The peer's request as text, then everything that is ready.
    void deliver(const std::string& text)
    {
        ASSERT_TRUE(agent.deliverRequestText(text)) << text;
        agent.run();
    }
    // The peer calls us; the call the engine takes.
    qor::auto_ptr<SipCall> incoming(const std::string& body = Sip::Test::offerSdp, const std::string& headers = "")
    {
        deliver(peer.request("INVITE", headers, body));
        return ua->takeIncomingCall();
    }
    // Answers our last request of the method.
    void answer(const char* method, const char* code, const char* body = nullptr)
    {
        ASSERT_TRUE(agent.answer(method, code, "Phrase", [&](qor::xml::tree& response) {
            Sip::Test::answeredBy(response, "bob-tag", "192.0.2.5");
            if (body)
                Sip::Test::withSdp(response, body);
        }));
        agent.run();
    }
    // Our call to bob, answered and acknowledged.
    qor::auto_ptr<SipCall> established()
    {
        qor::auto_ptr<SipCall> call = ua->makeCall(bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        agent.run();
        answer("INVITE", "200", Sip::Test::offerSdp);
        return call;
    }
    // The call the peer made, accepted and acknowledged.
    qor::auto_ptr<SipCall> accepted(const std::string& headers = "")
    {
        qor::auto_ptr<SipCall> call = incoming(Sip::Test::offerSdp, headers);
        if (!call)
            return call;
        call->acceptIncoming(Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        agent.run();
        learnOurTag();
        deliver(peer.request("ACK"));
        return call;
    }
    void learnOurTag()
    {
        for (size_t i = agent.sent().size(); i-- > 0;) {
            const qor::xml::tree& sent = *agent.sent()[i].tree;
            if (Sip::Test::text_of(sent.name) == "Response") {
                peer.ourTag = Sip::Test::attribute_of(
                    Sip::Test::headersOf(sent).children.get("To").children.get("Params"), "tag");
                return;
            }
        }
    }
    static Sip::UriParts bob()
    {
        Sip::UriParts target;
        target.scheme = "sip";
        target.userName = "bob";
        target.domain = "example.com";
        return target;
    }
    // The codes of the final responses we sent, oldest first.
    std::vector<std::string> responseCodes() const
    {
        std::vector<std::string> out;
        for (const auto& sent : agent.sent())
            if (Sip::Test::text_of(sent.tree->name) == "Response" &&
                Sip::Test::attribute_of(*sent.tree, "code")[0] != '1')
                out.push_back(Sip::Test::attribute_of(*sent.tree, "code"));
        return out;
    }

    Sip::Test::Agent agent;
    Siphone::Shared shared;
    qor::auto_ptr<SipPhone> ua;
    Sip::Test::Peer peer;
};

// Our phone over the platform's sockets with every request going to the peer on 127.0.0.1 at the port, its
// calls' sessions on the RTP tests' networks and audio, which open no device and no socket.
struct OutboundPhone
{
    explicit OutboundPhone(uint16_t port, qor::auto_ptr<Sip::Settings> sip = {}, bool recordPosts = true)
        : side(Sip::Test::PeerAgent::EnvironmentOnly()),
          shared(&side.communicator, recorded(side, recordPosts), Phone::platform()),
          phone(shared, phoneSettings(sip ? std::move(sip) : Sip::Test::peerSettings(port, "unused")), "Peer")
    {
    }
    // The phone learns its signalling channel by a first request, which a peer would take for a failed call:
    // it goes out before the peer listens.
    bool learnChannel()
    {
        bool bound = false;
        qor::auto_ptr<qor::handle> channel = phone.record().agent().channelAddresses(
            qor::callback<void(Sip::Shared::ChannelAddresses)>([&](Sip::Shared::ChannelAddresses) { bound = true; }));
        qor::message_loop::run_until([&] { return bound; }, 2000);
        channel.reset();
        qor::message_loop::run_for(100);
        return bound;
    }
    qor::auto_ptr<SipCall> call()
    {
        return phone.makeCall(Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
    }
    static bool awaitState(const SipCall& call, PhoneState state)
    {
        return qor::message_loop::run_until([&] { return call.callState() == state; }, 10000);
    }

    // An application's posts go to the loop unrecorded.
    static const qor::shared_ptr<qor::test::test_dispatcher>& recorded(Sip::Test::PeerAgent& side, bool on)
    {
        side.dispatcher->keeps_records = on;
        return side.dispatcher;
    }

    Sip::Test::PeerAgent side;
    Siphone::Shared shared;
    SipPhone phone;
};
} // namespace siphone_test
