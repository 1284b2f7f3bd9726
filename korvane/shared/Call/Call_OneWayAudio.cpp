#include "Call/Call_OneWayAudio.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_time.h"

namespace Call
{
CallWithOneWayAudio::~CallWithOneWayAudio() = default;

void CallWithOneWayAudio::check(bool firstIndication, bool secondIndication)
{
    mFirst = firstIndication;
    mSecond = secondIndication;
    if (!mReport || mCall.state() != State::Established || mCall.holdStates().remote != HoldStates::active)
        return;
    const CallEventPointer& event = mCall.event();
    const Softphone::EventHistory::RemoteUser* party = event ? event->firstRemoteUser() : nullptr;
    if (!party || !(qor::time::absolute_time::now() - party->timeDelivered > 4))
        return;
    const Statistics statistics = mCall.statistics();
    if (statistics.packetsReceived != 0 || statistics.packetsSent == 0)
        return;
    mSender.post(qor::make_fun_message(QOR_LOCATION, mReport, mCall.accountId(), event));
}
} // namespace Call
