// A phone call on a fake signalling over a real media session on the RTP tests' fakes: what the signalling was
// asked to do is recorded, and the addresses of the signalling channel come when the test hands them over.
#pragma once

#include "Rtp_TestSession.h"

#include "siphone/Siphone_BasicCall.h"

#include <optional>
#include <string>
#include <vector>

namespace siphone_test
{
using BasicCall = Siphone::Private::BasicCall;
using CallState = Siphone::CallState;
using Reason = Siphone::TerminationReason;
using SessionState = Rtp::Session::State;

// Plain RTP audio: one line per offer.
inline qor::auto_ptr<Rtp::Settings> plainSettings()
{
    qor::auto_ptr<Rtp::Settings> s = rtp_test::defaultSettings();
    s->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    s->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    return s;
}

// The direction is a whole attribute line and comes last, after the m= line, so it belongs to the
// audio stream and not to the session. Payload 0 needs no rtpmap because its meaning is static,
// while 101 is dynamic and has to be mapped.
inline qor::sdp::session_description peerAudio(const char* direction = "a=sendrecv")
{
    return rtp_test::sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1", "t=0 0",
                          "m=audio 6000 RTP/AVP 0 101", "a=rtpmap:101 telephone-event/8000", direction});
}

// Withdrawn with the request.
struct FakeRequest final : qor::handle
{
    explicit FakeRequest(int& count) : live(count) { ++live; }
    ~FakeRequest() override { --live; }
    int& live;
};

// The test sets the plain fields to choose what the overrides return, and the overrides leave
// their traces in the counters and vectors.
struct FakeCall final : BasicCall
{
    // The session is built while the base is being initialised, before the members below exist,
    // which is why makeSession is static and works only on the fixture.
    FakeCall(rtp_test::Fixture& f, Rtp::Direction direction, qor::auto_ptr<Rtp::Settings> settings = plainSettings())
        : BasicCall(f.dispatcher, makeSession(f, direction, std::move(settings)), "Test", "SiphoneTestCall")
    {
    }
    ~FakeCall() override = default;

    static qor::auto_ptr<Rtp::Session> makeSession(rtp_test::Fixture& f, Rtp::Direction direction,
                                                   qor::auto_ptr<Rtp::Settings> settings)
    {
        // Switched on before the session is constructed, so that its constructor already meets
        // them set; they stay on in the fixture afterwards.
        f.networks->makes = true;
        f.audioIo->maker.makes = true;
        f.videoIo->maker.makes = true;
        return qor::auto_ptr<Rtp::Session>(new Rtp::Session(*f.shared, 1, std::move(settings), direction,
                                                            Rtp::HoldState::Active, Rtp::MediaKind::Audio, nullptr,
                                                            "Call[1]"));
    }

    qor::auto_ptr<qor::handle> doSignallingChannelAddresses(SignallingChannelCallback callback) override
    {
        // Refused requests leave no trace: the callback is dropped and neither counter moves.
        if (!deliversAddresses)
            return {};
        // A later request replaces the callback, so deliver reaches only the newest one.
        addressCallback = std::move(callback);
        ++addressRequests;
        return qor::auto_ptr<qor::handle>(new FakeRequest(liveRequests));
    }
    qor::array_const_ref<char> state() const override { return signallingState.c_str(); }
    void error(ErrorList& list) override
    {
        for (const ErrorEntry& entry : signallingErrors)
            list.push_back(entry);
    }
    bool makeOffer(const Description&) override
    {
        // Refused offers count too: with offersGo false, one attempt gives offers == 1 and a false
        // result.
        ++offers;
        return offersGo;
    }
    // Only the presence of a description is kept, true for one and false for a null pointer; the
    // description itself goes when the call returns.
    void earlyAnswer(qor::auto_ptr<Description> answer) override { earlyAnswers.push_back(bool(answer)); }
    void answerTheirOffer(qor::auto_ptr<Description> answer) override { answers.push_back(bool(answer)); }
    void releaseSignalling(TerminationReason reason) override { released.push_back(reason); }
    void requestPictureFastUpdate() override { ++pictureRequests; }
    bool incomingPending() const override { return pending; }
    const Description* incomingOffer() const override { return inviteOffer ? &*inviteOffer : nullptr; }

    // The channel arrives for the request outstanding.
    void deliver(const char* local, const char* remote)
    {
        // Needs an earlier request made with deliversAddresses on. The callback stays stored, so
        // the test can deliver a second pair of addresses.
        addressCallback(SignallingChannel{qor::network::address::parse(local), qor::network::address::parse(remote)});
    }

    using BasicCall::addError;
    using BasicCall::beginAccept;
    using BasicCall::provisionalResponse;
    using BasicCall::rtpStateChanged;
    using BasicCall::setErrors;
    using BasicCall::setRtpSession;
    using BasicCall::setState;
    using BasicCall::startEarlySession;
    using BasicCall::startOutgoingOffer;
    using BasicCall::theirAnswer;
    using BasicCall::theirOffer;
    using BasicCall::withSignallingChannelAddresses;

    std::string signallingState = "Trying";
    ErrorList signallingErrors;
    bool offersGo = true;
    bool deliversAddresses = false;
    // Answering or releasing does not clear it; it stays true until the test changes it.
    bool pending = true;
    std::optional<qor::sdp::session_description> inviteOffer;
    SignallingChannelCallback addressCallback;
    int addressRequests = 0;
    // Requests whose handle still exists, whereas addressRequests never goes down: two requests
    // with one handle dropped give 1 here and 2 there.
    int liveRequests = 0;
    int offers = 0;
    int pictureRequests = 0;
    std::vector<bool> earlyAnswers;
    std::vector<bool> answers;
    std::vector<TerminationReason> released;
};
} // namespace siphone_test
