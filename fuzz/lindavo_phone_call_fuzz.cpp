// Fuzzes a phone call's state machine over a fake signalling and a media session on the tests' fakes: the first
// byte picks the direction, the INVITE's offer and whether addresses come; then each byte is a signalling step,
// an owner's operation (energy callbacks among them), a termination or a clock step. Every call ends in a final
// state.
#include "Siphone_TestCall.h"
#include "qor_fuzz_support.h"

#include <chrono>
#include <cstdint>

// Builds a new fixture and call for each input, applies the bytes as steps in order, then forces
// an end if the steps brought none, so the closing checks hold for every sequence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace siphone_test;
    // Two bytes are the least that make a run: one for the setup choice and one step.
    if (size < 2 || size > 4096)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    // Declared before the call, so it is destroyed after the call that was built on it.
    rtp_test::Fixture f;
    FakeCall call(f, (choice & 1) ? Rtp::Direction::Outgoing : Rtp::Direction::Incoming);
    if (choice & 2)
        call.inviteOffer = peerAudio();
    call.deliversAddresses = (choice & 4) != 0;
    int notified = 0;
    call.setStateCallback(qor::callback<void()>([&notified] { ++notified; }));
    // The owner's energy callbacks set themselves again, as the engine's do.
    qor::callback<void()> incomingEnergy;
    qor::callback<void()> outgoingEnergy;
    // The lambda captures the variable by reference because it hands that same callback back to
    // the call; hence the declaration first and the assignment after.
    incomingEnergy = qor::callback<void()>([&] { call.setIncomingAudioEnergyCallback(incomingEnergy); });
    outgoingEnergy = qor::callback<void()>([&] { call.setOutgoingAudioEnergyCallback(outgoingEnergy); });
    const qor::sdp::session_description answer = peerAudio();
    // The loop does not stop once the call is final, so later steps also reach a call that has
    // already ended.
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        // The remainder picks the step and the high bits of the same byte vary its arguments: 5
        // and 65 both give case 5, but only 65 has 0x40 set.
        switch (op % 20) {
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
            // The reason takes a byte of its own, reduced to 0 to 16.
            call.terminate(Reason(in.take_byte() % 17));
            break;
        case 11:
            call.networkParametersChanged();
            break;
        case 12:
            // Addresses are delivered only while a callback is set and a request is live.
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
        case 17:
            // The shift gives 0 to 7, so the value is 1 to 8 and never zero; op 97 gives 4.
            call.setDesiredMedia(Rtp::MediaKinds(1 + (op >> 5)));
            break;
        case 18:
            if (op & 0x40)
                call.setIncomingAudioEnergyCallback(incomingEnergy);
            else
                call.setOutgoingAudioEnergyCallback(outgoingEnergy);
            break;
        default:
            // With 0x40 set, the top bit selects a period of 0 (op 79) or 0.1 (op 199); the clock
            // moves on either way.
            if (op & 0x40)
                call.setOutgoingAudioEnergyUpdatePeriod(double(op >> 7) * 0.1);
            f.clock.advance(std::chrono::milliseconds(100));
            break;
        }
    }
    // A call that ended during the steps is not terminated again.
    if (!BasicCall::isFinal(call.callState()))
        call.terminate(Reason::Terminated);
    // Checked before the clock runs again: termination must reach a final state and drop the
    // session at once, not through queued work.
    QOR_FUZZ_CHECK(BasicCall::isFinal(call.callState()));
    QOR_FUZZ_CHECK(call.session() == nullptr);
    // Work still queued runs while the ended call exists.
    f.clock.run_ready();
    return 0;
}
