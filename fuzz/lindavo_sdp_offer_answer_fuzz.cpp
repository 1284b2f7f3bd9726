// Fuzzes the offer/answer transactions of an RTP session on the tests' fake networks and media I/O: the first
// byte picks the security modes and the desired media; then each byte is an operation (our offers, their
// offers and answers as SDP up to a NUL byte, failures, early sessions, hold, network states and clock steps).
// Every description the session hands out parses again after writing.
#include "Rtp_TestSession.h"
#include "qor_fuzz_support.h"

#include <chrono>
#include <cstdint>

namespace
{
using namespace rtp_test;

// Asks only that the written text parses; the two descriptions are not compared.
void checkWritten(const qor::sdp::session_description& d)
{
    qor::sdp::session_description again;
    QOR_FUZZ_CHECK(qor::sdp::parse(again, d.to_string()));
}

// Bits 0-1 pick the SDES mode and bit 2 the ZRTP mode, which is therefore never Required: choice 6
// gives SDES Required and ZRTP BestEffort.
qor::auto_ptr<Settings> settingsFor(uint8_t choice)
{
    static const Mode modes[] = {Mode::Disabled, Mode::BestEffort, Mode::Required, Mode::BestEffort};
    qor::auto_ptr<Settings> settings = defaultSettings();
    for (Settings::Srtp* srtp : {&settings->outgoingSrtp, &settings->incomingSrtp}) {
        srtp->sdes.mode = modes[choice & 3];
        srtp->zrtp.mode = modes[(choice >> 2) & 1];
    }
    settings->enableWmsSemantic = (choice & 0x08) != 0;
    settings->natTraversal.useIncomingMediaAddressForOutgoingMedia = (choice & 0x10) != 0;
    return settings;
}

// Gives 1 to 8, so the desired media is never zero.
Rtp::MediaKinds mediaFor(uint8_t choice)
{
    return Rtp::MediaKinds(1 + (choice & 7));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 14))
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    Fixture f;
    f.networks->makes = true;
    f.audioIo->maker.makes = true;
    f.videoIo->maker.makes = true;
    // Bit 7 sets the direction and is also the top bit of the media choice, so outgoing sessions
    // start with media 1 to 4 and incoming ones with 5 to 8.
    qor::auto_ptr<Session> s(new Session(*f.shared, 1, settingsFor(choice),
                                         (choice & 0x80) ? Rtp::Direction::Incoming : Rtp::Direction::Outgoing,
                                         Rtp::HoldState::Active, mediaFor(choice >> 5), nullptr, "Call[1]"));
    // The text is taken from the input even if it does not parse; the operation is then skipped
    // and the script goes on behind it.
    const auto theirs = [&in](qor::sdp::session_description& out) {
        return qor::sdp::parse(out, in.take_until('\0', 4096));
    };
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        qor::sdp::session_description d;
        // The whole byte picks the operation, and its high bits are arguments too: 0x02 and 0x80
        // (128 % 14 = 2) are both their offer, with the last argument false and true.
        switch (op % 14) {
        case 0:
            s->prepareOurOffer();
            break;
        case 1:
            s->forceOurOffer();
            break;
        case 2:
            if (theirs(d))
                s->processTheirOfferAndConclude(d, (op & 0x80) != 0);
            break;
        case 3:
            if (theirs(d))
                s->processTheirAnswer(*s->ourOffer(), d, (op & 0x40) != 0, (op & 0x80) != 0);
            break;
        case 4:
            s->ourOfferFailed(*s->ourOffer());
            break;
        case 5:
            s->concludeEarlySession((op & 0x80) != 0);
            break;
        case 6:
            // Without an answer the pointer is null and there is nothing to check.
            if (qor::auto_ptr<qor::sdp::session_description> answer = s->takeOurAnswer())
                checkWritten(*answer);
            break;
        case 7:
            s->setHoldState((op & 0x80) ? Rtp::HoldState::Held : Rtp::HoldState::Active);
            break;
        case 8:
            s->setDesiredMedia(mediaFor(op >> 4));
            break;
        case 9:
            s->networkParametersChanged();
            break;
        case 10: {
            // A network the session holds changes state.
            const size_t back = size_t(op >> 6);
            static const Rtp::Private::Network::State states[] = {
                Rtp::Private::Network::State::Gathering, Rtp::Private::Network::State::Ready,
                Rtp::Private::Network::State::Running, Rtp::Private::Network::State::Failed};
            // The bound keeps the unsigned subtraction below from wrapping.
            if (back < f.networks->made.size())
                if (FakeNetwork* network = f.networks->live(f.networks->made.size() - 1 - back))
                    network->become(states[(op >> 3) & 3]);
            break;
        }
        case 11:
            f.networks->initial =
                (op & 0x80) ? Rtp::Private::Network::State::Gathering : Rtp::Private::Network::State::Ready;
            f.networks->withRtcp = (op & 0x40) == 0;
            break;
        case 12:
            // Steps of 0 to 3750 ms: operation 250 has 15 in its high bits.
            f.clock.advance(std::chrono::milliseconds(int64_t(op >> 4) * 250));
            break;
        default:
            f.clock.run_ready();
            break;
        }
        // Tested after every operation, since a clock step or network change may alter the offer
        // as well as a direct call.
        if (s->state() == Session::State::OurOfferChanged)
            checkWritten(*s->ourOffer());
    }
    // Work already due runs while the session exists; the session then goes before the fixture
    // whose shared state it was given.
    f.clock.run_ready();
    s.reset();
    return 0;
}
