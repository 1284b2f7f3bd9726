// Fuzzes a phone call's state machine over a fake signalling and a media session on the tests' fakes: the first
// byte picks the direction, the INVITE's offer and whether addresses come; then each byte is a signalling step,
// an owner's operation, a termination or a clock step. Every call ends in a final state.
#include "Siphone_TestCall.h"
#include "qor_fuzz_support.h"

#include <cstdint>

namespace
{
using namespace siphone_test;

bool isFinal(CallState state)
{
    const int32_t value = int32_t(state);
    return (value >= 3 && value <= 7) || value >= 11;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    rtp_test::Fixture f;
    FakeCall call(f, (choice & 1) ? Rtp::Direction::Outgoing : Rtp::Direction::Incoming);
    if (choice & 2)
        call.inviteOffer = peerAudio();
    call.deliversAddresses = (choice & 4) != 0;
    int notified = 0;
    call.setStateCallback(qor::callback<void()>([&notified] { ++notified; }));
    const qor::sdp::session_description answer = peerAudio();
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        switch (op % 18) {
        case 0:
            call.startOutgoingOffer();
            break;
        case 1:
            call.beginAccept();
            break;
        case 2:
            call.theirOffer(&answer);
            break;
        case 3:
            call.theirOffer(nullptr);
            break;
        case 4:
            call.provisionalResponse(nullptr, false);
            break;
        case 5:
            call.provisionalResponse(&answer, (op & 0x40) != 0);
            break;
        case 6:
            call.theirAnswer((op & 0x40) ? &answer : nullptr);
            break;
        case 7:
            call.startEarlySession((op & 0x40) ? Rtp::HoldState::Held : Rtp::HoldState::Active, Rtp::MediaKind::Audio,
                                   {});
            break;
        case 8:
        case 9:
            f.clock.run_ready();
            break;
        case 10:
            call.terminate(Reason(in.take_byte() % 17));
            break;
        case 11:
            call.networkParametersChanged();
            break;
        case 12:
            if (call.addressCallback && call.liveRequests > 0)
                call.deliver("192.0.2.10:5060", "198.51.100.1:5060");
            break;
        case 13:
            if (op & 0x40)
                call.hold();
            else
                call.unhold();
            break;
        case 14:
            call.offersGo = !call.offersGo;
            break;
        case 15:
            call.pending = false;
            break;
        case 16:
            call.setRtpSession(FakeCall::makeSession(f,
                                                     (op & 0x40) ? Rtp::Direction::Outgoing : Rtp::Direction::Incoming,
                                                     plainSettings()),
                               (op & 0x40) != 0);
            break;
        default:
            call.setDesiredMedia(Rtp::MediaKinds(1 + (op >> 5)));
            break;
        }
    }
    if (!isFinal(call.callState()))
        call.terminate(Reason::Terminated);
    QOR_FUZZ_CHECK(isFinal(call.callState()));
    QOR_FUZZ_CHECK(call.session() == nullptr);
    f.clock.run_ready();
    return 0;
}
