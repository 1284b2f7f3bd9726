// Fuzzes the negotiation of the peer's SDP on fake networks and codecs: the first byte picks the security modes,
// RTCP multiplexing, ICE and whose codec order counts; the rest is their description, negotiated as an offer
// and as an answer to our offer. Our rebuilt description has one line per line of theirs and parses again
// after writing; the offer written after the exchange parses again too.
#include "Rtp_TestSession.h"
#include "qor_fuzz_support.h"

#include <cstdint>

namespace
{
using namespace rtp_test;

[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

// A rejected line carries whatever the peer wrote, so only well-formed input promises an equal description.
void checkWritten(const qor::sdp::session_description& d)
{
    qor::sdp::session_description again;
    if (!qor::sdp::parse(again, d.to_string()))
        failed("a written description does not parse again");
}

qor::auto_ptr<Settings> settingsFor(uint8_t choice)
{
    static const Mode modes[] = {Mode::Disabled, Mode::BestEffort, Mode::Required, Mode::BestEffort};
    qor::auto_ptr<Settings> settings = defaultSettings();
    for (Settings::Srtp* srtp : {&settings->outgoingSrtp, &settings->incomingSrtp}) {
        srtp->sdes.mode = modes[choice & 3];
        srtp->dtls.mode = modes[(choice >> 2) & 3];
    }
    // EC certificates keep the runs fast.
    settings->enableWmsSemantic = true;
    settings->enableRtcpMux = (choice & 0x10) != 0;
    if (choice & 0x20)
        settings->natTraversal.mode = Settings::NatTraversal::Mode::IceWithStun;
    settings->perNetworkType[0].honorTheirCodecList = (choice & 0x40) != 0;
    settings->dtmfRfc2833.negotiateOnly8kHzClockRate = (choice & 0x80) != 0;
    return settings;
}

void run(uint8_t choice, const qor::sdp::session_description& theirs, bool asAnswer)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make(settingsFor(choice),
                                      Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo |
                                          Rtp::MediaKind::OutgoingVideo | Rtp::MediaKind::TextMessage,
                                      asAnswer ? Rtp::Direction::Outgoing : Rtp::Direction::Incoming);
    if (asAnswer) {
        NegotiationProbe::writeOfferOnly(*s);
        checkWritten(NegotiationProbe::ours(*s));
    }
    NegotiationProbe::Result r = NegotiationProbe::negotiateOnly(*s, theirs);
    if (r.ours.media.size() != theirs.media.size())
        failed("our description has another number of lines than theirs");
    checkWritten(r.ours);
    NegotiationProbe::adopt(*s, r);
    NegotiationProbe::setOfferNegotiatedFormats(*s, true);
    NegotiationProbe::writeOfferOnly(*s);
    if (NegotiationProbe::ours(*s).media.size() < theirs.media.size())
        failed("a later offer lost a line");
    checkWritten(NegotiationProbe::ours(*s));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 14))
        return 0;
    qor::sdp::session_description theirs;
    if (!qor::sdp::parse(theirs, qor_fuzz::as_text(data + 1, size - 1)))
        return 0;
    run(data[0], theirs, false);
    run(data[0], theirs, true);
    return 0;
}
